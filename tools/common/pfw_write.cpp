// Changes of port forwarding and what became of them (see pfw_write.hpp).
#include "pfw_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <vector>

#include "daemon_setting.hpp"
#include "pfw_rules.hpp"
#include "small_file.hpp"
#include "status_names.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

constexpr size_t OUTCOME_FILE_MAX = 8192;
constexpr int32_t SCRIPT_NOT_RUN = -1;
// Entries 1..10 forward to the host behind the USB LAN: the library puts
// its address in (entry 11 may take the chassis management module's).
constexpr uint8_t PFW_HOST_ENTRIES = 10;

// What the pfw script answered for the entry as it was then.
struct Outcome {
    int32_t status = SCRIPT_NOT_RUN;
    uint8_t enable = 0, bits = 0, ifid = 0;
    uint16_t in_port = 0, out_port = 0;
    std::string address;
};
using Outcomes = std::array<std::optional<Outcome>, TARMEL_PFW_MAX>;

Outcomes read_outcomes()
{
    Outcomes out;
    std::string text;
    if (!read_small_file(PFW_OUTCOME_PATH, text, OUTCOME_FILE_MAX)) {
        return out;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        int n = 0, status = 0, enable = 0, bits = 0, ifid = 0, in_port = 0, out_port = 0;
        std::string address;
        if (!(f >> n >> status >> enable >> bits >> ifid >> in_port >> out_port >> address) || n < 1 ||
            n > TARMEL_PFW_MAX) {
            continue;
        }
        out[n - 1] = Outcome {status,
                              static_cast<uint8_t>(enable),
                              static_cast<uint8_t>(bits),
                              static_cast<uint8_t>(ifid),
                              static_cast<uint16_t>(in_port),
                              static_cast<uint16_t>(out_port),
                              address == "-" ? std::string() : address};
    }
    return out;
}

// Written whole beside the old file and renamed over it; nothing when
// /run/tarmel is not there (no daemon ever ran) or not writable.
void write_outcomes(const Outcomes &all)
{
    std::string text;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i]) {
            continue;
        }
        const Outcome &o = *all[i];
        text += std::to_string(i + 1) + " " + std::to_string(o.status) + " " + std::to_string(o.enable) + " " +
                std::to_string(o.bits) + " " + std::to_string(o.ifid) + " " + std::to_string(o.in_port) + " " +
                std::to_string(o.out_port) + " " + (o.address.empty() ? "-" : o.address) + "\n";
    }
    const std::string tmp = std::string(PFW_OUTCOME_PATH) + ".new." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), PFW_OUTCOME_PATH) != 0) {
        ::unlink(tmp.c_str());
    }
}

Outcome outcome_of(int32_t status, const TARMEL_PFW_ENTRY &e)
{
    return {status, e.u8Enable, e.u8ProtoIPver, e.u8IngressIfID, e.u16IngressPort, e.u16EgressPort,
            field(e.szEgressAddr)};
}

bool same(const Outcome &o, const TARMEL_PFW_ENTRY &e)
{
    return o.enable == e.u8Enable && o.bits == e.u8ProtoIPver && o.ifid == e.u8IngressIfID &&
           o.in_port == e.u16IngressPort && o.out_port == e.u16EgressPort && o.address == field(e.szEgressAddr);
}

std::string script_said(int32_t status)
{
    return status == SCRIPT_NOT_RUN ? "could not be run, was killed or ran past its limit"
                                    : "failed (exit " + std::to_string(status) + ")";
}

uint32_t script_runs(uint8_t n, int32_t *status)
{
    int32_t s = SCRIPT_NOT_RUN;
    uint32_t runs = 0;
    tarmel_pfw_script_result(n, &s, &runs);
    if (status != nullptr) {
        *status = s;
    }
    return runs;
}

std::string numbers(const std::vector<std::string> &items)
{
    std::string s;
    for (const std::string &i : items) {
        s += (s.empty() ? "" : ", ") + i;
    }
    return s;
}

} // namespace

PfwStanding pfw_standing(uint8_t n, const TARMEL_PFW_ENTRY &e, uint8_t service_state)
{
    if (service_state != LAN_TRUE) {
        if (e.u8Enable == 0) {
            return {"NotSet", "not set since the BMC started; forwarding is stopped"};
        }
        return {"Stopped", "stored; forwarding is stopped, so it is not in force"};
    }
    if (e.u8Enable == 0) {
        return {"NotSet", "not in force: the start of forwarding did not take it"};
    }
    const std::optional<Outcome> o = read_outcomes()[n - 1];
    const bool on = e.u8Enable == LAN_TRUE;
    if (!o || !same(*o, e)) {
        if (!on) {
            return {"Off", "switched off: it forwards nothing"};
        }
        return {"Unknown", "stored while port forwarding runs; whether the pfw script installed its rules is not "
                           "known here (it was set by a program that does not record the script's answer)"};
    }
    if (o->status == 0) {
        return on ? PfwStanding {"InForce", "in force: the pfw script installed its rules"}
                  : PfwStanding {"Off", "switched off: the pfw script removed its rules"};
    }
    return on ? PfwStanding {"ScriptFailed", "stored, but the pfw script " + script_said(o->status) +
                                                 ": its rules are not installed"}
              : PfwStanding {"ScriptFailed", "switched off, but the pfw script " + script_said(o->status) +
                                                 " taking its rules away"};
}

