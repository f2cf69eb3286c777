// Configuration store: one directory per machine, one file per key, every
// value kept as text. Writes go to a fresh temporary file in the same
// directory that is renamed over the key's file, so a reader sees either
// the old or the new value, never a part of one.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

constexpr const char *DEFAULT_STORE_DIR = "/var/lib/tarmel/store";
constexpr size_t VALUE_MAX = 1u << 20; // longest value written or read
constexpr size_t NAME_LIMIT = NAME_MAX;

std::string store_dir()
{
    const char *d = path_from_env("TARMEL_STORE_DIR");
    return d != nullptr ? std::string(d) : std::string(DEFAULT_STORE_DIR);
}

bool plain_byte(unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// The file name of a key: bytes outside [A-Za-z0-9_.-] and a leading '.'
// become %XX. A file name therefore never starts with '.', which leaves
// names beginning with '.' to the temporary files.
std::optional<std::string> encode_key(const char *key)
{
    if (key == nullptr || key[0] == '\0') {
        return std::nullopt;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (size_t i = 0; key[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(key[i]);
        if (plain_byte(c) && !(i == 0 && c == '.')) {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(hex[c >> 4]);
            name.push_back(hex[c & 0x0f]);
        }
        if (name.size() > NAME_LIMIT) {
            return std::nullopt;
        }
    }
    return name;
}

Fd open_dir(const std::string &dir, bool create)
{
    if (create && !make_dirs(dir, 0755)) {
        return Fd();
    }
    return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

uint64_t random_word() noexcept
{
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        r = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 32);
    }
    return r;
}

bool store_write(const char *key, std::string_view value)
{
    auto name = encode_key(key);
    if (!name || value.size() > VALUE_MAX || value.find('\0') != std::string_view::npos) {
        return false;
    }
    Fd dir = open_dir(store_dir(), true);
    if (!dir) {
        return false;
    }
    static std::atomic<uint64_t> counter{0};
    char tmp[96];
    Fd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        std::snprintf(tmp, sizeof tmp, ".tmp.%ld.%llu.%016llx", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(counter.fetch_add(1)),
                      static_cast<unsigned long long>(random_word()));
        file.reset(::openat(dir.get(), tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file && errno != EEXIST) {
            return false;
        }
    }
    if (!file) {
        return false;
    }
    bool ok = tarmel::write_all(file.get(), value) && ::fsync(file.get()) == 0;
    file.reset();
    if (ok) {
        ok = ::renameat(dir.get(), tmp, dir.get(), name->c_str()) == 0;
    }
    if (!ok) {
        int saved = errno;
        ::unlinkat(dir.get(), tmp, 0);
        errno = saved;
        return false;
    }
    ::fsync(dir.get()); // make the rename itself durable; the value is in place either way
    return true;
}

} // namespace

std::optional<std::string> store_read(const char *key)
{
    auto name = encode_key(key);
    if (!name) {
        return std::nullopt;
    }
    Fd dir = open_dir(store_dir(), false);
    if (!dir) {
        return std::nullopt;
    }
    Fd file(::openat(dir.get(), name->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (text.size() + static_cast<size_t>(n) > VALUE_MAX) {
            return std::nullopt;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    // A value never holds NUL; a file edited by hand is read up to its first one.
    text.resize(std::strlen(text.c_str()));
    return text;
}

} // namespace tarmelsvc

using tarmelsvc::store_read;

extern "C" {

int qav_config_get_int(const char *key, int32_t *value)
{
    if (value == nullptr) {
        return 0;
    }
    auto text = store_read(key);
    if (!text) {
        return 0;
    }
    auto v = tarmelsvc::parse_integer(*text, INT32_MIN, INT32_MAX);
    if (!v) {
        return 0;
    }
    *value = static_cast<int32_t>(*v);
    return 1;
}

int qav_config_get_bool(const char *key, uint8_t *value)
{
    if (value == nullptr) {
        return 0;
    }
    auto text = store_read(key);
    if (!text) {
        return 0;
    }
    auto v = tarmelsvc::parse_bool(*text);
    if (!v) {
        return 0;
    }
    *value = *v ? 1 : 0;
    return 1;
}

int qav_config_get_str_n(const char *key, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return 0;
    }
    auto text = store_read(key);
    if (!text) {
        return 0;
    }
    size_t n = text->size() < size - 1 ? text->size() : size - 1;
    std::memcpy(buf, text->data(), n);
    buf[n] = '\0';
    return 1;
}

int qav_config_get_str(const char *key, char *buf)
{
    return qav_config_get_str_n(key, buf, QAV_CONFIG_STR_MAX);
}

int qav_config_set_int(const char *key, int32_t value, int flag)
{
    (void)flag;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return tarmelsvc::store_write(key, std::string_view(text, static_cast<size_t>(n))) ? 1 : 0;
}

int qav_config_set_str(const char *key, const char *text, int flag)
{
    (void)flag;
    if (text == nullptr) {
        return 0;
    }
    return tarmelsvc::store_write(key, text) ? 1 : 0;
}

int qav_config_set_str_n(const char *key, const char *text, int flag)
{
    return qav_config_set_str(key, text, flag);
}

} // extern "C"
