// The last text of an INI file that loaded, kept beside it, so that a file
// the parser refuses (a stray line, a cut edit) never costs the BMC its
// settings:
//  - every load that parses the file refreshes "<file>.last-good" when the
//    file is newer than the copy; every save writes the copy after the file;
//  - a load of a file that does not parse reads the copy instead, and keeps
//    the refused file for inspection as "<file>.broken-<UTC time>" (a hard
//    link, made once per refused text);
//  - the next save writes a good file again (from the copy and its change).
// All of it runs under the INI lock; a process that may not write the
// directory only reads.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarmel {

inline constexpr const char *LAST_GOOD_SUFFIX = ".last-good";
inline constexpr const char *BROKEN_SUFFIX = ".broken-";
// Longest text of a refused line that is kept for messages.
inline constexpr size_t SYNTAX_LINE_TEXT_MAX = 120;

// A line the INI parser refuses: its number (1-based, as the parser counts
// lines) and its text (blanks stripped, cut to SYNTAX_LINE_TEXT_MAX).
struct SyntaxError {
    size_t line = 0;
    std::string text;
    bool too_long = false; // the line is longer than the parser reads
};

// Every line of text that iniparser refuses, in the order it reads them
// (a line longer than it reads ends its reading: it is the last one given).
std::vector<SyntaxError> syntax_errors(std::string_view text);
// text without the lines syntax_errors() names.
std::string without_lines(std::string_view text, const std::vector<SyntaxError> &errors);

std::string last_good_path(const char *path);

// After the file open on fd (at path) parsed: the copy is refreshed when it
// is missing or older than the file.
void keep_last_good(const char *path, int fd) noexcept;
// After a save wrote text to path.
void store_last_good(const char *path, std::string_view text) noexcept;

// The path of the kept refused file whose inode is the one of the file at
// path (nullopt when none is kept); keep_refused() makes it when missing.
std::optional<std::string> kept_refused(const char *path) noexcept;
std::optional<std::string> keep_refused(const char *path) noexcept;

// The copy, opened for parsing (regular file, bounded); invalid when there
// is none.
UniqueFd open_last_good(const char *path) noexcept;

// Whether the dictionary loaded last on this thread came from the copy
// (set by the loader, cleared when it is freed).
bool loaded_from_copy() noexcept;
void note_loaded_from_copy(bool from_copy) noexcept;

// Lenient loads on this thread (tarmel_ini_set_lenient).
bool lenient_loads() noexcept;
void set_lenient_loads(bool on) noexcept;

} // namespace tarmel
