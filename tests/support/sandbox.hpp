// Helpers shared by the tests; every test runs inside tests/sandbox/run.sh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarmel_test {

// Whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);
// Replace a file's content (creating directories as needed).
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
void remove_file(const std::string &path);
// Lines of a file (without their newline).
std::vector<std::string> read_lines(const std::string &path);
// Run a shell command (test code only), return its exit status; output in *out.
int run(const std::string &command, std::string *out = nullptr);
// Copy a fixture from tests/fixtures to a path.
void install_fixture(const std::string &name, const std::string &path);
// The diagnostic log of the library.
std::string log_text();
void clear_log();

// One line of the diagnostic log ("<stamp> 0xLL <process>: <message>"),
// split into its level, the writing process and its message.
struct LogLine {
    unsigned level = 0;
    std::string process;
    std::string message;
};
std::vector<LogLine> log_lines();
// Number of lines at level whose message is exactly text (without "\n").
size_t count_log(const std::string &text, unsigned level = 0x10);
// Number of lines at level whose message contains needle.
size_t count_log_containing(const std::string &needle, unsigned level);

// Platform configuration store, read and written the way the services do.
void store_set(const std::string &key, const std::string &value);
std::string store_get(const std::string &key);

// Create the shared segment; returns its address (attached outside the lock).
void *create_segment();
// Raw bytes of the segment (attached without the library's lock).
std::vector<uint8_t> segment_bytes();

} // namespace tarmel_test
