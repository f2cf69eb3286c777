// The PATCH judge of an EthernetInterface (see patch_judge.hpp). Arrays of
// objects follow the Redfish rules: {} keeps an entry, null removes it, an
// object merges into it; a new entry needs its required members.
#include "patch_judge.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <span>

#include "control_protocol.hpp"
#include "errors.hpp"
#include "field_rules.hpp"
#include "name_sources.hpp"
#include "tarmelsvc.h"
#include "values.hpp"

namespace redfish {

using nlohmann::json;
using toolcommon::empty_v4;
using toolcommon::empty_v6;
using toolcommon::field;
using toolcommon::put;

namespace {

// Bits of the DHCP word of the record. A request carries two words, the values and a mask of the
// bits it speaks for, so "off" and "not asked" stay apart: UseDNSServers false gives mask 0x02
// with value 0x00, and a body without it leaves 0x02 out of the mask.
constexpr uint16_t DHCP4_ON = 0x80, DHCP4_DOMAIN = 0x04, DHCP4_DNS = 0x02;
// The same scheme for AutoConf and AutoConfMask of IPv6. V6_STATIC marks the static address as in
// use, so an address text in the record counts only while this bit is set.
constexpr uint16_t V6_DHCP = 0x80, V6_SLAAC = 0x40, V6_STATIC = 0x20, V6_DOMAIN = 0x04, V6_DNS = 0x02;
// Also the limit names() sets for the domain part of an FQDN.
constexpr size_t HOST_NAME_MAX_LEN = 63;

// Properties the schema marks read-only.
const char *const READ_ONLY[] = {"@odata.id", "@odata.type", "@odata.context", "@odata.etag", "Id", "Name",
                                 "Description", "Status", "LinkStatus", "PermanentMACAddress", "IPv4Addresses",
                                 "IPv6Addresses", "IPv6DefaultGateway", "NameServers", "MaxIPv6StaticAddresses",
                                 "Links", "Actions", "UefiDevicePath", "EthernetInterfaceType"};

// Judges one body and is then done with: run() calls one method per group of properties, and each
// reads the body, notes faults and writes accepted values into plan_. A fault does not stop the
// other groups, so the client learns of several mistakes in one answer. Some methods read what
// earlier ones left (dhcp4_on_, mtu_, the request, the changes flags), which makes the order in
// run() part of the logic.
class Judge {
public:
    explicit Judge(const PatchInput &in) : in_(in)
    {
        // The request starts as the record that changes nothing. A field no method writes
        // therefore keeps its no-change value, and only what the client asked for differs from it.
        plan_.request = in.no_change;
        plan_.global = in.global_no_change;
    }

    PatchPlan run();

private:
    void fault(const char *id, std::vector<std::string> args, const std::string &ptr,
               const std::string &resolution = {})
    {
        // ptr is a JSON pointer into the body, such as "/VLAN/VLANId". An empty resolution is
        // passed on as it is.
        plan_.faults.push_back(message(id, args, ptr, resolution));
    }
    void type_fault(const json &v, const std::string &ptr) { fault("PropertyValueTypeError", {value_text(v), name(ptr)}, ptr); }
    // Drops the leading slash: "/VLAN/VLANId" is named "VLAN/VLANId" in a message. substr(1)
    // throws on an empty pointer; the one call that passes "" to members() hands it an object, so
    // type_fault is not reached with it.
    static std::string name(const std::string &ptr) { return ptr.substr(1); }
    // Notes that a property was given and accepted, also when its value equals the one in force;
    // nothing is compared here.
    void changed(const std::string &ptr) { plan_.changed.push_back(ptr); }

    // Checks the members of obj against the names allowed; unknown and
    // read-only ones are faults. false when obj is not an object.
    bool members(const json &obj, const std::string &ptr, std::span<const char *const> writable,
                 std::span<const char *const> read_only = {});
    // Lets callers write the names in braces. The lists live until the end of the calling
    // expression, so the spans over them hold for the whole call, but must not be kept beyond it.
    bool members(const json &obj, const std::string &ptr, std::initializer_list<const char *> writable,
                 std::initializer_list<const char *> read_only = {})
    {
        return members(obj, ptr, std::span<const char *const>(writable.begin(), writable.size()),
                       std::span<const char *const>(read_only.begin(), read_only.size()));
    }
    std::optional<bool> boolean(const json &obj, const char *key, const std::string &ptr);
    std::optional<long long> integer(const json &obj, const char *key, const std::string &ptr, long long lo,
                                     long long hi, const std::string &resolution = {});
    std::optional<long long> integer(const json &obj, const char *key, const std::string &ptr,
                                     const toolcommon::FieldRange &r, const std::string &resolution = {})
    {
        return integer(obj, key, ptr, r.lo, r.hi, resolution);
    }
    // A text member that valid accepts (else PropertyValueFormatError).
    std::optional<std::string> address(const json &obj, const char *key, const std::string &ptr,
                                       const std::function<bool(const std::string &)> &valid);
    std::optional<std::string> v4_text(const json &obj, const char *key, const std::string &ptr, bool mask);
    std::optional<std::string> v6_text(const json &obj, const char *key, const std::string &ptr);
    // The array member key of the body with at most max entries; nullptr
    // when it is missing or faulty (the fault noted).
    const json *array_member(const char *key, size_t max, const char *limit);

