// Resolver lines of one interface and detection of a DNS server change.
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/text.hpp"
#include "tarmel.h"

namespace {

using tarmel::field_text;

// The view need not end in a terminator, so the precision limits what is printed.
void write_nameserver(FILE *out, std::string_view server)
{
    std::fprintf(out, "nameserver %.*s\n", static_cast<int>(server.size()), server.data());
}

void write_v4_servers(FILE *out, const TARMEL_IFCONF &conf)
{
    for (const char *field : {conf.ifIPv4.szDNS1, conf.ifIPv4.szDNS2, conf.ifIPv4.szDNS3}) {
        // The loop variable is a bare pointer without the array size, so the field length is
        // supplied again here. Empty fields and the unspecified address produce no line.
        std::string_view server = field_text({field, TARMEL_V4_ADDR_LEN});
        if (!server.empty() && server != "0.0.0.0") {
            write_nameserver(out, server);
        }
    }
}

void write_v6_servers(FILE *out, const TARMEL_IFCONF &conf)
{
    for (const char *field : {conf.ifIPv6.szDNS1, conf.ifIPv6.szDNS2, conf.ifIPv6.szDNS3}) {
        std::string_view server = field_text({field, TARMEL_V6_ADDR_LEN});
        if (!server.empty() && server != "::") {
            write_nameserver(out, server);
        }
    }
}

} // namespace

extern "C" {

// Writes the servers of newConf to out on every valid call, changed or not. The result only tells
// whether they differ from lastConf: 1 after copying them there, 0 when equal or when a required
// pointer is null. A second call with the same records therefore returns 0 but writes the lines
// again.
int ApplyDNSConf(const TARMEL_IFCONF *newConf, TARMEL_IFCONF *lastConf, FILE *out, const char *ifName,
                 uint8_t v6DnsPref)
{
    if (newConf == nullptr || lastConf == nullptr || out == nullptr) {
        return 0;
    }
    const std::string_view name = tarmel::text_in_field(ifName, tarmel::NAME_FIELD).value_or(std::string_view{});
    std::fprintf(out, "# IF name: %.*s #\n", static_cast<int>(name.size()), name.data());
    // Resolvers try nameserver lines in order, so this decides which family is asked first. Any
    // value other than LAN_TRUE puts IPv4 first.
    const bool v6_first = v6DnsPref == LAN_TRUE;
    if (!v6_first) {
        write_v4_servers(out, *newConf);
    }
    write_v6_servers(out, *newConf);
    if (v6_first) {
        write_v4_servers(out, *newConf);
    }

    struct Pair {
        std::span<const char> from;
        std::span<char> to;
    };
    // The spans carry the size of each array, so one loop can handle IPv4 and IPv6 fields of
    // different lengths.
    const Pair texts[] = {
        {newConf->ifIPv4.szDNS1, lastConf->ifIPv4.szDNS1}, {newConf->ifIPv4.szDNS2, lastConf->ifIPv4.szDNS2},
        {newConf->ifIPv4.szDNS3, lastConf->ifIPv4.szDNS3}, {newConf->ifIPv6.szDNS1, lastConf->ifIPv6.szDNS1},
        {newConf->ifIPv6.szDNS2, lastConf->ifIPv6.szDNS2}, {newConf->ifIPv6.szDNS3, lastConf->ifIPv6.szDNS3},
    };
    bool same = true;
    for (const Pair &p : texts) {
        // Compares the texts, not the raw fields, so leftover bytes behind a terminator do not
        // count as a change.
        if (field_text(p.from) != field_text(p.to)) {
            same = false;
            break;
        }
    }
    if (same) {
        return 0;
    }
    // The comparison stopped at the first difference, so all six are copied; otherwise a later
    // change would be reported again on the next call.
    for (const Pair &p : texts) {
        tarmel::copy_text_zero_fill(p.to, field_text(p.from));
    }
    return 1;
}

} // extern "C"
