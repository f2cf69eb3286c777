// Lookup of running processes through /proc.
#include <dirent.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "tarmel.h"

namespace {

// Finds processes by name and, in GetPid, by one word of their command line as well.
// find_pid_by_name walks the numeric entries of /proc, compares each name read by process_name and
// builds a malloc'd PID list closed by a 0. GetPid walks that list up to the 0 and returns the
// first PID whose command line holds the wanted word, or -1. Directory, files and list sit in
// owning wrappers, so early returns release them too.
struct DirCloser {
    void operator()(DIR *d) const noexcept { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(int32_t *p) const noexcept { std::free(p); }
};
using PidList = std::unique_ptr<int32_t, FreeDeleter>;

// The name of the Name: line, the first line of /proc/<pid>/status.
bool process_name(const char *pid, char (&name)[128])
{
    char path[128];
    tarmel::format_to(path, "/proc/%s/status", pid);
    tarmel::UniqueFile f(std::fopen(path, "r"));
    if (!f) {
        return false;
    }
    char line[128];
    if (std::fgets(line, sizeof line, f.get()) == nullptr) {
        return false;
    }
    name[0] = '\0';
    // %s stops at a blank, so a process named "my app" is reported as "my"; the width 127 leaves
    // room for the terminator in name.
    return std::sscanf(line, "%*s %127s", name) == 1;
}

} // namespace

extern "C" {

// The caller owns a non-null result and releases it with free(); null stands for no match as well
// as for a failure.
int32_t *find_pid_by_name(const char *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    UniqueDir dir(::opendir("/proc"));
    if (!dir) {
        std::fputs("Cannot open /proc\n", stderr);
        return nullptr;
    }
    PidList list;
    size_t count = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, "..") == 0 || !std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) {
            continue;
        }
        char found[128];
        if (!process_name(entry->d_name, found) || std::strcmp(found, name) != 0) {
            continue;
        }
        // Two more than count: one slot for this PID and one for the closing 0, so the first match
        // asks for 2 * 4 = 8 bytes.
        auto *grown = static_cast<int32_t *>(std::realloc(list.get(), (count + 2) * sizeof(int32_t)));
        if (grown == nullptr) {
            std::printf("%s - ERROR. Failed to allocate memory\n", "find_pid_by_name");
            return nullptr; // the list is released by its owner
        }
        (void)list.release();
        // realloc has already disposed of the old block, so release() has to come before reset(),
        // which would otherwise free it a second time.
        list.reset(grown);
        list.get()[count++] = static_cast<int32_t>(std::strtol(entry->d_name, nullptr, 10));
    }
    if (count == 0) {
        return nullptr;
    }
    list.get()[count] = 0;
    return list.release();
}

int32_t GetPid(const char *name, const char *arg)
{
    if (name == nullptr || arg == nullptr) {
        return -1;
    }
    PidList list(find_pid_by_name(name));
    if (!list || list.get()[0] <= 0) {
        return -1;
    }
    const std::string_view wanted(arg);
    for (const int32_t *p = list.get(); *p >= 1; ++p) {
        char path[256];
        tarmel::format_to(path, "/proc/%ld/cmdline", static_cast<long>(*p));
        tarmel::UniqueFile f(std::fopen(path, "r"));
        if (!f) {
            continue;
        }
        char buffer[256] = {};
        // Only the first 255 bytes are searched; the zeroed last byte ends a word that is cut
        // there.
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f.get());
        if (n == 0) {
            continue;
        }
        // NUL-separated words; the command name is the first of them.
        for (size_t pos = 0; pos < n;) {
            const std::string_view word(buffer + pos);
            if (word == wanted) {
                return *p;
            }
            // For the six bytes of "sh" and "-c" with their NULs, pos goes 0, 3, 6 and the loop
            // ends.
            pos += word.size() + 1;
        }
    }
    return -1;
}

} // extern "C"
