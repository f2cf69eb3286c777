// Reading tarmeld's status file in tests: one outcome per line, as the
// daemon writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace tarmel_test {

// Filled by status_outcomes. A member missing from the line ends up as an empty string or -1, not
// as the 0 given here; line keeps the raw text.
struct StatusOutcome {
    uint64_t seq = 0;
    std::string kind, tag, result, code, reason, line;
    int ifid = 0;
    int netmode = 0;
};

// The raw (still escaped) text of a JSON string member in line, "" if absent.
inline std::string json_text(const std::string &line, const std::string &name)
{
    std::string key = "\"" + name + "\": \"";
    size_t p = line.find(key);
    if (p == std::string::npos) {
        return {};
    }
    p += key.size();
    std::string out;
    for (; p < line.size() && line[p] != '"'; ++p) {
        // The backslash and the character after it are copied as a pair, so an escaped quote stays
        // in the text and does not end it.
        if (line[p] == '\\' && p + 1 < line.size()) {
            out += line[p++];
        }
        out += line[p];
    }
    return out;
}

inline long json_number(const std::string &text, const std::string &name)
{
    std::string key = "\"" + name + "\": ";
    size_t p = text.find(key);
    // The first member of that name counts. stol stops at the first non-digit, so the rest of text
    // does no harm; -1 stands for a missing member.
    return p == std::string::npos ? -1 : std::stol(text.substr(p + key.size()));
}

inline std::vector<StatusOutcome> status_outcomes(const std::string &text)
{
    std::vector<StatusOutcome> out;
    size_t start = text.find("\"outcomes\"");
    if (start == std::string::npos) {
        return out;
    }
    size_t p = start;
    while ((p = text.find("{\"seq\": ", p)) != std::string::npos) {
        // On a last line without a newline e is npos: substr then takes the rest, and the next
        // find, starting at npos, ends the loop.
        size_t e = text.find('\n', p);
        std::string line = text.substr(p, e - p);
        StatusOutcome o;
        o.line = line;
        o.seq = static_cast<uint64_t>(json_number(line, "seq"));
        o.ifid = static_cast<int>(json_number(line, "if"));
        o.netmode = static_cast<int>(json_number(line, "netmode"));
        o.kind = json_text(line, "kind");
        o.tag = json_text(line, "tag");
        o.result = json_text(line, "result");
        o.code = json_text(line, "code");
        o.reason = json_text(line, "reason");
        out.push_back(o);
        p = e;
    }
    return out;
}

inline std::string status_text()
{
    return read_file("/run/tarmel/tarmeld.status");
}

inline const StatusOutcome *outcome_tagged(const std::vector<StatusOutcome> &all, const std::string &tag)
{
    // The result points into all, so the vector must outlive it. With a tag used twice the first
    // entry wins.
    for (const StatusOutcome &o : all) {
        if (o.tag == tag) {
            return &o;
        }
    }
    return nullptr;
}

} // namespace tarmel_test
