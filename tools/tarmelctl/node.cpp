// Output tree and its two renderings.
#include <algorithm>
#include <cstdio>

#include "ctl.hpp"
#include "json_text.hpp"

namespace tarmelctl {
namespace {

// Collects a command's result in a tree and renders it as a JSON document or as aligned text
// lines. An object keeps its members in five parallel vectors, so each way of adding a member
// appends to all five and a single index finds key, label, flags and value. The flags pick the
// rendering: hidden members reach only the JSON, text-only members only the text. Both renderings
// recurse through the tree without changing it, so either can be asked for once the tree is built.
constexpr size_t LABEL_WIDTH = 24;

// Texts from records are printed as they are, except control bytes, which
// would break the line layout.
std::string printable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, pass
    // the < 0x20 test and be escaped, which would break up UTF-8 text. As it is they go through
    // unchanged, while a newline becomes the four characters \x0a.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out.append(buf);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

Node Node::null()
{
    return Node(Kind::Null);
}

Node Node::boolean(bool value)
{
    Node n(Kind::Bool);
    n.bool_ = value;
    return n;
}

Node Node::integer(long long value)
{
    Node n(Kind::Int);
    n.int_ = value;
    return n;
}

Node Node::text(std::string value)
{
    Node n(Kind::Text);
    n.text_ = std::move(value);
    return n;
}

Node Node::object()
{
    return Node(Kind::Object);
}

Node Node::array()
{
    return Node(Kind::Array);
}

// Appends without looking for an existing key. With a repeated key the text shows both lines, but
// the JSON keeps one member holding the later value. An empty label is allowed and changes how
// write_text treats the member.
Node &Node::set(std::string key, std::string label, Node value)
{
    keys_.push_back(std::move(key));
    labels_.push_back(std::move(label));
    hidden_.push_back(false);
    text_only_.push_back(false);
    values_.push_back(std::move(value));
    return *this;
}

// The empty label only keeps the vectors the same length; the hidden flag already makes write_text
// and label_width skip the member.
Node &Node::set_hidden(std::string key, Node value)
{
    keys_.push_back(std::move(key));
    labels_.emplace_back();
    hidden_.push_back(true);
    text_only_.push_back(false);
    values_.push_back(std::move(value));
    return *this;
}

// The key stays empty because to_json skips text-only members before it looks at their keys.
Node &Node::set_text(std::string label, Node value)
{
    keys_.emplace_back();
    labels_.push_back(std::move(label));
    hidden_.push_back(false);
    text_only_.push_back(true);
    values_.push_back(std::move(value));
    return *this;
}

Node &Node::push(Node value)
{
    items_.push_back(std::move(value));
    return *this;
}

// Appends copies of the other object's members with their flags, after those already here. The
// other node's display text is not taken over, so a heading set with shown() is lost in the merge.
Node &Node::merge(const Node &other)
{
    for (size_t i = 0; i < other.values_.size(); ++i) {
        keys_.push_back(other.keys_[i]);
        labels_.push_back(other.labels_[i]);
        hidden_.push_back(other.hidden_[i]);
        text_only_.push_back(other.text_only_[i]);
        values_.push_back(other.values_[i]);
    }
    return *this;
}

// Replaces the value in the text only; to_json ignores it. The separate flag lets an empty display
// text count as set.
Node &Node::shown(std::string display)
{
    display_ = std::move(display);
    has_display_ = true;
    return *this;
}

std::string Node::json() const
{
    return toolcommon::json_dump(to_json());
}

nlohmann::ordered_json Node::to_json() const
{
    switch (kind_) {
    case Kind::Null:
        return nullptr;
    case Kind::Bool:
        return bool_;
    case Kind::Int:
        return int_;
    case Kind::Text:
        return toolcommon::json_bytes(text_);
    case Kind::Object: {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (size_t i = 0; i < values_.size(); ++i) {
            if (!text_only_[i]) {
                // The key goes through the same byte conversion as text values. Assigning by key
                // is what makes a later duplicate overwrite the earlier one.
                o[toolcommon::json_bytes(keys_[i]).get<std::string>()] = values_[i].to_json();
            }
        }
        return o;
    }
    case Kind::Array: {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const Node &n : items_) {
            a.push_back(n.to_json());
        }
        return a;
    }
    }
    return nullptr;
}

// Gives the one-line form of a node, with a display text taking precedence over the value. A list
// is joined recursively, so the integers 1 and 3 become "1, 3", and an empty list becomes "none".
// An object without display text gives an empty string.
std::string Node::scalar_text() const
{
    if (has_display_) {
        return printable(display_);
    }
    switch (kind_) {
    case Kind::Null:
        return "none";
    case Kind::Bool:
        return bool_ ? "yes" : "no";
    case Kind::Int:
        return std::to_string(int_);
    case Kind::Text:
        return printable(text_);
    case Kind::Array: {
        std::string s;
        for (const Node &n : items_) {
            if (!s.empty()) {
                s.append(", ");
            }
            s.append(n.scalar_text());
        }
        return s.empty() ? "none" : s;
    }
    case Kind::Object:
        break;
    }
    return {};
}

std::string Node::text_lines() const
{
    std::string out;
    write_text(out, 0, 0);
    return out;
}

// Visible members of an object, with those of inline (unlabelled) objects.
size_t Node::label_width(int indent) const
{
    // The result is the column of the colon, measured in bytes from the start of the line and
    // never below 24. At indent 2 a 30-byte label gives 2 + 30 + 1 = 33, the 1 keeping a space
    // before the colon.
    size_t width = LABEL_WIDTH;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (hidden_[i]) {
            continue;
        }
        const Node &v = values_[i];
        if (labels_[i].empty()) {
            if (v.kind_ == Kind::Object) {
                // Inline objects print at the parent's indent and share its column, so their
                // labels count here. Unlabelled lists do not, since write_text starts them with a
                // width of 0.
                width = std::max(width, v.label_width(indent));
            }
            continue;
        }
        width = std::max(width, static_cast<size_t>(indent) + labels_[i].size() + 1);
    }
    return width;
}

