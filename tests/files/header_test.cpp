// Header and glbconfig sections: net mode in force, configuration sets,
// apply delay (and its request to the daemon), the global record.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "files_helpers.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace files_test;

namespace {

// Runs the library's load and save calls against a real INI file and checks what they leave
// behind: status, output argument, log text, file content and event journal. A test installs the
// fixture, often with one line changed by with_key, before its first library call, so none leans
// on a file left by another. Several tests fill the output with a marker byte first, which shows
// whether a failed load wrote to it. Saved files are mostly compared whole with the fixture edited
// the same way, so a stray change in another line fails too.
const std::string kEvents = "/run/tarmel/events.jsonl";

std::string lower(std::string s)
{
    for (char &c : s) {
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

TEST(HeaderNumbers, CurrentNetModeAndSetCount)
{
    // The key picks the function under test, and a value of nullopt removes the line. The field
    // loaded counts only when status is 0, and a null log means that nothing may be logged. The
    // rows pin the net mode range at both ends: 1 and 32 load, 0 and 33 are refused.
    struct Case {
        const char *key;
        std::optional<std::string> value;
        uint32_t status;
        uint8_t loaded;
        const char *log;
    } cases[] = {
        {"current_net_mode", "32", 0, 32, nullptr},
        {"current_net_mode", "1", 0, 1, nullptr},
        {"current_net_mode", "0", TARMEL_E_INI_KEY, 0, "Error: invalid data '0' for key \"header:current_net_mode\"\n"},
        {"current_net_mode", "33", TARMEL_E_INI_KEY, 0, "Error: invalid data '33' for key \"header:current_net_mode\"\n"},
        {"current_net_mode", std::nullopt, TARMEL_E_INI_KEY, 0, "Error: empty for key \"header:current_net_mode\"\n"},
        {"current_net_mode", "2x", TARMEL_E_INI_KEY, 0, "Error: invalid for key \"header:current_net_mode\"\n"},
        {"conf_set_num", "4", 0, 4, nullptr},
        {"conf_set_num", "33", TARMEL_E_INI_KEY, 0, "Error: invalid data '33' for key \"header:conf_set_num\"\n"},
        {"conf_set_num", std::nullopt, TARMEL_E_INI_KEY, 0, "Error: empty for key \"header:conf_set_num\"\n"},
    };
    for (const auto &c : cases) {
        install(with_key(fixture(), "header", c.key, c.value));
        clear_log();
        // 0xEE is 238, outside the accepted numbers, so finding it afterwards proves that a failed
        // load left the output alone.
        uint8_t out = 0xEE;
        bool mode = std::strcmp(c.key, "current_net_mode") == 0;
        uint32_t st = mode ? tarmel_netconfig_load_current_netmode(&out) : tarmel_netconfig_load_number_imp(&out);
        EXPECT_EQ(st, c.status) << c.key << " = " << c.value.value_or("<none>");
        EXPECT_EQ(out, c.status == 0 ? c.loaded : 0xEE);
        const std::string fn = mode ? "tarmel_netconfig_load_current_netmode - " : "tarmel_netconfig_load_number_imp - ";
        if (c.log != nullptr) {
            EXPECT_EQ(count(log_text(), fn + c.log), 1u) << log_text();
        } else {
            EXPECT_EQ(log_text(), "");
        }
    }
    remove_file(kNetConfig);
    uint8_t out = 0;
    clear_log();
    EXPECT_EQ(tarmel_netconfig_load_number_imp(&out), TARMEL_E_INI_PARSE);
    EXPECT_NE(log_text().find("tarmel_netconfig_load_number_imp - failed to parse \"" + kNetConfig + "\"\n"),
              std::string::npos);
    // The file is still missing here, so getting this status and not TARMEL_E_INI_PARSE shows that
    // the null argument takes precedence.
    EXPECT_EQ(tarmel_netconfig_load_current_netmode(nullptr), TARMEL_E_INVALID_ARG);
}

TEST(HeaderNumbers, SaveCurrentNetMode)
{
    install(fixture());
    store_set("net_conf_crc", "0xdeadbeef"); // any write would happen
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    EXPECT_EQ(tarmel_netconfig_save_current_netmode(1), 0u); // file holds 1
    // The stored checksum does not match the file, so an unchanged identity means the save stopped
    // before any write, because the mode was already 1.
    EXPECT_TRUE(file_id(kNetConfig) == before);

    EXPECT_EQ(tarmel_netconfig_save_current_netmode(3), 0u);
    EXPECT_EQ(read_file(kNetConfig), with_key(fixture(), "header", "current_net_mode", "3"));
    uint8_t mode = 0;
    EXPECT_EQ(tarmel_netconfig_load_current_netmode(&mode), 0u);
    EXPECT_EQ(mode, 3);

    // Unlike apply_delay, a missing current_net_mode is not added by a save: the call fails
    // without a log line and the file stays as it was.
    std::string absent = with_key(fixture(), "header", "current_net_mode", std::nullopt);
    install(absent);
    clear_log();
    EXPECT_EQ(tarmel_netconfig_save_current_netmode(3), TARMEL_E_INI_PARSE);
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(read_file(kNetConfig), absent);
}

TEST(HeaderDelay, LoadDefaultsAndLowByte)
{
    // A missing key loads as the default 10. Only the low byte of a larger number is kept: 300 -
    // 256 = 44. Zero loads without error although saving it is refused, and trailing text as in "3
    // s" fails.
    struct Case {
        std::optional<std::string> value;
        uint32_t status;
        uint8_t delay;
    } cases[] = {{std::nullopt, 0, 10}, {"300", 0, 44}, {"30", 0, 30}, {"0", 0, 0}, {"3 s", TARMEL_E_INI_KEY, 0}};
    for (const auto &c : cases) {
        install(with_key(fixture(), "header", "apply_delay", c.value));
        uint8_t d = 0xEE;
        EXPECT_EQ(tarmel_netconfig_load_delay(&d), c.status) << c.value.value_or("<none>");
        EXPECT_EQ(d, c.status == 0 ? c.delay : 0xEE);
    }
}

TEST(HeaderDelay, SaveWritesOnlyChangedText)
{
    install(fixture());
    EXPECT_EQ(tarmel_netconfig_save_delay(0), TARMEL_E_INVALID_ARG);
    // The empty entry shows that the refused zero did not get as far as storing a checksum.
    EXPECT_EQ(store_get("net_conf_crc"), "");

    std::string five = with_key(fixture(), "header", "apply_delay", "5");
    ASSERT_EQ(tarmel_netconfig_save_delay(5), 0u);
    EXPECT_EQ(read_file(kNetConfig), five);
    age(kNetConfig);
    FileId before = file_id(kNetConfig);
    // Repeating the value just saved must leave inode and time alone; the file was aged after the
    // first save so that a rewrite would show.
    ASSERT_EQ(tarmel_netconfig_save_delay(5), 0u);
    EXPECT_TRUE(file_id(kNetConfig) == before);

    // A file without the key gets it.
    install(with_key(fixture(), "header", "apply_delay", std::nullopt));
    ASSERT_EQ(tarmel_netconfig_save_delay(7), 0u);
    uint8_t d = 0;
    ASSERT_EQ(tarmel_netconfig_load_delay(&d), 0u);
    EXPECT_EQ(d, 7);
}

TEST(HeaderDelay, ApplyDelayRequest)
{
    install(fixture());
    EXPECT_EQ(murb_tarmel_setapplydelay(0), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(read_file(kEvents), "");

    ASSERT_EQ(murb_tarmel_setapplydelay(30), 0u);
    EXPECT_EQ(read_file(kNetConfig), with_key(fixture(), "header", "apply_delay", "30"));
    std::string events = read_file(kEvents);
    EXPECT_EQ(count(events, "\n"), 1u) << events;
    EXPECT_NE(events.find("\"category\":4"), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"event_netlib_netchange_request\""), std::string::npos) << events;
    // The payload is 133 bytes in hex: 80, then 1e, which is the delay 30, then 131 zero bytes.
    // The closing quote in the search below fixes its length.
    std::string hex = "801e" + std::string(131 * 2, '0');
    EXPECT_NE(lower(events).find("\"data\":\"" + hex + "\""), std::string::npos) << events;
}

TEST(HeaderDelay, ApplyDelayEventFailure)
{
    install(fixture());
    // No file can be created at this path under /proc, even by root, so the event cannot be
    // recorded.
    ASSERT_EQ(setenv("TARMEL_EVENT_JOURNAL", "/proc/no/such/journal", 1), 0);
    clear_log();
    // A fatal assertion here would return before unsetenv and leave the broken journal path set
    // for later tests in the same process.
    EXPECT_EQ(murb_tarmel_setapplydelay(20), TARMEL_E_EVENT);
    unsetenv("TARMEL_EVENT_JOURNAL");
    EXPECT_NE(log_text().find("murb_tarmel_setapplydelay() - qav_event_occurred for event_netlib_netchange_request "
                              "FAILED\n"),
              std::string::npos)
        << log_text();
    // The delay was stored before the event failed.
    uint8_t d = 0;
    ASSERT_EQ(tarmel_netconfig_load_delay(&d), 0u);
    // A caller that gets TARMEL_E_EVENT therefore must not assume that the old delay is still in
    // the file.
    EXPECT_EQ(d, 20);
}

TEST(GlobalRecord, Load)
{
    install(fixture());
    TARMEL_GLBCONF g;
    std::memset(&g, 0xAB, sizeof g);
    ASSERT_EQ(tarmel_netconfig_load_global(&g), 0u);
    EXPECT_STREQ(g.szHostName, "bmc-r640-07");
    EXPECT_STREQ(g.szDomainName, "lab.example.net");
    EXPECT_EQ(g.u8DNSEnable, 2);
    EXPECT_EQ(g.u8DDNSEnable, 1);
    EXPECT_EQ(g.u8V6DNSPref, 1);
    EXPECT_EQ(g.au8GlbReserved[0], 0xAB); // never touched

    install(with_key(fixture(), "glbconfig", "dns_enable", "maybe"));
    ASSERT_EQ(tarmel_netconfig_load_global(&g), 0u);
    // The first load left 2 in this field, so 0 shows that an unknown word overwrites it and still
    // counts as success.
    EXPECT_EQ(g.u8DNSEnable, 0);

    install(with_key(fixture(), "glbconfig", "host_name", std::string(80, 'h')));
    ASSERT_EQ(tarmel_netconfig_load_global(&g), 0u);
    // A name that is too long is cut on load, here from 80 to 63 characters plus the terminator.
    EXPECT_EQ(std::string(g.szHostName), std::string(63, 'h'));
}

TEST(GlobalRecord, MissingKeyLeavesEarlierFields)
{
    install(with_key(fixture(), "glbconfig", "ddns_enable", std::nullopt));
    TARMEL_GLBCONF g;
    std::memset(&g, 0, sizeof g);
    // Two different markers stand in the field of the missing key and the one after it. Loading
    // stops at ddns_enable, so the fields before it are filled and both markers survive.
    g.u8DDNSEnable = 0x77;
    g.u8V6DNSPref = 0x66;
    clear_log();
    EXPECT_EQ(tarmel_netconfig_load_global(&g), TARMEL_E_INI_KEY);
    EXPECT_STREQ(g.szHostName, "bmc-r640-07");
    EXPECT_STREQ(g.szDomainName, "lab.example.net");
    EXPECT_EQ(g.u8DNSEnable, 2);
    EXPECT_EQ(g.u8DDNSEnable, 0x77);
    EXPECT_EQ(g.u8V6DNSPref, 0x66);
    std::string log = log_text();
    EXPECT_EQ(count(log, "tarmel_netconfig_load_global_imp - Error: empty for key \"glbconfig:ddns_enable\"\n"), 1u)
        << log;
    // One failure gives two log lines: the inner function names the key, the outer one reports the
    // status in hex.
    EXPECT_EQ(count(log, "tarmel_netconfig_load_global() -tarmel_netconfig_load_global_imp failed, error code is a0002\n"),
              1u)
        << log;
}

TEST(GlobalRecord, Save)
{
    install(fixture());
    TARMEL_GLBCONF g;
    ASSERT_EQ(tarmel_netconfig_load_global(&g), 0u);
    g.u8DNSEnable = 0;
    g.u8DDNSEnable = 3;
    g.u8V6DNSPref = 9;
    tarmel::copy_text(g.szHostName, "bmc-new");
    std::memset(g.szDomainName, 'd', sizeof g.szDomainName); // not terminated: refused, not cut
    EXPECT_EQ(tarmel_netconfig_save_global(&g), TARMEL_E_GLB_DOMAIN);
    // The other fields had already been changed in the record, yet none reaches the file when one
    // is refused.
    EXPECT_EQ(read_file(kNetConfig), fixture());
    g.szDomainName[63] = '\0';
    ASSERT_EQ(tarmel_netconfig_save_global(&g), 0u);
    std::string expect = with_key(fixture(), "glbconfig", "host_name", "bmc-new");
    expect = with_key(expect, "glbconfig", "domain_name", std::string(63, 'd'));
    // An empty string keeps the line as "dns_enable = ", whereas nullopt would remove it. Both 0
    // for dns_enable and the unknown 9 for v6dns_preference are saved as such empty values.
    expect = with_key(expect, "glbconfig", "dns_enable", "");
    expect = with_key(expect, "glbconfig", "ddns_enable", "by_interface");
    expect = with_key(expect, "glbconfig", "v6dns_preference", "");
    EXPECT_EQ(read_file(kNetConfig), expect);

    // A refused value writes nothing.
    tarmel::copy_text(g.szHostName, "bad\nname");
    clear_log();
    EXPECT_EQ(tarmel_netconfig_save_global(&g), TARMEL_E_INI_SET);
    // The value's line break is escaped in the log line.
    EXPECT_NE(log_text().find("tarmel_netconfig_save_global - failed to set \"bad\\nname\" to [glbconfig:host_name]\n"),
              std::string::npos);
    EXPECT_EQ(read_file(kNetConfig), expect);
    EXPECT_EQ(tarmel_netconfig_save_global(nullptr), TARMEL_E_INVALID_ARG);
}
