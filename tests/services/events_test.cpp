// Event journal: one JSON line per event with exact members.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "tarmelsvc.h"

namespace {

// Tests below assert exact line counts or the absence of this file, and none of them deletes it,
// so each must start without a journal left by another test.
const std::string JOURNAL = "/run/tarmel/events.jsonl";

// Members of one flat JSON object whose values are strings or integers;
// strings are unescaped (\u00XX to the byte). Empty map when the line is
// not such an object.
std::map<std::string, std::string> parse_object(const std::string &line)
{
    std::map<std::string, std::string> out;
    size_t i = 0;
    // Returns a copy of the emptied map, so members parsed before the error are dropped as well.
    auto fail = [&out] {
        out.clear();
        return out;
    };
    // Expects i on the opening quote and on success leaves it just past the closing one. After
    // false, i can be anywhere, so callers must give up on the line.
    auto string_at = [&line, &i](std::string &s) {
        if (i >= line.size() || line[i] != '"') {
            return false;
        }
        ++i;
        while (i < line.size() && line[i] != '"') {
            char c = line[i++];
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                return false; // must be escaped
            }
            if (c == '\\') {
                if (i >= line.size()) {
                    return false;
                }
                char e = line[i++];
                if (e == 'u') {
                    if (i + 4 > line.size() || line.compare(i, 2, "00") != 0) {
                        return false;
                    }
                    s.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
                    i += 4;
                } else if (e == '"' || e == '\\' || e == '/') {
                    s.push_back(e);
                } else if (e == 'n') {
                    s.push_back('\n');
                } else if (e == 't') {
                    s.push_back('\t');
                } else {
                    return false;
                }
            } else {
                s.push_back(c);
            }
        }
        // The loop stops at a closing quote or at the end of the line; the latter means the string
        // was never closed.
        if (i >= line.size()) {
            return false;
        }
        ++i;
        return true;
    };
    if (line.empty() || line[i++] != '{') {
        return fail();
    }
    // Each round takes one key and value. The object {} is refused too, because a quote must
    // follow the brace, so an empty map always means failure and journal() can test for it.
    for (;;) {
        std::string key;
        std::string value;
        if (!string_at(key) || i >= line.size() || line[i++] != ':') {
            return fail();
        }
        if (i < line.size() && line[i] == '"') {
            if (!string_at(value)) {
                return fail();
            }
        } else {
            size_t start = i;
            if (i < line.size() && line[i] == '-') {
                ++i;
            }
            while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) {
                ++i;
            }
            // Nothing was consumed, so the value is neither a string nor a number; true, null,
            // nested objects and a space after the colon all end here.
            if (i == start) {
                return fail();
            }
            // The mark keeps types apart for the tests: the number 4 becomes "#4", while the
            // string "4" stays "4".
            value = "#" + line.substr(start, i - start); // '#' marks a number
        }
        // A repeated key would otherwise silently replace the first value in the map, and the
        // exact member check could not see it.
        if (out.count(key) != 0) {
            return fail();
        }
        out[key] = value;
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        // The brace must be the last byte, so trailing text fails. The length test also guards the
        // index that follows it.
        if (i + 1 == line.size() && line[i] == '}') {
            return out;
        }
        return fail();
    }
}

// Uses EXPECT only, since gtest's ASSERT macros need a void function. A bad line is reported with
// its text and kept as an empty map, so the size still counts every line.
std::vector<std::map<std::string, std::string>> journal()
{
    std::vector<std::map<std::string, std::string>> events;
    std::string text = tarmel_test::read_file(JOURNAL);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        events.push_back(parse_object(text.substr(start, nl - start)));
        EXPECT_FALSE(events.back().empty()) << text.substr(start, nl - start);
        start = nl + 1;
    }
    return events;
}

} // namespace

TEST(Events, EachEventIsOneLineWithExactMembers)
{
    // Covers a zero byte, a newline, a byte above 0x7f and a brace; the journal must show them as
    // two lower-case hex digits each, "000aff7b".
    const uint8_t data[] = {0x00, 0x0a, 0xff, 0x7b};
    ASSERT_NE(qav_event_type_occurred(4, "event_netlib_netmodecfg_changed", sizeof data, data), 0);
    ASSERT_NE(qav_event_type_occurred(4, "ReloadDefaultMAC", 0, nullptr), 0);
    // With size 0 the data member is empty even though the pointer is valid, and a negative
    // category keeps its sign.
    ASSERT_NE(qav_event_type_occurred(-3, "with_empty_data", 0, data), 0);

    auto events = journal();
    ASSERT_EQ(events.size(), 3u);
    const std::string pid = "#" + std::to_string(getpid());
    const char *names[] = {"event_netlib_netmodecfg_changed", "ReloadDefaultMAC", "with_empty_data"};
    const char *hex[] = {"000aff7b", "", ""};
    const char *categories[] = {"#4", "#4", "#-3"};
    for (size_t n = 0; n < events.size(); ++n) {
        auto &e = events[n];
        std::vector<std::string> keys;
        for (auto &[k, v] : e) {
            keys.push_back(k);
        }
        // std::map iterates in sorted order, so this list is alphabetical and says nothing about
        // the order within the line. Comparing whole lists catches both missing and extra members.
        EXPECT_EQ(keys, (std::vector<std::string>{"category", "data", "event", "pid", "time"}));
        EXPECT_EQ(e["category"], categories[n]);
        EXPECT_EQ(e["event"], names[n]);
        EXPECT_EQ(e["data"], hex[n]);
        EXPECT_EQ(e["pid"], pid);
        EXPECT_GT(std::stoll(e["time"].substr(1)), 1600000000LL);
    }
}

