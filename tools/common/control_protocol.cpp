// Request and reply lines of tarmeld's control channel.
#include "control_protocol.hpp"

#include <charconv>
#include <cstdio>

namespace toolcommon {
namespace {

// Turns control requests and replies into single text lines and parses them back, with matching
// length limits on both sides. A request is written field by field, and its decoder takes the line
// apart with word(), one blank at a time. Requests with the verb "setting" branch off to their own
// pair of functions, whose arguments travel percent-encoded. The encoders add the LF, while the
// decoders expect a line without it. A line that cannot be framed or parsed comes back as nullopt,
// for requests with a reason in *why if the caller passed one.
bool printable(std::string_view s)
{
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// The whole text has to be the number, so "60s" and "" are refused, and so is a value that
// overflows. In base 16 from_chars takes no "0x", which decode_reply therefore cuts off first.
std::optional<long> number(std::string_view s, int base = 10)
{
    if (s.empty() || s.size() > 10) {
        return std::nullopt;
    }
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0) {
        return std::nullopt;
    }
    return v;
}

// Splits off the text up to the next blank.
std::string_view word(std::string_view &rest)
{
    size_t sp = rest.find(' ');
    std::string_view w = rest.substr(0, sp);
    // Drops exactly one blank, so two in a row yield an empty word. After the last word rest is
    // empty, just as after a final blank; a caller that must tell the two apart has to look for
    // the blank beforehand.
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    return w;
}

bool fail(std::string *why, const char *text)
{
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

constexpr char HEX[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool setting_name_ok(std::string_view name)
{
    if (name.empty() || name.size() > SETTING_NAME_MAX) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> encode_setting(const ControlRequest &r, std::string *why)
{
    if (!setting_name_ok(r.name)) {
        fail(why, "a setting's name is 1 to 32 of a-z, 0-9 and '-'");
        return std::nullopt;
    }
    if (r.args.size() > SETTING_ARGS_MAX) {
        fail(why, "a setting takes at most 8 arguments");
        return std::nullopt;
    }
    std::string line = "setting " + r.name;
    for (const std::string &a : r.args) {
        line += ' ';
        line += percent_encode(a);
    }
    line += '\n';
    // The LF is already counted here, which leaves 1023 bytes before it, the most decode_request
    // accepts. The encoded size matters: an argument of 400 blanks grows to 1200 bytes and is
    // refused.
    if (line.size() > CONTROL_LINE_MAX) {
        fail(why, "the setting's line would be longer than 1024 bytes");
        return std::nullopt;
    }
    return line;
}

// rest: what follows "setting ".
std::optional<ControlRequest> decode_setting(std::string_view rest, std::string *why)
{
    ControlRequest r;
    r.verb = ControlRequest::Verb::Setting;
    // Has to be found out before word() consumes the blank: "mode" has no arguments, "mode " has
    // one empty argument, and once the name is split off rest is empty for both.
    const bool has_args = rest.find(' ') != std::string_view::npos;
    r.name = std::string(word(rest));
    if (!setting_name_ok(r.name)) {
        fail(why, "not a setting's name");
        return std::nullopt;
    }
    while (has_args) {
        if (r.args.size() == SETTING_ARGS_MAX) {
            fail(why, "more than 8 arguments");
            return std::nullopt;
        }
        // The same distinction at the end of the list. For "mode a " the first pass takes "a" and
        // still sees a blank, so a second pass adds an empty argument and stops: args is {"a",
        // ""}.
        const bool last = rest.find(' ') == std::string_view::npos;
        std::optional<std::string> a = percent_decode(word(rest));
        if (!a) {
            fail(why, "an argument is not percent-encoded");
            return std::nullopt;
        }
        r.args.push_back(std::move(*a));
        if (last) {
            break;
        }
    }
    return r;
}

} // namespace

ControlRequest setting_request(std::string_view name, std::span<const std::string> args)
{
    ControlRequest r;
    r.verb = ControlRequest::Verb::Setting;
    r.name = std::string(name);
    r.args.assign(args.begin(), args.end());
    return r;
}

std::string percent_encode(std::string_view arg)
{
    std::string out;
    out.reserve(arg.size());
    // unsigned char keeps bytes from 0x80 positive; a negative c >> 4 would index before HEX. 0xE9
    // gives "%E9", a blank "%20" and '%' itself "%25".
    for (unsigned char c : arg) {
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f) {
            return std::nullopt; // should have travelled encoded
        }
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        // The '%' and both digits must lie within text before they are read; a final "%4" leaves
        // only 2 characters and is refused.
        if (text.size() - i < 3) {
            return std::nullopt;
        }
        const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
        if (h < 0 || l < 0) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, the byte '/'. The loop's own ++i then steps past the third
        // character.
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return out;
}

std::optional<int> parse_trial_target(std::string_view text)
{
    if (text == "global") {
        return 0;
    }
    if (text == "mode") {
        return TRIAL_SLOT_MODE;
    }
    // "0", "5" and "01" are refused: the global record and the mode go by name only, so each
    // target has one spelling.
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '4') {
        return text[0] - '0';
    }
    return std::nullopt;
}

std::string trial_target_text(int slot)
{
    return slot == 0 ? "global" : slot == TRIAL_SLOT_MODE ? "mode" : std::to_string(slot);
}

std::string trial_subject(int slot)
{
    return slot == 0 ? "global" : slot == TRIAL_SLOT_MODE ? "mode" : "interface " + std::to_string(slot);
}

std::optional<std::string> encode_request(const ControlRequest &r, std::string *why)
{
    if (r.verb == ControlRequest::Verb::Setting) {
        return encode_setting(r, why);
    }
    if (r.slot < 0 || r.slot >= TRIAL_SLOTS) {
        fail(why, "no such trial target");
        return std::nullopt;
    }
    // An LF inside the tag would end the line early. Blanks do no harm, as the tag is the last
    // field.
    if (r.tag.size() > TRIAL_TAG_MAX || !printable(r.tag)) {
        fail(why, "the tag must be at most 127 printable bytes");
        return std::nullopt;
    }
    const bool trial = r.verb == ControlRequest::Verb::Trial;
    if (trial && (r.seconds < TRIAL_MIN_S || r.seconds > TRIAL_MAX_S)) {
        fail(why, "a trial lasts 10 to 3600 seconds");
        return std::nullopt;
    }
    const char *verb = trial ? "trial" : r.verb == ControlRequest::Verb::Confirm ? "confirm" : "cancel";
    // The decoder refuses a confirm or cancel whose seconds are not 0, so r.seconds is ignored for
    // them. The line needs no length check: the longest, a trial on "global" for 3600 seconds with
    // a full tag, has 18 + 127 + 1 = 146 bytes.
    return std::string(verb) + " " + trial_target_text(r.slot) + " " + std::to_string(trial ? r.seconds : 0) + " " +
           r.tag + "\n";
}

std::optional<ControlRequest> decode_request(std::string_view line, std::string *why)
{
    if (line.size() >= CONTROL_LINE_MAX) {
        fail(why, "request line too long");
        return std::nullopt;
    }
    if (!printable(line)) {
        fail(why, "control bytes in the request");
        return std::nullopt;
    }
    std::string_view rest = line;
    std::string_view verb = word(rest);
    if (verb == "setting") {
        return decode_setting(rest, why);
    }
    std::string_view target = word(rest);
    std::string_view seconds = word(rest);
    ControlRequest r;
    if (verb == "trial") {
        r.verb = ControlRequest::Verb::Trial;
    } else if (verb == "confirm") {
        r.verb = ControlRequest::Verb::Confirm;
    } else if (verb == "cancel") {
        r.verb = ControlRequest::Verb::Cancel;
    } else {
        fail(why, "unknown verb");
        return std::nullopt;
    }
    std::optional<int> slot = parse_trial_target(target);
    if (!slot) {
        fail(why, "unknown target");
        return std::nullopt;
    }
    r.slot = *slot;
    std::optional<long> s = number(seconds);
    const bool trial = r.verb == ControlRequest::Verb::Trial;
    if (!s || (trial && (*s < TRIAL_MIN_S || *s > TRIAL_MAX_S)) || (!trial && *s != 0)) {
        fail(why, trial ? "a trial lasts 10 to 3600 seconds" : "seconds must be 0");
        return std::nullopt;
    }
    r.seconds = static_cast<int>(*s);
    // What is left after three words is the tag, blanks included: "trial 2 60 web ui" gives slot
    // 2, 60 seconds and the tag "web ui".
    if (rest.size() > TRIAL_TAG_MAX) {
        fail(why, "tag too long");
        return std::nullopt;
    }
    r.tag = std::string(rest);
    return r;
}

std::string encode_reply(const ControlReply &r)
{
    std::string text;
    for (unsigned char c : r.text) {
        // An LF in the text would split the reply in two, so control bytes become '?'; bytes from
        // 0x80 pass unchanged.
        text += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    std::string line;
    if (r.ok) {
        line = "ok " + text;
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", r.code);
        line = std::string("refused ") + code + " " + text;
    }
    // A long text is cut, not refused: 511 bytes and the LF fill CONTROL_REPLY_MAX, and
    // decode_reply takes up to 511 without the LF.
    if (line.size() > CONTROL_REPLY_MAX - 1) {
        line.resize(CONTROL_REPLY_MAX - 1);
    }
    return line + "\n";
}

std::optional<ControlReply> decode_reply(std::string_view line)
{
    if (line.size() >= CONTROL_REPLY_MAX || !printable(line)) {
        return std::nullopt;
    }
    std::string_view rest = line;
    std::string_view head = word(rest);
    if (head.size() == line.size()) {
        return std::nullopt; // every reply has a text after its head
    }
    ControlReply r;
    if (head == "ok") {
        r.ok = true;
    } else if (head == "refused") {
        std::string_view code = word(rest);
        if (code.size() < 3 || code.substr(0, 2) != "0x") {
            return std::nullopt;
        }
        std::optional<long> v = number(code.substr(2), 16);
        // Code 0 belongs to an ok reply, so a refusal carrying it is not accepted as a reply.
        if (!v || *v == 0) {
            return std::nullopt;
        }
        r.code = static_cast<uint32_t>(*v);
    } else {
        return std::nullopt;
    }
    r.text = std::string(rest);
    return r;
}

} // namespace toolcommon
