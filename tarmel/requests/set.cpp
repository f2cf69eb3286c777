// Handing change requests to the network configuration daemon: check the
// daemon is ready, validate, wait until no other request is pending, write
// the request into its pending slot of the segment, mark it pending and
// announce it on the daemon's socket. Requests are strictly one at a time.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/daemon_socket.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "requests/global_rules.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr const char *IFSET_FN = "tarmel_ifconfset_imp";
constexpr const char *GLBSET_FN = "tarmel_glbconfset_imp";
constexpr const char *SEND_FN = "send_event_to_tarmel";

constexpr int HANDOVER_ATTEMPTS = 3001;  // about 30 s of 10 ms waits
constexpr int STATIC_WAIT_LOG_EVERY = 100; // one wait line per this many waits
constexpr int32_t DAEMON_READY_ABOVE = 9;

constexpr uint8_t CODE_USER = 1;
constexpr uint8_t CODE_DYNAMIC = 4;
constexpr size_t TAG_OFFSET = 5;
constexpr size_t TAG_SIZE = TARMEL_CHANGE_MSG_SIZE - TAG_OFFSET; // 127 characters and a NUL

constexpr uint16_t DHCP_ON = 0x80;
constexpr uint16_t DHCP_RENEW = 0x10;
constexpr int USB_LAN_IF = 2;
constexpr int KILL_SOCAT_TIMEOUT_S = 30;

using Message = uint8_t[TARMEL_CHANGE_MSG_SIZE];

// The daemon reports its start-up state in the store; it takes requests
// only once that state is above 9.
uint32_t check_daemon_ready(const char *fn)
{
    int32_t state = 0;
    if (qav_config_get_int("procsync_proc_tarmel", &state) == 0) {
        state = 0;
    }
    if (state <= DAEMON_READY_ABOVE) {
        debug(LOG_REQ, "%s - tarmel is not ready, iReadyState = %d\n", fn, state);
        return TARMEL_E_DAEMON_NOT_READY;
    }
    return TARMEL_OK;
}

// The hand-over wait with the requests' log lines and codes: Take returns
// with the segment attached in seg, Stop returns stop_code.
template <class Decide>
uint32_t claim_handover(const char *fn, const char *exhausted, Segment &seg, uint32_t stop_code, Decide &&decide)
{
    switch (wait_for_handover(seg, HANDOVER_ATTEMPTS, std::forward<Decide>(decide))) {
    case Claim::Taken:
        return TARMEL_OK;
    case Claim::Stopped:
        return stop_code;
    case Claim::AttachFailed:
        debug(LOG_REQ, "%s - failed to attach tarmel shared memory\n", fn);
        return TARMEL_E_SHM;
    case Claim::Exhausted:
        break;
    }
    debug(LOG_REQ, "%s - %s\n", fn, exhausted);
    return TARMEL_E_SHM;
}

void put_tag(Message &msg, const char *tag) noexcept
{
    const char *t = tag != nullptr ? tag : "";
    copy_text(std::span<char>(reinterpret_cast<char *>(msg + TAG_OFFSET), TAG_SIZE),
              std::string_view(t, strnlen(t, TAG_SIZE - 1)));
}

// Every socat process serves the USB LAN link to the host; when that
// interface is switched off they are stopped.
void kill_socat()
{
    RunOptions opt;
    opt.quiet_stderr = true;
    opt.timeout_s = KILL_SOCAT_TIMEOUT_S;
    RunResult r = run_program({"/usr/bin/killall", "-9", "socat"}, opt);
    int status = r.signalled ? -1 : r.status;
    debug(LOG_REQ, "%s - USB NIC LAN_FALSE, killall socat (%d)\n", IFSET_FN, status);
}

