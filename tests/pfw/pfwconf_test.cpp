// Port-forwarding records of net_config.ini.
#include <string>

#include <gtest/gtest.h>

#include "pfw_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace pfw_test;

namespace {

const std::string kDefaultBody = "enable = no\nservicename = pfwname\nprotocol = TCP,\nipver = IPv4,\n"
                                 "ingressif = 1\ningressport = 0\negressaddr = 0.0.0.0\negressport = 0\n";

TEST(PfwConfLoad, ReadsEveryFieldOfASection)
{
    install_config(shared_fixture());
    TARMEL_PFW_ENTRY e;
    std::memset(&e, 0x5a, sizeof e);
    ASSERT_EQ(tarmel_pfwconf_load_entry(2, &e), 0u);
    EXPECT_EQ(e.u8Enable, 2);
    EXPECT_STREQ(e.szServiceName, "syslog");
    EXPECT_EQ(e.u8ProtoIPver, 0xC3);
    EXPECT_EQ(e.u8IngressIfID, 1);
    EXPECT_EQ(e.u8Reserved, 0);
    EXPECT_EQ(e.u16IngressPort, 5514);
    EXPECT_STREQ(e.szEgressAddr, "169.254.0.2");
    EXPECT_EQ(e.u16EgressPort, 514);
    // A loaded entry is zero beyond its texts: the event text is empty.
    EXPECT_TRUE(same_entry(e, entry(2, "syslog", 0xC3, 1, 5514, "169.254.0.2", 514)));

    ASSERT_EQ(tarmel_pfwconf_load_entry(4, &e), 0u);
    EXPECT_EQ(e.u8Enable, 1);
    EXPECT_EQ(e.u8ProtoIPver, 0x82); // UDP over IPv6
    EXPECT_STREQ(e.szEgressAddr, "fd00:1::10");
}

TEST(PfwConfLoad, ValueSyntaxAndDefaults)
{
    struct Case {
        const char *body;
        uint8_t bits;
        const char *name;
        uint8_t ingressIf;
        uint8_t enable;
    } cases[] = {
        // missing protocol reads TCP, missing IPver IPv4
        {"enable = yes\n", 0x41, "pfwname", 1, 2},
        // present but empty lists give no bits
        {"protocol = \nipver = \n", 0x00, "pfwname", 1, 1},
        // case matters: lower-case tokens are unknown
        {"protocol = tcp\nipver = ipv4\n", 0x00, "pfwname", 1, 1},
        // colon lists without final comma read the same
        {"protocol = UDP:TCP\nipver = IPv6:IPv4\n", 0xC3, "pfwname", 1, 1},
        // unknown tokens add nothing; known ones still count
        {"protocol = SCTP,UDP,\nipver = IPv5,IPv6,\n", 0x82, "pfwname", 1, 1},
        {"servicename = a-name\ningressif = 3\nenable = maybe\n", 0x41, "a-name", 3, 0},
        // numbers are cut to their field
        {"ingressif = 258\n", 0x41, "pfwname", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        install_config(with_section(shared_fixture(), "pfw-06", c.body));
        TARMEL_PFW_ENTRY e;
        ASSERT_EQ(tarmel_pfwconf_load_entry(6, &e), 0u);
        EXPECT_EQ(e.u8ProtoIPver, c.bits);
        EXPECT_STREQ(e.szServiceName, c.name);
        EXPECT_EQ(e.u8IngressIfID, c.ingressIf);
        EXPECT_EQ(e.u8Enable, c.enable);
        EXPECT_EQ(e.u16IngressPort, 0);
        EXPECT_EQ(e.u16EgressPort, 0);
    }
}

TEST(PfwConfLoad, MissingEgressAddressIsPrintedAndLeftEmpty)
{
    install_config(with_section(shared_fixture(), "pfw-07", "enable = yes\ningressport = 2000\n"));
    TARMEL_PFW_ENTRY e;
    testing::internal::CaptureStdout();
    uint32_t st = tarmel_pfwconf_load_entry(7, &e);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(e.szEgressAddr, "");
    EXPECT_EQ(e.u16IngressPort, 2000);
    EXPECT_NE(out.find("tarmel_pfwconf_load_entry - ERROR. Failed to get string token for 'pfw-07:EgressAddr'"),
              std::string::npos)
        << out;
}

TEST(PfwConfLoad, LongAndBinaryValuesStayInTheirFields)
{
    std::string longName(200, 'n');
    std::string body = "enable = yes\nservicename = " + longName + "\nprotocol = \x01\x02\xff,TCP\n" +
                       "ipver = \xfe\x80\nIngressIf = \x7f\x01\ningressport = 0x1F90zz\negressaddr = " +
                       std::string(100, 'a') + "\x01\negressport = -1\n";
    install_config(with_section(shared_fixture(), "pfw-08", body));
    TARMEL_PFW_ENTRY e;
    ASSERT_EQ(tarmel_pfwconf_load_entry(8, &e), 0u);
    EXPECT_EQ(std::string(e.szServiceName), std::string(63, 'n'));
    EXPECT_EQ(e.u8ProtoIPver, 0x01);
    EXPECT_EQ(e.u8IngressIfID, 0);
    EXPECT_EQ(e.u16IngressPort, 0x1F90);
    EXPECT_EQ(std::string(e.szEgressAddr), std::string(45, 'a'));
    EXPECT_EQ(e.u16EgressPort, 0xFFFF);
    EXPECT_EQ(e.szEventText[0], '\0');
}

TEST(PfwConfLoad, SummaryLineKeepsEmptyProtocolFields)
{
    install_config(with_section(shared_fixture(), "pfw-09",
                                "enable = yes\nservicename = web\nprotocol = TCP,\nipver = IPv4,\n"
                                "ingressport = 8080\negressaddr = 10.0.0.2\negressport = 80\n"));
    tarmel_test::clear_log();
    TARMEL_PFW_ENTRY e;
    ASSERT_EQ(tarmel_pfwconf_load_entry(9, &e), 0u);
    std::string log = tarmel_test::log_text();
    EXPECT_NE(log.find("0x09"), std::string::npos) << log;
    EXPECT_NE(log.find("tarmel_pfwconf_load_entry, data from " + kNetConfig + ": \n"), std::string::npos) << log;
    EXPECT_NE(log.find("  [9] =>  web, TCP  IPv4 , 8080->10.0.0.2:80\n"), std::string::npos) << log;
}

TEST(PfwConfLoad, Failures)
{
    TARMEL_PFW_ENTRY e;
    std::memset(&e, 0x77, sizeof e);
    TARMEL_PFW_ENTRY before = e;
    // no file
    tarmel_test::clear_log();
    EXPECT_EQ(tarmel_pfwconf_load_entry(1, &e), 0xa0001u);
    EXPECT_EQ(log_count("tarmel_pfwconf_load_entry - failed to parse \"" + kNetConfig + "\""), 1);
    // entry numbers outside 1..15, nothing read
    install_config(shared_fixture());
    for (int n : {0, 16, 255}) {
        EXPECT_EQ(tarmel_pfwconf_load_entry(static_cast<uint8_t>(n), &e), 0x10000u) << n;
    }
    EXPECT_TRUE(same_entry(e, before));
    EXPECT_EQ(tarmel_pfwconf_load_entry(1, nullptr), 0x10000u);
}

TEST(PfwConfSave, WritesTheSectionInFileSyntax)
{
    install_config(shared_fixture());
    const TARMEL_PFW_ENTRY e = entry(2, "both", 0xC3, 3, 8443, "fd00::5", 443);
    ASSERT_EQ(tarmel_pfwconf_save_entry(5, e), 0u);
    std::string text = config_text();
    EXPECT_EQ(section_of(text, "pfw-05"), "enable = yes\nservicename = both\nprotocol = TCP,UDP,\nipver = IPv4,IPv6,\n"
                                          "ingressif = 3\ningressport = 8443\negressaddr = fd00::5\negressport = 443\n");
    // the rest of the file is as it was
    EXPECT_EQ(with_section(text, "pfw-05", kDefaultBody), shared_fixture());
    // the checksum of the new text is stored
    EXPECT_EQ(tarmel_test::store_get("net_conf_crc").size(), 10u);

    TARMEL_PFW_ENTRY back;
    ASSERT_EQ(tarmel_pfwconf_load_entry(5, &back), 0u);
    EXPECT_TRUE(same_entry(back, e));

    // single bits and no bits
    ASSERT_EQ(tarmel_pfwconf_save_entry(5, entry(1, "x", 0x02, 1, 1, "a", 2)), 0u);
    std::string body = section_of(config_text(), "pfw-05");
    EXPECT_NE(body.find("protocol = UDP,\nipver = \n"), std::string::npos) << body;
    ASSERT_EQ(tarmel_pfwconf_save_entry(5, entry(1, "x", 0x80, 1, 1, "a", 2)), 0u);
    body = section_of(config_text(), "pfw-05");
    EXPECT_NE(body.find("protocol = \nipver = IPv6,\n"), std::string::npos) << body;
}

TEST(PfwConfSave, EqualEntryLeavesTheFileAlone)
{
    install_config(shared_fixture());
    TARMEL_PFW_ENTRY stored;
    ASSERT_EQ(tarmel_pfwconf_load_entry(1, &stored), 0u);
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    EXPECT_EQ(tarmel_pfwconf_save_entry(1, stored), 0u);
    EXPECT_EQ(file_id(kNetConfig), before);
    EXPECT_EQ(tarmel_test::store_get("net_conf_crc"), ""); // nothing serialised

    // An event text makes the record differ from the stored one; the
    // serialised text is unchanged, so only the checksum is stored.
    TARMEL_PFW_ENTRY tagged = stored;
    std::strcpy(tagged.szEventText, "caller");
    EXPECT_EQ(tarmel_pfwconf_save_entry(1, tagged), 0u);
    EXPECT_EQ(config_text(), shared_fixture());
}

TEST(PfwConfSave, MatchingChecksumSkipsTheWrite)
{
    install_config(shared_fixture());
    const TARMEL_PFW_ENTRY e = entry(2, "new", 0x41, 1, 2000, "10.0.0.1", 2001);
    ASSERT_EQ(tarmel_pfwconf_save_entry(10, e), 0u);
    std::string written = config_text();
    ASSERT_NE(written, shared_fixture());
    // The same save again gives the text whose checksum is stored and which
    // the file holds: no write.
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    EXPECT_EQ(tarmel_pfwconf_save_entry(10, e), 0u);
    EXPECT_EQ(file_id(kNetConfig), before);
    // The file goes back to the old text behind the library's back (or a
    // save stopped before its checksum): the checksum no longer names the
    // file's text, and the save writes the entry again.
    install_config(shared_fixture());
    EXPECT_EQ(tarmel_pfwconf_save_entry(10, e), 0u);
    EXPECT_EQ(config_text(), written);
}

TEST(PfwConfSave, RefusedRecordsAndFiles)
{
    install_config(shared_fixture());
    const TARMEL_PFW_ENTRY ok = entry(2, "x", 0x41, 1, 2000, "10.0.0.1", 2001);
    for (int n : {0, 16}) {
        EXPECT_EQ(tarmel_pfwconf_save_entry(static_cast<uint8_t>(n), ok), 0x10000u) << n;
    }
    // an entry switch without a spelling
    for (uint8_t en : {0, 3, 0xff}) {
        TARMEL_PFW_ENTRY bad = ok;
        bad.u8Enable = en;
        EXPECT_EQ(tarmel_pfwconf_save_entry(3, bad), 0x10000u) << int(en);
    }
    // a text that would add a line to the file
    TARMEL_PFW_ENTRY forged = ok;
    std::strcpy(forged.szServiceName, "x\n[header]\nsyspfw_enable = yes");
    tarmel_test::clear_log();
    EXPECT_EQ(tarmel_pfwconf_save_entry(3, forged), 0xa0000u);
    EXPECT_EQ(log_count("tarmel_pfwconf_save_entry - failed to set"), 1);
    EXPECT_EQ(config_text(), shared_fixture());

    // a section missing from the file is not created
    install_config(without_section(shared_fixture(), "pfw-14"));
    EXPECT_EQ(tarmel_pfwconf_save_entry(14, ok), 0xa0000u);
    EXPECT_EQ(config_text(), without_section(shared_fixture(), "pfw-14"));

    // no file
    tarmel_test::remove_file(kNetConfig);
    EXPECT_EQ(tarmel_pfwconf_save_entry(3, ok), 0xa0001u);
    EXPECT_FALSE(tarmel_test::file_exists(kNetConfig));
}

TEST(PfwConfState, LoadAndSave)
{
    install_config(shared_fixture());
    uint8_t state = 0xee;
    ASSERT_EQ(tarmel_pfwconf_load_state(&state), 0u);
    EXPECT_EQ(state, 1);

    ASSERT_EQ(tarmel_pfwconf_save_state(2), 0u);
    EXPECT_NE(section_of(config_text(), "header").find("syspfw_enable = yes\n"), std::string::npos);
    ASSERT_EQ(tarmel_pfwconf_load_state(&state), 0u);
    EXPECT_EQ(state, 2);

    // saving the state the file holds writes nothing
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    tarmel_test::store_set("net_conf_crc", "0x00000000");
    EXPECT_EQ(tarmel_pfwconf_save_state(2), 0u);
    EXPECT_EQ(file_id(kNetConfig), before);
    EXPECT_EQ(tarmel_test::store_get("net_conf_crc"), "0x00000000");

    ASSERT_EQ(tarmel_pfwconf_save_state(1), 0u);
    EXPECT_NE(section_of(config_text(), "header").find("syspfw_enable = no\n"), std::string::npos);

    // only the two switch positions are written
    for (uint8_t bad : {0, 3, 200}) {
        EXPECT_EQ(tarmel_pfwconf_save_state(bad), 0x10000u) << int(bad);
    }
    EXPECT_NE(section_of(config_text(), "header").find("syspfw_enable = no\n"), std::string::npos);
}

TEST(PfwConfState, MissingUnknownAndUnreadable)
{
    std::string header = section_of(shared_fixture(), "header");
    std::string no_key = header.substr(0, header.find("syspfw_enable"));
    install_config(with_section(shared_fixture(), "header", no_key));
    uint8_t state = 0xee;
    tarmel_test::clear_log();
    EXPECT_EQ(tarmel_pfwconf_load_state(&state), 0xa0002u);
    EXPECT_EQ(state, 0xee);
    EXPECT_EQ(log_count("tarmel_pfwconf_load_state - Error: empty for key \"header:syspfw_enable\""), 1);
    // saving adds the key to the existing section
    ASSERT_EQ(tarmel_pfwconf_save_state(2), 0u);
    ASSERT_EQ(tarmel_pfwconf_load_state(&state), 0u);
    EXPECT_EQ(state, 2);

    install_config(with_section(shared_fixture(), "header", no_key + "syspfw_enable = YES\n"));
    ASSERT_EQ(tarmel_pfwconf_load_state(&state), 0u);
    EXPECT_EQ(state, 0);

    tarmel_test::remove_file(kNetConfig);
    EXPECT_EQ(tarmel_pfwconf_load_state(&state), 0xa0001u);
    EXPECT_EQ(tarmel_pfwconf_save_state(2), 0xa0001u);
    EXPECT_EQ(tarmel_pfwconf_load_state(nullptr), 0x10000u);
}

} // namespace
