// JSON reading for the daemon's documents.
#include "json_reader.hpp"

#include <cstdlib>

namespace toolcommon {

// A linear search in document order: with duplicate keys the first wins. A value that is no object
// has no members and gives nullptr.
const Json *Json::get(std::string_view key) const
{
    for (const auto &m : members) {
        if (m.first == key) {
            return &m.second;
        }
    }
    return nullptr;
}

std::string Json::str(std::string_view key) const
{
    const Json *j = get(key);
    return j != nullptr && j->kind == Kind::Text ? j->text : std::string();
}

long long Json::num(std::string_view key) const
{
    const Json *j = get(key);
    return j != nullptr && j->kind == Kind::Number ? static_cast<long long>(j->number) : 0;
}

const std::vector<Json> &Json::list(std::string_view key) const
{
    // Shared by all calls, so a missing list can be returned by reference and looped over like an
    // empty one.
    static const std::vector<Json> none;
    const Json *j = get(key);
    return j != nullptr && j->kind == Kind::Array ? j->items : none;
}

namespace {

// A recursive descent parser in which each method moves pos_ past what it accepts. After a false
// the position is not wound back and the output may be half filled, so the whole parse has to be
// given up.
class Reader {
public:
    Reader(std::string_view t, TextEscapes escapes) : t_(t), escapes_(escapes) {}

    bool document(Json &out)
    {
        if (!value(out, 0)) {
            return false;
        }
        blank();
        // Only blanks may follow the value: "{} x" is refused.
        return pos_ == t_.size();
    }

private:
    static constexpr int DEPTH_MAX = 16;

    void blank()
    {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool eat(char c)
    {
        // Blanks are skipped even when c does not follow, which does no harm since they carry no
        // meaning between tokens.
        blank();
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(std::string_view w)
    {
        // Near the end substr gives a shorter piece, which cannot match. What follows the word is
        // not checked here: in "truex" the x fails at the caller's next step.
        if (t_.substr(pos_, w.size()) != w) {
            return false;
        }
        pos_ += w.size();
        return true;
    }

    void code_point(std::string &out, unsigned cp) const
    {
        if (escapes_ == TextEscapes::Bytes) {
            out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Four hex digits reach at most 0xFFFF, so three bytes are enough.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Appends to out, which must therefore be empty at the start. Bytes other than quote and
    // backslash are copied as they are, so raw UTF-8 passes unchanged in both modes.
    bool string(std::string &out)
    {
        if (!eat('"')) {
            return false;
        }
        while (pos_ < t_.size()) {
            char c = t_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) {
                return false;
            }
            char e = t_[pos_++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'u': {
                // pos_ never exceeds the size, so the subtraction cannot wrap, and the four reads
                // below stay inside the text.
                if (t_.size() - pos_ < 4) {
                    return false;
                }
                unsigned cp = 0;
                for (size_t i = 0; i < 4; ++i) {
                    char h = t_[pos_ + i];
                    int d = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) {
                        return false;
                    }
                    cp = cp * 16 + static_cast<unsigned>(d);
                }
                pos_ += 4;
                code_point(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool digits()
    {
        size_t start = pos_;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(Json &out)
    {
        size_t start = pos_;
        if (pos_ < t_.size() && t_[pos_] == '-') {
            ++pos_;
        }
        size_t int_start = pos_;
        // At least one digit is needed, and a leading zero must stand alone: "0" and "-0.5" pass,
        // "-" and "01" do not. t_[int_start] is read only after digits() has found something
        // there.
        if (!digits() || (t_[int_start] == '0' && pos_ - int_start > 1)) {
            return false;
        }
        if (pos_ < t_.size() && t_[pos_] == '.') {
            ++pos_;
            if (!digits()) {
                return false;
            }
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) {
                ++pos_;
            }
            if (!digits()) {
                return false;
            }
        }
        // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
        std::string token(t_.substr(start, pos_ - start));
        out.kind = Json::Kind::Number;
        // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 is read as
        // 9007199254740992.
        out.number = std::strtod(token.c_str(), nullptr);
        return true;
    }

    bool value(Json &out, int depth)
    {
        // Bounds the recursion, and with it the stack, for deeply nested input. The outermost
        // value has depth 0, so a number inside 16 arrays is accepted and one inside 17 is
        // refused.
        if (depth > DEPTH_MAX) {
            return false;
        }
        blank();
        if (pos_ >= t_.size()) {
            return false;
        }
        char c = t_[pos_];
        if (c == '"') {
            out.kind = Json::Kind::Text;
            return string(out.text);
        }
        if (c == '{') {
            ++pos_;
            out.kind = Json::Kind::Object;
            if (eat('}')) {
                return true;
            }
            // After a comma another member must follow, so {"a":1,} fails when string() finds no
            // quote. Duplicate keys are all kept.
            do {
                std::string key;
                Json v;
                if (!string(key) || !eat(':') || !value(v, depth + 1)) {
                    return false;
                }
                out.members.emplace_back(std::move(key), std::move(v));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++pos_;
            out.kind = Json::Kind::Array;
            if (eat(']')) {
                return true;
            }
            do {
                Json v;
                // A trailing comma fails here as well: value() meets the ']' and number() finds no
                // digit.
                if (!value(v, depth + 1)) {
                    return false;
                }
                out.items.push_back(std::move(v));
            } while (eat(','));
            return eat(']');
        }
        if (word("true")) {
            out.kind = Json::Kind::Bool;
            out.flag = true;
            return true;
        }
        // flag is not set here, nor kind for null below. Both rely on out being freshly
        // constructed, as v is above and as parse_json() ensures for the outermost value.
        if (word("false")) {
            out.kind = Json::Kind::Bool;
            return true;
        }
        if (word("null")) {
            return true;
        }
        return number(out);
    }

    // Only a view, so the text must outlive the Reader; parse_json() uses both within one call.
    std::string_view t_;
    TextEscapes escapes_;
    size_t pos_ = 0;
};

} // namespace

bool parse_json(std::string_view text, Json &out, TextEscapes escapes)
{
    // The reader appends to text, members and items, so a reused Json has to be emptied first.
    // After a false it may hold part of the document.
    out = Json {};
    return Reader(text, escapes).document(out);
}

} // namespace toolcommon
