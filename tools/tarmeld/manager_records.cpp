// The records in force, the manager's side: published to the segment for
// readers (and published again when another process changed the copy
// there), shown in the log, and the event journal that announces an apply
// delay, a changed mode description, default MACs or a request to show them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/segment.hpp"
#include "json_text.hpp"
#include "manager.hpp"

namespace tarmeld {
namespace {

const std::string NETCHANGE = "event_netlib_netchange_request";
constexpr auto GUARD_EVERY = std::chrono::seconds(1);

// A text member of a journal line (one JSON object); "" when the line is
// not one or has no such text.
std::string json_member(const std::string &line, const char *name)
{
    std::optional<nlohmann::ordered_json> j = toolcommon::parse_json_document(line);
    if (!j || !j->is_object()) {
        return {};
    }
    auto it = j->find(name);
    return it == j->end() ? std::string() : toolcommon::bytes_of(*it);
}

} // namespace

void Manager::follow_journal()
{
    int fd = ::open(JOURNAL_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == journal_offset_) {
        ::close(fd);
        return;
    }
    if (st.st_size < journal_offset_) {
        journal_offset_ = 0; // the journal was replaced
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    ::lseek(fd, journal_offset_, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        std::string line = text.substr(start, nl - start);
        journal_offset_ += static_cast<long>(nl - start + 1);
        start = nl + 1;
        std::string event = json_member(line, "event");
        if (event == NETCHANGE) {
            std::string data = json_member(line, "data");
            apply_delay_ = data.size() >= 2 ? static_cast<uint32_t>(std::stoul(data.substr(0, 2), nullptr, 16)) : 0;
            log("apply delay announced (%u)", apply_delay_);
        } else if (event == "event_netlib_netmodecfg_changed") {
            log("network mode description changed; reloading net mode %d", netmode_);
            TARMEL_IFCONF recs[TARMEL_MAX_IF];
            TARMEL_IFCONF cur[TARMEL_MAX_IF];
            records_in_force(cur);
            uint8_t ignored = 0;
            load_mode(netmode_, recs, ignored);
            for (Link &l : links_) {
                const int i = l.abs() - 1;
                if (l.present()) {
                    std::string err = l.apply(&cur[i], recs[i]);
                    if (!err.empty()) {
                        log("interface %d (%s): %s", l.abs(), l.dev().c_str(), err.c_str());
                    }
                    l.refresh_from_kernel(recs[i]);
                    l.note_health(recs[i], err);
                }
            }
            for (Link &l : links_) {
                l.set_in_force(recs[l.abs() - 1]);
            }
            publish_records();
        } else if (event == "ReloadDefaultMAC") {
            reload_default_macs();
        } else if (event == "DisplayInterfaceConf") {
            display_records();
        }
    }
}

void Manager::reload_default_macs()
{
    uint8_t macs[TARMEL_MAX_IF][6];
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        std::memcpy(macs, shm->aau8DefMAC, sizeof macs);
    }
    static const uint8_t zero[6] = {};
    for (Link &l : links_) {
        const int i = l.abs() - 1;
        if (!l.present() || std::memcmp(macs[i], zero, 6) == 0) {
            continue;
        }
        std::string err = nl_.set_link(l.dev(), std::nullopt, std::nullopt, macs[i]);
        log("interface %d (%s): default MAC %02x:%02x:%02x:%02x:%02x:%02x %s%s", l.abs(), l.dev().c_str(),
            macs[i][0], macs[i][1], macs[i][2], macs[i][3], macs[i][4], macs[i][5],
            err.empty() ? "applied" : "not applied: ", err.c_str());
        if (err.empty()) {
            std::memcpy(l.in_force().ifDev.au8MAC, macs[i], 6);
        }
    }
    publish_records();
}

void Manager::display_records()
{
    const TARMEL_GLBCONF &glb = glb_in_force_;
    log("records in force: net mode %d, interface mode %d, host '%s', domain '%s'", netmode_, if_mode_,
        glb.szHostName, glb.szDomainName);
    for (const Link &l : links_) {
        const TARMEL_IFCONF &r = l.in_force();
        if (!l.present()) {
            continue;
        }
        log("if%d %s cfg %d enabled %d mtu %u mac %02x:%02x:%02x:%02x:%02x:%02x v4 %s/%s gw %s dhcp 0x%x "
            "v6 %s/%u gw %s ll %s",
            l.abs(), r.szDevName, r.u8ConfigID, r.u8IfEnabled, r.ifDev.MTU, r.ifDev.au8MAC[0], r.ifDev.au8MAC[1],
            r.ifDev.au8MAC[2], r.ifDev.au8MAC[3], r.ifDev.au8MAC[4], r.ifDev.au8MAC[5], r.ifIPv4.addr,
            r.ifIPv4.Netmask, r.ifIPv4.szGW, r.ifIPv4.DHCP, r.ifIPv6_static.szAddr, r.ifIPv6_static.PrefL,
            r.ifIPv6.szGW, r.ifIPv6_linklocal.szAddr);
    }
}

void Manager::records_in_force(TARMEL_IFCONF (&out)[TARMEL_MAX_IF]) const
{
    for (const Link &l : links_) {
        out[l.abs() - 1] = l.in_force();
    }
}

void Manager::publish_records()
{
    tarmel::Segment shm = tarmel::Segment::attach();
    if (!shm) {
        log("cannot attach the shared configuration segment to publish the records in force");
        return;
    }
    records_in_force(shm->asIfConfCurrent);
    shm->sGlbConfCurrent = glb_in_force_;
    shm->u8CurNetMode = if_mode_;
}

// Readers find the records in force in the segment, which every process may
// write: a copy found changed is published again.
void Manager::guard_published()
{
    const auto now = Clock::now();
    if (now - last_guard_ < GUARD_EVERY) {
        return;
    }
    last_guard_ = now;
    bool intact = true;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        TARMEL_IFCONF recs[TARMEL_MAX_IF];
        records_in_force(recs);
        intact = std::memcmp(shm->asIfConfCurrent, recs, sizeof recs) == 0 &&
                 std::memcmp(&shm->sGlbConfCurrent, &glb_in_force_, sizeof glb_in_force_) == 0 &&
                 shm->u8CurNetMode == if_mode_;
        if (!intact) {
            std::memcpy(shm->asIfConfCurrent, recs, sizeof recs);
            shm->sGlbConfCurrent = glb_in_force_;
            shm->u8CurNetMode = if_mode_;
        }
    }
    if (!intact && !overwrite_logged_) {
        log("the records in force in the segment were changed by another process: published again");
    }
    overwrite_logged_ = !intact;
}

} // namespace tarmeld
