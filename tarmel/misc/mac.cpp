// The two MAC sentinels of change requests.
#include <cstring>

#include "tarmel.h"

namespace {

// Holds two reserved MAC values and hands out pointers to these static arrays, which callers must
// not free; IsNoChangeMacAddress compares all six bytes and answers 0 for null.
constexpr uint8_t CLEAR_MAC[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t NOCHANGE_MAC[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

} // namespace

extern "C" {

const uint8_t *murb_tarmel_clearmac(void)
{
    return CLEAR_MAC;
}

const uint8_t *murb_tarmel_nochangemac(void)
{
    return NOCHANGE_MAC;
}

int IsNoChangeMacAddress(const uint8_t *mac)
{
    if (mac == nullptr) {
        return 0;
    }
    return std::memcmp(mac, NOCHANGE_MAC, sizeof NOCHANGE_MAC) == 0 ? 1 : 0;
}

} // extern "C"
