#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(Log, RotatesAtThreshold)
{
    write_file("/tmp/network_config/network.log", std::string(65536, 'o'));
    write_file("/tmp/network_config/network.old.log", "older\n");
    debug(0x10, "fresh\n");
    EXPECT_EQ(read_file("/tmp/network_config/network.old.log"), std::string(65536, 'o'));
    std::string log = log_text();
    EXPECT_NE(log.find("fresh"), std::string::npos);
    EXPECT_EQ(log.find('o' + std::string("ooo")), std::string::npos);

    // One byte below the threshold: no rotation.
    write_file("/tmp/network_config/network.log", std::string(65535, 'p'));
    debug(0x10, "more\n");
    EXPECT_EQ(read_file("/tmp/network_config/network.old.log"), std::string(65536, 'o'));
    EXPECT_EQ(log_text().substr(0, 65535), std::string(65535, 'p'));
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
