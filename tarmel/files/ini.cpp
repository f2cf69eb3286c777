// The INI lock, the locked load/free, the serialiser and the write-back.
#include "files/ini.hpp"

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <iniparser.h>

#include "core/fd.hpp"
#include "core/lock_order.hpp"
#include "core/log.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr int LOCK_TRIES = 20000;
constexpr unsigned LOCK_RETRY_SLEEP_US = 1000;

// One lock for all INI files: the process-wide mutex serialises the threads
// of this process, the file lock the processes.
pthread_mutex_t g_ini_mutex = PTHREAD_MUTEX_INITIALIZER;
int32_t g_ini_handle = -1;

// Release both halves of the lock; failures are logged and ignored.
void release_ini_lock(const char *fn, const char *mutex_fmt) noexcept
{
    int ret = fl_write_unlock(g_ini_handle);
    if (ret != 0) {
        debug(LOG_SHM, "%s() - fl_write_unlock (%d) failed, iRet is %x\n", fn, g_ini_handle, ret);
    }
    ret = pthread_mutex_unlock(&g_ini_mutex);
    if (ret != 0) {
        debug(LOG_SHM, mutex_fmt, fn, ret);
    }
}

// The quote character a value is written between so that iniparser reads
// it back as it is, 0 for none. Unquoted, iniparser strips blanks around a
// value, ends it at ';' or '#', joins a line ending in a backslash with the
// next one, takes a leading quote for the start of a quoted value, and
// reads a line "[k = v]" as a section header. A value holding both quote
// characters cannot be quoted; it is written as it stands.
char value_quote(const char *value) noexcept
{
    if (value == nullptr || value[0] == '\0') {
        return 0;
    }
    const std::string_view v(value);
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const bool plain = !blank(v.front()) && !blank(v.back()) && v.front() != '"' && v.front() != '\'' &&
                       v.back() != '\\' && v.back() != ']' && v.find_first_of(";#") == std::string_view::npos;
    if (plain) {
        return 0;
    }
    if (v.find('"') == std::string_view::npos) {
        return '"';
    }
    return v.find('\'') == std::string_view::npos ? '\'' : 0;
}

// iniparser reads lines of at most INI_LINE_MAX characters and refuses the
// whole file when one is longer; such a line must never be written.
bool fits_one_line(const char *key, const char *value) noexcept
{
    const char *colon = std::strchr(key, ':');
    size_t length = colon != nullptr ? std::strlen(colon + 1) + 3 + (value != nullptr ? std::strlen(value) : 0) +
                                           (value_quote(value) != 0 ? 2 : 0)
                                     : std::strlen(key) + 2; // "[section]"
    return length <= INI_LINE_MAX;
}

