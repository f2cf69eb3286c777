// The port-forwarding service: the global switch, the fifteen entries kept
// live in the shared segment, and the set and clear of one entry. The
// forwarding rules are installed by the pfw script, always run from an
// argument vector: egress addresses and device names come from callers and
// from the world-writable segment, and never pass through a shell.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/ifname.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "pfw/pfw.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr int BUSY_TRIES = 2001;
constexpr int SCRIPT_LOCK_TRIES = 2000;
constexpr unsigned PFW_SLEEP_US = 10000;
constexpr int SCRIPT_TIMEOUT_S = 30;
constexpr size_t SLOT_SIZE = 64;
constexpr size_t SLOT_COUNT = 13;  // slots 0..11 required, 12 optional
constexpr size_t SLOT_REQUIRED = 12;
constexpr size_t OUT_ADDR_SIZE = 64;

constexpr uint16_t FIXED_PORTS[] = {139, 445, 3001, 8443}; // entries 12..15
constexpr uint8_t LAST_HIGH_PORT_ENTRY = 11;               // entries 1..11: ports above 1024
constexpr uint16_t LOWEST_RESERVED_PORT = 1024;

uint16_t entry_bit(uint8_t n) noexcept
{
    return static_cast<uint16_t>(1u << (n - 1));
}

bool fixed_port(uint16_t port) noexcept
{
    for (uint16_t p : FIXED_PORTS) {
        if (p == port) {
            return true;
        }
    }
    return false;
}

bool port_rule_holds(uint8_t n, const TARMEL_PFW_ENTRY &e) noexcept
{
    if (n <= LAST_HIGH_PORT_ENTRY) {
        return e.u16IngressPort > LOWEST_RESERVED_PORT && e.u16EgressPort > LOWEST_RESERVED_PORT;
    }
    return fixed_port(e.u16IngressPort) && fixed_port(e.u16EgressPort);
}

// The IP-version argument of the script for the entry's version bits.
const char *ipver_token(uint8_t bits, bool ipv6_on) noexcept
{
    switch (bits & 0xC0u) {
    case 0x40:
        return "IPv4";
    case 0x80:
        return ipv6_on ? "IPv6" : "NONE";
    case 0xC0:
        return ipv6_on ? "IPv4+IPv6" : "IPv4";
    default:
        return "";
    }
}

const char *protocol_token(uint8_t bits) noexcept
{
    switch (bits & 0x03u) {
    case 1:
        return "tcp";
    case 2:
        return "udp";
    case 3:
        return "tcp+udp";
    default:
        return "";
    }
}

// Text fields of a caller record end inside their field.
void terminate_texts(TARMEL_PFW_ENTRY &e) noexcept
{
    e.szServiceName[sizeof e.szServiceName - 1] = '\0';
    e.szEgressAddr[sizeof e.szEgressAddr - 1] = '\0';
    e.szEventText[sizeof e.szEventText - 1] = '\0';
}

bool send_event(const char *name, const void *data, uint32_t length) noexcept
{
    return qav_event_type_occurred(PFW_EVENT_CATEGORY, name, length, data) != 0;
}

bool send_active_event(const char *fn, uint8_t n) noexcept
{
    if (send_event(TARMEL_PFW_EVENT_ACTIVE, &n, 1)) {
        return true;
    }
    debug(LOG_PFW, "%s() - qav_event_occurred for %s FAILED\n", fn, TARMEL_PFW_EVENT_ACTIVE);
    return false;
}

// The busy bit of one entry in pfwProcessLock: serialises set and clear of
// the same entry across all processes. Whoever took it releases it on every
// path; a bit whose release attach fails stays set, as the segment says.
class BusyBit {
public:
    BusyBit(const char *fn, uint8_t n) noexcept : fn_(fn), n_(n) {}
    BusyBit(const BusyBit &) = delete;
    BusyBit &operator=(const BusyBit &) = delete;
    ~BusyBit()
    {
        if (held_) {
            release();
        }
    }