TEST(Events, NamesAreEscaped)
{
    const std::string name = "q\"b\\s/n\nt\tc\x01\x1f\x7f\xc3\xa9";
    ASSERT_NE(qav_event_type_occurred(4, name.c_str(), 0, nullptr), 0);
    std::string text = tarmel_test::read_file(JOURNAL);
    // A raw newline from the name would be found before the final one. With an empty text both
    // sides would be npos, so the event count below is what proves that a line was written.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only";
    auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], name);
}

TEST(Events, RefusedEventsWriteNothing)
{
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(qav_event_type_occurred(4, nullptr, 0, nullptr), 0);
    EXPECT_EQ(qav_event_type_occurred(4, "", 0, nullptr), 0);
    EXPECT_EQ(qav_event_type_occurred(4, "no_data", 3, nullptr), 0);
    // The buffer holds three bytes, so this size must be refused before any data is read.
    EXPECT_EQ(qav_event_type_occurred(4, "huge", 0x80000000u, data), 0);
    EXPECT_FALSE(tarmel_test::file_exists(JOURNAL));
}

TEST(Events, JournalDirectoryIsCreatedOrTheEventFails)
{
    // rmdir succeeds only on an existing, empty directory, so this must run before the first event
    // is written.
    ASSERT_EQ(rmdir("/run/tarmel"), 0);
    ASSERT_NE(qav_event_type_occurred(4, "DisplayInterfaceConf", 0, nullptr), 0);
    EXPECT_EQ(journal().size(), 1u);

    ASSERT_EQ(setenv("TARMEL_EVENT_JOURNAL", "/tmp/events/sub/journal.jsonl", 1), 0);
    ASSERT_NE(qav_event_type_occurred(4, "elsewhere", 0, nullptr), 0);
    EXPECT_NE(tarmel_test::read_file("/tmp/events/sub/journal.jsonl").find("\"elsewhere\""), std::string::npos);

    // A regular file stands where a directory is needed, so this fails even for root, unlike the
    // read-only directory below.
    tarmel_test::write_file("/tmp/notadir", "x");
    ASSERT_EQ(setenv("TARMEL_EVENT_JOURNAL", "/tmp/notadir/journal.jsonl", 1), 0);
    EXPECT_EQ(qav_event_type_occurred(4, "lost", 0, nullptr), 0);
    ASSERT_EQ(mkdir("/tmp/ro", 0555), 0);
    ASSERT_EQ(setenv("TARMEL_EVENT_JOURNAL", "/tmp/ro/journal.jsonl", 1), 0);
    if (access("/tmp/ro", W_OK) != 0) { // root may write anyway
        EXPECT_EQ(qav_event_type_occurred(4, "lost", 0, nullptr), 0);
    }
    unsetenv("TARMEL_EVENT_JOURNAL");
    // journal() reads the fixed default path whatever the variable says. Still one event there
    // shows that the redirected and lost events did not fall back to it.
    EXPECT_EQ(journal().size(), 1u);
}

TEST(Events, LinesOfConcurrentProcessesNeverInterleave)
{
    constexpr int WRITERS = 4;
    constexpr int EVENTS = 200;
    // Each event carries 3000 bytes, so its line has 6000 hex digits, long enough for a write done
    // in pieces to be torn by another process.
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    std::vector<pid_t> pids;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit so that it neither goes on with the parent's tests nor
        // flushes copied stdio buffers.
        if (pid == 0) {
            std::string name = "writer" + std::to_string(w);
            for (int n = 0; n < EVENTS; ++n) {
                if (qav_event_type_occurred(4, name.c_str(), static_cast<uint32_t>(data.size()), data.data()) == 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    // All writers must have ended before the journal is read, or the count could come up short.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto events = journal();
    ASSERT_EQ(events.size(), static_cast<size_t>(WRITERS * EVENTS));
    std::map<std::string, int> per_writer;
    for (auto &e : events) {
        ASSERT_EQ(e["data"].size(), data.size() * 2);
        ++per_writer[e["event"]];
    }
    // The total of 800 alone could hide a lost line of one writer behind a doubled line of
    // another, so each writer's 200 are counted too.
    for (int w = 0; w < WRITERS; ++w) {
        EXPECT_EQ(per_writer["writer" + std::to_string(w)], EVENTS);
    }
}
