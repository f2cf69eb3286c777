// The rules a global record must keep, shared by the library's request
// check and the daemon, which checks again what it finds pending in the
// segment and the record that a request would put in force.
#pragma once

#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "requests/address_rules.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {

// Which texts are set: in a request every text but one that starts with the
// leave-unchanged marker; in a whole record every text but an empty one
// ("none").
enum class GlobalTexts { Request, Record };

// The first rule g breaks, or TARMEL_OK. Texts are read no further than
// their fields.
inline uint32_t global_record_fault(const TARMEL_GLBCONF &g, GlobalTexts texts)
{
    auto is_set = [texts](const char *field) {
        return texts == GlobalTexts::Request ? !is_nochange_text(field) : field[0] != '\0';
    };
    if (is_set(g.szHostName) && rules::host_name(std::string(field_text(g.szHostName)).c_str()) != nullptr) {
        return TARMEL_E_GLB_HOSTNAME;
    }
    if (is_set(g.szDomainName) && rules::domain_name(std::string(field_text(g.szDomainName)).c_str()) != nullptr) {
        return TARMEL_E_GLB_DOMAIN;
    }
    if (g.u8DNSEnable > 2) {
        return TARMEL_E_GLB_DNS_ENABLE;
    }
    if (g.u8DDNSEnable > 3) {
        return TARMEL_E_GLB_DDNS_ENABLE;
    }
    if (g.u8V6DNSPref > 2) {
        return TARMEL_E_GLB_V6DNS_PREF;
    }
    return TARMEL_OK;
}

} // namespace tarmel
