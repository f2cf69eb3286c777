// The status report's text: the contract tarmelctl and tarmel-lancontrol read.
#include <string>

#include <gtest/gtest.h>

#include "status_file.hpp"

using tarmeld::Outcome;
using tarmeld::StatusReport;

// Each outcome gets the next number, counting from 1, and once OUTCOMES_KEPT entries are held the
// oldest leaves as a new one comes in. The numbers of the rest do not move: of 40 added, 1 to 8
// are dropped, so the list runs from 9 to 40.
TEST(StatusReport, KeepsTheLast32OutcomesWithTheirSequence)
{
    StatusReport r;
    for (int i = 0; i < 40; ++i) {
        Outcome o;
        o.kind = "global";
        o.result = "applied";
        EXPECT_EQ(tarmeld::add_outcome(r, o), static_cast<uint64_t>(i + 1));
    }
    ASSERT_EQ(r.outcomes.size(), tarmeld::OUTCOMES_KEPT);
    EXPECT_EQ(r.outcomes.front().seq, 9u);
    EXPECT_EQ(r.outcomes.back().seq, 40u);
    EXPECT_EQ(r.seq, 40u);
}

// The report is compared as one string, so key order, spacing, line breaks and the final newline
// are all part of the check. A change to any of them in status_json has to be made in the wanted
// text too.
TEST(StatusReport, TextIsTheContractWithEveryPeerTextEscaped)
{
    StatusReport r;
    r.pid = 77;
    r.state = "degraded";
    r.status = "serving net mode 1";
    r.net_mode = 1;
    r.problems.push_back({"/etc/x.ini", "ifconfig-1", "v4_addr", 0xa0002, "bad \"value\""});
    // Only index 0 is filled, and it prints as "if" 1. The other three show what a default entry
    // prints: "not in mode" with source "none".
    r.interfaces[0] = {"applied", "", "static"};
    r.devices[0] = "eth0";
    Outcome o;
    o.kind = "interface";
    o.ifid = 1;
    // A line feed, a control byte without a short JSON escape, and a quote. The hex escape ends at
    // the backslash after it, which is no hex digit.
    o.tag = "t\n\x01\"";
    o.result = "partial";
    o.code = 0;
    o.recorded_only = {"vlan: kernel has no 802.1q"};
    tarmeld::add_outcome(r, o);
    // Back to defaults, or the interface number, tag and recorded_only of the first outcome would
    // carry over into the second, which must print 0, "" and [].
    o = Outcome();
    o.kind = "netmode";
    o.netmode = 2;
    o.result = "refused";
    o.code = 0x20001;
    o.reason = "not enabled";
    tarmeld::add_outcome(r, o);

    const std::string want = "{\n"
                             "  \"pid\": 77,\n"
                             "  \"state\": \"degraded\",\n"
                             "  \"status\": \"serving net mode 1\",\n"
                             "  \"net_mode\": 1,\n"
                             "  \"seq\": 2,\n"
                             "  \"problems\": [\n"
                             "    {\"file\": \"/etc/x.ini\", \"section\": \"ifconfig-1\", \"key\": \"v4_addr\", "
                             "\"code\": \"0xa0002\", \"reason\": \"bad \\\"value\\\"\"}\n"
                             "  ],\n"
                             "  \"interfaces\": [\n"
                             "    {\"if\": 1, \"device\": \"eth0\", \"state\": \"applied\", \"reason\": \"\", "
                             "\"source\": \"static\"},\n"
                             "    {\"if\": 2, \"device\": \"\", \"state\": \"not in mode\", \"reason\": \"\", "
                             "\"source\": \"none\"},\n"
                             "    {\"if\": 3, \"device\": \"\", \"state\": \"not in mode\", \"reason\": \"\", "
                             "\"source\": \"none\"},\n"
                             "    {\"if\": 4, \"device\": \"\", \"state\": \"not in mode\", \"reason\": \"\", "
                             "\"source\": \"none\"}\n"
                             "  ],\n"
                             "  \"outcomes\": [\n"
                             "    {\"seq\": 1, \"kind\": \"interface\", \"if\": 1, \"netmode\": 0, "
                             "\"tag\": \"t\\n\\u0001\\\"\", \"result\": \"partial\", \"code\": \"0x0\", "
                             "\"reason\": \"\", \"recorded_only\": [\"vlan: kernel has no 802.1q\"]},\n"
                             "    {\"seq\": 2, \"kind\": \"netmode\", \"if\": 0, \"netmode\": 2, \"tag\": \"\", "
                             "\"result\": \"refused\", \"code\": \"0x20001\", \"reason\": \"not enabled\", "
                             "\"recorded_only\": []}\n"
                             "  ]\n"
                             "}\n";
    EXPECT_EQ(tarmeld::status_json(r), want);
}
