// DUID texts: the validator, and the reader that turns the DUID text of
// the record in force (interface 1) into its byte form.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_target.hpp"

TARMEL_FUZZ_TARGET(duid_text)
{
    TARMEL_SHM *shm = tarmel_fuzz::status_environment();
    const std::string text(std::string(tarmel_fuzz::text_of(data, size)).c_str());
    IsValidDUIDString(text.c_str());

    // The field as a writer of the segment may leave it: not always ended.
    char(&field)[sizeof shm->asIfConfCurrent[0].ifIPv6.szDUID] = shm->asIfConfCurrent[0].ifIPv6.szDUID;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, data, std::min(size, sizeof field));
    uint8_t duid[TARMEL_DUID_GET_SIZE + 8];
    std::memset(duid, 0x55, sizeof duid);
    if (murb_tarmel_ifconfv6_duid_get(1, 0, duid) == TARMEL_OK) {
        TARMEL_FUZZ_CHECK("duid_text", duid[0] <= TARMEL_DUID_GET_SIZE - 1);
        for (size_t i = TARMEL_DUID_GET_SIZE; i < sizeof duid; ++i) {
            TARMEL_FUZZ_CHECK("duid_text", duid[i] == 0x55);
        }
    }
    return 0;
}