    void interface_enabled();
    void mac();
    void link_settings();
    void names();
    void vlan();
    void dhcpv4();
    void ipv4_static();
    void ipv6();
    void name_servers();
    void oem();
    // An MTU below the least IPv6 needs, with IPv6 on after the change.
    void mtu_with_ipv6();
    static std::string mtu_resolution()
    {
        return "Use a value from " + std::to_string(toolcommon::MTU_RANGE.lo) + " to " +
               std::to_string(toolcommon::MTU_RANGE.hi) + ", at least " +
               std::to_string(toolcommon::MTU_MIN_WITH_IPV6) + " while IPv6 is on.";
    }

    // A reference, not a copy: the input must outlive the judge, and pointers from array_member()
    // point into its body.
    const PatchInput &in_;
    const json &body() const { return in_.body; }
    PatchPlan plan_;
    TARMEL_IFCONF &req() { return plan_.request; }
    // Empty when the request does not say, which is not the same as false. dhcpv4() sets it, and
    // ipv4_static() falls back to the record in force when it is empty.
    std::optional<bool> dhcp4_on_; // DHCPv4/DHCPEnabled as asked
    bool static4_given_ = false;   // an IPv4StaticAddresses entry set or kept
    bool static4_removed_ = false;
    // Kept beside the request because whether the value is allowed also depends on IPv6, which is
    // judged later.
    std::optional<uint32_t> mtu_; // MTUSize as asked, within its range
};

// An unknown or read-only member is noted as a fault, yet the result is still true, so the caller
// goes on and judges the other members too. Only a value that is no object gives false, as then
// there is nothing to look into.
bool Judge::members(const json &obj, const std::string &ptr, std::span<const char *const> writable,
                    std::span<const char *const> read_only)
{
    if (!obj.is_object()) {
        type_fault(obj, ptr);
        return false;
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string &k = it.key();
        bool known = false;
        for (const char *w : writable) {
            known = known || k == w;
        }
        bool ro = false;
        for (const char *r : read_only) {
            ro = ro || k == r;
        }
        const std::string at = ptr + "/" + k;
        // Read-only is tested first, so a name in both lists would be refused as not writable.
        if (ro) {
            fault("PropertyNotWritable", {name(at)}, at);
        } else if (!known && k.find('@') == std::string::npos) { // other annotations are ignored
            fault("PropertyUnknown", {name(at)}, at);
        }
    }
    return true;
}

// nullopt stands for a missing member as well as for a faulty one. A caller that has to tell them
// apart asks contains() again, as ipv4_static() does.
std::optional<bool> Judge::boolean(const json &obj, const char *key, const std::string &ptr)
{
    if (!obj.contains(key)) {
        return std::nullopt;
    }
    const json &v = obj[key];
    if (!v.is_boolean()) {
        type_fault(v, ptr);
        return std::nullopt;
    }
    changed(ptr);
    return v.get<bool>();
}

// The bounds lo and hi both belong to the range. A number written with a fraction, 1500.0 for one,
// is no integer to the JSON library and gets the type fault.
std::optional<long long> Judge::integer(const json &obj, const char *key, const std::string &ptr, long long lo,
                                        long long hi, const std::string &resolution)
{
    if (!obj.contains(key)) {
        return std::nullopt;
    }
    const json &v = obj[key];
    if (!v.is_number_integer()) {
        type_fault(v, ptr);
        return std::nullopt;
    }
    // An unsigned value above hi is replaced by hi + 1 before any conversion, since a large one
    // does not fit a long long. With hi 128, the value 18446744073709551615 becomes 129 and fails
    // the range test below. The message still shows the value as it was sent.
    long long n = v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi)
                      ? hi + 1
                      : v.get<long long>();
    if (n < lo || n > hi) {
        fault("PropertyValueOutOfRange", {value_text(v), name(ptr)}, ptr,
              !resolution.empty() ? resolution
                                  : "Use a value from " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
        return std::nullopt;
    }
    changed(ptr);
    return n;
}

// The text comes back as the client wrote it; valid only judges it and nothing is brought into a
// common form. Later comparisons therefore go through same_address() and not through the text.
std::optional<std::string> Judge::address(const json &obj, const char *key, const std::string &ptr,
                                          const std::function<bool(const std::string &)> &valid)
{
    if (!obj.contains(key)) {
        return std::nullopt;
    }
    const json &v = obj[key];
    if (!v.is_string()) {
        type_fault(v, ptr);
        return std::nullopt;
    }
    std::string s = v.get<std::string>();
    if (!valid(s)) {
        fault("PropertyValueFormatError", {s, name(ptr)}, ptr);
        return std::nullopt;
    }
    changed(ptr);
    return s;
}

std::optional<std::string> Judge::v4_text(const json &obj, const char *key, const std::string &ptr, bool mask)
{
    // With mask set the text must be an IPv4 address and also have a prefix length, that is,
    // prefix_of() must not be negative.
    return address(obj, key, ptr, [mask](const std::string &s) {
        return toolcommon::is_ipv4(s) && (!mask || toolcommon::prefix_of(s) >= 0);
    });
}

std::optional<std::string> Judge::v6_text(const json &obj, const char *key, const std::string &ptr)
{
    // Text that is_ipv4() takes as well is refused, so an IPv4 address cannot end up in an IPv6
    // field.
    return address(obj, key, ptr,
                   [](const std::string &s) { return toolcommon::is_ipv6(s) && !toolcommon::is_ipv4(s); });
}

// max is the bound that counts and limit only the words for the message; they may differ, as for
// the name servers (12 and "6"). JSON null is no array and gets a type fault, not the meaning of
// an empty list.
const json *Judge::array_member(const char *key, size_t max, const char *limit)
{
    if (!body().contains(key)) {
        return nullptr;
    }
    const json &list = body()[key];
    const std::string ptr = std::string("/") + key;
    if (!list.is_array()) {
        type_fault(list, ptr);
        return nullptr;
    }
    if (list.size() > max) {
        fault("ArraySizeTooLong", {key, limit}, ptr);
        return nullptr;
    }
    return &list;
}

void Judge::interface_enabled()
{
    if (std::optional<bool> on = boolean(body(), "InterfaceEnabled", "/InterfaceEnabled")) {
        req().u8IfEnabled = *on ? LAN_TRUE : LAN_FALSE;
        plan_.interface_changes = true;
    }
}

void Judge::mac()
{
    if (!body().contains("MACAddress")) {
        return;
    }
    const json &v = body()["MACAddress"];
    if (!v.is_string()) {
        type_fault(v, "/MACAddress");
        return;
    }
    uint8_t m[6];
    // parse_mac reports bad text by throwing, which is turned into a fault here so that the
    // judging of the other properties goes on.
    try {
        toolcommon::parse_mac(v.get<std::string>(), m);
    } catch (const toolcommon::UsageError &) {
        fault("PropertyValueFormatError", {v.get<std::string>(), "MACAddress"}, "/MACAddress");
        return;
    }
    // One address pattern means "leave the MAC alone" in a request. Sent on, it would change
    // nothing while the client was told otherwise, so it is refused as a value.
    if (IsNoChangeMacAddress(m) != 0) {
        fault("PropertyValueIncorrect", {"MACAddress", v.get<std::string>()}, "/MACAddress");
        return;
    }
    std::memcpy(req().ifDev.au8MAC, m, 6);
    plan_.interface_changes = true;
    changed("/MACAddress");
}

void Judge::link_settings()
{
    if (std::optional<long long> mtu = integer(body(), "MTUSize", "/MTUSize", toolcommon::MTU_RANGE, mtu_resolution())) {
        req().ifDev.MTU = static_cast<uint16_t>(*mtu);
        mtu_ = static_cast<uint32_t>(*mtu);
        plan_.interface_changes = true;
    }
    if (std::optional<bool> a = boolean(body(), "AutoNeg", "/AutoNeg")) {
        // The two codes run in opposite directions: AutoNeg has 2 for on and 1 for off, while
        // Duplex below has 1 for full and 2 for half.
        req().ifDev.AutoNeg = *a ? 2 : 1;
        plan_.interface_changes = true;
    }
    if (body().contains("SpeedMbps")) {
        const json &v = body()["SpeedMbps"];
        // The speed is looked up by its decimal text, so 1000 is searched as "1000" and the
        // request gets the table's id, not the number. An id of 0 means no match; a value that is
        // no integer gives 0 too, which is why the type is tested first below.
        uint8_t id = v.is_number_integer()
                         ? string_token_get_id(asAcceptDevSpeed, asAcceptDevSpeed_size,
                                               std::to_string(v.get<long long>()).c_str())
                         : 0;
        if (!v.is_number_integer()) {
            type_fault(v, "/SpeedMbps");
        } else if (id == 0) {
            fault("PropertyValueNotInList", {value_text(v), "SpeedMbps"}, "/SpeedMbps",
                  "Use one of 10, 100, 1000, 2500 or 10000.");
        } else {
            req().ifDev.Speed = id;
            plan_.interface_changes = true;
            changed("/SpeedMbps");
        }
    }
    if (std::optional<bool> fd = boolean(body(), "FullDuplex", "/FullDuplex")) {
        req().ifDev.Duplex = *fd ? 1 : 2;
        plan_.interface_changes = true;
    }
}

// Both names are read into locals, checked, and only then written to the global record. HostName
// comes first because FQDN is measured against it. A PATCH of FQDN sets the domain only: with the
// host "bmc1" in force, "bmc1.lan.example" gives the domain "lan.example", while
// "bmc2.lan.example" is a conflict unless the same body sets HostName to "bmc2".
void Judge::names()
{
    std::optional<std::string> host, domain;
    if (body().contains("HostName")) {
        const json &v = body()["HostName"];
        if (!v.is_string()) {
            type_fault(v, "/HostName");
        } else if (v.get<std::string>().size() > HOST_NAME_MAX_LEN) {
            fault("PropertyValueFormatError", {v.get<std::string>(), "HostName"}, "/HostName",
                  "Use a host name of at most 63 characters.");
        } else {
            host = v.get<std::string>();
            changed("/HostName");
        }
    }
    if (body().contains("FQDN")) {
        const json &v = body()["FQDN"];
        if (!v.is_string()) {
            type_fault(v, "/FQDN");
        } else {
            std::string fqdn = v.get<std::string>();
            size_t dot = fqdn.find('.');
            std::string h = fqdn.substr(0, dot);
            // Only the first dot splits, so the domain may hold dots of its own. Without a dot the
            // domain is the empty text, which is still written: an FQDN of just the host name asks
            // for no domain.
            std::string d = dot == std::string::npos ? std::string() : fqdn.substr(dot + 1);
            // The host name asked for in this body wins over the one in force. If HostName was
            // given but refused, the one in force is compared.
            std::string host_now = host.value_or(field(in_.global_now.szHostName));
            if (h.empty() || h.size() > HOST_NAME_MAX_LEN || d.size() > HOST_NAME_MAX_LEN) {
                fault("PropertyValueFormatError", {fqdn, "FQDN"}, "/FQDN");
            } else if (h != host_now) {
                fault("PropertyValueConflict", {"FQDN", "HostName"}, "/FQDN");
            } else {
                domain = d;
                changed("/FQDN");
            }
        }
    }
    // A text whose first byte is TARMEL_TEXT_NOCHANGE would be read as "leave this field", so it
    // is refused. Both names are tested before either is written.
    for (const std::string *s : {host ? &*host : nullptr, domain ? &*domain : nullptr}) {
        if (s != nullptr && !s->empty() && static_cast<unsigned char>((*s)[0]) == TARMEL_TEXT_NOCHANGE) {
            fault("PropertyValueFormatError", {*s, s == &*host ? "HostName" : "FQDN"},
                  s == &*host ? "/HostName" : "/FQDN");
            return;
        }
    }
    if (host) {
        put(plan_.global.szHostName, *host);
        plan_.global_changes = true;
    }
    if (domain) {
        put(plan_.global.szDomainName, *domain);
        plan_.global_changes = true;
    }
}

// The three members are independent, and any of them may be left out. Turning the VLAN on or off
// and changing its id count as moving the addresses, because the interface is then reached through
// another network; the priority alone does not.
void Judge::vlan()
{
    if (!body().contains("VLAN")) {
        return;
    }
    const json &v = body()["VLAN"];
    if (!members(v, "/VLAN", {"VLANEnable", "VLANId", "VLANPriority"})) {
        return;
    }
    if (std::optional<bool> on = boolean(v, "VLANEnable", "/VLAN/VLANEnable")) {
        req().ifVlan.u8Enabled = *on ? LAN_TRUE : LAN_FALSE;
        plan_.interface_changes = true;
        plan_.moves_addresses = true;
    }
    if (std::optional<long long> id = integer(v, "VLANId", "/VLAN/VLANId", toolcommon::VLAN_ID_RANGE)) {
        req().ifVlan.u16ID = static_cast<uint16_t>(*id);
        plan_.interface_changes = true;
        plan_.moves_addresses = true;
    }
    if (std::optional<long long> p = integer(v, "VLANPriority", "/VLAN/VLANPriority", toolcommon::VLAN_PRIORITY_RANGE)) {
        req().ifVlan.u8Priority = static_cast<uint8_t>(*p);
        plan_.interface_changes = true;
    }
}

void Judge::dhcpv4()
{
    if (!body().contains("DHCPv4")) {
        return;
    }
    const json &v = body()["DHCPv4"];
    if (!members(v, "/DHCPv4", {"DHCPEnabled", "UseDNSServers", "UseDomainName", "UseGateway"},
                 {"FallbackAddress", "UseNTPServers", "UseStaticRoutes"})) {
        return;
    }
    // The words are gathered in locals and stored once at the end. {"DHCPEnabled": false,
    // "UseDNSServers": true} gives mask 0x82 and bits 0x02: DHCP off, name servers from the lease
    // on, and the domain bit not spoken for.
    uint16_t bits = 0, mask = 0;
    if (std::optional<bool> on = boolean(v, "DHCPEnabled", "/DHCPv4/DHCPEnabled")) {
        dhcp4_on_ = *on;
        mask |= DHCP4_ON;
        bits |= *on ? DHCP4_ON : 0;
    }
    if (std::optional<bool> dns = boolean(v, "UseDNSServers", "/DHCPv4/UseDNSServers")) {
        mask |= DHCP4_DNS;
        bits |= *dns ? DHCP4_DNS : 0;
    }
    if (std::optional<bool> dom = boolean(v, "UseDomainName", "/DHCPv4/UseDomainName")) {
        mask |= DHCP4_DOMAIN;
        bits |= *dom ? DHCP4_DOMAIN : 0;
    }
    // The gateway of a lease is always taken: only true can be asked.
    if (std::optional<bool> gw = boolean(v, "UseGateway", "/DHCPv4/UseGateway"); gw && !*gw) {
        fault("PropertyValueNotInList", {"false", "DHCPv4/UseGateway"}, "/DHCPv4/UseGateway",
              "This service always uses the gateway of a DHCP lease.");
    }
    if (mask != 0) {
        req().ifIPv4.DHCP = bits;
        req().ifIPv4.DHCPMask = mask;
        plan_.interface_changes = true;
        // Only a real switch moves addresses: asking for DHCP while it runs does not. dhcp4_on_
        // holds a value whenever DHCP4_ON is in the mask, as both are set together above.
        if ((mask & DHCP4_ON) != 0 && ((in_.current.ifIPv4.DHCP & DHCP4_ON) != 0) != *dhcp4_on_) {
            plan_.moves_addresses = true;
        }
    }
}

// Merges the one static entry allowed with the entry in force and checks the result as a whole:
// address, mask and gateway have to fit each other even when the client sends only one of them. It
// relies on dhcpv4() having run, both for dhcp4_on_ and because it edits the DHCP words stored
// there.
void Judge::ipv4_static()
{
    const bool dhcp_now = (in_.current.ifIPv4.DHCP & DHCP4_ON) != 0;
    const bool dhcp_after = dhcp4_on_.value_or(dhcp_now);
    if (!body().contains("IPv4StaticAddresses")) {
        if (dhcp_now && !dhcp_after) {
            // DHCP off without a static address: the address of the lease
            // would stay as a static one nobody asked for.
            fault("PropertyMissing", {"IPv4StaticAddresses"}, "/IPv4StaticAddresses",
                  "Give the static address (Address and SubnetMask) in the same request that turns DHCPv4 off.");
        }
        return;
    }
    const json *given = array_member("IPv4StaticAddresses", 1, "1");
    if (given == nullptr) {
        return;
    }
    const json &list = *given;
    // The entry there is now (none while DHCP runs).
    std::string addr = dhcp_now ? "" : field(in_.current.ifIPv4.addr);
    std::string mask = dhcp_now ? "" : field(in_.current.ifIPv4.Netmask);
    bool exists = !empty_v4(addr);
    // While DHCP runs, the gateway to start from is the one in force, not the one in the record. A
    // client that moves from a lease to a static address without naming a gateway thus keeps the
    // gateway it has, if the new subnet holds it.
    std::string gw_now = dhcp_now ? in_.v4_gateway_in_force : field(in_.current.ifIPv4.szGW);
    if (list.empty() || list[0].is_null()) {
        // An empty list where no entry exists asks for nothing and leaves no trace; [null] there
        // is still noted as accepted.
        if (exists || !list.empty()) {
            static4_removed_ = exists;
            changed("/IPv4StaticAddresses/0");
        }
        if (exists && !dhcp_after) {
            fault("PropertyValueConflict", {"IPv4StaticAddresses", "DHCPv4/DHCPEnabled"}, "/IPv4StaticAddresses",
                  "An interface without DHCPv4 keeps one static address: replace it, or turn DHCPv4 on.");
        }
        return;
    }
    const json &e = list[0];
    const std::string p = "/IPv4StaticAddresses/0";
    if (!members(e, p, {"Address", "SubnetMask", "Gateway"}, {"AddressOrigin"})) {
        return;
    }
    if (e.empty()) {
        static4_given_ = exists;
        return; // {} keeps the entry
    }
    std::optional<std::string> a = v4_text(e, "Address", p + "/Address", false);
    std::optional<std::string> m = v4_text(e, "SubnetMask", p + "/SubnetMask", true);
    std::optional<std::string> g;
    // null is a request of its own, "no gateway", and must not reach v4_text(), which would call
    // it a type fault.
    bool gw_null = e.contains("Gateway") && e["Gateway"].is_null();
    if (!gw_null) {
        g = v4_text(e, "Gateway", p + "/Gateway", false);
    } else {
        changed(p + "/Gateway");
    }
    if (!exists) {
        for (const char *k : {"Address", "SubnetMask"}) {
            if (!e.contains(k)) {
                fault("PropertyMissing", {"IPv4StaticAddresses/0/" + std::string(k)}, p + "/" + k,
                      "A new static IPv4 address needs Address and SubnetMask.");
            }
        }
    }
    // Stops when a member was given but did not pass, or when a new entry lacks a required one.
    // The faults are already noted; going on would judge a mix of new and old values and add
    // misleading ones.
    if ((e.contains("Address") && !a) || (e.contains("SubnetMask") && !m) || (e.contains("Gateway") && !gw_null && !g) ||
        (!exists && (!e.contains("Address") || !e.contains("SubnetMask")))) {
        return;
    }
    // The conflict is only with DHCP being asked for in this same body. If DHCP merely runs now,
    // the static address is accepted and turns it off further down.
    if (dhcp4_on_ && *dhcp4_on_) {
        fault("PropertyValueConflict", {"IPv4StaticAddresses", "DHCPv4/DHCPEnabled"}, p,
              "Turn DHCPv4 off to set a static address, or leave the static address out.");
        return;
    }
    std::string new_addr = a.value_or(addr), new_mask = m.value_or(mask);
    std::string new_gw = gw_null ? "0.0.0.0" : g.value_or(gw_now);
    if (g && IsValidNetmask(new_mask.c_str()) != 0 && IsValidAddress(AF_INET, new_addr.c_str(), new_mask.c_str()) != 0) {
        // (For an address the library takes: else its refusal says more.)
        if (std::string why = toolcommon::v4_gateway_refusal(new_addr, new_mask, *g); !why.empty()) {
            fault("PropertyValueIncorrect", {"IPv4StaticAddresses/0/Gateway", *g}, p + "/Gateway",
                  "The gateway " + *g + " is refused: " + why + ". Give a gateway on the subnet of the address, or null for none.");
            return;
        }
    }
    if (!gw_null && !g && !empty_v4(gw_now) && !toolcommon::same_subnet(gw_now, new_addr, new_mask)) {
        // The gateway kept must stay reachable on the new subnet.
        fault("PropertyValueConflict", {"IPv4StaticAddresses/0/Address", "IPv4StaticAddresses/0/Gateway"},
              p + "/Gateway",
              "The gateway " + gw_now + " is not on the new subnet: give a Gateway on it, or null for none.");
        return;
    }
    static4_given_ = true;
    put(req().ifIPv4.addr, new_addr);
    put(req().ifIPv4.Netmask, new_mask);
    if (!gw_null && !g && empty_v4(gw_now)) {
        // no gateway before, none asked: leave it
    } else {
        // A kept gateway is written as well as a new one. This matters when it came from a lease,
        // since it may not stand in the static part of the record.
        put(req().ifIPv4.szGW, new_gw);
    }
    // A static address means DHCP off (the same request may say so).
    req().ifIPv4.DHCP = static_cast<uint16_t>(req().ifIPv4.DHCP & ~DHCP4_ON);
    req().ifIPv4.DHCPMask = static_cast<uint16_t>(req().ifIPv4.DHCPMask | DHCP4_ON);
    plan_.interface_changes = true;
    // The comparison is by address, not by text. The move from a lease to a static entry counts as
    // one in any case, as addr and mask are empty while DHCP runs.
    if (!toolcommon::same_address(new_addr, addr) || !toolcommon::same_address(new_mask, mask) || dhcp_now) {
        plan_.moves_addresses = true;
    }
}

void Judge::ipv6()
{
    // Three properties share one AutoConf word, so the bits are gathered over the whole method and
    // stored at its end. IPv6AutoConfigEnabled true with OperatingMode "Disabled" gives mask 0xC0
    // and bits 0x40.
    uint16_t bits = 0, mask = 0;
    if (body().contains("StatelessAddressAutoConfig")) {
        const json &v = body()["StatelessAddressAutoConfig"];
        if (members(v, "/StatelessAddressAutoConfig", {"IPv6AutoConfigEnabled"}, {"IPv4AutoConfigEnabled"})) {
            if (std::optional<bool> on =
                    boolean(v, "IPv6AutoConfigEnabled", "/StatelessAddressAutoConfig/IPv6AutoConfigEnabled")) {
                mask |= V6_SLAAC;
                bits |= *on ? V6_SLAAC : 0;
            }
        }
    }
    if (body().contains("DHCPv6")) {
        const json &v = body()["DHCPv6"];
        if (members(v, "/DHCPv6", {"OperatingMode", "UseDNSServers", "UseDomainName"},
                    {"UseNTPServers", "UseRapidCommit", "SyncNTPServers"})) {
            if (v.contains("OperatingMode")) {
                const json &m = v["OperatingMode"];
                if (!m.is_string()) {
                    type_fault(m, "/DHCPv6/OperatingMode");
                } else if (m != "Enabled" && m != "Disabled") {
                    fault("PropertyValueNotInList", {m.get<std::string>(), "DHCPv6/OperatingMode"},
                          "/DHCPv6/OperatingMode", "Use Enabled or Disabled.");
                } else {
                    mask |= V6_DHCP;
                    bits |= m == "Enabled" ? V6_DHCP : 0;
                    changed("/DHCPv6/OperatingMode");
                }
            }
            if (std::optional<bool> dns = boolean(v, "UseDNSServers", "/DHCPv6/UseDNSServers")) {
                mask |= V6_DNS;
                bits |= *dns ? V6_DNS : 0;
            }
            if (std::optional<bool> dom = boolean(v, "UseDomainName", "/DHCPv6/UseDomainName")) {
                mask |= V6_DOMAIN;
                bits |= *dom ? V6_DOMAIN : 0;
            }
        }
    }
    if (const json *given = array_member("IPv6StaticAddresses", 1, "1")) {
        const json &list = *given;
        const std::string addr_now = field(in_.current.ifIPv6_static.szAddr);
        // Both are needed: an address text left in the record with the bit off is no entry, and a
        // new one then needs Address and PrefixLength again.
        const bool exists = (in_.current.ifIPv6.AutoConf & V6_STATIC) != 0 && !empty_v6(addr_now);
        const std::string p = "/IPv6StaticAddresses/0";
        if (list.empty() || list[0].is_null()) {
            if (exists) {
                // Removal puts the bit into the mask but not into the bits, which switches the
                // static address off. The address text itself is not touched by the request.
                mask |= V6_STATIC;
                changed(p);
                plan_.moves_addresses = true;
            }
        } else if (members(list[0], p, {"Address", "PrefixLength"}) && !list[0].empty()) {
            const json &e = list[0];
            std::optional<std::string> a = v6_text(e, "Address", p + "/Address");
            std::optional<long long> pl = integer(e, "PrefixLength", p + "/PrefixLength", toolcommon::V6_PREFIX_RANGE);
            bool complete = true;
            if (!exists) {
                for (const char *k : {"Address", "PrefixLength"}) {
                    if (!e.contains(k)) {
                        complete = false;
                        fault("PropertyMissing", {"IPv6StaticAddresses/0/" + std::string(k)}, p + "/" + k,
                              "A new static IPv6 address needs Address and PrefixLength.");
                    }
                }
            }
            // Goes on only if each member given has passed. One left out of an existing entry is
            // filled from the record, so {"PrefixLength": 64} alone keeps the address.
            if (complete && (a || !e.contains("Address")) && (pl || !e.contains("PrefixLength"))) {
                put(req().ifIPv6_static.szAddr, a.value_or(addr_now));
                req().ifIPv6_static.PrefL = static_cast<uint16_t>(pl.value_or(in_.current.ifIPv6_static.PrefL));
                req().ifIPv6_static.AddrEna = LAN_TRUE;
                // A static address needs IPv6 on, so it is turned on with it. mtu_with_ipv6() sees
                // this and measures the MTU against the IPv6 minimum.
                req().ifIPv6.u8Enabled = LAN_TRUE;
                mask |= V6_STATIC;
                bits |= V6_STATIC;
                plan_.moves_addresses = true;
            }
        }
    }
    if (const json *given = array_member("IPv6StaticDefaultGateways", 1, "1")) {
        const json &list = *given;
        const std::string p = "/IPv6StaticDefaultGateways/0";
        if (list.empty() || list[0].is_null()) {
            // The unspecified address stands for no gateway. It is written outright, because a
            // field left alone would mean no change.
            put(req().ifIPv6.szGW, "::");
            plan_.interface_changes = true;
            changed(p);
        } else if (members(list[0], p, {"Address", "PrefixLength"}) && !list[0].empty()) {
            // An entry without Address is accepted only when there is a gateway it can refer to.
            if (!list[0].contains("Address") && empty_v6(field(in_.current.ifIPv6.szGW))) {
                fault("PropertyMissing", {"IPv6StaticDefaultGateways/0/Address"}, p + "/Address");
            } else if (std::optional<std::string> a = v6_text(list[0], "Address", p + "/Address")) {
                put(req().ifIPv6.szGW, *a);
                plan_.interface_changes = true;
            }
            if (list[0].contains("PrefixLength") && !list[0]["PrefixLength"].is_null()) {
                // Only type and range are checked here; the request carries the gateway's address
                // alone.
                integer(list[0], "PrefixLength", p + "/PrefixLength", 0, 128);
            }
        }
    }
    if (mask != 0) {
        req().ifIPv6.AutoConf = bits;
        req().ifIPv6.AutoConfMask = mask;
        plan_.interface_changes = true;
    }
}

// The list replaces all name servers of the interface at once. It is one mixed list for the client
// but two sets of three fields in the record, so the entries are sorted by family, each family
// keeping its order.
void Judge::name_servers()
{
    // Three of each family; nulls count as removed entries.
    const json *given = array_member("StaticNameServers", 6 + 6, "6");
    if (given == nullptr) {
        return;
    }
    const json &list = *given;
    std::vector<std::string> v4, v6;
    bool bad = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string p = "/StaticNameServers/" + std::to_string(i);
        json kept;
        if (list[i].is_object() && list[i].empty()) {
            // {} keeps the entry there now (none: nothing).
            const json was = in_.resource.is_object() ? in_.resource.value("StaticNameServers", json::array())
                                                      : json::array();
            if (!was.is_array() || i >= was.size()) {
                continue;
            }
            kept = was[i];
        }
        const json &e = kept.is_null() ? list[i] : kept;
        if (e.is_null()) {
            continue; // removed
        }
        if (!e.is_string()) {
            type_fault(e, p);
            // The loop goes on after a bad entry, so that each one is named with its own index;
            // the flag stops the write afterwards.
            bad = true;
        } else if (toolcommon::is_ipv4(e.get<std::string>())) {
            v4.push_back(e.get<std::string>());
        } else if (toolcommon::is_ipv6(e.get<std::string>())) {
            v6.push_back(e.get<std::string>());
        } else {
            fault("PropertyValueFormatError", {e.get<std::string>(), p.substr(1)}, p);
            bad = true;
        }
    }
    if (v4.size() > 3 || v6.size() > 3) {
        fault("ArraySizeTooLong", {"StaticNameServers", "3 of each address family"}, "/StaticNameServers");
        return;
    }
    if (bad) {
        return;
    }
    // Free places are filled with the empty address of their family, because a place left alone
    // would keep its old server. One IPv4 entry thus sets szDNS1 and clears the other five, and an
    // empty list clears all six.
    v4.resize(3, "0.0.0.0");
    v6.resize(3, "::");
    put(req().ifIPv4.szDNS1, v4[0]);
    put(req().ifIPv4.szDNS2, v4[1]);
    put(req().ifIPv4.szDNS3, v4[2]);
    put(req().ifIPv6.szDNS1, v6[0]);
    put(req().ifIPv6.szDNS2, v6[1]);
    put(req().ifIPv6.szDNS3, v6[2]);
    plan_.interface_changes = true;
    changed("/StaticNameServers");
}

void Judge::oem()
{
    if (!body().contains("Oem")) {
        return;
    }
    const json &o = body()["Oem"];
    if (!members(o, "/Oem", {"Tarmel"}) || !o.contains("Tarmel")) {
        return;
    }
    const json &t = o["Tarmel"];
    if (!members(t, "/Oem/Tarmel", {"TrialSeconds", "HostNameFromDHCP"}, {"Trial", "HostNameSource"})) {
        return;
    }
    // The rule every front end sets it by (name_sources.hpp).
    if (std::optional<bool> from = boolean(t, "HostNameFromDHCP", "/Oem/Tarmel/HostNameFromDHCP")) {
        toolcommon::set_host_name_source(req(), *from);
        plan_.interface_changes = true;
        changed("/Oem/Tarmel/HostNameFromDHCP");
    }
    // 0: no trial, also where the change would be one by default.
    const bool none = t.contains("TrialSeconds") && t["TrialSeconds"].is_number_integer() &&
                      t["TrialSeconds"].get<long long>() == 0;
    // 0 lies apart from the range of a real trial, so it gets a range of its own, 0 to 0. Any
    // other value has to lie between TRIAL_MIN_S and TRIAL_MAX_S.
    std::optional<long long> s = none ? integer(t, "TrialSeconds", "/Oem/Tarmel/TrialSeconds", 0, 0)
                                      : integer(t, "TrialSeconds", "/Oem/Tarmel/TrialSeconds",
                                                toolcommon::TRIAL_MIN_S, toolcommon::TRIAL_MAX_S);
    if (!s) {
        return;
    }
    // Reads the flag names() sets, so oem() must come after it. With 0 seconds there is no trial
    // and the host name may change in the same body.
    if (plan_.global_changes && !none) {
        // A trial covers one record: the interface's.
        fault("PropertyValueConflict", {"Oem/Tarmel/TrialSeconds", "HostName"}, "/Oem/Tarmel/TrialSeconds",
              "A trial covers the interface's settings: change the host name or domain in a PATCH of its own.");
        return;
    }
    // Reached only when the client named a value; otherwise the plan keeps its initial one, so
    // that "not said" can be told from 0.
    plan_.trial_seconds = static_cast<int>(*s);
}

void Judge::mtu_with_ipv6()
{
    // Whether this body speaks about IPv6 is seen from the request differing from the no-change
    // record. If it does, the asked state counts, else the one in force. Hence this check runs
    // after ipv6(), which may turn IPv6 on.
    const bool v6_asked = req().ifIPv6.u8Enabled != in_.no_change.ifIPv6.u8Enabled;
    const bool v6_on = v6_asked ? req().ifIPv6.u8Enabled == LAN_TRUE : in_.current.ifIPv6.u8Enabled == LAN_TRUE;
    if (mtu_ && !toolcommon::mtu_refusal(*mtu_, v6_on).empty()) {
        fault("PropertyValueOutOfRange", {std::to_string(*mtu_), "MTUSize"}, "/MTUSize", mtu_resolution());
    }
}

// The order of the calls carries meaning: dhcpv4() before ipv4_static(), link_settings() and
// ipv6() before mtu_with_ipv6(), names() before oem(). A new group that reads another's result has
// to come after it.
PatchPlan Judge::run()
{
    static const char *const WRITABLE[] = {"InterfaceEnabled", "MACAddress", "MTUSize", "AutoNeg", "SpeedMbps",
                                           "FullDuplex", "HostName", "FQDN", "VLAN", "DHCPv4",
                                           "IPv4StaticAddresses", "DHCPv6", "StatelessAddressAutoConfig",
                                           "IPv6StaticAddresses", "IPv6StaticDefaultGateways", "StaticNameServers",
                                           "Oem"};
    // OData annotations, and read-only properties given with the value
    // they have, ask nothing (a client that sends back what it read).
    json asked = json::object();
    for (auto it = body().begin(); it != body().end(); ++it) {
        const bool annotation = it.key().rfind("@odata.", 0) == 0;
        // Compares the whole value, nested members included. A read-only property sent back with
        // any difference stays in asked and is refused as not writable.
        const bool same = in_.resource.is_object() && in_.resource.contains(it.key()) &&
                          in_.resource[it.key()] == it.value();
        bool read_only = false;
        for (const char *r : READ_ONLY) {
            read_only = read_only || it.key() == r;
        }
        if (!annotation && !(read_only && same)) {
            asked[it.key()] = it.value();
        }
    }
    // asked serves this check of the names only; the methods below read the body itself. The
    // result is not needed, as asked is an object by construction.
    members(asked, "", WRITABLE, READ_ONLY);
    interface_enabled();
    mac();
    link_settings();
    names();
    vlan();
    dhcpv4();
    ipv4_static();
    ipv6();
    mtu_with_ipv6();
    name_servers();
    oem();
    if (!plan_.faults.empty()) {
        // One fault anywhere stops everything: both flags are cleared, so a body is applied whole
        // or not at all. The request keeps the values written so far, so a caller must go by the
        // flags and faults and not by the request alone.
        plan_.interface_changes = plan_.global_changes = false;
    }
    return plan_;
}

} // namespace

PatchPlan judge_patch(const PatchInput &in)
{
    // A new Judge for each call, so no state passes from one request to the next. The plan is
    // returned by value and does not refer to the input.
    return Judge(in).run();
}

} // namespace redfish
