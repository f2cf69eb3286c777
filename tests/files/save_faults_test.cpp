// Faults during a save, made for real: the saving process killed at random
// moments, the file system full, the file system read-only.
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace files_test;

namespace {

// Two records of section 1 whose texts differ; the file holds text_a.
struct TwoTexts {
    TARMEL_IFCONF a{}, b{};
    std::string text_a, text_b;
};

TwoTexts two_texts()
{
    TwoTexts t;
    install(fixture());
    EXPECT_EQ(tarmel_netconfig_load_netconfig(1, &t.a), 0u);
    t.b = t.a;
    t.b.ifDev.MTU = 1400;
    tarmel::copy_text(t.b.ifIPv4.szDNS3, "192.168.10.9");
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.b), 0u);
    t.text_b = read_file(kNetConfig);
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.a), 0u);
    t.text_a = read_file(kNetConfig);
    EXPECT_EQ(t.text_a, fixture());
    EXPECT_NE(t.text_a, t.text_b);
    return t;
}

// A tiny tmpfs over the configuration directory holding only the file.
void mount_small_conf_dir(const std::string &text, const char *size)
{
    ASSERT_EQ(run("mount -t tmpfs -o size=" + std::string(size) + " tarmel-conf " + kConfDir), 0);
    install(text);
}

} // namespace

// The file always loads, old or new; the stored checksum names the file's
// text or the text before it (a save killed between the file and its
// checksum), and once the file is loaded again always the file's text; a
// save after the kill always reaches the disk.
TEST(SaveFaults, KilledSaverLeavesALoadableFileAndAnHonestChecksum)
{
    const TwoTexts t = two_texts();
    const std::string crc_a = crc_of(t.text_a);
    const std::string crc_b = crc_of(t.text_b);
    const unsigned seed = std::random_device{}();
    std::printf("kill offsets seeded with %u\n", seed);
    std::mt19937 rng(seed);
    // Offsets up to a little more than one save pair, so every stage of a
    // save is hit.
    std::uniform_int_distribution<int> offset_us(0, 4000);
    int killed_mid_save = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                if (tarmel_netconfig_save_netconfig(1, &t.b) != 0 || tarmel_netconfig_save_netconfig(1, &t.a) != 0) {
                    _exit(3);
                }
            }
        }
        usleep(static_cast<useconds_t>(offset_us(rng)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

        const std::string disk = read_file(kNetConfig);
        ASSERT_TRUE(disk == t.text_a || disk == t.text_b) << disk.size() << " bytes on disk";
        const std::string stored = store_get(tarmel::NET_CONF_CRC_KEY);
        ASSERT_TRUE(stored == crc_a || stored == crc_b || stored.empty()) << stored;
        if (stored != crc_of(disk)) {
            ++killed_mid_save;
        }
        // The next load finds the file newer than its checksum and stores
        // the file's.
        TARMEL_IFCONF r;
        ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
        ASSERT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(disk));
        // Whichever text is asked for next is on disk afterwards.
        const bool want_a = (round % 2) == 0;
        ASSERT_EQ(tarmel_netconfig_save_netconfig(1, want_a ? &t.a : &t.b), 0u);
        ASSERT_EQ(read_file(kNetConfig), want_a ? t.text_a : t.text_b);
        ASSERT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), want_a ? crc_a : crc_b);
    }
    std::printf("%d of 200 kills fell between the file and its checksum\n", killed_mid_save);
    // Temporary files of killed saves are gone after the last save.
    EXPECT_EQ(stray_files(), std::vector<std::string> {});
}

// What writers killed while they wrote the file or its last-good copy left
// goes at the next save, also one that finds nothing to write, and at a
// load that refreshes the copy.
TEST(SaveFaults, LeftoversOfKilledWritersGoAtTheNextSaveOrCopy)
{
    const TwoTexts t = two_texts();
    const std::string leftovers[] = {kNetConfig + ".tmp.4242.0badc0de", kNetConfig + ".last-good.tmp.4242.0badc0de"};
    for (const std::string &l : leftovers) {
        write_file(l, "half a text");
    }
    ASSERT_EQ(stray_files().size(), 2u);
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &t.a), 0u); // the text on disk already
    EXPECT_EQ(read_file(kNetConfig), t.text_a);
    EXPECT_EQ(stray_files(), std::vector<std::string> {});

    // A load that finds the file newer than its copy writes the copy anew.
    write_file(leftovers[1], "half a text");
    remove_file(kNetConfig + ".last-good");
    ASSERT_EQ(run("touch " + kNetConfig), 0);
    TARMEL_IFCONF r;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &r), 0u);
    EXPECT_EQ(read_file(kNetConfig + ".last-good"), t.text_a);
    EXPECT_EQ(stray_files(), std::vector<std::string> {});
}

// A save stopped after the file and before its checksum: the checksum still
// names the text before, and a save of that text must still write it.
TEST(SaveFaults, StaleChecksumDoesNotSkipASave)
{
    const TwoTexts t = two_texts();
    install(t.text_b);
    store_set(tarmel::NET_CONF_CRC_KEY, crc_of(t.text_a));
    ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &t.a), 0u);
    EXPECT_EQ(read_file(kNetConfig), t.text_a);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(t.text_a));
}

TEST(SaveFaults, FullFileSystemKeepsTheOldFile)
{
    const TwoTexts t = two_texts();
    store_set(tarmel::NET_CONF_CRC_KEY, crc_of(t.text_a));
    mount_small_conf_dir(t.text_a, "64k");
    // Fill what is left.
    struct statvfs fs {};
    ASSERT_EQ(statvfs(kConfDir.c_str(), &fs), 0);
    const size_t room = static_cast<size_t>(fs.f_bavail) * fs.f_bsize;
    write_file(kConfDir + "/filler", std::string(room, 'f'));
    ASSERT_EQ(statvfs(kConfDir.c_str(), &fs), 0);
    ASSERT_LT(static_cast<size_t>(fs.f_bavail) * fs.f_bsize, t.text_b.size());

    clear_log();
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.b), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("tarmel_netconfig_save_netconfig - failed to open file \"" + kNetConfig + "\"\n"),
              std::string::npos);
    EXPECT_EQ(read_file(kNetConfig), t.text_a);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(t.text_a));
    remove_file(kConfDir + "/filler");
    EXPECT_TRUE(stray_files().empty());
    // With room again the same save goes through.
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.b), 0u);
    EXPECT_EQ(read_file(kNetConfig), t.text_b);
    ASSERT_EQ(run("umount " + kConfDir), 0);
}

TEST(SaveFaults, ReadOnlyFileSystemKeepsTheOldFile)
{
    const TwoTexts t = two_texts();
    store_set(tarmel::NET_CONF_CRC_KEY, crc_of(t.text_a));
    mount_small_conf_dir(t.text_a, "1m");
    ASSERT_EQ(run("mount -o remount,ro " + kConfDir), 0);
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.b), TARMEL_E_INI_PARSE);
    EXPECT_EQ(tarmel_netconfig_save_delay(44), TARMEL_E_INI_PARSE);
    EXPECT_EQ(read_file(kNetConfig), t.text_a);
    EXPECT_EQ(store_get(tarmel::NET_CONF_CRC_KEY), crc_of(t.text_a));
    ASSERT_EQ(run("mount -o remount,rw " + kConfDir), 0);
    EXPECT_TRUE(stray_files().empty());
    EXPECT_EQ(tarmel_netconfig_save_netconfig(1, &t.b), 0u);
    EXPECT_EQ(read_file(kNetConfig), t.text_b);
    ASSERT_EQ(run("umount " + kConfDir), 0);
}
