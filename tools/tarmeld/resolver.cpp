/*
 * Builds the whole resolv.conf text in memory from the sources in their given order, and replaces
 * the file only when the text or the file on disk differs.
 */
#include "resolver.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/fd.hpp"

namespace tarmeld {

std::string Resolver::write(const std::vector<ResolverSource> &sources, const std::string &search,
                            uint8_t v6_dns_pref)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (out == nullptr) {
        return "no memory";
    }
    std::fprintf(out, "# Written by tarmeld from the network configuration.\n");
    if (!search.empty()) {
        std::fprintf(out, "search %s\n", search.c_str());
    }
    size_t i = 0;
    for (const auto &s : sources) {
        if (i < TARMEL_MAX_IF) {
            ApplyDNSConf(&s.servers, &last_[i++], out, s.dev.c_str(), v6_dns_pref);
        }
    }
    // buf and len are final only once the stream is closed; the buffer is then ours to free.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    // Reads the file back even when the text is the same as last time, so a change made by another
    // program is overwritten.
    if (text == last_text_ && tarmel::read_whole_file(RESOLV_CONF, last_text_) && text == last_text_) {
        return {};
    }
    if (!tarmel::replace_file_atomically(RESOLV_CONF, text, 0644)) {
        // Forgets the text so that the next call tries to write again.
        last_text_.clear();
        return std::string(RESOLV_CONF) + " not written";
    }
    last_text_ = text;
    return {};
}

} // namespace tarmeld
