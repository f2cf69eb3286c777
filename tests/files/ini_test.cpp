// Locked INI access, the serialiser and the write-back.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dictionary.h>
#include <iniparser.h>

#include <gtest/gtest.h>

#include "files/ini.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

using namespace tarmel_test;
using namespace files_test;
using tarmel::IniFile;

namespace {

// Tests the INI layer in three steps: the text tarmel_ini2buf makes from a dictionary, the lock a
// load holds until its dictionary is freed, and write_back, which loads the file, runs an edit on
// it and replaces it if needed. The tests share the file, the checksum stored under
// NET_CONF_CRC_KEY and the lock. A thread that still holds a loaded IniFile is refused a second
// load, so an earlier one has to be released before the next load or write_back. The file is left
// alone only when the text is unchanged and the stored checksum matches it.
std::string serialised(dictionary *d)
{
    // A nonzero start value shows that the length is really set; it counts the text without its
    // terminator. The buffer belongs to the caller and is released with free.
    uint32_t len = 12345;
    char *buf = tarmel_ini2buf(d, &len);
    EXPECT_NE(buf, nullptr);
    if (buf == nullptr) {
        return "<null>";
    }
    std::string text(buf);
    EXPECT_EQ(len, text.size());
    std::free(buf);
    return text;
}

// Saves one key through write_back. The result of set becomes the result of the edit, so a refused
// value also stops the write. The fixture already holds 10, which makes "10" the edit that changes
// nothing.
uint32_t set_apply_delay(const char *value)
{
    return tarmel::write_back("test_save", tarmel::NET_CONFIG_PATH, tarmel::NET_CONF_CRC_KEY,
                              [&](IniFile &ini) { return ini.set("test_save", "header:apply_delay", value); });
}

} // namespace

TEST(IniSerialise, SectionsKeysAndEmptyValues)
{
    write_file("/tmp/t.ini", "[a]\nx = 1\ny =\n[b]\nz = 2\n");
    IniFile ini = IniFile::load("/tmp/t.ini");
    ASSERT_TRUE(ini);
    // A section is written as an empty line, its header, its keys and another empty line. An empty
    // value keeps the space after the equals sign.
    EXPECT_EQ(serialised(ini.get()), "\n[a]\nx = 1\ny = \n\n[b]\nz = 2\n\n");
}