    // Take the bit, waiting while another operation holds it; on success
    // seg stays attached with the bit set.
    uint32_t take(Segment &seg) noexcept
    {
        const uint16_t bit = entry_bit(n_);
        // The attempts end an undisturbed wait; the time limit ends one that
        // a peer stretches by holding the segment lock between attempts.
        const Wait wait(handover_wait(BUSY_TRIES));
        const WaitClock::time_point end = wait.end();
        for (int attempt = 1;; ++attempt) {
            seg = Segment::attach();
            if (!seg) {
                debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", fn_);
                return TARMEL_E_SHM;
            }
            if ((seg->pfwProcessLock & bit) == 0) {
                seg->pfwProcessLock = static_cast<uint16_t>(seg->pfwProcessLock | bit);
                held_ = true;
                return TARMEL_OK;
            }
            seg.detach();
            sleep_us(PFW_SLEEP_US);
            debug(LOG_SHM, "%s - pfwProcessLock busy, retry after 10 msec\n", fn_);
            if (attempt >= BUSY_TRIES || WaitClock::now() >= end) {
                debug(LOG_SHM, "%s - Try count is reached\n", fn_);
                return TARMEL_E_SHM;
            }
        }
    }

    // Clear the bit in the segment the caller holds attached.
    void release(TARMEL_SHM &shm) noexcept
    {
        shm.pfwProcessLock = static_cast<uint16_t>(shm.pfwProcessLock & ~entry_bit(n_));
        held_ = false;
    }

    // Attach and clear the bit; false when the attach failed (the bit then
    // stays set).
    bool release() noexcept
    {
        held_ = false;
        Segment seg = Segment::attach();
        if (!seg) {
            return false;
        }
        release(*seg);
        return true;
    }

    // The caller reports a failed release itself.
    void forget() noexcept { held_ = false; }

private:
    const char *fn_;
    uint8_t n_;
    bool held_ = false;
};

// The file lock around the pfw script's set runs.
class ScriptLock {
public:
    ScriptLock() noexcept = default;
    ScriptLock(const ScriptLock &) = delete;
    ScriptLock &operator=(const ScriptLock &) = delete;
    ~ScriptLock()
    {
        if (held_) {
            fl_write_unlock(handle_);
        }
    }

    // Up to 2000 tries 10 ms apart; false when the lock was not had.
    bool take(const char *fn) noexcept
    {
        int ret = -1;
        // Any process can hold the lock file: the tries also end at the time
        // they take undisturbed (a tenth more for the tries themselves).
        const Wait wait(handover_wait(SCRIPT_LOCK_TRIES));
        const WaitClock::time_point end = wait.end();
        for (int i = 0; i < SCRIPT_LOCK_TRIES && (i == 0 || WaitClock::now() < end); ++i) {
            ret = fl_write_lock(TARMEL_PFW_LOCK_PATH, 0, &handle_);
            if (ret == 0) {
                held_ = true;
                sleep_us(PFW_SLEEP_US);
                return true;
            }
            std::printf("%s() - fl_write_lock failed, iRet is %x\n", fn, static_cast<unsigned>(ret));
            sleep_us(PFW_SLEEP_US);
        }
        debug(LOG_SHM, "%s() - fl_write_lock failed, iRet is 0x%x\n", fn, static_cast<unsigned>(ret));
        return false;
    }

private:
    int32_t handle_ = -1;
    bool held_ = false;
};

// The last script line this process ran for each entry: its exit status
// (-1: not run, killed or past its limit) and how many lines ran so far.
// The operations' own results never depend on them; callers that report
// what became of an entry ask for them (tarmel_pfw_script_result).
std::array<std::atomic<int32_t>, PFW_ENTRIES> script_status{};
std::array<std::atomic<uint32_t>, PFW_ENTRIES> script_runs{};

void run_script(uint8_t n, const std::vector<std::string> &argv, int timeout_s) noexcept
{
    int32_t status = -1;
    try {
        RunOptions options;
        options.timeout_s = timeout_s;
        const RunResult r = run_program(argv, options);
        status = r.signalled || r.timed_out ? -1 : r.status;
    } catch (...) {
        // out of memory building the vector: the rules stay as they were
    }
    script_status[n - 1].store(status);
    script_runs[n - 1].fetch_add(1);
}

using Slots = std::array<std::array<char, SLOT_SIZE>, SLOT_COUNT>;

void set_slot(Slots &slots, size_t k, std::string_view text) noexcept
{
    copy_text(slots[k], text);
}

