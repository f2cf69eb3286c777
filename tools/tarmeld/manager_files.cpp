// The configuration files as the manager watches them: a file the parser
// refuses is said (log, report) while loads use its last-good copy; an
// interface brought up with the factory defaults because the file could not
// be read takes its section again as soon as the file is back, and those
// defaults are never saved over the section.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "config_file_note.hpp"
#include "core/text.hpp"
#include "escape.hpp"
#include "manager.hpp"
#include "records.hpp"
#include "request_decode.hpp"
#include "routes.hpp"

namespace tarmeld {
namespace {

// How often the files are looked at.
constexpr auto FILES_CHECK_EVERY = std::chrono::seconds(1);
// The problems this file publishes begin with the file's name.
constexpr const char *REFUSED_MARK = "refused by the parser: ";

} // namespace

void Manager::watch_config_files(bool now)
{
    const auto t = Clock::now();
    if (!now && t - last_files_check_ < FILES_CHECK_EVERY) {
        return;
    }
    last_files_check_ = t;
    std::vector<std::string> refused = toolcommon::refused_config_texts();
    const bool listed = std::any_of(problems_.begin(), problems_.end(),
                                    [](const LoadProblem &p) { return p.reason.rfind(REFUSED_MARK, 0) == 0; });
    if (refused != refused_said_ || listed != !refused.empty()) {
        for (const std::string &r : refused) {
            log("%s", toolcommon::escape_for_log(r).c_str());
        }
        if (refused.empty() && !refused_said_.empty()) {
            log("the configuration files load again");
        }
        std::erase_if(problems_, [](const LoadProblem &p) { return p.reason.rfind(REFUSED_MARK, 0) == 0; });
        for (const std::string &r : refused) {
            const bool netmode = r.rfind("netmode_conf.ini", 0) == 0;
            problems_.push_back({netmode ? NETMODE_FILE : NETCONFIG_FILE, "", "", TARMEL_E_INI_PARSE, REFUSED_MARK + r});
        }
        refused_said_ = refused;
        write_status();
    }
    for (Link &l : links_) {
        if (l.present() && l.factory_from_unreadable_file()) {
            take_section_again(l);
        }
    }
}

uint32_t Manager::take_section_again(Link &l)
{
    const std::string section = "ifconfig-" + std::to_string(l.config_id());
    if (kept_while_rollback_pending(section) != nullptr) {
        return TARMEL_E_INI_PARSE; // (the rollback's retry writes the section)
    }
    TARMEL_IFCONF rec {};
    uint32_t rc = tarmel_netconfig_load_netconfig(l.config_id(), &rec);
    if (rc != 0) {
        return rc;
    }
    rec.u8ConfigID = l.config_id();
    tarmel::copy_text(rec.szDevName, l.dev());
    rc = check_loaded_section(l.abs(), rec);
    if (rc != 0) {
        return rc;
    }
    log("interface %d (%s): %s can be read again: taken in place of the factory defaults", l.abs(), l.dev().c_str(),
        section.c_str());
    const TARMEL_IFCONF cur = l.in_force();
    recorded_only_.clear();
    const std::string err = l.apply(&cur, rec);
    l.refresh_from_kernel(rec);
    l.set_in_force(rec);
    l.set_factory(false);
    l.note_health(rec, err);
    std::erase_if(problems_, [&](const LoadProblem &p) { return p.section == section; });
    update_resolver();
    publish_records();
    write_status();
    return 0;
}

std::string Manager::take_route_owner_again()
{
    uint8_t devs = 0, abs_count = 0;
    if (tarmel_netmode_get_netmode_descriptor(netmode_, &devs, &abs_count) != 0) {
        return "net mode " + std::to_string(netmode_) + " is not described";
    }
    const int before = route_owner();
    route_owner_ = default_route_owner(netmode_, abs_count);
    // Off the old owner first, then onto the new one (its gateway or lease).
    for (Link &l : links_) {
        if (l.present() && l.abs() != route_owner()) {
            l.set_default_route(AF_INET, nullptr);
            l.set_default_route(AF_INET6, nullptr);
        }
    }
    std::string err;
    for (Link &l : links_) {
        if (l.present() && l.abs() == route_owner()) {
            err = l.reconcile(l.in_force(), Link::Cause::Apply);
        }
    }
    log("default route owner: interface %d (was %d)%s%s", route_owner(), before, err.empty() ? "" : ": ",
        toolcommon::escape_for_log(err).c_str());
    write_status();
    return err;
}

} // namespace tarmeld
