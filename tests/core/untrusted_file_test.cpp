/*
 * Checks how files are read from and written to places that other local users can change. A peer
 * plants files, links, FIFOs and directories; the reads must then classify each path, the
 * directory check must accept or refuse it, and an atomic replacement must leave a regular file
 * owned by the writer. Reads that could block run in a child with a time limit, so a hang becomes
 * a failed case.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/fd.hpp"
#include "peer.hpp"
#include "sandbox.hpp"

using namespace tarmel_test;
using tarmel::FileRead;

// Every kind of thing another local process can leave at a /tmp path: only
// a regular file up to the limit is read, and nothing blocks or spins.
TEST(UntrustedFile, OnlyRegularFilesUpToTheLimitAreRead)
{
    // Exactly at the limit is still accepted; one byte more, the added y, is too large.
    const std::string limit_file(tarmel::UNTRUSTED_FILE_MAX, 'x');
    ASSERT_EQ(run_as_peer([&] {
                  write_file("/tmp/plain", "a=1\n");
                  write_file("/tmp/at_limit", limit_file);
                  write_file("/tmp/over_limit", limit_file + "y");
                  return mkfifo("/tmp/fifo", 0666) == 0 && symlink("/dev/zero", "/tmp/zero") == 0 &&
                                 symlink("/tmp/plain", "/tmp/to_plain") == 0 && mkdir("/tmp/dir", 0777) == 0
                             ? 0
                             : 1;
              }),
              0);
    // A link to a readable regular file is refused like the FIFO, and a path below a regular file
    // counts as missing.
    struct Case {
        const char *path;
        FileRead result;
        size_t size;
    } cases[] = {
        {"/tmp/plain", FileRead::Ok, 4},
        {"/tmp/at_limit", FileRead::Ok, tarmel::UNTRUSTED_FILE_MAX},
        {"/tmp/over_limit", FileRead::TooLarge, 0},
        {"/tmp/fifo", FileRead::NotRegular, 0},
        {"/tmp/zero", FileRead::NotRegular, 0},
        {"/tmp/to_plain", FileRead::NotRegular, 0},
        {"/tmp/dir", FileRead::NotRegular, 0},
        {"/tmp/none", FileRead::Missing, 0},
        {"/tmp/plain/below", FileRead::Missing, 0},
    };
    for (const Case &c : cases) {
        // In a child: a reader that blocked would hang the test otherwise.
        int rc = run_in_child(
            [&] {
                // Five leftover bytes that a refused read has to clear, as those cases expect a
                // size of 0.
                std::string out = "stale";
                FileRead r = tarmel::read_untrusted_file(c.path, out);
                return r == c.result && out.size() == c.size ? 0 : 1;
            },
            10000);
        EXPECT_EQ(rc, 0) << c.path << (rc == -1 ? " blocked" : "");
    }
}

TEST(UntrustedFile, FifoWithAWriterIsNotRead)
{
    BackgroundPeer writer;
    ASSERT_TRUE(writer.start([] {
        if (mkfifo("/tmp/fifo", 0666) != 0) {
            return false;
        }
        // On Linux, opening a FIFO for both directions does not wait for a reader. Four bytes are
        // thus ready, and a read that ignored the file type would get them.
        int fd = open("/tmp/fifo", O_RDWR); // keeps the FIFO open, never ends it
        return fd >= 0 && write(fd, "a=1\n", 4) == 4;
    }));
    int rc = run_in_child(
        [] {
            std::string out;
            return tarmel::read_untrusted_file("/tmp/fifo", out) == FileRead::NotRegular ? 0 : 1;
        },
        10000);
    EXPECT_EQ(rc, 0);
}

// A directory another user could change receives no files of this process.
TEST(UntrustedFile, PrivateDirectoryRule)
{
    // mkdir cuts its mode by the umask, so chmod sets the exact bits. /tmp/sticky and /tmp/open
    // are both writable by all, but the sticky bit keeps users from renaming or removing each
    // other's entries.
    run("mkdir -p /tmp/own /tmp/open /tmp/sticky && chmod 0755 /tmp/own && chmod 0777 /tmp/open && "
        "chmod 1777 /tmp/sticky && ln -s /tmp/own /tmp/own_link");
    // Mode 0755 lets no one but the owner write, yet the owner is the peer, so the directory is
    // refused.
    ASSERT_EQ(run_as_peer([] { return mkdir("/tmp/theirs", 0755); }), 0);
    struct Case {
        const char *path;
        bool ok;
    } cases[] = {
        {"/tmp/own/f", true},       {"/tmp/sticky/f", true},  {"/tmp/f", true}, {"/f", true},
        {"/tmp/open/f", false},     {"/tmp/theirs/f", false}, {"/tmp/own_link/f", false},
        {"/tmp/missing/f", false},  {"f", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarmel::directory_is_private(c.path), c.ok) << c.path;
    }
}

// A replaced file never takes its mode or owner from what another user left
// at the path; a kept mode comes only from the writer's own regular file,
// cut to at most 0644.
TEST(UntrustedFile, ReplacedFileModeIsNeverTakenFromAPlantedFile)
{
    using tarmel::FileMode;
    ASSERT_EQ(run_as_peer([] {
                  write_file("/tmp/theirs", "x");
                  write_file("/tmp/theirs_kept", "x");
                  return chmod("/tmp/theirs", 06777) == 0 && chmod("/tmp/theirs_kept", 0666) == 0 ? 0 : 1;
              }),
              0);
    write_file("/tmp/own_private", "x");
    write_file("/tmp/own_setid", "x");
    write_file("/tmp/own_target", "x");
    ASSERT_EQ(chmod("/tmp/own_private", 0600), 0);
    ASSERT_EQ(chmod("/tmp/own_setid", 06777), 0);
    ASSERT_EQ(chmod("/tmp/own_target", 0600), 0);
    ASSERT_EQ(symlink("/tmp/own_target", "/tmp/own_link"), 0);
    // Order matters for /tmp/own_private: the KeepOwn case must meet the original 0600 (0600 &
    // 0644 = 0600) before the Fixed case makes it 0644. For /tmp/own_setid, 06777 cut to 0644
    // loses the set-ID bits. /tmp/own_link gets the given 0640, not the 0600 of its target.
    struct Case {
        const char *path;
        mode_t mode;
        FileMode source;
        mode_t expected;
    } cases[] = {
        {"/tmp/theirs", 0644, FileMode::Fixed, 0644},
        {"/tmp/theirs_kept", 0644, FileMode::KeepOwn, 0644},
        {"/tmp/own_private", 0644, FileMode::KeepOwn, 0600},
        {"/tmp/own_private", 0644, FileMode::Fixed, 0644},
        {"/tmp/own_setid", 0644, FileMode::KeepOwn, 0644},
        {"/tmp/own_link", 0640, FileMode::KeepOwn, 0640},
        {"/tmp/fresh", 04777, FileMode::Fixed, 0644},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(tarmel::replace_file_atomically(c.path, "new\n", c.mode, c.source)) << c.path;
        struct stat st {};
        // lstat, not stat: a link still in place must be seen as a link.
        ASSERT_EQ(lstat(c.path, &st), 0) << c.path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.path;
        EXPECT_EQ(st.st_uid, geteuid()) << c.path;
        EXPECT_EQ(read_file(c.path), "new\n") << c.path;
    }
    EXPECT_EQ(read_file("/tmp/own_target"), "x") << "the link was replaced, not followed";
}