void append_line(std::string &out, std::string_view key, const char *value)
{
    out.append(key);
    out.append(" = ");
    if (value != nullptr) {
        const char quote = value_quote(value);
        if (quote != 0) {
            out.push_back(quote);
        }
        out.append(value);
        if (quote != 0) {
            out.push_back(quote);
        }
    }
    out.push_back('\n');
}

} // namespace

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
    if (ok && value != nullptr && std::strpbrk(value, "\r\n") != nullptr) {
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

bool serialise_ini(const dictionary *d, std::string &out) noexcept
{
    out.clear();
    if (d == nullptr) {
        return true;
    }
    try {
        // Sections are the keys without a colon, in storage order (the
        // order iniparser_getsecname gives them).
        const auto size = static_cast<size_t>(d->size);
        std::vector<size_t> sections;
        size_t bytes = 2;
        for (size_t i = 0; i < size; ++i) {
            const char *k = d->key[i];
            if (k == nullptr) {
                continue;
            }
            bytes += std::strlen(k) + 5 + (d->val[i] != nullptr ? std::strlen(d->val[i]) : 0);
            if (std::strchr(k, ':') == nullptr) {
                sections.push_back(i);
            }
        }
        out.reserve(bytes);

        if (sections.empty()) {
            for (size_t i = 0; i < size; ++i) {
                if (d->key[i] != nullptr) {
                    append_line(out, d->key[i], d->val[i]);
                }
            }
            return true;
        }

        // Each keyed entry belongs to the section named by the text before
        // its first colon; entries whose section does not exist are left
        // out. Entries are bucketed once (stable), so the work is linear in
        // the number of entries; iniparser keeps a section's keys together,
        // so the last section found is tried first.
        std::vector<size_t> owner(size, SIZE_MAX);
        std::vector<size_t> count(sections.size() + 1, 0);
        size_t last = 0;
        for (size_t i = 0; i < size; ++i) {
            const char *k = d->key[i];
            const char *colon = k != nullptr ? std::strchr(k, ':') : nullptr;
            if (colon == nullptr) {
                continue;
            }
            std::string_view prefix(k, static_cast<size_t>(colon - k));
            auto matches = [&](size_t s) { return prefix == d->key[sections[s]]; };
            size_t found = SIZE_MAX;
            if (matches(last)) {
                found = last;
            } else {
                for (size_t s = 0; s < sections.size(); ++s) {
                    if (matches(s)) {
                        found = last = s;
                        break;
                    }
                }
            }
            if (found != SIZE_MAX) {
                owner[i] = found;
                ++count[found + 1];
            }
        }
        for (size_t s = 1; s < count.size(); ++s) {
            count[s] += count[s - 1];
        }
        std::vector<size_t> order(count.back());
        std::vector<size_t> fill(count.begin(), count.end() - 1);
        for (size_t i = 0; i < size; ++i) {
            if (owner[i] != SIZE_MAX) {
                order[fill[owner[i]]++] = i;
            }
        }

        for (size_t s = 0; s < sections.size(); ++s) {
            const char *name = d->key[sections[s]];
            const size_t skip = std::strlen(name) + 1;
            out.append("\n[");
            out.append(name);
            out.append("]\n");
            for (size_t j = count[s]; j < count[s + 1]; ++j) {
                size_t i = order[j];
                // A key without a name (a section "a:" is held as one of
                // a) has no line that reads back: iniparser refuses a whole
                // file with a line that starts with '='.
                if (d->key[i][skip] != '\0') {
                    append_line(out, std::string_view(d->key[i] + skip), d->val[i]);
                }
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
    char crc[11];
    checksum_text(text, crc);
    if (mode == Checksum::Compare) {
        char stored[QAV_CONFIG_STR_MAX] = {};
        if (qav_config_get_str(crc_key, stored) != 0 && std::strncmp(stored, crc, 10) == 0) {
            return TARMEL_OK;
        }
    }
    // The old file stays whole until the new one is complete on disk; the
    // checksum is stored only once the new text is in place, so a failed
    // write never makes a later identical save skip its write.
    if (!replace_file_atomically(ini.path(), text)) {
        debug(LOG_FILE, "%s - failed to open file \"%s\"\n", fn, ini.path());
        return TARMEL_E_INI_PARSE;
    }
    if (written != nullptr) {
        *written = true;
    }
    if (qav_config_set_str(crc_key, crc, 1) == 0) {
        debug(LOG_FILE, "%s - failed to store checksum %s under \"%s\"\n", fn, crc, crc_key);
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
    pthread_mutex_lock(&tarmel::g_ini_mutex);
    int ret = -1;
    for (int tries = 0; tries < tarmel::LOCK_TRIES; ++tries) {
        if (tries > 0) {
            tarmel::sleep_us(tarmel::LOCK_RETRY_SLEEP_US);
        }
        ret = fl_write_lock(tarmel::INI_LOCK_PATH, 0, &tarmel::g_ini_handle);
        if (ret == 0) {
            break;
        }
    }
    if (ret != 0) {
        debug(tarmel::LOG_SHM, "%s() - fl_write_lock failed, iRet is %x\n", fn, ret);
        pthread_mutex_unlock(&tarmel::g_ini_mutex);
        return nullptr;
    }
    dictionary *d = iniparser_load(path);
    if (d == nullptr) {
        tarmel::release_ini_lock(fn, "%s() - pthread_mutex_unlock failed, iRet is 0x%x\n");
        return nullptr;
    }
    tarmel::note_ini_lock_held(true);
    return d;
}

TARMEL_API void tarmel_iniparser_freedict(dictionary *d)
{
    if (d == nullptr) {
        return;
    }
    iniparser_freedict(d);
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
