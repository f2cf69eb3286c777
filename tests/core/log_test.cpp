#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "peer.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;

TEST(Log, LineFormat)
{
    debug(0x10, "hello %d\n", 42);
    std::string log = log_text();
    // time stamp, level, process name (first word of the command line), message
    std::regex line(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2} 0x10 (\S+): hello 42\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log, m, line)) << log;
    std::string cmdline = read_file("/proc/self/cmdline");
    EXPECT_EQ(m[1].str(), std::string(cmdline.c_str()));
}

TEST(Log, LevelMask)
{
    struct Case {
        uint32_t level;
        const char *shown; // nullptr: nothing written
    } cases[] = {{0x20, nullptr}, {0x100, nullptr}, {0x120, nullptr}, {0x00, nullptr},
                 {0x21, " 0x21 "}, {0x01, " 0x01 "}, {0x80, " 0x80 "}, {0x140, " 0x140 "}};
    for (const auto &c : cases) {
        clear_log();
        debug(c.level, "x\n");
        std::string log = log_text();
        if (c.shown == nullptr) {
            EXPECT_EQ(log, "") << "level " << c.level;
        } else {
            EXPECT_NE(log.find(c.shown), std::string::npos) << "level " << c.level << ": " << log;
        }
    }
}

TEST(Log, LongMessageIsCut)
{
    std::string big(2000, 'a');
    debug(0x10, "%s", big.c_str());
    std::string log = log_text();
    size_t colon = log.find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(log.substr(colon + 2), std::string(1023, 'a'));
}

// The line that takes a generation to the bound is its last: the file then
// becomes the old log, and the next line starts a new one.
TEST(Log, RotatesAtThreshold)
{
    const size_t bound = tarmel::LOG_ROTATE_AT;
    write_file("/tmp/network_config/network.log", std::string(bound - 8, 'o'));
    write_file("/tmp/network_config/network.old.log", "older\n");
    debug(0x10, "fills\n");
    std::string old = read_file("/tmp/network_config/network.old.log");
    EXPECT_EQ(old.substr(0, bound - 8), std::string(bound - 8, 'o'));
    EXPECT_TRUE(old.ends_with(": fills\n")) << old.substr(bound - 8);
    EXPECT_FALSE(file_exists("/tmp/network_config/network.log"));
    debug(0x10, "fresh\n");
    EXPECT_TRUE(log_text().ends_with(": fresh\n"));
    EXPECT_EQ(log_text().find('o' + std::string("ooo")), std::string::npos);

    // A line that stays below the bound: no rotation.
    write_file("/tmp/network_config/network.log", std::string(bound / 2, 'p'));
    debug(0x10, "more\n");
    EXPECT_EQ(read_file("/tmp/network_config/network.old.log"), old);
    EXPECT_EQ(log_text().substr(0, bound / 2), std::string(bound / 2, 'p'));
}

// The writer keeps no descriptor: a caller that closes every descriptor
// above 2 and opens its own files on those numbers gets no line in them.
TEST(Log, CallerDescriptorsNeverReceiveLines)
{
    debug(0x10, "before\n");
    int rc = run_in_child(
        [] {
            for (int fd = 3; fd < 1024; ++fd) {
                ::close(fd);
            }
            int own[4];
            for (int i = 0; i < 4; ++i) {
                std::string path = "/tmp/own." + std::to_string(i);
                own[i] = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
                if (own[i] != 3 + i || ::write(own[i], "mine\n", 5) != 5) {
                    return 1;
                }
            }
            debug(0x10, "after %d\n", 1);
            ::close(own[0]);
            ::open("/tmp/own.0", O_RDWR | O_APPEND); // the lowest number again, between two lines
            debug(0x10, "after %d\n", 2);
            return 0;
        },
        10000);
    ASSERT_EQ(rc, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read_file("/tmp/own." + std::to_string(i)), "mine\n") << i;
    }
    EXPECT_EQ(count_log("before"), 1u);
    EXPECT_EQ(count_log("after 1"), 1u);
    EXPECT_EQ(count_log("after 2"), 1u);
}

TEST(Log, MissingDirectoryWritesNothing)
{
    run("rm -rf /tmp/network_config");
    debug(0x10, "lost\n");
    EXPECT_FALSE(file_exists("/tmp/network_config"));
}

TEST(Log, NewFileTakesTheModeOfAnAppendStream)
{
    // Created like an "a+" stream: 0666 less the umask, so that processes of
    // other users can append under a permissive umask.
    mode_t old = ::umask(0);
    debug(0x10, "first\n");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/network_config/network.log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST(Log, DoesNotFollowSymlink)
{
    write_file("/tmp/victim", "keep\n");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/network_config/network.log"), 0);
    debug(0x10, "through the link?\n");
    EXPECT_EQ(read_file("/tmp/victim"), "keep\n");
}

TEST(Log, Trace)
{
    g_bTrace = 0;
    for (int level : {0, 3, 4}) {
        logTARMELTrace(level, "x\n");
    }
    EXPECT_EQ(log_text(), "");
    g_bTrace = 1;
    logTARMELTrace(3, "x\n");
    logTARMELTrace(4, "y%d\n", 1);
    logTARMELTrace(7, "z\n");
    g_bTrace = 0;
    auto lines = read_lines("/tmp/network_config/network.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" 0x10 "), std::string::npos);
    EXPECT_TRUE(lines[0].ends_with(": WARNING x"));
    EXPECT_TRUE(lines[1].ends_with(": ERROR y1"));
    EXPECT_TRUE(lines[2].ends_with(":  z"));
}

TEST(Log, LinkRecordLogsOnlyChanges)
{
    link_record(0, 1);
    link_record(0, 1);
    link_record(0, 0);
    link_record(0, 2);
    link_record(0, 5);
    link_record(4, 1);
    link_record(-1, 1);
    link_record(3, 0);
    auto lines = read_lines("/tmp/network_config/network.log");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].ends_with(": if0 link state is up"));
    EXPECT_TRUE(lines[1].ends_with(": if0 link state change from up to down"));
    EXPECT_TRUE(lines[2].ends_with(": if0 link state change from down to up"));
    EXPECT_TRUE(lines[3].ends_with(": if0 link state change from up to up"));
    EXPECT_TRUE(lines[4].ends_with(": if3 link state is down"));
}

