// Identity of a file on disk for the configuration file tests: whether a
// save replaced the file or left it alone.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include <gtest/gtest.h>

namespace tarmel_test {

struct FileId {
    ino_t inode = 0;
    struct timespec mtime {};
    bool operator==(const FileId &o) const
    {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

inline FileId file_id(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

// Put the file's modification time into the past, so that a rewrite is
// visible even within one clock tick.
inline void age(const std::string &path)
{
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

} // namespace tarmel_test