// Appends the node's lines to out. A width of 0 means that the column is not chosen yet and is
// worked out from this object's members; only inline objects are handed their parent's width,
// which lines their colons up with it.
void Node::write_text(std::string &out, int indent, size_t width) const
{
    if (kind_ == Kind::Array) {
        bool first = true;
        for (const Node &item : items_) {
            if (item.kind_ == Kind::Object) {
                // A blank line separates an object from whatever item came before it, but none
                // precedes the first item.
                if (!first) {
                    out.push_back('\n');
                }
                // The display text serves as a heading, and the members move two columns further
                // in beneath it.
                if (item.has_display_) {
                    out.append(static_cast<size_t>(indent), ' ');
                    out.append(printable(item.display_));
                    out.push_back('\n');
                    item.write_text(out, indent + 2, 0);
                } else {
                    item.write_text(out, indent, 0);
                }
            } else {
                out.append(static_cast<size_t>(indent), ' ');
                out.append(item.scalar_text());
                out.push_back('\n');
            }
            first = false;
        }
        return;
    }
    if (kind_ != Kind::Object) {
        out.append(static_cast<size_t>(indent), ' ');
        out.append(scalar_text());
        out.push_back('\n');
        return;
    }
    if (width == 0) {
        width = label_width(indent);
    }
    for (size_t i = 0; i < values_.size(); ++i) {
        if (hidden_[i]) {
            continue;
        }
        const Node &v = values_[i];
        const std::string &label = labels_[i];
        if (label.empty()) {
            // Unlabelled members: objects and lists show their lines in
            // place, scalars belong to the JSON document only.
            if (v.kind_ == Kind::Object) {
                v.write_text(out, indent, width);
            } else if (v.kind_ == Kind::Array) {
                v.write_text(out, indent, 0);
            }
            continue;
        }
        // An object without display text has nothing to put after a colon, so its label stands
        // alone as a heading. One with display text falls through and prints that text on a single
        // line; its members then appear only in the JSON.
        if (v.kind_ == Kind::Object && !v.has_display_) {
            out.append(static_cast<size_t>(indent), ' ');
            out.append(label);
            out.push_back('\n');
            v.write_text(out, indent + 2, 0);
            continue;
        }
        // Only the first item decides whether a list is printed as a block. Such a list shows its
        // display text or its item count after the label, with the items below; other lists,
        // including empty ones, fit on the line through scalar_text.
        bool nested = v.kind_ == Kind::Array && !v.items_.empty() && v.items_.front().kind_ == Kind::Object;
        std::string value = nested ? (v.has_display_ ? printable(v.display_) : std::to_string(v.items_.size()))
                                   : v.kind_ == Kind::Object ? printable(v.display_) : v.scalar_text();
        out.append(static_cast<size_t>(indent), ' ');
        out.append(label);
        size_t used = static_cast<size_t>(indent) + label.size();
        // The test guards the unsigned subtraction, which would wrap to a huge count if the label
        // were longer than the width.
        if (used < width) {
            out.append(width - used, ' ');
        }
        out.append(": ");
        out.append(value);
        out.push_back('\n');
        if (nested) {
            v.write_text(out, indent + 2, 0);
        }
    }
}

} // namespace tarmelctl
