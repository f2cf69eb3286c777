// What a save writes is what the next load reads: values that need quoting,
// sections the save did not touch, and files too large or of the wrong kind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "files/ini.hpp"
#include "files/last_good.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace files_test;
using tarmel::IniFile;

namespace {

// Goes the way of the real saves through write_back, with a callback that sets one key. The status
// is 0, or the failure of the callback or of the write.
uint32_t save_note(const std::string &value)
{
    return tarmel::write_back("test_save", tarmel::NET_CONFIG_PATH, tarmel::NET_CONF_CRC_KEY,
                              [&](IniFile &ini) { return ini.set("test_save", "header:note", value.c_str()); });
}

// "<missing>" keeps an absent key apart from one with an empty value, which is itself a tested
// value. The text is copied into the result before ini is destroyed.
std::string load_note()
{
    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    EXPECT_TRUE(ini);
    const char *v = ini ? ini.find("header:note") : nullptr;
    // EXPECT_TRUE does not end the function after a failed load, so v can be null here for that
    // reason too.
    return v != nullptr ? v : "<missing>";
}

} // namespace

TEST(IniValues, NastyValuesReadBackAsSet)
{
    // Comment signs, outer blanks, quotes and brackets, each able to confuse a parser. A value
    // with one kind of quote can be wrapped in the other kind. a"b'c holds both and still passes
    // because nothing in it needs quoting; with a ';' added it is refused in the next test.
    const std::string values[] = {
        "web;ssl",  "a#b",     "#start",   ";start",  "  lead", "trail  ", "\ttab", " ",
        "\"q\"",    "'s'",     "x\"y",     "it's",    "ends\\", "\"\"",    "''",   "a=b",
        "[x]",      "=",       "\"open",   "'open",   "a\"b'c", "\x1b",   "\xc3\xa9t\xc3\xa9 ; # ",
        "v ; \"x\"", "'; x \\", "",
    };
    for (const std::string &v : values) {
        install(fixture());
        ASSERT_EQ(save_note(v), 0u) << "[" << v << "]";
        EXPECT_EQ(load_note(), v) << read_file(kNetConfig).substr(0, 120);
        // The rest of the file is untouched by the quoting.
        IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
        ASSERT_TRUE(ini);
        EXPECT_STREQ(ini.get_string("ifconfig-1:ifconfig_v4_addr", ""), "192.168.10.41") << v;
        // A value such as "[x]" that got out of its quotes and became a header would raise this
        // count above 21.
        EXPECT_EQ(ini.section_count(), 2 + 4 + 15) << v;
    }
}

TEST(IniValues, ValuesQuotingCannotCarryAreRefused)
{
    install(fixture());
    // A marker, not a real checksum: it must still be there at the end, which shows that no
    // refused save stored a new one.
    store_set(tarmel::NET_CONF_CRC_KEY, "0xdeadbeef");
    // Needing quotes and holding both kinds; or holding a line break.
    for (const std::string v : {"\"a'", "'a\"", " a'b\"", "a\"b'c;", "a\"b'\\", "x\ny", "x\r"}) {
        clear_log();
        EXPECT_EQ(save_note(v), TARMEL_E_INI_SET) << v;
        // The log line shows a line break of the value escaped.
        std::string shown;
        // Builds the form expected in the log: for x, line feed, y it gives x, backslash, n, y.
        // The other characters stand as they are.
        for (char c : v) {
            shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        }
        EXPECT_NE(log_text().find("test_save - failed to set \"" + shown + "\" to [header:note]\n"), std::string::npos)
            << v;
        EXPECT_EQ(read_file(kNetConfig), fixture()) << v;
    }
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), "0xdeadbeef");
    // Quotes count in the longest line iniparser reads back.
    const std::string longest(tarmel::INI_LINE_MAX - 9, ';'); // "note = " and two quotes
    // "note = " takes 7 characters and the quotes 2, so the longest value fills the line to
    // exactly INI_LINE_MAX. One more ';' is one too many. The value is all semicolons so that it
    // has to be quoted.
    EXPECT_EQ(save_note(longest + ";"), TARMEL_E_INI_SET);
    ASSERT_EQ(save_note(longest), 0u);
    EXPECT_EQ(load_note(), longest);
}

TEST(IniValues, PfwServiceNameWithSeparatorsRoundTrips)
{
    install(fixture());
    TARMEL_PFW_ENTRY e;
    ASSERT_EQ(tarmel_pfwconf_load_entry(3, &e), 0u);
    // Outer blanks, ';' and '#' in one name, this time sent through the record functions instead
    // of a bare key.
    std::snprintf(e.szServiceName, sizeof e.szServiceName, "%s", " web;ssl #2 ");
    ASSERT_EQ(tarmel_pfwconf_save_entry(3, e), 0u);
    TARMEL_PFW_ENTRY back;
    ASSERT_EQ(tarmel_pfwconf_load_entry(3, &back), 0u);
    EXPECT_STREQ(back.szServiceName, " web;ssl #2 ");
    // The leading line break in the search text ties the match to the start of a line, so the
    // quotes are checked as they stand in the file.
    EXPECT_NE(read_file(kNetConfig).find("\nservicename = \" web;ssl #2 \"\n"), std::string::npos);
}

