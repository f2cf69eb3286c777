/*
 * Gives the tests their access to files, shell commands, the diagnostic log, the configuration
 * store and the shared memory segment. The log helpers build on each other: lines are read from
 * the file, split into level, process and message, and then counted by exact or partial message.
 * The file is read again at each call, so a count covers what has been logged since the last
 * clearing. The segment helpers look the segment up by key and attach it themselves, one leaving
 * it mapped for the caller and one returning a copy.
 */
#include "sandbox.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel_test {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::filesystem::path p(path);
    // A bare file name has an empty parent path, which create_directories must not be given.
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void remove_file(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

int run(const std::string &command, std::string *out)
{
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a command with much output does not block on a full pipe.
    // Only standard output arrives here; a caller who wants errors too adds 2>&1.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    int status = ::pclose(p);
    if (out != nullptr) {
        *out = text;
    }
    // A command ended by a signal has no exit status and gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void install_fixture(const std::string &name, const std::string &path)
{
    write_file(path, read_file(std::string(TARMEL_FIXTURE_DIR) + "/" + name));
}

std::string log_text()
{
    return read_file("/tmp/network_config/network.log");
}

void clear_log()
{
    // Both files go, though the readers here look only at network.log.
    remove_file("/tmp/network_config/network.log");
    remove_file("/tmp/network_config/network.old.log");
}

std::vector<LogLine> log_lines()
{
    std::vector<LogLine> out;
    for (const std::string &line : read_lines("/tmp/network_config/network.log")) {
        // In "T 0x10 prog: up", lv is 1, the level digits start at 4, the next space is at 6 and
        // the colon at 11. That gives level 0x10, process "prog" and message "up". Searching for
        // the colon after the level keeps colons in the stamp out of it.
        size_t lv = line.find(" 0x");
        // A missing level makes colon npos as well, so one test below drops both kinds of
        // malformed line.
        size_t colon = lv == std::string::npos ? lv : line.find(": ", lv + 3);
        if (colon == std::string::npos) {
            continue;
        }
        size_t name = line.find(' ', lv + 3);
        // In "T 0x10: up" the next space comes after the colon, so the process is empty.
        std::string process = name < colon ? line.substr(name + 1, colon - name - 1) : std::string();
        out.push_back({static_cast<unsigned>(std::stoul(line.substr(lv + 3, 2), nullptr, 16)), process,
                       line.substr(colon + 2)});
    }
    return out;
}

size_t count_log(const std::string &text, unsigned level)
{
    size_t n = 0;
    for (const LogLine &l : log_lines()) {
        // The conditional binds more loosely than &&, so 1 is added only when level and message
        // both match.
        n += l.level == level && l.message == text ? 1 : 0;
    }
    return n;
}

size_t count_log_containing(const std::string &needle, unsigned level)
{
    size_t n = 0;
    for (const LogLine &l : log_lines()) {
        n += l.level == level && l.message.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

void store_set(const std::string &key, const std::string &value)
{
    qav_config_set_str(key.c_str(), value.c_str(), 1);
}

std::string store_get(const std::string &key)
{
    char buf[4096] = {};
    if (qav_config_get_str_n(key.c_str(), buf, sizeof buf) == 0) {
        return {};
    }
    return buf;
}

void *create_segment()
{
    if (tarmel_create_shm() != 0) {
        return nullptr;
    }
    // Without IPC_CREAT this only finds an existing segment.
    int id = ::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
    if (id < 0) {
        return nullptr;
    }
    void *p = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The mapping is not detached here and stays valid
    // after the return.
    return p == reinterpret_cast<void *>(-1) ? nullptr : p;
}

std::vector<uint8_t> segment_bytes()
{
    int id = ::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
    // No segment gives an empty vector, which a caller can tell from a segment full of zeros.
    if (id < 0) {
        return {};
    }
    void *p = ::shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) {
        return {};
    }
    // The bytes are copied out first, as p is invalid once detached.
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + TARMEL_SHM_SIZE);
    ::shmdt(p);
    return bytes;
}

} // namespace tarmel_test
