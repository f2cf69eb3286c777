// The one road of a front end to the NC-SI operations that need root (they
// write netmode_conf.ini and run the NC-SI tool): select a channel, test
// the link, discover the channels the tool lists. tarmeld makes them on
// the caller's behalf (settings "ncsi-set", "ncsi-test", "ncsi-discover"
// on its control socket, daemon_setting.hpp). Each answers what happened,
// with the library's status code and the reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarmel.h"

namespace toolcommon {

struct NcsiAnswer {
    bool done = false;  // the operation ran to its end
    uint32_t code = 0;  // the status code when not done
    std::string why;    // the reason in words when not done
    bool passed = false;                      // a link test: it passed
    std::vector<TARMEL_NCSICHANNEL> channels; // a discovery: what it found
    size_t total = 0;                         // a discovery: how many (channels may hold fewer)
};

// ifid 1..4; safe: only a channel /tmp/ncsistate lists.
NcsiAnswer ncsi_select(uint8_t ifid, uint8_t channel, bool safe);
NcsiAnswer ncsi_test_link();
NcsiAnswer ncsi_discover();

} // namespace toolcommon
