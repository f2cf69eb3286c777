// The one road of a front end to the NC-SI operations that need root (they
// write netmode_conf.ini and run the NC-SI tool): select a channel, test
// the link, discover the channels the tool lists. Each answers what
// happened, with the library's status code and the reason in words.
#pragma once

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
};

// ifid 1..4; safe: only a channel /tmp/ncsistate lists.
NcsiAnswer ncsi_select(uint8_t ifid, uint8_t channel, bool safe);
NcsiAnswer ncsi_test_link();
NcsiAnswer ncsi_discover();

// The channels in one line of text, as the network daemon answers a
// discovery: "N P:ID:S:L ..." (the tool's package number, the channel ID,
// the state and link letters); at most max_bytes, the entries that do not
// fit are counted in N but left out. decode: false when text is not one.
std::string encode_ncsi_channels(const std::vector<TARMEL_NCSICHANNEL> &list, size_t max_bytes);
bool decode_ncsi_channels(const std::string &text, std::vector<TARMEL_NCSICHANNEL> &list, size_t &count);

} // namespace toolcommon
