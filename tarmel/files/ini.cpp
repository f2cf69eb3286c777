// The INI lock, the locked load/free, the serialiser and the write-back.
#include "files/ini.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <iniparser.h>

#include "core/fd.hpp"
#include "core/lock_order.hpp"
#include "core/log.hpp"
#include "core/process_locks.hpp"
#include "core/segment.hpp"
#include "core/wait.hpp"
#include "core/text.hpp"
#include "files/last_good.hpp"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr int LOCK_TRIES = 20000;
constexpr unsigned LOCK_RETRY_SLEEP_US = 1000;

// One lock for all INI files (core/process_locks.hpp): the process-wide
// mutex serialises the threads of this process, the file lock the
// processes.

// Release both halves of the lock; failures are logged and ignored.
void release_ini_lock(const char *fn, const char *mutex_fmt) noexcept
{
    ProcessLock &lock = ini_process_lock();
    int ret = fl_write_unlock(lock.handle);
    if (ret != 0) {
        debug(LOG_SHM, "%s() - fl_write_unlock (%d) failed, iRet is %x\n", fn, lock.handle, ret);
    }
    lock.handle = -1;
    lock.held = false;
    ret = pthread_mutex_unlock(&lock.mutex);
    if (ret != 0) {
        debug(LOG_SHM, mutex_fmt, fn, ret);
    }
}

// iniparser reads lines of at most INI_LINE_MAX characters and refuses the
// whole file when one is longer; such a line must never be written.
bool fits_one_line(const char *key, const char *value) noexcept
{
    const char *colon = std::strchr(key, ':');
    if (colon == nullptr) {
        return std::strlen(key) + 2 <= INI_LINE_MAX; // "[section]"
    }
    size_t length = std::strlen(colon + 1) + 3; // "key = "
    if (value != nullptr) {
        length += std::strlen(value) + (ini_quoting(value) == IniQuote::None ? 0 : 2);
    }
    return length <= INI_LINE_MAX;
}

bool is_blank(char c) noexcept
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void append_line(std::string &out, std::string_view key, const char *value)
{
    out.append(key);
    out.append(" = ");
    if (value != nullptr) {
        switch (ini_quoting(value)) {
        case IniQuote::Double:
            out.push_back('"');
            out.append(value);
            out.push_back('"');
            break;
        case IniQuote::Single:
            out.push_back('\'');
            out.append(value);
            out.push_back('\'');
            break;
        case IniQuote::None:
        case IniQuote::Impossible: // refused by IniFile::set; kept as it is
            out.append(value);
            break;
        }
    }
    out.push_back('\n');
}

// The loader opens the file itself, so that what it checks is what it
// parses: no final symlink is followed and opening never blocks (a FIFO put
// in the file's place is refused, not waited on); only a regular file of at
// most INI_FILE_MAX bytes is handed to the parser. A missing file is not
// logged (callers report it as unparsable).
UniqueFd open_for_parse(const char *fn, const char *path, bool *missing = nullptr) noexcept
{
    if (missing != nullptr) {
        *missing = false;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) {
            debug(LOG_FILE, "%s() - cannot open \"%s\" (errno %d)\n", fn, path, errno);
        } else if (missing != nullptr) {
            *missing = true;
        }
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        debug(LOG_FILE, "%s() - \"%s\" is not a regular file\n", fn, path);
        return UniqueFd();
    }
    if (static_cast<unsigned long long>(st.st_size) > INI_FILE_MAX) {
        debug(LOG_FILE, "%s() - \"%s\" holds %lld bytes, more than the %zu an INI file may hold\n", fn, path,
              static_cast<long long>(st.st_size), INI_FILE_MAX);
        return UniqueFd();
    }
    return fd;
}

// Parse the file open on fd. iniparser takes a path: the descriptor's own
// entry in /proc names the inode that was checked, whatever happened to the
// path since. Without /proc the path itself is parsed.
dictionary *parse_open_file(const UniqueFd &fd, const char *path) noexcept
{
    char self[32];
    format_to(self, "/proc/self/fd/%d", fd.get());
    if (::access(self, R_OK) == 0) {
        return iniparser_load(self);
    }
    return iniparser_load(path);
}

