// The NC-SI state file: each line through the line parser (whose clean
// results must lie in their ranges), then the whole input as
// /tmp/ncsistate through the file reader and the channel lookup.
#include <string_view>

#include "fuzz_target.hpp"
#include "ncsi/ncsi.hpp"
#include "status/kernel_tables.hpp"

using tarmel::ncsi::LineFault;
using tarmel::ncsi::StateLine;

namespace {

void check_line(const StateLine &l, LineFault fault)
{
    if (fault == LineFault::None) {
        TARMEL_FUZZ_CHECK("ncsi_state", l.package >= 0 && l.package <= tarmel::ncsi::MAX_PACKAGE_NUMBER);
        TARMEL_FUZZ_CHECK("ncsi_state", l.channel >= 0 && l.channel <= tarmel::ncsi::MAX_CHANNEL_ID);
        TARMEL_FUZZ_CHECK("ncsi_state", l.state == 'e' || l.state == 'd');
        TARMEL_FUZZ_CHECK("ncsi_state", l.link == 'c' || l.link == 'n');
    }
}

} // namespace

TARMEL_FUZZ_TARGET(ncsi_state)
{
    tarmel_fuzz::require_sandbox();
    const std::string_view text = tarmel_fuzz::text_of(data, size);
    tarmel::status::for_each_line(text, [](std::string_view line) {
        StateLine l;
        check_line(l, tarmel::ncsi::parse_state_line(line, l));
        return true;
    });

    tarmel_fuzz::put_file(tarmel::ncsi::STATE_PATH, text);
    tarmel::ncsi::StateFile file;
    if (file.open()) {
        StateLine l;
        LineFault fault = LineFault::None;
        while (file.next(l, fault)) {
            check_line(l, fault);
        }
    }
    tarmel::ncsi::state_file_lists_channel(size != 0 ? data[0] : 0);
    return 0;
}