uint32_t ifconfset(int32_t absIFId, TARMEL_IFCONF *request, uint32_t dynamic, const char *tag)
{
    if (static_cast<uint32_t>(absIFId) - 1 > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (request == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    if (uint32_t rc = check_daemon_ready(IFSET_FN); rc != TARMEL_OK) {
        return rc;
    }
    debug(LOG_REQ, "%s - input config validation for absIFId %d, state %d\n", IFSET_FN, absIFId,
          request->u8IfEnabled);
    if (uint32_t rc = murb_tarmel_ifconfcheck(static_cast<uint32_t>(absIFId), request); rc != TARMEL_OK) {
        return rc;
    }

    const size_t slot = static_cast<size_t>(absIFId - 1);
    const auto bit = static_cast<uint16_t>(1u << absIFId);
    int wait_counter = STATIC_WAIT_LOG_EVERY;
    bool waited = false;
    Segment seg;
    uint32_t rc = claim_handover(IFSET_FN, "Try Count is reached", seg, TARMEL_E_CONFIG_INCONSISTENT,
                                 [&](TARMEL_SHM &shm) {
        if (!handover_free(shm)) {
            return Turn::Retry;
        }
        if (dynamic == 0) {
            // A user request marks the interface until the daemon takes it.
            shm.u16StaticReqMask = static_cast<uint16_t>(shm.u16StaticReqMask | bit);
            debug(LOG_REQ, "%s - enable static flag (%x)\n", IFSET_FN, shm.u16StaticReqMask);
            return Turn::Take;
        }
        if ((shm.u16StaticReqMask & bit) != 0) {
            // A dynamic update yields to the user's pending request.
            waited = true;
            if (--wait_counter == 0) {
                debug(LOG_REQ, "%s - wait static setting request\n", IFSET_FN);
                wait_counter = STATIC_WAIT_LOG_EVERY;
            }
            return Turn::Retry;
        }
        // A renew that had to wait for a user request is stale when the
        // user's request has left DHCP off.
        if (waited && (shm.asIfConfCurrent[slot].ifIPv4.DHCP & DHCP_ON) == 0 &&
            (request->ifIPv4.DHCP & DHCP_RENEW) != 0 && (request->ifIPv4.DHCPMask & DHCP_RENEW) != 0) {
            return Turn::Stop;
        }
        return Turn::Take;
    });
    if (rc == TARMEL_E_CONFIG_INCONSISTENT) {
        debug(LOG_REQ, "%s - Ignore DHCP renew request\n", IFSET_FN);
    }
    if (rc != TARMEL_OK) {
        return rc;
    }

    seg->u16ConfChangeMask = static_cast<uint16_t>(seg->u16ConfChangeMask | bit);
    std::memcpy(&seg->asIfConfPending[slot], request, sizeof(TARMEL_IFCONF));
    bool switch_usb_off = false;
    if (absIFId == USB_LAN_IF) {
        const TARMEL_IFCONF &stored = seg->asIfConfPending[slot];
        // The address is kept only when the request carries one.
        if (stored.u32UsbAddrSave != 0 && !is_nochange_text(stored.ifIPv4.addr)) {
            const std::string addr(field_text(stored.ifIPv4.addr));
            qav_config_set_str("usbif_addr", addr.c_str(), 1);
        }
        switch_usb_off = stored.u8IfEnabled == LAN_FALSE;
    }
    seg.detach();
    if (switch_usb_off) {
        kill_socat(); // not under the segment lock
    }

    Message msg{};
    msg[absIFId] = dynamic != 0 ? CODE_DYNAMIC : CODE_USER;
    put_tag(msg, tag);
    send_event_to_tarmel(msg);
    return TARMEL_OK;
}

uint32_t glbconfset(TARMEL_GLBCONF *request, int32_t dynamic, const char *tag)
{
    if (request == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    if (uint32_t rc = check_daemon_ready(GLBSET_FN); rc != TARMEL_OK) {
        return rc;
    }
    if (uint32_t rc = global_record_fault(*request, GlobalTexts::Request); rc != TARMEL_OK) {
        return rc;
    }
    tarmel_request_dump(nullptr, nullptr, request);

    Segment seg;
    uint32_t rc = claim_handover(GLBSET_FN, "Try count is reached", seg, TARMEL_E_SHM, [](TARMEL_SHM &shm) {
        return handover_free(shm) ? Turn::Take : Turn::Retry;
    });
    if (rc != TARMEL_OK) {
        return rc;
    }
    seg->u16ConfChangeMask = 1;
    std::memcpy(&seg->sGlbConfPending, request, sizeof(TARMEL_GLBCONF));
    seg.detach();

    Message msg{};
    msg[0] = dynamic != 0 ? CODE_DYNAMIC : CODE_USER;
    put_tag(msg, tag);
    send_event_to_tarmel(msg);
    return TARMEL_OK;
}

} // namespace
} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t tarmel_ifconfset_imp(int32_t absIFId, TARMEL_IFCONF *request, uint32_t dynamic, const char *tag)
{
    const tarmel::OperationBound bound;
    return ifconfset(absIFId, request, dynamic, tag);
}

TARMEL_API uint32_t murb_tarmel_ifconfset(int32_t absIFId, TARMEL_IFCONF *request, const char *tag)
{
    const tarmel::OperationBound bound;
    return ifconfset(absIFId, request, 0, tag);
}

TARMEL_API uint32_t tarmel_glbconfset_imp(TARMEL_GLBCONF *request, int32_t dynamic, const char *tag)
{
    const tarmel::OperationBound bound;
    return glbconfset(request, dynamic, tag);
}

TARMEL_API uint32_t murb_tarmel_glbconfset(TARMEL_GLBCONF *request, const char *tag)
{
    const tarmel::OperationBound bound;
    return glbconfset(request, 0, tag);
}

TARMEL_API void send_event_to_tarmel(const uint8_t *message)
{
    const tarmel::OperationBound bound;
    if (message == nullptr) {
        return;
    }
    announce_to_daemon(SEND_FN, EVENT_NETCHANGE_REQUEST, std::span<const uint8_t>(message, TARMEL_CHANGE_MSG_SIZE));
}

} // extern "C"
