// Locked access to the INI configuration files, the one write-back routine
// every save uses, and the reading helpers shared by all section loaders.
//
// Rules of use:
//  - every access is IniFile::load ... (read/set) ... destruction; the INI
//    lock is held for exactly the lifetime of a loaded IniFile;
//  - a thread holding an IniFile must not load another one (the lock is not
//    recursive; a second load on the same thread is refused) and must not
//    attach the shared segment (segment lock first, INI lock second);
//  - every save goes through write_back() (or commit() on a file it already
//    loaded), which serialises, checksums, and replaces the file only when
//    the text changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "files/tokens.hpp"
#include "tarmel.h"

namespace tarmel {

inline constexpr const char *NET_CONFIG_PATH = "/etc/sysconfig/network_config/net_config.ini";
inline constexpr const char *NETMODE_CONFIG_PATH = "/etc/sysconfig/network_config/netmode_conf.ini";
inline constexpr const char *NET_CONF_CRC_KEY = "net_conf_crc";
inline constexpr const char *NET_MODE_CRC_KEY = "net_mode_crc";
// Suffix of the key where a save notes "0xNEW 0xOLD" before it replaces a
// file (commit), so that a load can tell a save stopped in between.
inline constexpr const char *CRC_NEXT_SUFFIX = "_next";
inline constexpr const char *INI_LOCK_PATH = "/tmp/tarmel_ini.lock";

inline constexpr size_t INI_KEY_SIZE = 256; // "section:key" texts
inline constexpr size_t INI_VALUE_SIZE = 256; // value texts built by savers (lists, numbers)
// Longest line (without its newline) that iniparser reads back; it refuses
// a whole file with a longer one.
inline constexpr size_t INI_LINE_MAX = 1022;
// Largest INI file the loaders parse, and the largest text a save writes
// (so that every file written can be loaded again). iniparser's inserts grow
// quadratically with the number of keys: this size parses in a few tens of
// milliseconds, about 25 times the size of a full net_config.ini.
inline constexpr size_t INI_FILE_MAX = 256 * 1024;

// The whole text of the file open on fd (from its start); false when it
// cannot be read or is larger than an INI file may be.
bool read_open_file(int fd, std::string &text) noexcept;

// A save writes a temporary file next to its target and renames it over the
// target (replace_file_atomically names it "<target>.tmp.<pid>.<random>"):
// a writer killed in between leaves it behind. Every write of a
// configuration file or its copy runs under the INI lock, so while it is
// held every such file is a leftover: this removes those of path.
void remove_stale_temporaries(const char *path) noexcept;

// How a value is written so that iniparser reads back exactly its text:
// bare, or in double or single quotes (a value with a ';' or '#', blanks at
// either end, a quote first or a backslash last). Impossible: the value needs
// quotes and holds both kinds (iniparser knows no escapes), or holds a line
// break.
enum class IniQuote { None, Double, Single, Impossible };
IniQuote ini_quoting(std::string_view value) noexcept;

// A key text built with a format ("ifconfig-%d:ifconfig_enable", id) into a
// 256-byte buffer; cut (never overflowed) when longer.
class IniKey {
public:
    IniKey(const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
    const char *c_str() const noexcept { return text_; }
    operator const char *() const noexcept { return text_; }

private:
    char text_[INI_KEY_SIZE];
};

// A loaded dictionary that holds the INI lock until it is destroyed (or
// reset). Move-only.
class IniFile {
public:
    IniFile() noexcept = default;
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;
    IniFile(IniFile &&o) noexcept : d_(std::exchange(o.d_, nullptr)), path_(std::exchange(o.path_, nullptr)) {}
    IniFile &operator=(IniFile &&o) noexcept
    {
        if (this != &o) {
            reset();
            d_ = std::exchange(o.d_, nullptr);
            path_ = std::exchange(o.path_, nullptr);
        }
        return *this;
    }
    ~IniFile() { reset(); }

    // Lock and parse (tarmel_iniparser_load). Empty when the lock could not
    // be had or the file could not be parsed; only lock faults are logged.
    static IniFile load(const char *path) noexcept;
    // The same, logging "%s - failed to parse \"%s\"\n" (fn, path) at level
    // 0x01 on failure; callers then return TARMEL_E_INI_PARSE.
    static IniFile load(const char *fn, const char *path) noexcept;

    explicit operator bool() const noexcept { return d_ != nullptr; }
    dictionary *get() const noexcept { return d_; }
    const char *path() const noexcept { return path_; }
    // Free the dictionary and release the INI lock now.
    void reset() noexcept;

