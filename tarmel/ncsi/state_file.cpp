// The NC-SI state file /tmp/ncsistate and the NC-SI type file
// /tmp/tarmel_ncsi_type. Both are written by outside processes into a
// world-writable directory, so they are read as untrusted text (through
// read_untrusted_file: regular files of at most 1 MiB, symlinks not
// followed, FIFOs not waited on), every line bounded.
#include <sys/stat.h>

#include <cstring>

#include "ncsi/ncsi.hpp"
#include "netmode/netmode.hpp"

namespace tarmel::ncsi {
namespace {

// A valid line is about 20 characters; anything beyond this is not a line of
// the state file.
constexpr size_t MAX_LINE = 128;
constexpr size_t TYPE_READ_LIMIT = 1024;

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skip_blanks(std::string_view s, size_t &i) noexcept
{
    while (i < s.size() && is_blank(s[i])) {
        ++i;
    }
}

// "%d": blanks, then the decimal (saturated, so an over-long number reads
// as out of range).
bool read_number(std::string_view s, size_t &i, int &out) noexcept
{
    skip_blanks(s, i);
    int32_t v = 0;
    if (!netmode::scan_decimal(s, i, v)) {
        return false;
    }
    out = v;
    return true;
}

// "%c" after a separator that matches any run of blanks.
bool read_letter(std::string_view s, size_t &i, char &out) noexcept
{
    skip_blanks(s, i);
    if (i >= s.size()) {
        return false;
    }
    out = s[i++];
    return true;
}

} // namespace

LineFault parse_state_line(std::string_view line, StateLine &out) noexcept
{
    out = StateLine{};
    if (line.size() > MAX_LINE || line.find('\0') != std::string_view::npos) {
        return LineFault::Malformed;
    }
    size_t i = 0;
    if (!read_number(line, i, out.package) || i >= line.size() || line[i] != ':') {
        return LineFault::Malformed;
    }
    ++i;
    if (!read_number(line, i, out.channel) || !read_letter(line, i, out.state) || !read_letter(line, i, out.link)) {
        return LineFault::Malformed;
    }
    skip_blanks(line, i);
    if (i != line.size()) {
        return LineFault::Malformed;
    }
    if (out.package < 0 || out.package > MAX_PACKAGE_NUMBER) {
        return LineFault::Package;
    }
    if (out.channel < 0 || out.channel > MAX_CHANNEL_ID) {
        return LineFault::Channel;
    }
    if (out.state != 'e' && out.state != 'd') {
        return LineFault::State;
    }
    if (out.link != 'c' && out.link != 'n') {
        return LineFault::Link;
    }
    return LineFault::None;
}

bool StateFile::open() noexcept
{
    at_ = 0;
    return read_untrusted_file(STATE_PATH, text_) == FileRead::Ok;
}

bool StateFile::next(StateLine &line, LineFault &fault) noexcept
{
    if (at_ >= text_.size()) {
        return false;
    }
    const std::string_view rest = std::string_view(text_).substr(at_);
    const size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    at_ = end == std::string_view::npos ? text_.size() : at_ + end + 1;
    if (text.size() > MAX_LINE) {
        // Over-long: report it as malformed and read no further, since
        // every user stops at a malformed line.
        at_ = text_.size();
        line = StateLine{};
        fault = LineFault::Malformed;
        return true;
    }
    fault = parse_state_line(text, line);
    return true;
}

bool state_file_lists_channel(uint8_t channel) noexcept
{
    StateFile file;
    if (!file.open()) {
        return false;
    }
    // Read as discovery reads it: a bad line among the first 255 entries
    // makes the whole file unusable, so a match before it does not count.
    bool listed = false;
    StateLine line;
    LineFault fault;
    for (size_t entries = 0; entries < MAX_STATE_ENTRIES && file.next(line, fault); ++entries) {
        if (fault != LineFault::None) {
            return false;
        }
        listed = listed || line.channel == channel;
    }
    return listed;
}

TypeRead read_type_file_mode(uint32_t package, uint8_t &mode) noexcept
{
    std::string whole;
    if (read_untrusted_file(TYPE_PATH, whole) != FileRead::Ok) {
        return TypeRead::Missing;
    }
    if (whole.empty()) {
        return TypeRead::Empty;
    }
    std::string_view text = std::string_view(whole).substr(0, TYPE_READ_LIMIT);
    text = text.substr(0, text.find_first_of(std::string_view("\n\0", 2)));
    size_t pos = text.find(package == 1 ? "NCSI1" : "NCSI0");
    if (pos == std::string_view::npos) {
        return TypeRead::TokenAbsent;
    }
    mode = pos + 6 < text.size() && text[pos + 6] == '0' ? 0 : 1;
    return TypeRead::Ok;
}

} // namespace tarmel::ncsi
