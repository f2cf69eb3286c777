// What peers hand to the daemon: a stream of socket messages, and pending
// interface and global records judged against the records in force.
//
// Input: byte 0 picks the interface (1..4), byte 1 is the length n of the
// message stream that follows; the rest is a list of edits, each
//   record (0 pending interface record, 1 interface record in force,
//   2 pending global record), offset (2 bytes, little-endian), length, bytes
// applied to a pending record of leave-unchanged markers and to the
// records the daemon holds for the fixture's configuration.
#include <algorithm>
#include <cstring>
#include <span>

#include "fuzz_target.hpp"
#include "request_decode.hpp"

namespace {

void decode_stream(std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        size_t consumed = 0;
        const std::optional<tarmeld::Message> m = tarmeld::decode_message(bytes, &consumed);
        TARMEL_FUZZ_CHECK("daemon_request", consumed <= bytes.size());
        if (m) {
            TARMEL_FUZZ_CHECK("daemon_request", consumed > 0 && consumed <= tarmeld::MESSAGE_MAX);
            TARMEL_FUZZ_CHECK("daemon_request", m->tag.size() < tarmeld::TAG_FIELD_SIZE);
            tarmeld::loggable_tag(*m);
        } else if (consumed == 0) {
            return; // the start of a message still to come
        }
        bytes = bytes.subspan(consumed);
    }
}

struct Records {
    TARMEL_IFCONF pending;
    TARMEL_IFCONF in_force;
    TARMEL_GLBCONF glb_pending;
    TARMEL_GLBCONF glb_in_force;
};

void apply_edits(std::span<const uint8_t> edits, Records &r)
{
    while (edits.size() >= 4) {
        const uint8_t which = edits[0] % 3;
        const size_t offset = edits[1] | (static_cast<size_t>(edits[2]) << 8);
        const size_t length = std::min<size_t>(edits[3], edits.size() - 4);
        const std::span<const uint8_t> bytes = edits.subspan(4, length);
        edits = edits.subspan(4 + length);
        uint8_t *record = which == 0   ? reinterpret_cast<uint8_t *>(&r.pending)
                          : which == 1 ? reinterpret_cast<uint8_t *>(&r.in_force)
                                       : reinterpret_cast<uint8_t *>(&r.glb_pending);
        const size_t size = which == 2 ? sizeof r.glb_pending : sizeof r.pending;
        if (offset < size) {
            std::memcpy(record + offset, bytes.data(), std::min(bytes.size(), size - offset));
        }
    }
}

} // namespace

TARMEL_FUZZ_TARGET(daemon_request)
{
    TARMEL_SHM *shm = tarmel_fuzz::status_environment();
    if (size < 2) {
        return 0;
    }
    const int abs_id = 1 + data[0] % TARMEL_MAX_IF;
    const std::span<const uint8_t> input(data, size);
    const size_t n = std::min<size_t>(data[1], size - 2);
    decode_stream(input.subspan(2, n));

    Records r;
    uint16_t ifsize = sizeof r.pending;
    murb_tarmel_ifconfdatainit(&r.pending, &ifsize);
    r.in_force = shm->asIfConfCurrent[abs_id - 1];
    uint16_t glbsize = sizeof r.glb_pending;
    murb_tarmel_glbconfdatainit(&r.glb_pending, &glbsize);
    std::memset(&r.glb_in_force, 0, sizeof r.glb_in_force);
    tarmel_netconfig_load_global(&r.glb_in_force);
    apply_edits(input.subspan(2 + n), r);

    static const uint8_t defmac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    TARMEL_IFCONF merged;
    if (tarmeld::validate_interface_request(abs_id, r.in_force, r.pending, defmac, &merged) == TARMEL_OK) {
        // What the daemon takes in is bounded, and stays acceptable: the
        // same record with nothing asked on top passes again unchanged.
        const TARMEL_IFCONF bounded = toolcommon::bounded_ifconf(merged);
        tarmel_fuzz::check_same_record("daemon_request", &merged, &bounded, sizeof merged);
        TARMEL_IFCONF nothing;
        murb_tarmel_ifconfdatainit(&nothing, &ifsize);
        TARMEL_IFCONF again;
        TARMEL_FUZZ_CHECK("daemon_request", tarmeld::validate_interface_request(abs_id, merged, nothing, defmac,
                                                                                 &again) == TARMEL_OK);
        tarmel_fuzz::check_same_record("daemon_request", &merged, &again, sizeof merged);
    }
    TARMEL_GLBCONF glb;
    if (tarmeld::validate_global_request(r.glb_in_force, r.glb_pending, &glb) == TARMEL_OK) {
        const TARMEL_GLBCONF bounded = toolcommon::bounded_glbconf(glb);
        tarmel_fuzz::check_same_record("daemon_request", &glb, &bounded, sizeof glb);
    }
    return 0;
}
