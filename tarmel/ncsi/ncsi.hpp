// NC-SI internals shared by channel control, discovery, packages and
// priorities: the one reader of the NC-SI state file, the reader of the
// NC-SI type file, work scripts under /tmp, the readiness gate and the
// helpers around netmode_conf.ini that several operations share.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "files/ini.hpp"
#include "tarmel.h"

namespace tarmel::ncsi {

// ---- files and keys -------------------------------------------------------

inline constexpr const char *STATE_PATH = "/tmp/ncsistate";
inline constexpr const char *TYPE_PATH = "/tmp/tarmel_ncsi_type";
inline constexpr const char *SWITCH_SCRIPT_PATH = "/tmp/swicth_ncsi_channel";
inline constexpr const char *TEST_SCRIPT_PATH = "/tmp/network_config/test_ncsi";
inline constexpr const char *TEST_MARKER_PATH = "/tmp/ncsi_t";
inline constexpr const char *TOOL_PATH = "/bin/dovnicq2";
inline constexpr const char *SHELL_PATH = "/bin/sh";
inline constexpr const char *READY_KEY = "interface_ready_state";
inline constexpr const char *CHANNEL_EVENT = "event_ncsichannel_change";
inline constexpr const char *CARD_STATE_KEY = "state_of_optional_card";
inline constexpr const char *INTERNAL_CHANNEL_KEY = "netmode-1_dev-1:ncsi_internal_channel";
inline constexpr int SCRIPT_TIMEOUT_S = 30;

inline constexpr size_t MAX_STATE_ENTRIES = 255; // entries of one discovery
inline constexpr int MAX_PACKAGE_NUMBER = 4;     // package column of the state file
inline constexpr int MAX_CHANNEL_ID = 255;

// ---- the NC-SI state file --------------------------------------------------

// One line "%d:%d\t%c\t%c": package number, channel ID, state and link letter.
struct StateLine {
    int package = 0;
    int channel = 0;
    char state = 0;
    char link = 0;
};

// First fault of a line, in the order the fields are checked. The fields
// before the fault are filled; with State or Link all numbers are valid.
enum class LineFault {
    None,
    Malformed, // not four fields, trailing text, over-long or binary line
    Package,   // package number outside 0..4
    Channel,   // channel ID outside 0..255
    State,     // state letter not 'e' or 'd'
    Link,      // link letter not 'c' or 'n'
};

// Parse one line (without its line end).
LineFault parse_state_line(std::string_view line, StateLine &out) noexcept;

// Reader of /tmp/ncsistate, line by line; every user of the file reads it
// through this class so that all of them agree on what a line says.
class StateFile {
public:
    // false when the file is missing, not a regular file (symlinks are not
    // followed), larger than 1 MiB or cannot be read.
    bool open() noexcept;
    // The next line, parsed. false at the end of the file or on a read error.
    bool next(StateLine &line, LineFault &fault) noexcept;

private:
    std::string text_; // the whole file, read at open()
    size_t at_ = 0;
};

// True when /tmp/ncsistate reads cleanly (as discovery reads it) and one of
// its entries has exactly the channel ID.
bool state_file_lists_channel(uint8_t channel) noexcept;

// ---- the NC-SI type file ---------------------------------------------------

enum class TypeRead { Ok, Missing, Empty, TokenAbsent };
// NC-SI mode (0/1) of package 0 or 1 from the first line of
// /tmp/tarmel_ncsi_type: 0 when the character 6 places after the token
// NCSI0/NCSI1 is the digit 0, else 1.
TypeRead read_type_file_mode(uint32_t package, uint8_t &mode) noexcept;

// ---- work scripts -----------------------------------------------------------

// A script written by this process under /tmp and run as the caller (root
// on the BMC). Each one is created fresh: the old file is removed, the new
// one is created exclusively without following symlinks, mode 0700. run()
// executes it with /bin/sh from an argument vector, and refuses to when the
// path no longer names the file this object created.
class WorkScript {
public:
    // false when the directory is unsafe or the file cannot be created or
    // written.
    bool create(const char *path, std::string_view text) noexcept;
    // Runs "/bin/sh <path>" with the 30-second limit; output is discarded.
    // false when refused or not started.
    bool run() noexcept;

private:
    const char *path_ = nullptr;
    UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Runs /bin/dovnicq2 with the arguments, 30-second limit, output discarded.
void run_tool(std::string_view argument) noexcept;

// ---- platform and file helpers -------------------------------------------------

// Readiness gate: true when "interface_ready_state" reads as 1.
bool interface_ready() noexcept;

// Package of a device named eth followed by 1..3 decimal digits (0..255).
bool package_from_name(const char *name, uint8_t &package) noexcept;

// NC-SI mode of a package: 0 or a status code.
uint32_t ncsi_mode_of_package(uint32_t package, uint8_t &mode) noexcept;

// Renders the nine working internal channels as signed decimals, each
// followed by a comma. false when the text would exceed 63 characters.
bool render_internal_channels(std::span<const uint32_t, TARMEL_NETMODEIF_MAX> list,
                              std::span<char, 64> out) noexcept;

// netmode_conf.ini loaded into ini without a log line
// (TARMEL_E_CONFIG_INCONSISTENT when it cannot be) and its header:netmode_num
// read (TARMEL_E_MODE_COUNT_MISSING when missing, negative or above 32).
uint32_t load_mode_count(IniFile &ini, int &count) noexcept;
// The same, with netmode checked against the count: a number above it
// gives TARMEL_E_MODE_NOT_AVAILABLE.
uint32_t load_for_mode(IniFile &ini, int32_t netmode) noexcept;
// Sets key of the loaded netmode_conf.ini (TARMEL_E_KERNEL_TABLE when refused)
// and writes the file back under "net_mode_crc" (commit()).
uint32_t set_and_commit(IniFile &ini, const char *fn, const char *key, const char *value) noexcept;

} // namespace tarmel::ncsi
