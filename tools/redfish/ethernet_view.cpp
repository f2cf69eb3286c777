// Builds the EthernetInterface resource (see ethernet_view.hpp).
#include "ethernet_view.hpp"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cctype>
#include <ctime>

#include "config_file_note.hpp"
#include "errors.hpp"
#include "ethernet_facts.hpp"
#include "name_sources.hpp"
#include "field_rules.hpp"
#include "held_fields.hpp"
#include "ncsi.hpp"
#include "values.hpp"

namespace redfish {

using toolcommon::empty_v4;
using toolcommon::empty_v6;
using toolcommon::field;

// The tests go from the most specific to the least: an address equal to the configured static one
// is Static even if it lies in the link-local range, and the DHCP flag decides only what is left.
const char *ipv4_origin(const std::string &address, const std::string &configured_static, bool dhcp)
{
    if (!empty_v4(configured_static) && toolcommon::same_address(address, configured_static)) {
        return "Static";
    }
    // rfind with position 0 looks at the start of the text only, which makes it a prefix test.
    if (address.rfind("169.254.", 0) == 0) {
        return "IPv4LinkLocal";
    }
    return dhcp ? "DHCP" : "Static";
}

// Unix milliseconds as "2026-12-25T10:00:00Z".
std::string iso_time(long long ms)
{
    // The division drops the milliseconds: 1999 gives second 1, written as 1970-01-01T00:00:01Z.
    // gmtime_r fills the caller's own struct, so calls on different threads do not share a buffer.
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

namespace {

std::string upper_mac(std::string m)
{
    for (char &c : m) {
        // toupper() is undefined for negative values, and char may be signed, hence the cast to
        // unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return m;
}

// False only when all six bytes are zero, which interface_body() shows as a null
// PermanentMACAddress; one byte other than zero is enough.
bool usable_mac(const uint8_t mac[6])
{
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
        zero = zero && mac[i] == 0;
    }
    return !zero;
}

// Gives an array of no entry or one, since the record has a single IPv4 address slot. Gateway is
// null when none is configured, so the member is present in either case.
nlohmann::json v4_static_list(const InterfaceFacts &f)
{
    nlohmann::json list = nlohmann::json::array();
    const TARMEL_IFCONF &r = f.record;
    // While DHCP runs the interface has no static address: the one the
    // record keeps is not used (a move back to static names its own).
    bool dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
    std::string addr = field(r.ifIPv4.addr);
    std::string mask = field(r.ifIPv4.Netmask);
    std::string gw = field(r.ifIPv4.szGW);
    if (!dhcp && !empty_v4(addr)) {
        nlohmann::json e = {{"Address", addr}, {"SubnetMask", mask}};
        e["Gateway"] = empty_v4(gw) ? nlohmann::json(nullptr) : nlohmann::json(gw);
        list.push_back(e);
    }
    return list;
}


} // namespace

// Keeps the order of the notes. The messages are put together here and not through message(),
// because the text comes from the note and not from the registry.
nlohmann::json conditions_of(const std::vector<toolcommon::InterfaceNote> &notes)
{
    using Level = toolcommon::InterfaceNote::Level;
    nlohmann::json out = nlohmann::json::array();
    for (const toolcommon::InterfaceNote &n : notes) {
        if (n.key == "rolled-back") {
            continue; // the service's log of rollbacks says it, for a bounded time
        }
        // Keys without a mapping of their own fall to GeneralError, so a new kind of note still
        // shows up as a condition.
        const char *id = n.key == "daemon-down"    ? "Base.1.22.1.ServiceInUnknownState"
                         : n.key == "not-in-force" ? "Base.1.22.1.PropertyValueModified"
                                                   : "Base.1.22.1.GeneralError";
        std::string text = n.text;
        // The first letter is raised to start a sentence, but a text that begins with the daemon's
        // name keeps its lower case. The test for empty text must come first, as text[0] is
        // written to.
        if (!text.empty() && text.rfind("tarmeld", 0) != 0) {
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        }
        nlohmann::json c = {{"MessageId", id},
                            {"Message", text + "."},
                            {"Severity", n.level == Level::Critical  ? "Critical"
                                         : n.level == Level::Warning ? "Warning"
                                                                     : "OK"}};
        // A time of zero or less counts as unknown, and the member is left out rather than showing
        // a date in 1970.
        if (n.since_ms > 0) {
            c["Timestamp"] = iso_time(n.since_ms);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The worst severity wins whatever the order: Warning, Critical, Warning gives Critical. A
// condition without a severity counts as OK, and so does an empty list.
std::string health_of(const nlohmann::json &conditions)
{
    std::string worst = "OK";
    for (const nlohmann::json &c : conditions) {
        const std::string s = c.value("Severity", "OK");
        if (s == "Critical" || (s == "Warning" && worst == "OK")) {
            worst = s;
        }
    }
    return worst;
}

// Joins two views: the record (r) says what is configured, the kernel (k) what is there now. Live
// address lists, MAC, MTU and link come from the kernel; static lists, VLAN and DHCP switches from
// the record. The two can differ, for instance while a change is recorded only.
nlohmann::json interface_body(const InterfaceFacts &f)
{
    const TARMEL_IFCONF &r = f.record;
    const toolcommon::KernelLink &k = f.kernel;
    const bool dhcp4 = (r.ifIPv4.DHCP & 0x80) != 0;
    const std::string uri = std::string(INTERFACES_URI) + "/" + f.ref.device;
    nlohmann::json j;
    j["@odata.id"] = uri;
    j["@odata.type"] = ETHERNET_TYPE;
    j["Id"] = f.ref.device;
    j["Name"] = "Manager Ethernet Interface";
    j["Description"] = "Abstract interface " + std::to_string(f.ref.ifid) + " on device " + f.ref.device;
    // Any value but LAN_FALSE counts as enabled here, while the VLAN switch further down needs
    // exactly LAN_TRUE.
    j["InterfaceEnabled"] = r.u8IfEnabled != LAN_FALSE;
    // A device that is up without a carrier is LinkDown here, yet Enabled in Status.State below,
    // which looks at the up flag alone.
    j["LinkStatus"] = !k.exists ? "NoLink" : (k.up && k.carrier) ? "LinkUp" : "LinkDown";

    nlohmann::json status = {{"State", !k.exists ? "Absent" : k.up ? "Enabled" : "Disabled"}};
    nlohmann::json conditions = conditions_of(f.notes);
    // Each property adds a Warning, so Health is at least Warning while something is recorded but
    // not in force.
    for (const std::string &p : f.recorded_only) {
        conditions.push_back({{"MessageId", "Base.1.22.1.PropertyValueModified"},
                              {"Message", "Recorded only, not in force: " + p + "."},
                              {"Severity", "Warning"}});
    }
    // The trial's end is given both in MessageArgs and in the text. A braced list of two plain
    // strings becomes a JSON array; nlohmann::json makes an object only when each element is
    // itself a pair that starts with a string.
    if (f.trial) {
        conditions.push_back(
            {{"MessageId", std::string(BASE_REGISTRY) + ".PropertyValueModified"},
             {"MessageArgs", {"Oem/Tarmel/Trial/Deadline", iso_time(f.trial->deadline_ms)}},
             {"Message", "A trial change runs on " + f.ref.device + " until " + iso_time(f.trial->deadline_ms) +
                             ": the settings before it come back then unless it is confirmed (a request of the "
                             "account that made it at the new address, or " + (OEM_CONFIRM + 1) + ")."},
             {"Severity", "Warning"},
             {"Timestamp", iso_time(f.trial->since_ms)}});
    }
    // conditions_of() skips the "rolled-back" note, so a rollback is not reported twice.
    for (const Rollback &b : f.rollbacks) {
        nlohmann::json c = {{"MessageId", std::string(BASE_REGISTRY) + ".PropertyValueModified"},
                            {"MessageArgs", {"Oem/Tarmel/Trial", "rolled back"}},
                            {"Message", "A trial change on " + f.ref.device + " was rolled back" +
                                            (b.cause.empty() ? "" : " (" + b.cause + ")") +
                                            ": the settings before it are back."},
                            {"Severity", "Warning"}};
        if (b.at_known) {
            c["Timestamp"] = iso_time(b.at_ms);
        }
        conditions.push_back(c);
    }
    // These texts are not tied to an interface: the call takes no argument, and what it returns is
    // added to whichever resource is being built.
    for (const std::string &t : toolcommon::refused_config_texts()) {
        conditions.push_back(
            {{"MessageId", std::string(BASE_REGISTRY) + ".GeneralError"}, {"Message", t + "."}, {"Severity", "Warning"}});
    }
    // Must follow the last push_back to conditions, or a later Warning would be listed without
    // counting towards Health.
    status["Health"] = health_of(conditions);
    if (!conditions.empty()) {
        status["Conditions"] = conditions;
    }
    j["Status"] = status;

    if (!k.mac.empty()) {
        j["MACAddress"] = upper_mac(k.mac);
    } else {
        j["MACAddress"] = nullptr;
    }
    j["PermanentMACAddress"] = usable_mac(r.ifDev.au8DefMAC)
                                   ? nlohmann::json(upper_mac(toolcommon::mac_text(r.ifDev.au8DefMAC)))
                                   : nlohmann::json(nullptr);
    // Zero or a negative speed means that it is not known, and null says so; the same goes for a
    // negative full_duplex on the next line.
    j["SpeedMbps"] = f.speed.speed_mbps > 0 ? nlohmann::json(f.speed.speed_mbps) : nlohmann::json(nullptr);
    j["FullDuplex"] = f.speed.full_duplex < 0 ? nlohmann::json(nullptr) : nlohmann::json(f.speed.full_duplex == 1);
    j["AutoNeg"] = r.ifDev.AutoNeg == 2;
    j["MTUSize"] = k.mtu > 0 ? nlohmann::json(k.mtu) : nlohmann::json(nullptr);
    j["HostName"] = f.names.host;
    // Host "bmc" with domain "lan" gives "bmc.lan", and without a domain just "bmc". Without a
    // host name the result is empty, even if a domain is set.
    j["FQDN"] = f.names.host.empty() ? std::string()
                                     : f.names.host + (f.names.domain.empty() ? "" : "." + f.names.domain);
    // An id above 4094 is not a valid VLAN and is shown as 0. A priority above 7 does not fit the
    // three bits of the tag, so that member is left out below.
    j["VLAN"] = {{"VLANEnable", r.ifVlan.u8Enabled == LAN_TRUE},
                 {"VLANId", r.ifVlan.u16ID <= 4094 ? r.ifVlan.u16ID : 0}};
    if (r.ifVlan.u8Priority <= 7) {
        j["VLAN"]["VLANPriority"] = r.ifVlan.u8Priority;
    }

    const toolcommon::KernelRoute *gw4 = k.default_route(AF_INET);
    const toolcommon::KernelRoute *gw6 = k.default_route(AF_INET6);
    nlohmann::json v4 = nlohmann::json::array();
    for (const toolcommon::KernelAddress &a : k.addresses) {
        if (a.family != AF_INET) {
            continue;
        }
        // While DHCP runs, no static address is passed to ipv4_origin(), so a leased address that
        // equals the one still kept in the record is shown as DHCP.
        nlohmann::json e = {{"Address", a.address},
                            {"SubnetMask", toolcommon::netmask_of_prefix(static_cast<uint32_t>(a.prefix))},
                            {"AddressOrigin", ipv4_origin(a.address, dhcp4 ? std::string() : field(r.ifIPv4.addr), dhcp4)}};
        // The gateway goes only with addresses in its own subnet; an address in another subnet on
        // the same device gets no Gateway member. SubnetMask is read back from e, so it has to be
        // set before this test.
        if (gw4 != nullptr && !gw4->gateway.empty() && toolcommon::same_subnet(a.address, gw4->gateway, e["SubnetMask"])) {
            e["Gateway"] = gw4->gateway;
        }
        v4.push_back(e);
    }
    j["IPv4Addresses"] = v4;
    j["IPv4StaticAddresses"] = v4_static_list(f);
    j["DHCPv4"] = {{"DHCPEnabled", dhcp4},
                   {"UseDNSServers", (r.ifIPv4.DHCP & 0x02) != 0},
                   {"UseDomainName", (r.ifIPv4.DHCP & 0x04) != 0},
                   {"UseGateway", true}};

    const std::string v6_static = field(r.ifIPv6_static.szAddr);
    const std::string v6_dhcp = field(r.ifIPv6_dhcp.szAddr);
    nlohmann::json v6 = nlohmann::json::array();
    for (const toolcommon::KernelAddress &a : k.addresses) {
        if (a.family != AF_INET6) {
            continue;
        }
        // Order decides. Link-local comes first, then a match with the record's static or DHCPv6
        // address. An address the record does not know is Static if the kernel marks it permanent;
        // one with a limited lifetime falls through to SLAAC.
        const char *origin = (a.scope == RT_SCOPE_LINK || a.address.rfind("fe80", 0) == 0) ? "LinkLocal"
                             : toolcommon::same_address(a.address, v6_static)                ? "Static"
                             : toolcommon::same_address(a.address, v6_dhcp)                 ? "DHCPv6"
                             : (a.flags & IFA_F_PERMANENT) != 0                              ? "Static"
                                                                                             : "SLAAC";
        // Several flags can be set at once, so the most serious is tested first: an address with
        // both the failed and the tentative flag is Failed.
        const char *state = (a.flags & IFA_F_DADFAILED) != 0    ? "Failed"
                            : (a.flags & IFA_F_TENTATIVE) != 0  ? "Tentative"
                            : (a.flags & IFA_F_DEPRECATED) != 0 ? "Deprecated"
                                                                : "Preferred";
        v6.push_back({{"Address", a.address}, {"PrefixLength", a.prefix}, {"AddressOrigin", origin},
                      {"AddressState", state}});
    }
    j["IPv6Addresses"] = v6;
    nlohmann::json v6s = nlohmann::json::array();
    // Bit 0x20 of AutoConf switches the static address on, 0x40 autoconfiguration and 0x80 DHCPv6.
    // With 0xC0 the latter two are on and this list is empty, even if the record still keeps an
    // address.
    if ((r.ifIPv6.AutoConf & 0x20) != 0 && !empty_v6(v6_static)) {
        v6s.push_back({{"Address", v6_static}, {"PrefixLength", r.ifIPv6_static.PrefL}});
    }
    j["IPv6StaticAddresses"] = v6s;
    j["MaxIPv6StaticAddresses"] = 1;
    j["IPv6DefaultGateway"] =
        gw6 == nullptr || gw6->gateway.empty() ? nlohmann::json(nullptr) : nlohmann::json(gw6->gateway);
    nlohmann::json v6gw = nlohmann::json::array();
    // This is the gateway the record asks for, while IPv6DefaultGateway above is the one of the
    // kernel's default route.
    if (!empty_v6(field(r.ifIPv6.szGW))) {
        v6gw.push_back({{"Address", field(r.ifIPv6.szGW)}, {"PrefixLength", nullptr}});
    }
    j["IPv6StaticDefaultGateways"] = v6gw;
    j["StatelessAddressAutoConfig"] = {{"IPv6AutoConfigEnabled", (r.ifIPv6.AutoConf & 0x40) != 0}};
    j["DHCPv6"] = {{"OperatingMode", (r.ifIPv6.AutoConf & 0x80) != 0 ? "Enabled" : "Disabled"},
                   {"UseDNSServers", (r.ifIPv6.AutoConf & 0x02) != 0},
                   {"UseDomainName", (r.ifIPv6.AutoConf & 0x04) != 0}};
    j["NameServers"] = f.resolver;
    nlohmann::json dns = nlohmann::json::array();
    // The record's IPv4 servers are left out when DHCP runs and also supplies the servers. With
    // flags 0x82 they are hidden, with 0x80 alone they are listed. The IPv6 servers below are
    // listed without such a test.
    if (!dhcp4 || (r.ifIPv4.DHCP & 0x02) == 0) {
        for (const char *d : {r.ifIPv4.szDNS1, r.ifIPv4.szDNS2, r.ifIPv4.szDNS3}) {
            // strnlen bounds the read, so a field filled to its last byte without a terminator
            // does not run on into the next one.
            std::string s(d, strnlen(d, TARMEL_V4_ADDR_LEN));
            if (!empty_v4(s)) {
                dns.push_back(s);
            }
        }
    }
    for (const char *d : {r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3}) {
        std::string s(d, strnlen(d, TARMEL_V6_ADDR_LEN));
        if (!empty_v6(s)) {
            dns.push_back(s);
        }
    }
    j["StaticNameServers"] = dns;

    nlohmann::json tarmel = {{"@odata.type", OEM_TYPE},
                             {"HostNameFromDHCP", toolcommon::host_name_from_dhcp(r)},
                             {"HostNameSource", toolcommon::host_name_source_words(r)}};
    nlohmann::json limits = nlohmann::json::object();
    for (const toolcommon::FieldRange &fr : toolcommon::field_ranges()) {
        limits[fr.key] = {{"Minimum", fr.lo}, {"Maximum", fr.hi}};
    }
    // The least MTU of this interface as it is configured now.
    if (r.ifIPv6.u8Enabled == LAN_TRUE) {
        // Has to follow the loop, which would otherwise put the general minimum back for an entry
        // of this key. Maximum is left as the loop set it.
        limits["MTUSize"]["Minimum"] = toolcommon::MTU_MIN_WITH_IPV6;
    }
    tarmel["Limits"] = limits;
    for (const toolcommon::InterfaceNote &n : f.notes) {
        // Shown while the service's own log of rollbacks holds one (its
        // conditions say it in the service's words).
        if (n.key == "rolled-back" && f.rollback && !f.rollbacks.empty()) {
            const Rollback &b = f.rollbacks.back();
            // The outcome's own time is preferred, then the time of the last logged rollback if
            // known; 0 stands for neither and becomes null in Time.
            const long long at = f.rollback->time_ms > 0 ? f.rollback->time_ms : b.at_known ? b.at_ms : 0;
            tarmel["LastRollback"] = {{"By", f.rollback->tag},
                                      {"Time", at > 0 ? nlohmann::json(iso_time(at)) : nlohmann::json(nullptr)},
                                      {"Notice", n.text}};
        }
    }
    if (f.trial) {
        nlohmann::json previous = nlohmann::json::object();
        for (const auto &[name, value] : f.trial->previous) {
            previous[name] = value;
        }
        tarmel["Trial"] = {{"Deadline", iso_time(f.trial->deadline_ms)}, {"Previous", previous}, {"By", f.trial->tag}};
    }
    j["Oem"] = {{"Tarmel", tarmel}};
    const std::string actions = uri + "/Actions/Oem/";
    // The + 1 skips the first character of the action's name: the key keeps it, the target path
    // goes without it.
    j["Actions"] = {{"Oem",
                     {{OEM_CONFIRM, {{"target", actions + (OEM_CONFIRM + 1)}}},
                      {OEM_CANCEL, {{"target", actions + (OEM_CANCEL + 1)}}}}}};
    return j;
}

// Reads the records anew at each call, so the list follows changes made since the last one. Ids
// start at 1, and the uint8_t counter needs TARMEL_MAX_IF below 255 for the bound to end the loop.
std::vector<InterfaceRef> interfaces_in_force()
{
    std::vector<InterfaceRef> out;
    for (uint8_t id = 1; id <= TARMEL_MAX_IF; ++id) {
        TARMEL_IFCONF r {};
        // The first id that cannot be read ends the search: if 3 fails, 4 is not asked for. A
        // record whose device name is not valid is merely skipped.
        if (murb_tarmel_ifconfget(id, &r) != TARMEL_OK) {
            break;
        }
        std::string dev = field(r.szDevName);
        if (toolcommon::is_device_name(dev)) {
            out.push_back({id, dev});
        }
    }
    return out;
}

// An empty result means that no record in force names this device. If two records named the same
// one, the lower id would win.
std::optional<InterfaceRef> interface_of_device(const std::string &device)
{
    for (const InterfaceRef &r : interfaces_in_force()) {
        if (r.device == device) {
            return r;
        }
    }
    return std::nullopt;
}

// If the global record cannot be read, both names are empty and the resource is still built, with
// HostName and FQDN empty.
Names global_names()
{
    TARMEL_GLBCONF g {};
    if (murb_tarmel_glbconfget(&g) != TARMEL_OK) {
        return {};
    }
    return {field(g.szHostName), field(g.szDomainName)};
}

std::optional<nlohmann::json> interface_resource(const InterfaceRef &ref)
{
    InterfaceFacts f;
    f.ref = ref;
    // The reference may be older than the record: if the id now belongs to another device, nothing
    // is returned rather than that device's settings under the old name.
    if (murb_tarmel_ifconfget(ref.ifid, &f.record) != TARMEL_OK || field(f.record.szDevName) != ref.device) {
        return std::nullopt;
    }
    f.names = global_names();
    f.kernel = toolcommon::read_kernel_link(ref.device);
    f.speed = toolcommon::read_link_speed(ref.device);
    f.resolver = toolcommon::resolver_nameservers();
    const std::optional<toolcommon::DaemonStatus> st = toolcommon::read_daemon_status();
    const bool running = toolcommon::daemon_up();
    if (st) {
        if (const toolcommon::DaemonInterface *h = st->interface(ref.ifid)) {
            f.health = *h;
        }
        // A report can be there while the daemon is not, so a trial is taken from it only when the
        // daemon is up. The rollbacks below are taken either way.
        if (running) {
            f.trial = toolcommon::running_trial(*st, ref.ifid);
        }
        f.rollbacks = rollback_log().recent(*st, ref.ifid, toolcommon::unix_now_ms());
        // Walks back from the end and stops at the first outcome of this interface, so an earlier
        // one has no effect: a rollback followed by an applied change leaves f.rollback empty.
        for (auto it = st->outcomes.rbegin(); it != st->outcomes.rend(); ++it) {
            if (it->kind == "interface" && it->ifid == ref.ifid) {
                f.recorded_only = it->recorded_only;
                if (it->result == "rolled back") {
                    f.rollback = *it;
                }
                break;
            }
        }
    }
    // Compares the record with the kernel's state, so both must have been read by now. Without a
    // report the context gets a null pointer.
    const std::vector<toolcommon::HeldField> held =
        toolcommon::held_fields(f.record, f.kernel, toolcommon::held_context(st ? &*st : nullptr, ref.ifid));
    // The input holds plain pointers to f.record, held and the report, so these must outlive the
    // call to interface_notes(). The notes must in turn be stored in f before interface_body(),
    // which derives Conditions and Health from them.
    toolcommon::NoteInput in;
    in.ifid = ref.ifid;
    in.record = &f.record;
    in.held = &held;
    in.report = st ? &*st : nullptr;
    // Asks for the Serving state, not for daemon_up() as the trial does above.
    in.daemon_running = toolcommon::daemon_life() == toolcommon::DaemonLife::Serving;
    in.now_ms = toolcommon::unix_now_ms();
    f.notes = toolcommon::interface_notes(in);
    nlohmann::json j = interface_body(f);
    add_ncsi(j, ref);
    return j;
}

} // namespace redfish