// The checksum key of the configuration files that have one.
const char *checksum_key_of(const char *path) noexcept
{
    if (std::strcmp(path, NET_CONFIG_PATH) == 0) {
        return NET_CONF_CRC_KEY;
    }
    if (std::strcmp(path, NETMODE_CONFIG_PATH) == 0) {
        return NET_MODE_CRC_KEY;
    }
    return nullptr;
}

// What the last good load of this process found, so that a file is read a
// second time only once after each change (guarded by the INI lock).
struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
};
Seen g_seen[2];

bool same_file(const Seen &s, const struct stat &st) noexcept
{
    return s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
           s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The key under which a save notes the checksum it is about to store and
// the one it replaces ("0xNEW 0xOLD"), before it replaces the file.
std::string next_key_of(const char *crc_key)
{
    return std::string(crc_key) + CRC_NEXT_SUFFIX;
}

// After the file open on fd parsed: refresh its last-good copy, and when a
// save was stopped between replacing the file and storing its checksum
// (the stored checksum is still the one the save noted as replaced, the
// file's is the one it noted as new) store the file's checksum. A stored
// checksum changed or removed by anything else is left alone.
void after_good_parse(const char *path, int fd) noexcept
{
    const char *crc_key = checksum_key_of(path);
    struct stat st {};
    if (crc_key == nullptr || ::fstat(fd, &st) != 0) {
        return;
    }
    Seen &seen = g_seen[std::strcmp(crc_key, NET_CONF_CRC_KEY) == 0 ? 0 : 1];
    if (same_file(seen, st)) {
        return;
    }
    keep_last_good(path, fd);
    try {
        char next[QAV_CONFIG_STR_MAX] = {};
        if (qav_config_get_str(next_key_of(crc_key).c_str(), next) == 0) {
            seen = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
            return;
        }
        std::string text;
        if (!read_open_file(fd, text)) {
            return;
        }
        char crc[11];
        checksum_text(text, crc);
        char stored[QAV_CONFIG_STR_MAX] = {};
        qav_config_get_str(crc_key, stored);
        // (A save that found no checksum stored leaves none to recognise:
        // the next save writes the file and its checksum.)
        const std::string expected = std::string(crc) + " " + stored;
        if (stored[0] != '\0' && std::strncmp(stored, crc, 10) != 0 && expected == next &&
            qav_config_set_str(crc_key, crc, 1) == 0) {
            return; // (a process that may not write the store: the next one repairs it)
        }
        seen = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    } catch (const std::bad_alloc &) {
    }
}

// The last text of each configuration file that parsed, by identity: a
// file that is still that one is parsed without a look at its lines.
Seen g_parsed[2];

// Whether the parser would refuse the configuration file open on fd (its
// lines read by syntax_errors); false for any other path, and for a file
// that parsed as it is now.
bool would_refuse(const char *path, int fd) noexcept
{
    const char *crc_key = checksum_key_of(path);
    struct stat st {};
    if (crc_key == nullptr || ::fstat(fd, &st) != 0) {
        return false;
    }
    Seen &parsed = g_parsed[std::strcmp(crc_key, NET_CONF_CRC_KEY) == 0 ? 0 : 1];
    if (same_file(parsed, st)) {
        return false;
    }
    try {
        std::string text;
        if (!read_open_file(fd, text) || !syntax_errors(text).empty()) {
            return true;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    parsed = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return false;
}

// Parse a text held in memory (through a memory file); nullptr on failure.
dictionary *parse_text(std::string_view text) noexcept
{
    UniqueFd mem(::memfd_create("tarmel-ini", MFD_CLOEXEC));
    if (!mem || !write_all(mem.get(), text)) {
        return nullptr;
    }
    char self[32];
    format_to(self, "/proc/self/fd/%d", mem.get());
    return iniparser_load(self);
}

// A file at path that the parser refuses (fd open on it when it is a
// regular file): for a lenient reader the text without the refused lines;
// else the last-good copy, and the refused file is kept for inspection.
dictionary *load_refused(const char *fn, const char *path, const UniqueFd &fd, bool &from_copy) noexcept
{
    from_copy = false;
    try {
        std::string text;
        std::vector<SyntaxError> errors;
        if (fd && read_open_file(fd.get(), text)) {
            errors = syntax_errors(text);
        }
        if (lenient_loads()) {
            return errors.empty() ? nullptr : parse_text(without_lines(text, errors));
        }
        if (checksum_key_of(path) == nullptr) {
            return nullptr; // only the configuration files keep a copy
        }
        UniqueFd copy = open_last_good(path);
        dictionary *d = copy ? parse_open_file(copy, last_good_path(path).c_str()) : nullptr;
        // Kept when the copy stands in for it (the next save replaces it).
        std::optional<std::string> kept;
        if (fd && d != nullptr) {
            const std::string dir = std::string(path).substr(0, std::string_view(path).rfind('/') + 1);
            if (::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0) {
                kept = keep_refused(path);
            }
        }
        // One line per refused text and process.
        static Seen logged[2];
        struct stat st {};
        Seen &said = logged[std::strcmp(checksum_key_of(path), NET_CONF_CRC_KEY) == 0 ? 0 : 1];
        if (!fd || ::fstat(fd.get(), &st) != 0 || !same_file(said, st)) {
            if (fd) {
                said = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
            }
            debug(LOG_FILE, "%s() - \"%s\" %s%zu does not parse (%s): %s%s%s\n", fn, path,
                  errors.empty() ? "(line " : "line ", errors.empty() ? static_cast<size_t>(0) : errors.front().line,
                  errors.empty() ? "not a readable INI file" : errors.front().text.c_str(),
                  d != nullptr ? "using its last-good copy" : "no last-good copy to use",
                  kept ? ", kept as " : "", kept ? kept->c_str() : "");
        }
        from_copy = d != nullptr;
        return d;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

bool read_open_file(int fd, std::string &text) noexcept
{
    try {
        text.clear();
        char buf[8192];
        off_t at = 0;
        for (;;) {
            ssize_t n = ::pread(fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || text.size() + static_cast<size_t>(n) > INI_FILE_MAX) {
                return false;
            }
            if (n == 0) {
                return true;
            }
            text.append(buf, static_cast<size_t>(n));
            at += n;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void remove_stale_temporaries(const char *path) noexcept
{
    try {
        std::string_view target(path);
        size_t slash = target.rfind('/');
        std::string dir = slash == std::string_view::npos ? "." : std::string(target.substr(0, slash == 0 ? 1 : slash));
        std::string prefix =
            std::string(slash == std::string_view::npos ? target : target.substr(slash + 1)) + ".tmp.";
        std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), &::closedir);
        if (!d) {
            return;
        }
        while (const struct dirent *e = ::readdir(d.get())) {
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
                ::unlinkat(::dirfd(d.get()), e->d_name, 0);
            }
        }
    } catch (const std::bad_alloc &) {
        // Leftovers stay until the next save.
    }
}


// ---- quoting -------------------------------------------------------------

IniQuote ini_quoting(std::string_view v) noexcept
{
    if (v.find_first_of("\r\n") != std::string_view::npos) {
        return IniQuote::Impossible;
    }
    if (v.empty()) {
        return IniQuote::None;
    }
    // iniparser ends a bare value at ';' or '#', strips blanks around it,
    // takes a leading quote for the start of a quoted value (cut at the next
    // quote of the same kind), joins a line ending in '\\' with the next, and
    // reads a line "[k = v]" as a section header.
    const bool bare = v.find_first_of(";#") == std::string_view::npos && !is_blank(v.front()) &&
                      !is_blank(v.back()) && v.front() != '"' && v.front() != '\'' && v.back() != '\\' &&
                      v.back() != ']';
    if (bare) {
        return IniQuote::None;
    }
    if (v.find('"') == std::string_view::npos) {
        return IniQuote::Double;
    }
    if (v.find('\'') == std::string_view::npos) {
        return IniQuote::Single;
    }
    return IniQuote::Impossible;
}

// ---- IniKey ---------------------------------------------------------------

IniKey::IniKey(const char *fmt, ...) noexcept
{
    text_[0] = '\0';
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text_, sizeof text_, fmt, ap);
    va_end(ap);
    if (n < 0) {
        text_[0] = '\0';
    }
}

// ---- IniFile --------------------------------------------------------------

IniFile IniFile::load(const char *path) noexcept
{
    return IniFile(tarmel_iniparser_load(path), path);
}

IniFile IniFile::load(const char *fn, const char *path) noexcept
{
    IniFile f = load(path);
    if (!f) {
        debug(LOG_FILE, "%s - failed to parse \"%s\"\n", fn, path != nullptr ? path : "");
    }
    return f;
}

void IniFile::reset() noexcept
{
    if (d_ != nullptr) {
        tarmel_iniparser_freedict(std::exchange(d_, nullptr));
    }
    path_ = nullptr;
}

bool IniFile::has(const char *key) const noexcept
{
    return d_ != nullptr && key != nullptr && iniparser_find_entry(d_, key) != 0;
}

const char *IniFile::find(const char *key) const noexcept
{
    if (d_ == nullptr || key == nullptr) {
        return nullptr;
    }
    // iniparser returns the stored value, which is null for a key set
    // without value; the default is returned only for a missing key.
    return iniparser_getstring(d_, key, nullptr);
}

const char *IniFile::get_string(const char *key, const char *fallback) const noexcept
{
    const char *v = find(key);
    return v != nullptr ? v : fallback;
}

int IniFile::get_int(const char *key, int notfound) const noexcept
{
    if (d_ == nullptr || key == nullptr) {
        return notfound;
    }
    return iniparser_getint(d_, key, notfound);
}

IniFile::Number IniFile::parse_int(const char *key, int &out) const noexcept
{
    const char *text = find(key);
    if (text == nullptr || text[0] == '\0') {
        return Number::Missing;
    }
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        return Number::Malformed;
    }
    out = static_cast<int>(v);
    return Number::Ok;
}

int IniFile::section_count() const noexcept
{
    return d_ != nullptr ? iniparser_getnsec(d_) : 0;
}

const char *IniFile::section_name(int n) const noexcept
{
    return d_ != nullptr ? iniparser_getsecname(d_, n) : nullptr;
}

uint32_t IniFile::set(const char *fn, const char *key, const char *value) noexcept
{
    bool ok = d_ != nullptr && key != nullptr;
    if (ok && value != nullptr && ini_quoting(value) == IniQuote::Impossible) {
        ok = false;
    }
    if (ok && !fits_one_line(key, value)) {
        ok = false;
    }
    if (ok && iniparser_set(d_, key, value) != 0) {
        ok = false;
    }
    if (!ok) {
        debug(LOG_FILE, "%s - failed to set \"%s\" to [%s]\n", fn, value != nullptr ? value : "",
              key != nullptr ? key : "");
        return TARMEL_E_INI_SET;
    }
    return TARMEL_OK;
}

uint32_t IniFile::set_int(const char *fn, const char *key, int value) noexcept
{
    char text[32];
    format_to(text, "%d", value);
    return set(fn, key, text);
}

uint32_t IniFile::ensure_section(const char *fn, const char *section) noexcept
{
    if (has(section)) {
        return TARMEL_OK;
    }
    return set(fn, section, nullptr);
}

// ---- serialiser -----------------------------------------------------------

namespace {

// The positions of the colons of a key, first to last.
template <class Fn> void for_each_colon(std::string_view key, Fn &&fn)
{
    for (size_t p = key.find(':'); p != std::string_view::npos; p = key.find(':', p + 1)) {
        fn(p);
    }
}

} // namespace

bool serialise_ini(const dictionary *d, std::string &out) noexcept
{
    out.clear();
    if (d == nullptr) {
        return true;
    }
    try {
        const auto size = static_cast<size_t>(d->size);
        size_t bytes = 2;
        // Every text before a colon of some key: the names that have keys below them.
        std::unordered_set<std::string_view> parents;
        for (size_t i = 0; i < size; ++i) {
            const char *k = d->key[i];
            if (k == nullptr) {
                continue;
            }
            bytes += std::strlen(k) + 7 + (d->val[i] != nullptr ? std::strlen(d->val[i]) : 0);
            std::string_view key(k);
            for_each_colon(key, [&](size_t p) { parents.insert(key.substr(0, p)); });
        }
        out.reserve(bytes);

        // Sections. iniparser keeps a section as an entry without value and
        // takes a ':' in a section name as it stands ("[vendor:extra]"), so
        // besides the keys without colon, an entry with a colon and no value
        // is a section too - unless it sits below an existing section (or
        // before the first one) and has no keys of its own: then it is a key
        // set without value. Shorter
        // names are decided first, as they decide the longer ones.
        std::vector<bool> is_section(size, false);
        std::unordered_map<std::string_view, size_t> section_of; // name -> ordinal
        std::vector<size_t> unsure;
        for (size_t i = 0; i < size; ++i) {
            const char *k = d->key[i];
            if (k == nullptr) {
                continue;
            }
            if (std::strchr(k, ':') == nullptr) {
                is_section[i] = true;
            } else if (d->val[i] == nullptr) {
                unsure.push_back(i);
            }
        }
        std::stable_sort(unsure.begin(), unsure.end(),
                         [&](size_t x, size_t y) { return std::strlen(d->key[x]) < std::strlen(d->key[y]); });
        std::unordered_set<std::string_view> names;
        for (size_t i = 0; i < size; ++i) {
            if (is_section[i]) {
                names.insert(d->key[i]);
            }
        }
        for (size_t i : unsure) {
            std::string_view key(d->key[i]);
            // ":key" is a key before the first section.
            bool below_section = key.front() == ':';
            for_each_colon(key, [&](size_t p) { below_section = below_section || names.count(key.substr(0, p)) != 0; });
            if (parents.count(key) != 0 || !below_section) {
                is_section[i] = true;
                names.insert(key);
            }
        }
        std::vector<size_t> sections; // entry indexes, in storage order
        for (size_t i = 0; i < size; ++i) {
            if (is_section[i] && section_of.emplace(d->key[i], sections.size()).second) {
                sections.push_back(i);
            }
        }

        if (sections.empty()) {
            for (size_t i = 0; i < size; ++i) {
                if (d->key[i] != nullptr) {
                    append_line(out, d->key[i], d->val[i]);
                }
            }
            return true;
        }

        // Each key belongs to the longest section name that its text before
        // a colon gives; keys before the first section of a file (iniparser
        // files them as ":key") come first; keys of no existing section are
        // left out.
        struct Line {
            size_t entry;
            size_t skip; // characters of the section name and its colon
        };
        std::vector<Line> top;
        std::vector<std::vector<Line>> lines(sections.size());
        for (size_t i = 0; i < size; ++i) {
            const char *k = d->key[i];
            if (k == nullptr || is_section[i]) {
                continue;
            }
            std::string_view key(k);
            size_t owner = SIZE_MAX;
            size_t skip = 0;
            for_each_colon(key, [&](size_t p) {
                auto it = section_of.find(key.substr(0, p));
                if (it != section_of.end()) {
                    owner = it->second;
                    skip = p + 1;
                }
            });
            if (owner != SIZE_MAX) {
                // A key without a name, or whose name holds '=' (sections
                // "a:" and "a:=" are held as keys of a), has no line that
                // reads back: iniparser refuses a whole file with a line
                // that starts with '='.
                if (skip < key.size() && key.find('=', skip) == std::string_view::npos) {
                    lines[owner].push_back({i, skip});
                }
            } else if (key.front() == ':') {
                top.push_back({i, 1});
            }
        }

        for (const Line &l : top) {
            append_line(out, std::string_view(d->key[l.entry] + l.skip), d->val[l.entry]);
        }
        for (size_t s = 0; s < sections.size(); ++s) {
            out.append("\n[");
            out.append(d->key[sections[s]]);
            out.append("]\n");
            for (const Line &l : lines[s]) {
                append_line(out, std::string_view(d->key[l.entry] + l.skip), d->val[l.entry]);
            }
        }
        out.push_back('\n');
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}

void checksum_text(std::string_view text, std::span<char, 11> out) noexcept
{
    format_to(out, "0x%08x", static_cast<unsigned>(calcrc32(text.data(), text.size())));
}

// ---- write-back -----------------------------------------------------------

namespace {

// The file at path holds the text whose checksum is crc (read under the INI
// lock, which the save holds).
bool file_holds(const char *path, const char *crc) noexcept
{
    try {
        std::string disk;
        if (!read_whole_file(path, disk, true, INI_FILE_MAX)) {
            return false;
        }
        char on_disk[11];
        checksum_text(disk, on_disk);
        return std::strncmp(on_disk, crc, 10) == 0;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

uint32_t commit(IniFile &ini, const char *fn, const char *crc_key, Checksum mode, bool *written) noexcept
{
    if (written != nullptr) {
        *written = false;
    }
    std::string text;
    if (!ini || !serialise_ini(ini.get(), text)) {
        debug(LOG_FILE, "%s - failed to allocate memory \n", fn);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (text.size() > INI_FILE_MAX) {
        // The loaders would refuse the file: it is never written.
        debug(LOG_FILE, "%s - text of %zu bytes is more than the %zu an INI file may hold\n", fn, text.size(),
              INI_FILE_MAX);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    char crc[11];
    checksum_text(text, crc);
    char stored[QAV_CONFIG_STR_MAX] = {};
    const bool had_stored = qav_config_get_str(crc_key, stored) != 0;
    // Leftovers of killed saves (of the file and of its copy) go whether or
    // not this save writes.
    remove_stale_temporaries(ini.path());
    if (checksum_key_of(ini.path()) != nullptr) {
        remove_stale_temporaries(last_good_path(ini.path()).c_str());
    }
    const bool from_copy = loaded_from_copy();
    if (mode == Checksum::Compare && had_stored && std::strncmp(stored, crc, 10) == 0 && !from_copy &&
        file_holds(ini.path(), crc)) {
        return TARMEL_OK;
    }
    if (from_copy) {
        // The file the parser refused is kept before a good one replaces it.
        keep_refused(ini.path());
    }
    // What the next load needs to tell a save stopped after the file from
    // any other checksum that does not name it.
    if (checksum_key_of(ini.path()) != nullptr) {
        try {
            const std::string next = std::string(crc) + " " + (had_stored && stored[0] != '\0' ? stored : "-");
            qav_config_set_str(next_key_of(crc_key).c_str(), next.c_str(), 1);
        } catch (const std::bad_alloc &) {
        }
    }
    // The file first, then its checksum, each written (and flushed) once. A
    // save stopped in between leaves the checksum of the text before; the
    // comparison above then finds the file holding another text and writes.
    // The old file stays whole until the new one is complete on disk.
    if (!replace_file_atomically(ini.path(), text, 0644, FileMode::KeepOwn)) {
        debug(LOG_FILE, "%s - failed to open file \"%s\"\n", fn, ini.path());
        return TARMEL_E_INI_PARSE;
    }
    if (written != nullptr) {
        *written = true;
    }
    if (qav_config_set_str(crc_key, crc, 1) == 0) {
        debug(LOG_FILE, "%s - failed to store checksum %s under \"%s\"\n", fn, crc, crc_key);
    }
    if (checksum_key_of(ini.path()) != nullptr) {
        store_last_good(ini.path(), text);
    }
    return TARMEL_OK;
}

uint32_t write_back_with(const char *fn, const char *path, const char *crc_key, IniEditFn edit, void *ctx,
                         Checksum mode) noexcept
{
    IniFile ini = IniFile::load(fn, path);
    if (!ini) {
        return TARMEL_E_INI_PARSE;
    }
    uint32_t status = edit(ctx, ini);
    if (status == INI_EDIT_NOTHING) {
        return TARMEL_OK;
    }
    if (status != TARMEL_OK) {
        return status;
    }
    return commit(ini, fn, crc_key, mode);
}

// ---- MAC texts ------------------------------------------------------------

size_t parse_mac_text(const char *text, std::span<uint8_t, 6> mac) noexcept
{
    size_t n = 0;
    const char *p = text != nullptr ? text : "";
    while (*p != '\0' && n < mac.size()) {
        if (*p == ':' || *p == ',') {
            ++p;
            continue;
        }
        // strtol stops at the next separator; the piece's low 8 bits count.
        mac[n++] = static_cast<uint8_t>(std::strtol(p, nullptr, 16) & 0xff);
        p += std::strcspn(p, ":,");
    }
    return n;
}

void format_mac_text(std::span<const uint8_t, 6> mac, std::span<char> out) noexcept
{
    format_to(out, "%x:%x:%x:%x:%x:%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// ---- reading conventions --------------------------------------------------

namespace {

uint32_t on_missing(const char *fn, const char *key, Missing missing) noexcept
{
    if (missing != Missing::DefaultSilent) {
        debug(LOG_FILE, "%s - Error: empty for key \"%s\"\n", fn, key);
    }
    return missing == Missing::Fail ? TARMEL_E_INI_KEY : TARMEL_OK;
}

// The value of key; when it is missing, on_missing and then the fallback
// ("" without one). found (when given) tells whether out came from the file.
uint32_t value_or_fallback(const IniFile &ini, const char *fn, const char *key, Missing missing,
                           const char *fallback, const char *&out, bool *found = nullptr) noexcept
{
    out = ini.find(key);
    if (found != nullptr) {
        *found = out != nullptr;
    }
    if (out != nullptr) {
        return TARMEL_OK;
    }
    uint32_t st = on_missing(fn, key, missing);
    if (st == TARMEL_OK) {
        out = fallback != nullptr ? fallback : "";
    }
    return st;
}

} // namespace

uint32_t read_value(const IniFile &ini, const char *fn, const char *key, const char *&out) noexcept
{
    return value_or_fallback(ini, fn, key, Missing::Fail, nullptr, out);
}

uint32_t read_int(const IniFile &ini, const char *fn, const char *key, const IntRule &rule, int &out) noexcept
{
    int v = -1;
    switch (ini.parse_int(key, v)) {
    case IniFile::Number::Malformed:
        debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", fn, key);
        return TARMEL_E_INI_KEY;
    case IniFile::Number::Missing:
        v = -1;
        break;
    case IniFile::Number::Ok:
        break;
    }
    if (v < 0) {
        uint32_t st = on_missing(fn, key, rule.missing);
        if (st == TARMEL_OK) {
            out = rule.fallback;
        }
        return st;
    }
    if (v < rule.min || v > rule.max) {
        debug(LOG_FILE, "%s - Error: invalid data '%d' for key \"%s\"\n", fn, v, key);
        return TARMEL_E_INI_KEY;
    }
    out = v;
    return TARMEL_OK;
}

uint32_t read_token(const IniFile &ini, const char *fn, const char *key, TokenTable table, uint8_t &out,
                    const TokenRule &rule) noexcept
{
    const char *v = nullptr;
    uint32_t st = value_or_fallback(ini, fn, key, rule.missing, rule.fallback, v);
    if (st != TARMEL_OK) {
        return st;
    }
    uint8_t id = token_id(table, v);
    if (id == 0 && !rule.unknown_is_zero) {
        debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", fn, key);
        return TARMEL_E_INI_KEY;
    }
    out = id;
    return TARMEL_OK;
}

uint32_t read_token_list(const IniFile &ini, const char *fn, const char *key, TokenTable table, uint8_t &out,
                         const TokenListRule &rule) noexcept
{
    const char *v = nullptr;
    value_or_fallback(ini, fn, key, Missing::DefaultSilent, rule.fallback, v);
    try {
        UnknownTokenFn warn;
        if (rule.warn_unknown) {
            warn = [fn, key](std::string_view piece) {
                debug(LOG_FILE, "%s - Warning: invalid subconfig %.*s for key \"%s\"\n", fn,
                      static_cast<int>(piece.size()), piece.data(), key);
            };
        }
        out = static_cast<uint8_t>(parse_token_list(table, v, warn));
    } catch (...) {
        out = static_cast<uint8_t>(parse_token_list(table, v));
    }
    return TARMEL_OK;
}

uint32_t read_text(const IniFile &ini, const char *fn, const char *key, std::span<char> field,
                   const TextRule &rule) noexcept
{
    const char *v = nullptr;
    bool found = false;
    uint32_t st = value_or_fallback(ini, fn, key, rule.missing, rule.fallback, v, &found);
    if (st != TARMEL_OK) {
        return st;
    }
    // The fallback is the caller's own text: only a value of the file is checked.
    if (found && rule.check != nullptr && !rule.check(v)) {
        debug(LOG_FILE, "%s - Error: invalid config format in key \"%s\"\n", fn, key);
        return TARMEL_E_INI_KEY;
    }
    copy_text_zero_fill(field, v);
    return TARMEL_OK;
}

} // namespace tarmel

// ---- exported shells ------------------------------------------------------

extern "C" {

TARMEL_API dictionary *tarmel_iniparser_load(const char *path)
{
    static constexpr const char *fn = "tarmel_iniparser_load";
    if (path == nullptr) {
        return nullptr;
    }
    // The lock is not recursive: a second load on a thread that holds it
    // would wait for itself forever.
    if (tarmel::ini_lock_held()) {
        debug(tarmel::LOG_SHM, "%s() - INI lock already held by this thread\n", fn);
        return nullptr;
    }
    // One bounded wait for the mutex and the file lock together.
    const tarmel::Wait wait(tarmel::INI_LOCK_WAIT);
    const auto end = wait.end();
    tarmel::ProcessLock &lock = tarmel::ini_process_lock();
    int ret = tarmel::lock_mutex_until(&lock.mutex, end);
    if (ret != 0) {
        debug(tarmel::LOG_SHM, "%s() - pthread_mutex_lock failed, iRet is 0x%x\n", fn, ret);
        return nullptr;
    }
    ret = tarmel::take_file_lock(tarmel::INI_LOCK_PATH, &lock.handle, tarmel::LOCK_TRIES,
                                 tarmel::LOCK_RETRY_SLEEP_US, end);
    if (ret != 0) {
        debug(tarmel::LOG_SHM, "%s() - fl_write_lock failed, iRet is %x\n", fn, ret);
        pthread_mutex_unlock(&lock.mutex);
        return nullptr;
    }
    dictionary *d = nullptr;
    bool from_copy = false;
    {
        bool missing = false;
        tarmel::UniqueFd fd = tarmel::open_for_parse(fn, path, &missing);
        // A configuration file the parser would refuse is not handed to it
        // (it would print a message for every load): its copy is loaded.
        const bool refused = fd && tarmel::would_refuse(path, fd.get());
        if (fd && !refused) {
            d = tarmel::parse_open_file(fd, path);
            if (d != nullptr) {
                tarmel::after_good_parse(path, fd.get());
            }
        }
        if (d == nullptr && !missing) {
            d = tarmel::load_refused(fn, path, fd, from_copy);
        }
        if (d == nullptr && refused && !tarmel::lenient_loads()) {
            d = tarmel::parse_open_file(fd, path); // (no copy: the parser says why, as before)
        }
    }
    tarmel::note_loaded_from_copy(from_copy);
    if (d == nullptr) {
        tarmel::release_ini_lock(fn, "%s() - pthread_mutex_unlock failed, iRet is 0x%x\n");
        return nullptr;
    }
    lock.held = true;
    tarmel::note_ini_lock_held(true);
    return d;
}

TARMEL_API void tarmel_iniparser_freedict(dictionary *d)
{
    if (d == nullptr) {
        return;
    }
    iniparser_freedict(d);
    tarmel::note_loaded_from_copy(false);
    // Without an INI lock held in this process (the child of a fork that
    // copied a loaded dictionary, say) only the memory is freed.
    if (!tarmel::ini_process_lock().held) {
        return;
    }
    tarmel::note_ini_lock_held(false);
    tarmel::release_ini_lock("tarmel_iniparser_freedict", "%s() - pthread_mutex_unlock failed, iRet is %x\n");
}

TARMEL_API char *tarmel_ini2buf(dictionary *d, uint32_t *length)
{
    if (length != nullptr) {
        *length = 0;
    }
    if (d == nullptr) {
        return nullptr;
    }
    std::string text;
    if (!tarmel::serialise_ini(d, text) || text.size() > UINT32_MAX - 1) {
        return nullptr;
    }
    auto *buf = static_cast<char *>(std::calloc(text.size() + 1, 1));
    if (buf == nullptr) {
        return nullptr;
    }
    if (!text.empty()) {
        std::memcpy(buf, text.data(), text.size());
    }
    if (length != nullptr) {
        *length = static_cast<uint32_t>(text.size());
    }
    return buf;
}

} // extern "C"
