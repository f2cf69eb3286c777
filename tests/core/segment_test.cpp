/*
 * Exercises the System V shared memory segment: creating it, attaching under a lock, and copying
 * records out of it. An attach holds a lock between the threads of the process and a file lock
 * between processes until the detach, so two holders cannot overlap. The getters attach, copy one
 * record and report failure through their return code and the log. Raw offsets are used beside the
 * named fields to pin the layout.
 */
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/segment.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;

TEST(Segment, CreateZeroesAndMarksWorkingChannels)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    auto bytes = segment_bytes();
    ASSERT_EQ(bytes.size(), size_t(TARMEL_SHM_SIZE));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Nine words, 44 bytes apart from 22316, start as all ones: 22316 to 22319 are 0xFF, 22320
        // is 0, 22360 begins the second. The lower bound is tested first because the unsigned
        // subtraction would wrap below it.
        bool channel_word = i >= 22316 && (i - 22316) % 44 < 4 && (i - 22316) / 44 < 9;
        ASSERT_EQ(bytes[i], channel_word ? 0xFF : 0x00) << "offset " << i;
    }
    int id = shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    // shmget does not apply the umask, so the full 0666 must show; the mask drops status flags
    // kept in the same field.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
    EXPECT_NE(log_text().find("tarmel_create_shm - 22676 bytes shared memory created (key_t: 74726d6c"),
              std::string::npos);
}

TEST(Segment, SecondCreateDiscardsLiveState)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    {
        tarmel::Segment seg = tarmel::Segment::attach();
        ASSERT_TRUE(seg);
        seg->u16ConfChangeMask = 0x08;
        seg->asIfConfCurrent[0].u8IfEnabled = 2;
        seg->asNetModeIf[3].workingNcsiInternalChannel = 2;
    }
    ASSERT_EQ(tarmel_create_shm(), 0u);
    tarmel::Segment seg = tarmel::Segment::attach();
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->u16ConfChangeMask, 0);
    EXPECT_EQ(seg->asIfConfCurrent[0].u8IfEnabled, 0);
    // The channel returns to all ones, not zero, as in a newly made segment.
    EXPECT_EQ(seg->asNetModeIf[3].workingNcsiInternalChannel, 0xFFFFFFFFu);
}

TEST(Segment, IfconfgetCopiesRecordInForce)
{
    auto *raw = static_cast<uint8_t *>(create_segment());
    ASSERT_NE(raw, nullptr);
    // Distinct byte patterns at the first and last record in force.
    std::memset(raw + 9952, 0x11, sizeof(TARMEL_IFCONF));
    // Records lie 2388 bytes apart, so interface 4 is at 9952 + 3 * 2388 = 17116.
    std::memset(raw + 17116, 0x44, sizeof(TARMEL_IFCONF));
    TARMEL_IFCONF out;
    ASSERT_EQ(murb_tarmel_ifconfget(1, &out), 0u);
    EXPECT_EQ(std::memcmp(&out, raw + 9952, sizeof out), 0);
    ASSERT_EQ(murb_tarmel_ifconfget(4, &out), 0u);
    EXPECT_EQ(std::memcmp(&out, raw + 17116, sizeof out), 0);

    std::memset(raw + 202, 0x22, sizeof(TARMEL_GLBCONF));
    TARMEL_GLBCONF g;
    ASSERT_EQ(murb_tarmel_glbconfget(&g), 0u);
    EXPECT_EQ(std::memcmp(&g, raw + 202, sizeof g), 0);
    shmdt(raw);
}

TEST(Segment, IfconfgetRefusesBadIdWithoutAttaching)
{
    // No segment exists: a bad ID must fail before any attach (no log line).
    TARMEL_IFCONF out;
    std::memset(&out, 0x33, sizeof out);
    // Valid IDs start at 1 and end at 4, so 0 and 5 are the nearest bad ones.
    for (uint8_t id : {uint8_t(0), uint8_t(5), uint8_t(255)}) {
        EXPECT_EQ(murb_tarmel_ifconfget(id, &out), TARMEL_E_INVALID_IFID);
    }
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&out)[0], 0x33);
}

TEST(Segment, GlbconfgetWithoutSegmentFailsAtOnce)
{
    TARMEL_GLBCONF g;
    std::memset(&g, 0x33, sizeof g);
    EXPECT_EQ(murb_tarmel_glbconfget(&g), TARMEL_E_SHM);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&g)[0], 0x33);
    // One line from the single attach and one from the getter: unlike murb_tarmel_ifconfget, this
    // call does not retry.
    EXPECT_EQ(count_log_containing("tarmel_attach_shm() - failed to get shared memory with key 74726d6c", 0x40), 1u);
    EXPECT_EQ(count_log_containing("murb_tarmel_glbconfget - failed to attach tarmel shared memory", 0x10), 1u);
}

TEST(Segment, IfconfgetWithoutSegmentGivesUpAfter2001Attempts)
{
    TARMEL_IFCONF out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(murb_tarmel_ifconfget(2, &out), TARMEL_E_SHM);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The 4000 lines rotate the log many times over; the last generation
    // still ends with the one level-0x10 line after level-0x40 lines.
    EXPECT_GT(count_log_containing("murb_tarmel_ifconfget - failed to attach tarmel shared memory", 0x40), 0u);
    EXPECT_EQ(count_log_containing("murb_tarmel_ifconfget - failed to attach tarmel shared memory", 0x10), 1u);
    auto lines = read_lines("/tmp/network_config/network.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" 0x10 "), std::string::npos);
    // 2000 sleeps of 10 ms at least separate the attempts.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2000 * 10));
}

TEST(Segment, ThreadsOfOneProcessWaitOnTheMutex)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    // Creation logs a line; with it gone, the empty log at the end shows that waiting for the
    // mutex reports no failure.
    clear_log();
    std::atomic<int> stage{0};
    tarmel::Segment first = tarmel::Segment::attach();
    ASSERT_TRUE(first);
    std::thread other([&] {
        tarmel::Segment second = tarmel::Segment::attach();
        stage = second ? 2 : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stage.load(), 0) << "second attach must wait while the first holds the lock";
    first.detach();
    other.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(log_text(), "");
}

TEST(Segment, ProcessHoldingFileLockMakesAttachGiveUp)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = open("/tmp/tarmel_shm.lock", O_RDWR | O_CREAT, 0666);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte, which it does after taking the lock; without
    // this the attach could run first and succeed.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(tarmel_attach_shm(), nullptr);
    EXPECT_NE(log_text().find("tarmel_attach_shm() - fl_write_lock failed"), std::string::npos);
    // The child's death closes its descriptor, which frees the flock; waiting for it makes sure
    // that has happened before the next attach.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Nothing was left locked: the next attach succeeds at once.
    void *p = tarmel_attach_shm();
    ASSERT_NE(p, nullptr);
    tarmel_detach_shm(p);
}

TEST(Segment, AttachDetachLeavesNoLockBehind)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    clear_log();
    for (int i = 0; i < 3; ++i) {
        void *p = tarmel_attach_shm();
        ASSERT_NE(p, nullptr);
        tarmel_detach_shm(p);
    }
    // Another process can take the file lock now.
    pid_t child = fork();
    if (child == 0) {
        // A new open is needed: flock belongs to the open file description, so a descriptor
        // inherited through fork would share the parent's lock and hide one left held. LOCK_NB
        // turns a conflict into a failure instead of a hang.
        int fd = open("/tmp/tarmel_shm.lock", O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(log_text(), "");
}
