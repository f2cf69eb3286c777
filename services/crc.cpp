// CRC-32 as zlib computes it (polynomial 0xedb88320, reflected, initial and
// final value 0xffffffff). A null buffer gives 0.
#include <zlib.h>

#include <climits>

#include "tarmelsvc.h"

extern "C" uint32_t calcrc32(const void *buffer, size_t length)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (buffer == nullptr) {
        return static_cast<uint32_t>(crc);
    }
    const auto *p = static_cast<const Bytef *>(buffer);
    while (length > 0) {
        uInt chunk = length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return static_cast<uint32_t>(crc);
}