// Texts from other processes never start a line of their own: control
// characters in arguments are escaped, the format's own line end stays.
TEST(Log, ArgumentsCannotForgeLines)
{
    debug(0x10, "%s - value [%s] of %c\n", "fn", "x\n2026-01-01T00:00:00.000000+00:00 0x10 fake: line\r\x1b", '\t');
    g_bTrace = 1;
    logTARMELTrace(3, "tag %s\n", "a\nb");
    g_bTrace = 0;
    auto lines = read_lines("/tmp/network_config/network.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(": fn - value [x\\n2026-01-01T00:00:00.000000+00:00 0x10 fake: line\\r\\x1b] of \\t"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(": WARNING tag a\\nb")) << lines[1];
    // Multi-line texts of the library's own formats are kept as written.
    clear_log();
    debug(0x10, "\n<<< own >>>\n");
    EXPECT_EQ(read_lines("/tmp/network_config/network.log").size(), 2u);
}

// The escaping formatter gives what vsnprintf gives for every conversion
// that carries no text, so no argument is taken with the wrong type.
TEST(Log, EscapingFormatterMatchesPrintf)
{
    auto mine = [](const char *fmt, ...) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        tarmel::format_escaped(buf, fmt, ap);
        va_end(ap);
        return std::string(buf);
    };
    auto theirs = [](const char *fmt, ...) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        return std::string(buf);
    };
    int x = 0;
#define SAME(...) EXPECT_EQ(mine(__VA_ARGS__), theirs(__VA_ARGS__)) << #__VA_ARGS__
    SAME("%d %i %u %x %X %o %%", -5, 7, 3000000000u, 0xabcu, 0xabcu, 8u);
    SAME("%ld %lu %lld %llu %zu %zd", -1L, 2UL, -3LL, 4ULL, size_t(5), ssize_t(-6));
    SAME("%02X|%-4d|%+d|%#x|%08.3f|%g|%e", 0xAu, 3, 4, 255u, 3.14159, 0.5, 1e10);
    SAME("%*d|%-*d|%.*f|%*.*f", 5, 1, 4, 2, 2, 1.0, 8, 3, 2.5);
    SAME("%hhu %hu %hd", 300, 70000, -2);
    SAME("%s|%.3s|%8s|%-8s|%.*s|%c", "abc", "abcdef", "ab", "ab", 2, "xyz", 'q');
    SAME("%p %s %d", static_cast<void *>(&x), "mid", 9);
    SAME("%Lf %a", 1.5L, 1.0);
#undef SAME
    // Cut to the buffer, never in the middle of an escape.
    char small[6];
    const char *fmt = "%s";
    auto cut = [&](const char *text) {
        auto call = [&](const char *f, ...) {
            va_list ap;
            va_start(ap, f);
            size_t n = tarmel::format_escaped(small, f, ap);
            va_end(ap);
            return n;
        };
        size_t n = call(fmt, text);
        return std::string(small, n);
    };
    EXPECT_EQ(cut("abcdefgh"), "abcde");
    EXPECT_EQ(cut("abc\ndef"), "abc\\n");
    EXPECT_EQ(cut("abcd\n"), "abcd");
}

// The log directory and file can be reached by other processes: a FIFO must
// not block a writer, a directory another user owns gets no line.
TEST(Log, PlantedFifoOrForeignDirectoryGetsNoLine)
{
    // A root-owned sticky directory where anyone may create files.
    run("chmod 1777 /tmp/network_config");
    ASSERT_EQ(run_as_peer([] { return mkfifo("/tmp/network_config/network.log", 0666); }), 0);
    EXPECT_EQ(run_in_child([] { return debug(0x10, "into the fifo?\n"), 0; }, 10000), 0) << "writer blocked";

    // A directory squatted by another user before the library came.
    run("rm -rf /tmp/network_config");
    ASSERT_EQ(run_as_peer([] { return mkdir("/tmp/network_config", 0777) == 0 ? 0 : 1; }), 0);
    debug(0x10, "into their directory?\n");
    EXPECT_FALSE(file_exists("/tmp/network_config/network.log"));
    // ... or a symlink to a directory of this user.
    run("rm -rf /tmp/network_config && mkdir /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/network_config");
    debug(0x10, "through the link?\n");
    EXPECT_FALSE(file_exists("/tmp/elsewhere/network.log"));
}
