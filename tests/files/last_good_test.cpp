// A configuration file the parser refuses costs nothing: loads read the
// last text that loaded, the refused file is kept, the next save writes a
// good file; and the stored checksum always comes to name the file's text.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <iniparser.h>

#include "files/last_good.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace files_test;

namespace {

const std::string kCopy = kNetConfig + ".last-good";

TARMEL_IFCONF load_1()
{
    TARMEL_IFCONF r{};
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    return r;
}

size_t lines_of(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The fixture loaded once (which keeps its copy), then a stray line added.
std::string install_with_stray_line()
{
    install(fixture());
    load_1();
    EXPECT_EQ(read_file(kCopy), fixture());
    std::string broken = fixture() + "garbage line\n";
    install(broken);
    return broken;
}

} // namespace

TEST(LastGood, StrayLineLoadsTheCopyAndTheNextSaveWritesAGoodFile)
{
    const TARMEL_IFCONF before = [] {
        install(fixture());
        return load_1();
    }();
    const std::string broken = install_with_stray_line();

    // Every loader reads the copy: nothing falls back to factory values.
    TARMEL_IFCONF now = load_1();
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    uint8_t mode = 0;
    EXPECT_EQ(tarmel_netconfig_load_current_netmode(&mode), 0u);

    // The state names the line, its text, the copy and the kept file.
    TARMEL_INI_STATE st{};
    ASSERT_EQ(tarmel_ini_file_state(kNetConfig.c_str(), &st), 0u);
    EXPECT_EQ(st.u8Refused, 1);
    EXPECT_EQ(st.u8CopyUsed, 1);
    EXPECT_EQ(st.u32Line, lines_of(broken));
    EXPECT_STREQ(st.szLine, "garbage line");
    EXPECT_GT(st.s64CopyTime, 0);
    ASSERT_NE(st.szKept[0], '\0');
    EXPECT_EQ(std::string(st.szKept).rfind(kNetConfig + ".broken-", 0), 0u) << st.szKept;
    EXPECT_EQ(read_file(st.szKept), broken);
    EXPECT_NE(log_text().find("line " + std::to_string(lines_of(broken)) + " does not parse (garbage line)"),
              std::string::npos);

    // A change is taken, and written over the copy's text.
    TARMEL_IFCONF changed = before;
    changed.ifDev.MTU = 1400;
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &changed), 0u);
    const std::string good = read_file(kNetConfig);
    EXPECT_EQ(good.find("garbage"), std::string::npos);
    EXPECT_EQ(load_1().ifDev.MTU, 1400);
    EXPECT_EQ(read_file(kCopy), good);
    EXPECT_EQ(read_file(st.szKept), broken);
    TARMEL_INI_STATE after{};
    ASSERT_EQ(tarmel_ini_file_state(kNetConfig.c_str(), &after), 0u);
    EXPECT_EQ(after.u8Refused, 0);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(good));
}

// A refused text is kept once, however often it is loaded.
TEST(LastGood, RefusedTextIsKeptOnce)
{
    install_with_stray_line();
    for (int i = 0; i < 3; ++i) {
        load_1();
    }
    std::string listing;
    run("ls -A " + kConfDir, &listing);
    EXPECT_EQ(count(listing, "net_config.ini.broken-"), 1u) << listing;
}

// A directory standing at the file's path for a while: loads read the copy.
TEST(LastGood, DirectoryAtThePathLoadsTheCopy)
{
    install(fixture());
    const TARMEL_IFCONF before = load_1();
    remove_file(kNetConfig);
    ASSERT_EQ(mkdir(kNetConfig.c_str(), 0755), 0);
    TARMEL_IFCONF now = load_1();
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    TARMEL_INI_STATE st{};
    ASSERT_EQ(tarmel_ini_file_state(kNetConfig.c_str(), &st), 0u);
    EXPECT_EQ(st.u8Refused, 1);
    EXPECT_STREQ(st.szLine, "not a regular file");
    // A save cannot put a file there: refused, nothing lost.
    EXPECT_NE(tarmel_netconfig_save_netconfig(1, &before), 0u);
    ASSERT_EQ(rmdir(kNetConfig.c_str()), 0);
}

// A linter reads the file itself, without the refused lines.
TEST(LastGood, LenientLoadReadsTheFileWithoutTheRefusedLines)
{
    install_with_stray_line();
    install(with_key(fixture(), "ifconfig-1", "ifconfig_dev_mtu", "1300") + "garbage line\n");
    EXPECT_EQ(load_1().ifDev.MTU, 1500) << "the copy";
    tarmel_ini_set_lenient(1);
    EXPECT_EQ(load_1().ifDev.MTU, 1300) << "the file";
    tarmel_ini_set_lenient(0);
}

// The line reader refuses exactly the texts iniparser refuses, and names
// the line iniparser names.
TEST(LastGood, SyntaxErrorsAreTheLinesTheParserRefuses)
{
    struct Case {
        const char *text;
        size_t line; // 0: parses
    };
    const std::string long_line = "[a]\nk = " + std::string(1100, 'x') + "\nb = 1\n";
    const Case cases[] = {
        {"[a]\nk = v\n", 0},
        {"[a]\nk = v\ngarbage line\n", 3},
        {"[a]\n\n  # comment\n; other\nk =\nk2 = ;x\n", 0},
        {"[a]\n=v\n", 2},
        {"[a]\nk = \"q\" ; c\n[b]\nnokey\n", 4},
        {"[a]\nk = v \\\n  more\n", 0},
        {"[a]\nbad \\\nstill bad\n", 3},
        {"[a]\nx", 0},           // a last line of one character is never read
        {"[a]\nxy", 2},          // one of two is
        {"[a]\n[unclosed\n", 2},
        {"[]\nk=v\n", 0},
        {long_line.c_str(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text).substr(0, 60));
        const std::string path = "/tmp/syntax_case.ini";
        write_file(path, c.text);
        dictionary *d = iniparser_load(path.c_str());
        const bool parses = d != nullptr;
        if (d != nullptr) {
            iniparser_freedict(d);
        }
        const std::vector<tarmel::SyntaxError> errors = tarmel::syntax_errors(c.text);
        EXPECT_EQ(parses, c.line == 0);
        EXPECT_EQ(errors.empty(), parses);
        if (!errors.empty()) {
            EXPECT_EQ(errors.front().line, c.line);
            // Without the refused lines the text parses.
            write_file(path, tarmel::without_lines(c.text, errors));
            dictionary *clean = iniparser_load(path.c_str());
            EXPECT_NE(clean, nullptr);
            if (clean != nullptr) {
                iniparser_freedict(clean);
            }
        }
    }
}

// A save killed after it replaced the file and before it stored the new
// checksum: the next load stores the file's checksum, the text stays. A
// checksum changed by anything else is left alone (the next save rewrites).
TEST(LastGood, LoadRepairsAChecksumThatAKilledSaveLeft)
{
    install(fixture());
    TARMEL_IFCONF r = load_1();
    store_crc_of(fixture());
    r.ifDev.MTU = 1400;
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &r), 0u);
    const std::string newer = read_file(kNetConfig);
    store_crc_of(fixture()); // as the save left it when killed before its checksum
    EXPECT_EQ(load_1().ifDev.MTU, 1400);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(newer));
    EXPECT_EQ(read_file(kNetConfig), newer);

    store_set(tarmel::NET_CONF_CRC_KEY, "0x12345678");
    install(newer + "\n"); // (another text: loaded afresh)
    load_1();
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), "0x12345678") << "not a killed save's";
}
