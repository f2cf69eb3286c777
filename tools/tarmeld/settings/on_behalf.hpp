// While a setting runs, whom the daemon's own announcements on its request
// socket are made for: a mode switch's message names no requester, and one
// the daemon sends itself (a setting's library call) is taken as the
// caller's, not as the daemon's own. Set by the settings worker, read on
// the event loop.
#pragma once

#include <string>

namespace tarmeld {

class OnBehalfOf {
public:
    explicit OnBehalfOf(std::string tag);
    ~OnBehalfOf();
    OnBehalfOf(const OnBehalfOf &) = delete;
    OnBehalfOf &operator=(const OnBehalfOf &) = delete;
};

// The caller of the setting under way; "" when none runs.
std::string on_behalf_of();

} // namespace tarmeld
