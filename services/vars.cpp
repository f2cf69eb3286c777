// Management variables, read from the configuration store with the variable
// path as the key. The four leading arguments (the variable scope of the
// firmware's variable service) are accepted and ignored.
//
// Status (returned, and also stored in *err when err is not null):
//   0  the value was read
//   1  bad argument (null path or null value pointer)
//   2  the variable is missing
//   3  its text does not parse as the type asked for
#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

enum : int { VAR_OK = 0, VAR_BAD_ARGUMENT = 1, VAR_MISSING = 2, VAR_UNPARSABLE = 3 };

int finish(int32_t *err, int status) noexcept
{
    if (err != nullptr) {
        *err = status;
    }
    return status;
}

} // namespace
} // namespace tarmelsvc

using namespace tarmelsvc;

extern "C" {

int GetVarValueBOOL(uint32_t, uint32_t, uint32_t, uint32_t, const char *path, int32_t *err, uint8_t *value)
{
    if (path == nullptr || value == nullptr) {
        return finish(err, VAR_BAD_ARGUMENT);
    }
    auto text = store_read(path);
    if (!text) {
        return finish(err, VAR_MISSING);
    }
    auto v = parse_bool(*text);
    if (!v) {
        return finish(err, VAR_UNPARSABLE);
    }
    *value = *v ? 1 : 0;
    return finish(err, VAR_OK);
}

int GetVarValueUINT(uint32_t, uint32_t, uint32_t, uint32_t, const char *path, int32_t *err, uint32_t *value)
{
    if (path == nullptr || value == nullptr) {
        return finish(err, VAR_BAD_ARGUMENT);
    }
    auto text = store_read(path);
    if (!text) {
        return finish(err, VAR_MISSING);
    }
    auto v = parse_integer(*text, 0, UINT32_MAX);
    if (!v) {
        return finish(err, VAR_UNPARSABLE);
    }
    *value = static_cast<uint32_t>(*v);
    return finish(err, VAR_OK);
}

} // extern "C"