TEST(IniSerialise, KeyOfAnotherSectionNameIsNotWritten)
{
    dictionary *d = dictionary_new(0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(iniparser_set(d, "a", nullptr), 0);
    ASSERT_EQ(iniparser_set(d, "a:x", "1"), 0);
    // No section entry "ab" exists, so this key has no header to stand under. Matching on "a"
    // without the colon would wrongly write it as a key of a.
    ASSERT_EQ(iniparser_set(d, "ab:c", "3"), 0);
    ASSERT_EQ(iniparser_set(d, "b", nullptr), 0);
    ASSERT_EQ(iniparser_set(d, "a:w", nullptr), 0); // after another section: still under a
    EXPECT_EQ(serialised(d), "\n[a]\nx = 1\nw = \n\n[b]\n\n");
    dictionary_del(d);
}

TEST(IniSerialise, KeyWithoutNameIsNotWritten)
{
    // The sections "a:" and "a:=" are held as keys of a, without a name and
    // named "="; their lines " = " and "= = " would make the whole written
    // file unreadable.
    for (const char *section : {"a:", "a:="}) {
        SCOPED_TRACE(section);
        write_file("/tmp/t.ini", std::string("[a]\nx = 2\n[") + section + "]\n");
        IniFile ini = IniFile::load("/tmp/t.ini");
        ASSERT_TRUE(ini);
        // Proves that the parser did keep the odd key, so its absence from the text below is the
        // serialiser's doing.
        ASSERT_TRUE(ini.has(section));
        EXPECT_EQ(serialised(ini.get()), "\n[a]\nx = 2\n\n");
    }
}

TEST(IniSerialise, KeyLikeASectionHeaderReadsBack)
{
    // Bare, "[k = v]" would read back as a section header.
    write_file("/tmp/t.ini", "[a]\n[k = \"v]\"\n");
    IniFile ini = IniFile::load("/tmp/t.ini");
    ASSERT_TRUE(ini);
    ASSERT_STREQ(ini.find("a:[k"), "v]");
    write_file("/tmp/t.ini", serialised(ini.get()));
    // The lock must go first: in the assignment below the new load runs before the old object is
    // replaced, and would be refused on this thread.
    ini.reset();
    ini = IniFile::load("/tmp/t.ini");
    ASSERT_TRUE(ini);
    EXPECT_STREQ(ini.find("a:[k"), "v]");
}

TEST(IniSerialise, WithoutSections)
{
    dictionary *d = dictionary_new(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(serialised(d), "");
    ASSERT_EQ(iniparser_set(d, ":k", "v"), 0);
    ASSERT_EQ(iniparser_set(d, ":e", nullptr), 0);
    // Without any section entry the keys are written in full, including the leading colon, and
    // with no empty lines around them.
    EXPECT_EQ(serialised(d), ":k = v\n:e = \n");
    dictionary_del(d);
    uint32_t len = 7;
    EXPECT_EQ(tarmel_ini2buf(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(IniSerialise, FixtureIsWrittenBackByteForByte)
{
    install(fixture());
    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    ASSERT_TRUE(ini);
    // Since the fixture already has the written layout, other tests can compare a saved file with
    // the fixture edited by with_key.
    EXPECT_EQ(serialised(ini.get()), fixture());
    EXPECT_EQ(ini.section_count(), 2 + 4 + 15);
}

TEST(IniSerialise, TextLongerThan64KiB)
{
    install(fixture());
    const std::string value(100, 'v');
    uint32_t st = tarmel::write_back("test_save", tarmel::NET_CONFIG_PATH, tarmel::NET_CONF_CRC_KEY,
                                     [&](IniFile &ini) -> uint32_t {
                                         // Each line takes 113 bytes: 12 for "extra0000 = ", 100
                                         // for the value and 1 for the newline. A thousand of them
                                         // make 113000, well past 65536.
                                         for (int i = 0; i < 1000; ++i) {
                                             uint32_t s = ini.set("test_save",
                                                                  tarmel::IniKey("pfw-15:extra%04d", i), value.c_str());
                                             if (s != 0) {
                                                 return s;
                                             }
                                         }
                                         return 0;
                                     });
    ASSERT_EQ(st, 0u);
    std::string text = read_file(kNetConfig);
    EXPECT_GT(text.size(), 100000u);
    // 14 is the 12 characters of "extra0999 = " plus two newlines, so the match must end exactly
    // at the end of the text. A cut tail would fail here.
    EXPECT_EQ(text.rfind("extra0999 = " + value + "\n\n"), text.size() - value.size() - 14);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(text));
    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    ASSERT_TRUE(ini);
    EXPECT_EQ(serialised(ini.get()), text);
}

TEST(IniLock, FailedLoadLeavesLockFree)
{
    EXPECT_EQ(tarmel_iniparser_load("/etc/sysconfig/network_config/none.ini"), nullptr);
    install(fixture());
    // Succeeds only if the failed load above gave the lock back; otherwise this thread would be
    // refused.
    dictionary *d = tarmel_iniparser_load(tarmel::NET_CONFIG_PATH);
    ASSERT_NE(d, nullptr);
    tarmel_iniparser_freedict(d);
    tarmel_iniparser_freedict(nullptr); // ignored, releases nothing
    d = tarmel_iniparser_load(tarmel::NET_CONFIG_PATH);
    ASSERT_NE(d, nullptr);
    tarmel_iniparser_freedict(d);
}

TEST(IniLock, SecondLoadOnSameThreadIsRefusedNotDeadlocked)
{
    install(fixture());
    IniFile first = IniFile::load(tarmel::NET_CONFIG_PATH);
    ASSERT_TRUE(first);
    clear_log();
    EXPECT_EQ(tarmel_iniparser_load(tarmel::NET_CONFIG_PATH), nullptr);
    EXPECT_NE(log_text().find("tarmel_iniparser_load() - INI lock already held by this thread"), std::string::npos);
    first.reset();
    IniFile again = IniFile::load(tarmel::NET_CONFIG_PATH);
    EXPECT_TRUE(again);
}

TEST(IniLock, OtherProcessWaitsUntilRelease)
{
    install(fixture());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The fork comes before the parent's load, so the child does not start with a copy of a held
    // lock.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c;
        if (read(go[0], &c, 1) != 1) {
            _exit(2);
        }
        dictionary *d = tarmel_iniparser_load(tarmel::NET_CONFIG_PATH);
        // Checked after the load has returned: the marker is there only if the child had to wait
        // until the parent was about to release.
        bool released_first = file_exists("/tmp/parent_released");
        tarmel_iniparser_freedict(d);
        _exit(d != nullptr && released_first ? 0 : 1);
    }
    {
        IniFile held = IniFile::load(tarmel::NET_CONFIG_PATH);
        ASSERT_TRUE(held);
        ASSERT_EQ(write(go[1], "x", 1), 1);
        usleep(300 * 1000); // the child is now retrying
        // Written before the block ends and frees the lock. In the other order the child could get
        // the lock and find no marker.
        write_file("/tmp/parent_released", "1");
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IniLock, GivesUpAfterBoundedTries)
{
    install(fixture());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int32_t handle = -1;
        // The child takes the lock file directly and then sleeps, so the parent's load meets a
        // holder that does not let go by itself.
        if (fl_write_lock(tarmel::INI_LOCK_PATH, 0, &handle) != 0) {
            _exit(1);
        }
        if (write(ready[1], "x", 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    char c;
    // The byte arrives only once the child has the lock; without this wait the load could win the
    // race and succeed.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    clear_log();
    EXPECT_EQ(tarmel_iniparser_load(tarmel::NET_CONFIG_PATH), nullptr);
    EXPECT_NE(log_text().find("tarmel_iniparser_load() - fl_write_lock failed, iRet is"), std::string::npos);
    kill(pid, SIGKILL);
    // Waits until the holder is really gone, because the load below needs its lock to have ended.
    waitpid(pid, nullptr, 0);
    // The mutex was released with the failed attempt.
    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    EXPECT_TRUE(ini);
}

TEST(IniWriteBack, UnchangedTextIsNotRewritten)
{
    install(fixture());
    store_crc_of(fixture());
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    EXPECT_EQ(set_apply_delay("10"), 0u);
    EXPECT_TRUE(file_id(kNetConfig) == before);
    EXPECT_EQ(read_file(kNetConfig), fixture());
}

TEST(IniWriteBack, ChangedOrMissingChecksumForcesRewrite)
{
    for (const char *stored : {"0xdeadbeef", ""}) {
        install(fixture());
        if (*stored != '\0') {
            store_set(tarmel::NET_CONF_CRC_KEY, stored);
        } else {
            // The empty string stands for an entry that does not exist at all, which must force a
            // rewrite just like a wrong one.
            remove_file("/var/lib/tarmel/store/" + std::string(tarmel::NET_CONF_CRC_KEY));
        }
        age(kNetConfig);
        FileId before = file_id(kNetConfig);
        EXPECT_EQ(set_apply_delay("10"), 0u);
        EXPECT_FALSE(file_id(kNetConfig) == before) << stored;
        EXPECT_EQ(read_file(kNetConfig), fixture());
        // The rewrite also stores the right checksum again, although the text itself is the same
        // as before.
        EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(fixture()));
    }
}

TEST(IniWriteBack, EditResultDecides)
{
    install(fixture());
    store_set(tarmel::NET_CONF_CRC_KEY, "0xdeadbeef");
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    auto run_edit = [](uint32_t result) {
        return tarmel::write_back("test_save", tarmel::NET_CONFIG_PATH, tarmel::NET_CONF_CRC_KEY,
                                  [&](IniFile &ini) {
                                      // The edit changes the loaded dictionary in both runs. The
                                      // result alone decides that this change is dropped:
                                      // INI_EDIT_NOTHING becomes success, an error code is passed
                                      // on.
                                      ini.set("test_save", "header:apply_delay", "99");
                                      return result;
                                  });
    };
    EXPECT_EQ(run_edit(tarmel::INI_EDIT_NOTHING), 0u);
    EXPECT_EQ(run_edit(TARMEL_E_INI_SET), TARMEL_E_INI_SET);
    EXPECT_TRUE(file_id(kNetConfig) == before);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), "0xdeadbeef");
}

TEST(IniWriteBack, MissingFileIsNotCreated)
{
    clear_log();
    EXPECT_EQ(set_apply_delay("5"), TARMEL_E_INI_PARSE);
    EXPECT_FALSE(file_exists(kNetConfig));
    EXPECT_NE(log_text().find("test_save - failed to parse \"/etc/sysconfig/network_config/net_config.ini\"\n"),
              std::string::npos);
}

TEST(IniWriteBack, FailedWriteKeepsOldFileAndChecksum)
{
    install(fixture());
    store_crc_of(fixture());
    make_conf_dir_read_only();
    clear_log();
    // A failed write returns the same status as a failed parse; only the log line tells the two
    // apart.
    EXPECT_EQ(set_apply_delay("25"), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("test_save - failed to open file \"/etc/sysconfig/network_config/net_config.ini\"\n"),
              std::string::npos);
    EXPECT_EQ(read_file(kNetConfig), fixture());
    // If the new checksum had been stored before the replace, it would now describe text that the
    // file does not hold.
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(fixture()));
    make_conf_dir_writable();
    EXPECT_TRUE(stray_files().empty());

    // The failed save stored nothing, so the same save now writes.
    EXPECT_EQ(set_apply_delay("25"), 0u);
    std::string expected = with_key(fixture(), "header", "apply_delay", "25");
    EXPECT_EQ(read_file(kNetConfig), expected);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(expected));
}

TEST(IniWriteBack, ReplaceKeepsModeAndLeavesNoTemporaryFile)
{
    install(fixture());
    ASSERT_EQ(chmod(kNetConfig.c_str(), 0640), 0);
    EXPECT_EQ(set_apply_delay("12"), 0u);
    struct stat st {};
    ASSERT_EQ(stat(kNetConfig.c_str(), &st), 0);
    // The mask drops the file type bits. A replacement created with default permissions would not
    // keep 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(stray_files().empty());
    EXPECT_EQ(read_file(kNetConfig), with_key(fixture(), "header", "apply_delay", "12"));
}

TEST(IniWriteBack, ValuesThatCouldNotBeReadBackAreRefused)
{
    install(fixture());
    store_set(tarmel::NET_CONF_CRC_KEY, "0xdeadbeef");
    clear_log();
    // Written as it is, this value would end the apply_delay line and open a new section with a
    // key of its own. A lone carriage return is refused as well.
    EXPECT_EQ(set_apply_delay("5\n[evil]\nx = 1"), TARMEL_E_INI_SET);
    EXPECT_NE(log_text().find("test_save - failed to set \"5"), std::string::npos);
    EXPECT_NE(log_text().find("to [header:apply_delay]\n"), std::string::npos);
    EXPECT_EQ(set_apply_delay("5\r"), TARMEL_E_INI_SET);
    EXPECT_EQ(read_file(kNetConfig), fixture());

    // "apply_delay = " and the value: the longest line the parser reads back.
    const std::string longest(tarmel::INI_LINE_MAX - 14, '7');
    // "apply_delay = " has 14 characters, so longest fills the line exactly to INI_LINE_MAX and
    // one more digit is refused.
    EXPECT_EQ(set_apply_delay((longest + "7").c_str()), TARMEL_E_INI_SET);
    EXPECT_EQ(read_file(kNetConfig), fixture());
    ASSERT_EQ(set_apply_delay(longest.c_str()), 0u);
    IniFile ini = IniFile::load(tarmel::NET_CONFIG_PATH);
    ASSERT_TRUE(ini);
    // Reading the value back in full shows that the limit fits the parser and nothing was cut.
    EXPECT_EQ(std::string(ini.get_string("header:apply_delay", "")), longest);
}