uint32_t set_entry(uint8_t n, TARMEL_PFW_ENTRY e) noexcept
{
    static constexpr const char *fn = "murb_tarmel_pfw_set_service_entry";
    if (static_cast<uint32_t>(n) - 1u > PFW_ENTRIES - 1u) {
        return TARMEL_E_INVALID_ARG;
    }
    if (!port_rule_holds(n, e)) {
        return TARMEL_E_PORT_IN_USE;
    }
    terminate_texts(e);
    uint32_t st = complete_egress(n, e.szEgressAddr);
    if (st != TARMEL_OK) {
        return st;
    }
    char out_addr[OUT_ADDR_SIZE];
    uint8_t egress_if = static_cast<uint8_t>(getoutaddr(out_addr, sizeof out_addr, e.szEgressAddr));
    // Settled before attaching: these look only at the text.
    const std::string_view egress = field_text(e.szEgressAddr);
    const bool egress_v6 = egress.find(':') != std::string_view::npos;
    const bool egress_link_local = egress_v6 && murb_tarmel_IsLinkLocalAddr(e.szEgressAddr) != 0;

    BusyBit busy(fn, n);
    Segment seg;
    st = busy.take(seg);
    if (st != TARMEL_OK) {
        return st;
    }
    const uint8_t service_state = seg->u8PfwEnable;

    Slots slots{};
    set_slot(slots, 0, TARMEL_PFW_SCRIPT);
    set_slot(slots, 1, "set");
    format_to(slots[2], "%02d", n);
    set_slot(slots, 3, e.u8Enable == LAN_TRUE ? "on" : e.u8Enable == LAN_FALSE ? "off" : "");
    set_slot(slots, 4, protocol_token(e.u8ProtoIPver));
    if (static_cast<uint8_t>(e.u8IngressIfID - 1) > TARMEL_MAX_IF - 1) {
        busy.release(*seg);
        return TARMEL_E_INVALID_ARG;
    }
    // A device name that is no plain interface name leaves its slot empty.
    set_slot(slots, 5, plain_ifname(seg->asIfConfCurrent[e.u8IngressIfID - 1].szDevName));
    format_to(slots[6], "%d", e.u16IngressPort);
    set_slot(slots, 7, egress);
    format_to(slots[8], "%d", e.u16EgressPort);
    set_slot(slots, 9, field_text(out_addr));
    set_slot(slots, 10, ipver_token(e.u8ProtoIPver, IsIPv6enabled(seg.get(), e.u8IngressIfID) != 0));
    set_slot(slots, 11, egress_v6 ? "IPv6" : "IPv4");
    if (egress_link_local) {
        if (egress_if >= 1 && egress_if <= TARMEL_MAX_IF) {
            set_slot(slots, 12, plain_ifname(seg->asIfConfCurrent[egress_if - 1].szDevName));
        } else {
            debug(LOG_PFW, "%s() - u8EgressIfID (%u) exceeds MAX_ABS_IF_NUM\n", fn, egress_if);
        }
    }

    if (e.u8Enable == LAN_FALSE) {
        egress_if = PFW_EGRESS_OFF;
    }

    for (size_t k = 0; k < SLOT_REQUIRED; ++k) {
        if (slots[k][0] == '\0') {
            debug(LOG_PFW, "%s() - Set PFW parameters %d failed\n", fn, static_cast<int>(k));
            std::memcpy(&seg->asPfwEntry[n - 1], &e, sizeof e);
            seg->au8PfwEntryState[n - 1] = egress_if;
            busy.release(*seg);
            return TARMEL_E_INVALID_ARG;
        }
    }

    const TARMEL_PFW_ENTRY &stored = seg->asPfwEntry[n - 1];
    if (stored.u16EgressPort != e.u16EgressPort || stored.u16IngressPort != e.u16IngressPort) {
        TARMEL_PFW_PORT_EVENT payload;
        std::memset(&payload, 0, sizeof payload);
        payload.u8Entry = n;
        payload.u16IngressPort = e.u16IngressPort;
        payload.u16EgressPort = e.u16EgressPort;
        copy_text(payload.szEventText, field_text(e.szEventText));
        if (!send_event(TARMEL_PFW_EVENT_PORTS, &payload, sizeof payload)) {
            busy.release(*seg);
            return TARMEL_E_EVENT;
        }
    }
    std::memcpy(&seg->asPfwEntry[n - 1], &e, sizeof e);
    seg->au8PfwEntryState[n - 1] = egress_if;
    seg.detach();

    tarmel_pfwconf_save_entry(n, e); // the entry is in force whatever the file says

    if (service_state == LAN_TRUE && (e.u8ProtoIPver & 0xC0u) != 0) {
        std::vector<std::string> argv;
        try {
            for (size_t k = 0; k < SLOT_COUNT; ++k) {
                if (k < SLOT_REQUIRED || slots[k][0] != '\0') {
                    argv.emplace_back(slots[k].data());
                }
            }
        } catch (...) {
            argv.clear();
        }
        if (!argv.empty()) {
            ScriptLock lock;
            lock.take(fn); // after 2000 failed tries the script runs without it
            run_script(n, argv, SCRIPT_TIMEOUT_S);
        }
    }

    if (!busy.release()) {
        std::printf("%s - ERROR. Failed to attached SHM\n", fn);
    }
    return send_active_event(fn, n) ? TARMEL_OK : TARMEL_E_EVENT;
}