    // ---- lookups (key: "section:key") ----
    // True when the key exists (even with no value).
    bool has(const char *key) const noexcept;
    // The value text; nullptr when the key is missing or has no value.
    const char *find(const char *key) const noexcept;
    // The value text, or fallback when missing or without value.
    const char *get_string(const char *key, const char *fallback) const noexcept;
    // iniparser_getint semantics: notfound when missing, else strtol(base 0)
    // of the text (trailing characters ignored). Prefer parse_int below.
    int get_int(const char *key, int notfound = -1) const noexcept;

    enum class Number { Ok, Missing, Malformed };
    // Strict number: the whole text (C notation: decimal, 0x hex, 0 octal,
    // optional sign) must form an int. Missing: key absent or empty value.
    Number parse_int(const char *key, int &out) const noexcept;

    int section_count() const noexcept;
    const char *section_name(int n) const noexcept;

    // ---- setting ----
    // iniparser_set; value nullptr sets the key without a value (serialised
    // as an empty value). A value that cannot be written so that it reads
    // back unchanged (IniQuote::Impossible: a line break would forge lines in
    // the file) or that makes its line longer than INI_LINE_MAX (the file
    // could not be read back) is refused. On refusal logs at level 0x01
    // "%s - failed to set \"%s\" to [%s]\n" (fn, value, key) and returns
    // TARMEL_E_INI_SET; else 0.
    uint32_t set(const char *fn, const char *key, const char *value) noexcept;
    // set() with the value formatted as "%d".
    uint32_t set_int(const char *fn, const char *key, int value) noexcept;
    // Add the section (a key without colon and value) when it is missing, so
    // that keys set under it are serialised; same result and line as set().
    uint32_t ensure_section(const char *fn, const char *section) noexcept;

private:
    IniFile(dictionary *d, const char *path) noexcept : d_(d), path_(path) {}
    dictionary *d_ = nullptr;
    const char *path_ = nullptr; // the caller's path text (a constant in practice)
};

// Serialised text of a dictionary (the layout of tarmel_ini2buf), no size
// ceiling. false only when memory ran out.
bool serialise_ini(const dictionary *d, std::string &out) noexcept;

// "0x%08x" of calcrc32 over text, into an 11-byte buffer.
void checksum_text(std::string_view text, std::span<char, 11> out) noexcept;

enum class Checksum {
    Compare, // skip the write when the stored checksum equals the new one
    Always,  // write unconditionally (repairs)
};

// Returned by an edit callback that decided there is nothing to write:
// write_back then frees the file and returns 0 without serialising.
inline constexpr uint32_t INI_EDIT_NOTHING = 0xFFFFFFFFu;

// Write-back of a loaded file: serialise ("%s - failed to allocate memory \n",
// TARMEL_E_BUFFER_TOO_SMALL; also for a text above INI_FILE_MAX), checksum,
// compare with the value stored under crc_key (mode Compare), replace the
// file atomically ("%s - failed to open file \"%s\"\n", TARMEL_E_INI_PARSE;
// the old file and checksum stay as they were), store the new checksum, then
// the last-good copy (files/last_good.hpp). A file loaded from its copy is
// always written, after the refused file was kept. A save killed at any
// moment leaves the old or the new file, and a checksum that names the
// file's text or the text before it; the next load of the file, finding the
// checksums the save noted under crc_key + CRC_NEXT_SUFFIX before it
// replaced the file, stores the file's checksum then. Temporary files left
// by a save that was killed are removed first. Returns 0 when written or
// unchanged. Does not free ini. written (when given) tells whether the file
// was replaced.
uint32_t commit(IniFile &ini, const char *fn, const char *crc_key, Checksum mode = Checksum::Compare,
                bool *written = nullptr) noexcept;

using IniEditFn = uint32_t (*)(void *ctx, IniFile &ini);
uint32_t write_back_with(const char *fn, const char *path, const char *crc_key, IniEditFn edit, void *ctx,
                         Checksum mode) noexcept;

// The one save sequence: load path under the lock ("%s - failed to parse
// \"%s\"\n", TARMEL_E_INI_PARSE), run edit(IniFile&) - it sets keys with
// IniFile::set and returns 0 to go on, INI_EDIT_NOTHING to stop with 0, or a
// status to stop with that status (nothing written) - then commit(). The
// file is freed (lock released) on every path. fn names the operation in
// every log line.
template <class Edit>
uint32_t write_back(const char *fn, const char *path, const char *crc_key, Edit &&edit,
                    Checksum mode = Checksum::Compare) noexcept
{
    using E = std::remove_reference_t<Edit>;
    void *ctx = const_cast<void *>(static_cast<const void *>(std::addressof(edit)));
    return write_back_with(
        fn, path, crc_key, [](void *c, IniFile &ini) -> uint32_t { return (*static_cast<E *>(c))(ini); }, ctx,
        mode);
}

// The one read sequence: load path under the lock ("%s - failed to parse
// \"%s\"\n", TARMEL_E_INI_PARSE), then return read(const IniFile&). The
// file is freed (lock released) before read_ini returns, so whatever the
// caller does with the result afterwards runs without the INI lock.
template <class Read> uint32_t read_ini(const char *fn, const char *path, Read &&read) noexcept
{
    IniFile ini = IniFile::load(fn, path);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    return read(static_cast<const IniFile &>(ini));
}

// ---- reading conventions shared by every loader -------------------------
// All log at level 0x01 with fn first and the full key text, and return 0 or
// TARMEL_E_INI_KEY (0xa0002). The caller frees the file and returns at once
// on a non-zero result.

enum class Missing {
    Fail,           // "%s - Error: empty for key \"%s\"\n", TARMEL_E_INI_KEY
    DefaultLogged,  // the empty-key line, then the fallback, result 0
    DefaultSilent,  // the fallback, no line, result 0
};

// The value text of key: "%s - Error: empty for key \"%s\"\n" and
// TARMEL_E_INI_KEY when the key is missing or has no value.
uint32_t read_value(const IniFile &ini, const char *fn, const char *key, const char *&out) noexcept;

struct IntRule {
    int min;
    int max;
    Missing missing = Missing::Fail;
    int fallback = 0;
};
// Number (negative counts as missing). Outside min..max:
// "%s - Error: invalid data '%d' for key \"%s\"\n". A text that is not a
// number at all (or has trailing characters) is refused with
// "%s - Error: invalid for key \"%s\"\n".
uint32_t read_int(const IniFile &ini, const char *fn, const char *key, const IntRule &rule, int &out) noexcept;

struct TokenRule {
    Missing missing = Missing::Fail;
    const char *fallback = nullptr; // token text used when missing (Default*)
    bool unknown_is_zero = false;   // an unknown token gives 0 without a line
};
// One token of table: unknown (or mapped to 0) gives
// "%s - Error: invalid for key \"%s\"\n" unless unknown_is_zero.
uint32_t read_token(const IniFile &ini, const char *fn, const char *key, TokenTable table,
                    uint8_t &out, const TokenRule &rule = {}) noexcept;

struct TokenListRule {
    const char *fallback = nullptr; // list text used when missing; nullptr: out = 0
    bool warn_unknown = true;       // "%s - Warning: invalid subconfig %s for key \"%s\"\n"
};
// A list of table names split at ':' and ','; the ids OR-ed into out
// (out is set, not OR-ed into). Never fails.
uint32_t read_token_list(const IniFile &ini, const char *fn, const char *key, TokenTable table,
                         uint8_t &out, const TokenListRule &rule = {}) noexcept;

// ---- MAC texts ------------------------------------------------------------
// Reads "0:1a:2b:3c:4d:5e": pieces split at ':' and ',' (empty pieces
// skipped), each converted as hexadecimal (strtol base 16) with its low 8
// bits stored, at most six. Returns the number of bytes stored; the bytes
// after them are left as they were.
size_t parse_mac_text(const char *text, std::span<uint8_t, 6> mac) noexcept;
// Writes "%x:%x:%x:%x:%x:%x" (no zero padding) into out.
void format_mac_text(std::span<const uint8_t, 6> mac, std::span<char> out) noexcept;

// Non-zero: accepted (the validators of the library fit: IsValidDUIDString).
using TextCheck = int (*)(const char *text);
struct TextRule {
    Missing missing = Missing::Fail;
    const char *fallback = nullptr; // text used when missing (Default*)
    TextCheck check = nullptr;      // refused: "%s - Error: invalid config format in key \"%s\"\n"
};
// Text copied into field with at most field.size() - 1 characters (longer
// values are cut); the rest of the field is zero-filled.
uint32_t read_text(const IniFile &ini, const char *fn, const char *key, std::span<char> field,
                   const TextRule &rule = {}) noexcept;

} // namespace tarmel
