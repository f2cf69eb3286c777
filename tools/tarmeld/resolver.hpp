// /etc/resolv.conf from the name sources of the interfaces in the mode:
// static servers, or the DHCP lease's when an interface takes its DNS from
// DHCP; the search domain from the global record or the lease.
#pragma once

#include <string>
#include <vector>

#include "tarmel.h"

namespace tarmeld {

constexpr const char *RESOLV_CONF = "/etc/resolv.conf";

struct ResolverSource {
    std::string dev;
    // The record whose DNS texts are written (the lease's servers already
    // put in place of the static ones when they come from DHCP).
    TARMEL_IFCONF servers;
};

class Resolver {
public:
    // Rewrites the file (atomically) when its text changes. Empty on
    // success, else why it was not written.
    std::string write(const std::vector<ResolverSource> &sources, const std::string &search, uint8_t v6_dns_pref);

private:
    std::string last_text_;
    TARMEL_IFCONF last_[TARMEL_MAX_IF] {};
};

} // namespace tarmeld