uint32_t clear_entry(uint8_t n) noexcept
{
    static constexpr const char *fn = "murb_tarmel_pfw_clear_service_entry";
    if (static_cast<uint32_t>(n) - 1u > PFW_ENTRIES - 1u) {
        return TARMEL_E_INVALID_ARG;
    }
    TARMEL_PFW_ENTRY rec;
    const char *token = "IPv4+IPv6";
    if (murb_tarmel_pfw_get_service_entry(n, &rec) == TARMEL_OK) {
        token = ipver_token(rec.u8ProtoIPver, IsIPv6enabled(nullptr, rec.u8IngressIfID) != 0);
    } else {
        std::memset(&rec, 0, sizeof rec);
    }
    rec.u8Enable = LAN_FALSE;
    copy_text_zero_fill(rec.szServiceName, "null");
    rec.u8ProtoIPver = 0;
    rec.u8IngressIfID = 0;
    rec.u16IngressPort = 0;
    std::memset(rec.szEgressAddr, 0, sizeof rec.szEgressAddr);
    rec.u16EgressPort = 0;
    rec.szEventText[sizeof rec.szEventText - 1] = '\0';

    BusyBit busy(fn, n);
    uint8_t service_state = 0;
    {
        Segment seg;
        uint32_t st = busy.take(seg);
        if (st != TARMEL_OK) {
            return st;
        }
        service_state = seg->u8PfwEnable;
        std::memcpy(&seg->asPfwEntry[n - 1], &rec, sizeof rec);
    }

    tarmel_pfwconf_save_entry(n, rec);

    if (service_state == LAN_TRUE) {
        char number[8];
        format_to(number, "%02d", n);
        try {
            // An empty version token is no argument at all.
            std::vector<std::string> argv{TARMEL_PFW_SCRIPT, "del", number};
            if (token[0] != '\0') {
                argv.emplace_back(token);
            }
            run_script(n, argv, SCRIPT_TIMEOUT_S);
        } catch (...) {
        }
    }

    {
        Segment seg = Segment::attach();
        if (!seg) {
            busy.forget();
            debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", fn);
            return TARMEL_E_SHM;
        }
        busy.release(*seg);
        seg->au8PfwEntryState[n - 1] = 0;
    }
    return send_active_event(fn, n) ? TARMEL_OK : TARMEL_E_EVENT;
}

// Switch the service to state: TARMEL_E_SHM (logged) when the segment
// could not be attached; changed tells whether the switch was elsewhere.
uint32_t switch_service(const char *fn, uint8_t state, bool &changed) noexcept
{
    changed = false;
    Segment seg = Segment::attach();
    if (!seg) {
        debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", fn);
        return TARMEL_E_SHM;
    }
    if (seg->u8PfwEnable == state) {
        return TARMEL_OK;
    }
    seg->u8PfwEnable = state;
    changed = true;
    return TARMEL_OK;
}