// iniparser keeps ':' inside section names as it stands and files keys
// before the first section under ":". A save keeps all of them.
TEST(IniValues, SectionsASaveDidNotTouchAreKept)
{
    // Three hard cases: a vendor section with keys, one with no keys at all, and one whose name
    // begins like the ifconfig-1 section that is saved below.
    const std::string extra = "\n[vendor:extra]\nkey = 1\nother = \"a;b\"\n\n[oem:a:b]\n\n[ifconfig-1:note]\nk = 2\n";
    install("top = t\n" + fixture() + extra);
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    r.ifDev.MTU = 1400;
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &r), 0u);
    // A second save by another function, so the extra sections have to survive two rewrites of the
    // file.
    ASSERT_EQ(tarmel_netconfig_save_delay(33), 0u);

    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    ASSERT_TRUE(ini);
    // Still the fixture's 21 although three sections were added: names with a colon do not show in
    // this count, so has() looks for them below.
    EXPECT_EQ(ini.section_count(), 2 + 4 + 15);
    struct {
        const char *key, *value;
    } const kept[] = {
        {":top", "t"},
        {"vendor:extra:key", "1"},
        {"vendor:extra:other", "a;b"},
        {"ifconfig-1:note:k", "2"},
        {"ifconfig-1:ifconfig_dev_mtu", "1400"},
        {"header:apply_delay", "33"},
    };
    for (const auto &k : kept) {
        EXPECT_STREQ(ini.get_string(k.key, "<missing>"), k.value) << k.key;
    }
    EXPECT_TRUE(ini.has("vendor:extra"));
    EXPECT_TRUE(ini.has("oem:a:b"));
    EXPECT_TRUE(ini.has("ifconfig-1:note"));
    // Lets go of the loaded file before the next save, which loads the file itself.
    ini.reset();
    // Saving the same again writes the same text.
    std::string text = read_file(kNetConfig);
    EXPECT_EQ(text.find("top = t\n"), 0u);
    EXPECT_NE(text.find("\n[oem:a:b]\n"), std::string::npos);
    // With a current checksum a save of unchanged text writes nothing. Removing it forces a real
    // write, so the comparison below tests the writer.
    remove_file("/var/lib/tarmel/store/net_conf_crc");
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &r), 0u);
    EXPECT_EQ(read_file(kNetConfig), text);
}

TEST(IniSize, LoadersRefuseFilesAboveTheCap)
{
    // Padding by comment lines keeps the content loadable at any size.
    auto padded = [](size_t size) {
        std::string text = fixture();
        const std::string line = ";" + std::string(98, 'p') + "\n";
        while (text.size() + line.size() <= size) {
            text += line;
        }
        text += std::string(size - text.size() - 1, ';') + "\n";
        return text;
    };
    TARMEL_IFCONF r;
    install(padded(tarmel::INI_FILE_MAX));
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);

    install(padded(tarmel::INI_FILE_MAX + 1));
    remove_file(kNetConfig + tarmel::LAST_GOOD_SUFFIX); // (with one, loads read it: last_good_test.cpp)
    clear_log();
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("tarmel_iniparser_load() - \"" + kNetConfig + "\" holds 262145 bytes, more than the "
                              "262144 an INI file may hold\n"),
              std::string::npos)
        << log_text();
    EXPECT_NE(log_text().find("tarmel_netconfig_load_netconfig - failed to parse"), std::string::npos);
    // Saves load first: the file stays as it is.
    EXPECT_EQ(tarmel_netconfig_save_delay(5), TARMEL_E_INI_PARSE);
    EXPECT_EQ(read_file(kNetConfig).size(), tarmel::INI_FILE_MAX + 1);
}

TEST(IniSize, SaveNeverWritesAFileAboveTheCap)
{
    install(fixture());
    store_set(tarmel::NET_CONF_CRC_KEY, "0xdeadbeef");
    const std::string value(1000, 'v');
    clear_log();
    uint32_t st = tarmel::write_back("test_save", tarmel::NET_CONFIG_PATH, tarmel::NET_CONF_CRC_KEY,
                                     [&](IniFile &ini) -> uint32_t {
                                         for (int i = 0; i < 300; ++i) {
                                             // The number makes 300 different keys, x0000 to
                                             // x0299, so the values add up instead of replacing
                                             // each other. Together they hold 300000 characters,
                                             // more than the 262144 allowed, though each set
                                             // succeeds alone.
                                             uint32_t s = ini.set("test_save", tarmel::IniKey("pfw-15:x%04d", i),
                                                                  value.c_str());
                                             if (s != 0) {
                                                 return s;
                                             }
                                         }
                                         return 0;
                                     });
    // The callback ends with 0, so this status comes from write_back itself, once the whole text
    // is known and before the file is replaced.
    EXPECT_EQ(st, TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_NE(log_text().find("test_save - text of "), std::string::npos) << log_text();
    EXPECT_EQ(read_file(kNetConfig), fixture());
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), "0xdeadbeef");
}

TEST(IniSize, OnlyRegularFilesAreParsed)
{
    TARMEL_IFCONF r;
    // A FIFO in the file's place is refused at once, never waited on.
    ASSERT_EQ(::mkfifo(kNetConfig.c_str(), 0600), 0);
    clear_log();
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("\"" + kNetConfig + "\" is not a regular file\n"), std::string::npos) << log_text();
    remove_file(kNetConfig);
    // A symlink is not followed, even to a good file.
    write_file("/tmp/real.ini", fixture());
    ASSERT_EQ(::symlink("/tmp/real.ini", kNetConfig.c_str()), 0);
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), TARMEL_E_INI_PARSE);
    remove_file(kNetConfig);
    ASSERT_EQ(::mkdir(kNetConfig.c_str(), 0755), 0);
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), TARMEL_E_INI_PARSE);
    ASSERT_EQ(::rmdir(kNetConfig.c_str()), 0);
    install(fixture());
    // The same path loads again once a regular file is there, so the refusals left nothing behind
    // that blocks it.
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
}
