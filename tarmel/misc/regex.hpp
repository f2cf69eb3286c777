// A compiled POSIX regular expression that is released on every path.
#pragma once

#include <regex.h>

namespace tarmel {

class Regex {
public:
    // Compiles pattern with the given regcomp flags; check ok() before use.
    Regex(const char *pattern, int flags) noexcept { ok_ = ::regcomp(&re_, pattern, flags) == 0; }
    ~Regex()
    {
        if (ok_) {
            ::regfree(&re_);
        }
    }
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    bool ok() const noexcept { return ok_; }
    // true when text matches (false also when the expression did not compile).
    bool matches(const char *text) const noexcept { return ok_ && ::regexec(&re_, text, 0, nullptr, 0) == 0; }

private:
    regex_t re_{};
    bool ok_ = false;
};

} // namespace tarmel