// Start or stop: announce on standard output, switch the service; only a
// real switch records the new state in the file, runs each(n) for every
// entry and announces the end.
template <class EachEntry>
uint32_t change_service(const char *fn, uint8_t state, const char *begin_text, const char *end_text,
                        EachEntry each) noexcept
{
    std::printf("%s", begin_text);
    bool changed = false;
    uint32_t st = switch_service(fn, state, changed);
    if (st != TARMEL_OK || !changed) {
        return st;
    }
    tarmel_pfwconf_save_state(state);
    for (uint8_t n = 1; n <= PFW_ENTRIES; ++n) {
        each(n);
    }
    std::printf("%s", end_text);
    return TARMEL_OK;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_pfw_get_max_service_entry_count(uint8_t *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    *out = PFW_ENTRIES;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_pfw_get_enable_state(uint8_t *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    *out = 0;
    Segment seg = Segment::attach();
    if (!seg) {
        debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", __func__);
        return TARMEL_E_SHM;
    }
    *out = seg->u8PfwEnable;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_pfw_get_service_entry(uint8_t n, TARMEL_PFW_ENTRY *out)
{
    const tarmel::OperationBound bound;
    if (static_cast<uint8_t>(n - 1) > PFW_ENTRIES - 1 || out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    Segment seg = Segment::attach();
    if (!seg) {
        debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", __func__);
        return TARMEL_E_SHM;
    }
    std::memcpy(out, &seg->asPfwEntry[n - 1], sizeof *out);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_pfw_set_service_entry(uint8_t n, TARMEL_PFW_ENTRY entry)
{
    const tarmel::OperationBound bound;
    return set_entry(n, entry);
}

TARMEL_API uint32_t murb_tarmel_pfw_clear_service_entry(uint8_t n)
{
    const tarmel::OperationBound bound;
    return clear_entry(n);
}

TARMEL_API uint32_t murb_tarmel_pfw_start(void)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_pfw_start";
    return change_service(fn, LAN_TRUE, "Starting BMC PortForwarding service. . .\n",
                          "BMC PortForwarding service started!!\n", [](uint8_t n) {
                              TARMEL_PFW_ENTRY e;
                              if (tarmel_pfwconf_load_entry(n, &e) != TARMEL_OK) {
                                  return;
                              }
                              if (murb_tarmel_pfw_set_service_entry(n, e) != TARMEL_OK) {
                                  debug(LOG_SHM, "%s - failed to call murb_tarmel_pfw_set_service_entry\n", fn);
                              }
                          });
}

TARMEL_API uint32_t murb_tarmel_pfw_stop(void)
{
    const tarmel::OperationBound bound;
    static constexpr const char *fn = "murb_tarmel_pfw_stop";
    return change_service(fn, LAN_FALSE, "Stopping BMC PortForwarding service. . .\n",
                          "BMC PortForwarding service stopped!!\n", [](uint8_t n) {
                              char number[8];
                              format_to(number, "%d", n);
                              try {
                                  run_script(n, {TARMEL_PFW_SCRIPT, "del", number, "none"}, 0);
                              } catch (...) {
                              }
                          });
}

TARMEL_API uint32_t tarmel_pfw_script_result(uint8_t n, int32_t *status, uint32_t *runs)
{
    if (static_cast<uint8_t>(n - 1) > PFW_ENTRIES - 1 || status == nullptr || runs == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    *runs = script_runs[n - 1].load();
    *status = *runs == 0 ? -1 : script_status[n - 1].load();
    return TARMEL_OK;
}

TARMEL_API int IsIPv6enabled(void *segment, uint8_t absIFId)
{
    const tarmel::OperationBound bound;
    if (static_cast<uint8_t>(absIFId - 1) > TARMEL_MAX_IF - 1) {
        return 0;
    }
    if (segment != nullptr) {
        return static_cast<const TARMEL_SHM *>(segment)->asIfConfCurrent[absIFId - 1].ifIPv6.u8Enabled == LAN_TRUE
                   ? 1
                   : 0;
    }
    TARMEL_IFCONF rec;
    if (murb_tarmel_ifconfget(absIFId, &rec) != TARMEL_OK) {
        return 0;
    }
    return rec.ifIPv6.u8Enabled == LAN_TRUE ? 1 : 0;
}

} // extern "C"