PfwWrite pfw_set_here(uint8_t n, TARMEL_PFW_ENTRY e)
{
    PfwWrite w;
    uint8_t state = 0;
    murb_tarmel_pfw_get_enable_state(&state);
    const uint32_t before = script_runs(n, nullptr);
    w.status = murb_tarmel_pfw_set_service_entry(n, e);
    int32_t said = SCRIPT_NOT_RUN;
    const bool ran = script_runs(n, &said) != before;
    TARMEL_PFW_ENTRY now {};
    const bool read = murb_tarmel_pfw_get_service_entry(n, &now) == TARMEL_OK;
    Outcomes all = read_outcomes();
    all[n - 1] = ran && read ? std::optional<Outcome>(outcome_of(said, now)) : std::nullopt;
    write_outcomes(all);
    w.ok = w.status == TARMEL_OK;
    if (!read) {
        w.text = "entry " + std::to_string(n) + " cannot be read back";
        return w;
    }
    w.text = pfw_standing(n, now, state).text;
    // The library completes the egress address of some entries itself.
    if (const std::string asked = field(e.szEgressAddr), kept = field(now.szEgressAddr); w.ok && asked != kept) {
        w.text += "; its egress address is " + (kept.empty() ? std::string("empty") : kept) + ", not " + asked +
                  (n <= PFW_HOST_ENTRIES ? ": entries 1.." + std::to_string(PFW_HOST_ENTRIES) +
                                               " forward to the host on the USB LAN (usbif_addr_type)"
                                         : ": the entry forwards to the chassis management module");
    }
    if (!w.ok) {
        w.text = "refused by the library (" + status_text(w.status, true) + "); the entry now: " + w.text;
    }
    return w;
}

PfwWrite pfw_clear_here(uint8_t n)
{
    PfwWrite w;
    uint8_t state = 0;
    murb_tarmel_pfw_get_enable_state(&state);
    const uint32_t before = script_runs(n, nullptr);
    w.status = murb_tarmel_pfw_clear_service_entry(n);
    int32_t said = SCRIPT_NOT_RUN;
    const bool ran = script_runs(n, &said) != before;
    Outcomes all = read_outcomes();
    all[n - 1].reset();
    write_outcomes(all);
    w.ok = w.status == TARMEL_OK;
    if (!w.ok) {
        w.text = "refused by the library (" + status_text(w.status, true) + ")";
    } else if (state != LAN_TRUE) {
        w.text = "cleared; port forwarding is stopped";
    } else if (ran && said != 0) {
        w.text = "cleared, but the pfw script " + script_said(said) + " taking its rules away";
    } else {
        w.text = "cleared: the pfw script took its rules away";
    }
    return w;
}

PfwWrite pfw_switch_here(bool start)
{
    PfwWrite w;
    std::array<uint32_t, TARMEL_PFW_MAX> before {};
    for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
        before[n - 1] = script_runs(n, nullptr);
    }
    uint8_t state = 0;
    murb_tarmel_pfw_get_enable_state(&state);
    w.status = start ? murb_tarmel_pfw_start() : murb_tarmel_pfw_stop();
    w.ok = w.status == TARMEL_OK;
    if (!w.ok) {
        w.text = "refused by the library (" + status_text(w.status, true) + ")";
        return w;
    }
    Outcomes all = read_outcomes();
    if (!start) {
        all = Outcomes {};
        write_outcomes(all);
        w.text = state == LAN_FALSE ? "port forwarding was stopped already" : "stopped: every entry's rules were taken away";
        return w;
    }
    if (state == LAN_TRUE) {
        w.text = "port forwarding was started already";
        return w;
    }
    std::vector<std::string> installed, failed, off, skipped;
    for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
        int32_t said = SCRIPT_NOT_RUN;
        const bool ran = script_runs(n, &said) != before[n - 1];
        TARMEL_PFW_ENTRY now {};
        const bool read = murb_tarmel_pfw_get_service_entry(n, &now) == TARMEL_OK;
        all[n - 1] = ran && read ? std::optional<Outcome>(outcome_of(said, now)) : std::nullopt;
        if (!ran) {
            skipped.push_back(std::to_string(n));
        } else if (said != 0) {
            failed.push_back(std::to_string(n));
        } else if (now.u8Enable == LAN_TRUE) {
            installed.push_back(std::to_string(n));
        } else {
            off.push_back(std::to_string(n));
        }
    }
    write_outcomes(all);
    w.text = "started: " + std::to_string(installed.size()) + " entries installed" +
             (installed.empty() ? "" : " (" + numbers(installed) + ")");
    if (!failed.empty()) {
        w.text += "; the pfw script failed for " + numbers(failed);
    }
    if (!off.empty()) {
        w.text += "; switched off: " + numbers(off);
    }
    if (!skipped.empty()) {
        w.text += "; not taken from net_config.ini: " + numbers(skipped);
    }
    return w;
}

namespace {

PfwWrite ask(std::string_view name, std::span<const std::string> args)
{
    const ControlReply r = ask_daemon_setting(name, args);
    return {r.ok, r.ok ? TARMEL_OK : r.code, r.text};
}

} // namespace

PfwWrite pfw_write_set(uint8_t n, const TARMEL_PFW_ENTRY &e)
{
    const std::string args[] = {std::to_string(n),
                                e.u8Enable == LAN_TRUE ? "on" : "off",
                                field(e.szServiceName),
                                pfw_protocol_word(e.u8ProtoIPver) + "/" + pfw_ipver_word(e.u8ProtoIPver),
                                std::to_string(e.u8IngressIfID),
                                std::to_string(e.u16IngressPort),
                                field(e.szEgressAddr),
                                std::to_string(e.u16EgressPort)};
    return ask("pfw-set", args);
}

PfwWrite pfw_write_clear(uint8_t n)
{
    const std::string args[] = {std::to_string(n)};
    return ask("pfw-clear", args);
}

PfwWrite pfw_write_switch(bool start)
{
    const std::string args[] = {start ? "start" : "stop"};
    return ask("pfw-service", args);
}

} // namespace toolcommon
