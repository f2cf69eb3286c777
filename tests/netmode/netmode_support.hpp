// Shared pieces of the network mode tests: the fixture file and key edits
// on it, log and event readers, and a stand-in for the network
// configuration daemon that takes set-netmode messages on /tmp/tarmel_sock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_listener.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

namespace nm_test {

inline const std::string kNetmodeFile = "/etc/sysconfig/network_config/netmode_conf.ini";

inline void install_netmode_fixture()
{
    tarmel_test::install_fixture("netmode_conf.ini", kNetmodeFile);
}

inline std::string netmode_text()
{
    return tarmel_test::read_file(kNetmodeFile);
}

// Edit one key of the file in place: value nullopt removes the line; a key
// not present is added at the end of its section (the section is added at
// the end of the file when missing).
inline void set_key(const std::string &section, const std::string &key, std::optional<std::string> value)
{
    std::vector<std::string> lines = tarmel_test::read_lines(kNetmodeFile);
    const std::string header = "[" + section + "]";
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == header) {
            start = i;
            break;
        }
    }
    if (start == lines.size()) {
        lines.push_back(header);
    }
    size_t end = start + 1;
    while (end < lines.size() && !(lines[end].size() > 0 && lines[end][0] == '[')) {
        ++end;
    }
    bool done = false;
    for (size_t i = start + 1; i < end; ++i) {
        if (lines[i].rfind(key + " =", 0) == 0) {
            if (value) {
                lines[i] = key + " = " + *value;
            } else {
                lines.erase(lines.begin() + static_cast<long>(i));
            }
            done = true;
            break;
        }
    }
    if (!done && value) {
        size_t at = end;
        while (at > start + 1 && lines[at - 1].empty()) {
            --at;
        }
        lines.insert(lines.begin() + static_cast<long>(at), key + " = " + *value);
    }
    std::string text;
    for (const std::string &l : lines) {
        text += l + "\n";
    }
    tarmel_test::write_file(kNetmodeFile, text);
}

// Value of section:key as the file holds it ("" when missing).
inline std::string get_key(const std::string &section, const std::string &key)
{
    std::vector<std::string> lines = tarmel_test::read_lines(kNetmodeFile);
    bool in = false;
    for (const std::string &l : lines) {
        if (!l.empty() && l[0] == '[') {
            in = l == "[" + section + "]";
            continue;
        }
        if (in && l.rfind(key + " =", 0) == 0) {
            std::string v = l.substr(key.size() + 2);
            return v.empty() ? v : v.substr(1);
        }
    }
    return {};
}

using tarmel_test::count_log;
using tarmel_test::log_lines;
using tarmel_test::LogLine;

inline bool log_mentions(const std::string &text)
{
    return tarmel_test::log_text().find(text) != std::string::npos;
}

// Lines of the event journal.
inline std::vector<std::string> events()
{
    return tarmel_test::read_lines("/run/tarmel/events.jsonl");
}

// Stands in for the daemon: every connection on /tmp/tarmel_sock is read
// to its end and kept as its raw bytes. stop() (and the destructor) also
// takes connections still waiting in the backlog, so that "nothing was
// sent" can be checked right after a call returns.
class DaemonListener {
public:
    bool ok() const { return listener_.ok(); }

    // Every message received, as raw bytes; call after stop() or when the count is known.
    std::vector<std::string> stop()
    {
        std::vector<std::string> out;
        for (const tarmel_test::DaemonMessage &m : listener_.stop()) {
            out.push_back(m.raw);
        }
        return out;
    }

private:
    tarmel_test::DaemonListener listener_;
};

// The set-netmode message for net mode n.
inline std::string set_netmode_message(uint8_t n)
{
    return std::string("event_netlib_set_netmode") + std::string(1, static_cast<char>(n));
}

// Captures what the library prints to standard output.
inline std::string captured_stdout(const std::function<void()> &body)
{
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace nm_test
