// /redfish, the service root, the OData service document and $metadata:
// readable without credentials.
#include "ethernet_view.hpp"
#include "host_interface.hpp"
#include "network_mode.hpp"
#include "port_forwarding.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Answers the requests a client makes to find its way into the service: the version list, the
// service root, the OData service document and the metadata XML. add_service_root registers four
// GET routes with Privilege::None, so they are reached without a login, and runs them on the loop,
// as they work from constants and svc.uuid. The XML is put together by metadata_xml from a table
// that pairs a namespace with the schema file defining it. A body's @odata.type has to name a
// namespace listed there, or a client that resolves types through the metadata cannot find it.
struct TypeRef {
    const char *schema; // "ServiceRoot.v1_17_0"
    const char *type;   // "ServiceRoot"
};
// Every type the service serves, for $metadata.
const TypeRef SERVED_TYPES[] = {
    {"ServiceRoot", "ServiceRoot"},
    {"ServiceRoot.v1_17_0", "ServiceRoot"},
    {"SessionService", "SessionService"},
    {"SessionService.v1_2_0", "SessionService"},
    {"SessionCollection", "SessionCollection"},
    {"Session", "Session"},
    {"Session.v1_7_2", "Session"},
    {"AccountService", "AccountService"},
    {"AccountService.v1_18_1", "AccountService"},
    {"ManagerAccountCollection", "ManagerAccountCollection"},
    {"ManagerAccount", "ManagerAccount"},
    {"ManagerAccount.v1_14_1", "ManagerAccount"},
    {"RoleCollection", "RoleCollection"},
    {"Role", "Role"},
    {"Role.v1_3_3", "Role"},
    {"ManagerCollection", "ManagerCollection"},
    {"Manager", "Manager"},
    {"Manager.v1_19_3", "Manager"},
    {"EthernetInterfaceCollection", "EthernetInterfaceCollection"},
    {"EthernetInterface", "EthernetInterface"},
    {"EthernetInterface.v1_12_4", "EthernetInterface"},
    {"HostInterfaceCollection", "HostInterfaceCollection"},
    {"HostInterface", "HostInterface"},
    {"HostInterface.v1_3_3", "HostInterface"},
    {"ManagerNetworkProtocol", "ManagerNetworkProtocol"},
    {"ManagerNetworkProtocol.v1_10_1", "ManagerNetworkProtocol"},
    {"IPAddresses.v1_1_5", "IPAddresses"},
    {"Resource.v1_23_0", "Resource"},
    {"Message.v1_1_4", "Message"},
    {"JsonSchemaFileCollection", "JsonSchemaFileCollection"},
    {"JsonSchemaFile", "JsonSchemaFile"},
    {"JsonSchemaFile.v1_1_5", "JsonSchemaFile"},
};

// Concatenates one Reference per table row, then one per extension schema, then the Service
// container. The result depends on constants alone, so repeated calls give the same text.
std::string metadata_xml()
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<edmx:Edmx xmlns:edmx=\"http://docs.oasis-open.org/odata/ns/edmx\" Version=\"4.0\">\n";
    // The type picks the schema file and the schema picks the namespace: {"Session.v1_7_2",
    // "Session"} refers to Session_v1.xml and includes Session.v1_7_2. The unversioned row for
    // Session refers to the same file again with its own Include. When a resource moves to a newer
    // schema version, change its row here together with the @odata.type in its body.
    for (const TypeRef &t : SERVED_TYPES) {
        x += std::string("  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/") + t.type + "_v1.xml\">\n"
             "    <edmx:Include Namespace=\"" + t.schema + "\"/>\n  </edmx:Reference>\n";
    }
    // The service's own extension, served by the service.
    x += std::string("  <edmx:Reference Uri=\"") + OEM_CSDL_URI + "\">\n"
         "    <edmx:Include Namespace=\"TarmelEthernetInterface\"/>\n"
         "    <edmx:Include Namespace=\"TarmelEthernetInterface.v1_0_0\"/>\n  </edmx:Reference>\n";
    x += std::string("  <edmx:Reference Uri=\"") + OEM_MANAGER_CSDL_URI + "\">\n"
         "    <edmx:Include Namespace=\"TarmelManager\"/>\n"
         "    <edmx:Include Namespace=\"TarmelManager.v1_0_0\"/>\n  </edmx:Reference>\n";
    // Both port forwarding types share one CSDL document, so this single Reference includes four
    // namespaces, a plain and a versioned one for each type.
    x += std::string("  <edmx:Reference Uri=\"") + PFW_CSDL_URI + "\">\n"
         "    <edmx:Include Namespace=\"TarmelPortForwarding\"/>\n"
         "    <edmx:Include Namespace=\"TarmelPortForwarding.v1_0_0\"/>\n"
         "    <edmx:Include Namespace=\"TarmelPortForwardingEntry\"/>\n"
         "    <edmx:Include Namespace=\"TarmelPortForwardingEntry.v1_0_0\"/>\n  </edmx:Reference>\n";
    x += std::string("  <edmx:Reference Uri=\"") + OEM_HOST_INTERFACE_CSDL_URI + "\">\n"
         "    <edmx:Include Namespace=\"TarmelHostInterface\"/>\n"
         "    <edmx:Include Namespace=\"TarmelHostInterface.v1_0_0\"/>\n  </edmx:Reference>\n";
    // The container extends the one in ServiceRoot.v1_17_0, so this version has to move together
    // with the table row and the @odata.type of the root.
    x += "  <edmx:DataServices>\n"
         "    <Schema xmlns=\"http://docs.oasis-open.org/odata/ns/edm\" Namespace=\"Service\">\n"
         "      <EntityContainer Name=\"Service\" Extends=\"ServiceRoot.v1_17_0.ServiceContainer\"/>\n"
         "    </Schema>\n  </edmx:DataServices>\n</edmx:Edmx>\n";
    return x;
}

} // namespace

void add_service_root(Service &svc)
{
    svc.router.add("/redfish", "GET", Privilege::None,
                   [](Ctx &c) { return json_answer(c.req, {{"v1", "/redfish/v1/"}}); }, Runs::Loop);
    // The router splits paths on slashes and drops empty segments, so this route answers
    // /redfish/v1/ with its trailing slash as well.
    svc.router.add("/redfish/v1", "GET", Privilege::None, [](Ctx &c) {
        // The features under ProtocolFeaturesSupported are all false to agree with Router::handle,
        // which answers 501 to query options that begin with a dollar sign and to only and
        // excerpt. Turn one on here only together with that check.
        nlohmann::json j = {
            {"@odata.id", "/redfish/v1"},
            {"@odata.type", "#ServiceRoot.v1_17_0.ServiceRoot"},
            {"Id", "RootService"},
            {"Name", "Root Service"},
            {"RedfishVersion", "1.17.0"},
            {"UUID", c.svc.uuid},
            {"Vendor", "tarmel"},
            {"SessionService", {{"@odata.id", "/redfish/v1/SessionService"}}},
            {"AccountService", {{"@odata.id", "/redfish/v1/AccountService"}}},
            {"Managers", {{"@odata.id", "/redfish/v1/Managers"}}},
            {"JsonSchemas", {{"@odata.id", "/redfish/v1/JsonSchemas"}}},
            {"Links", {{"Sessions", {{"@odata.id", "/redfish/v1/SessionService/Sessions"}}}}},
            {"ProtocolFeaturesSupported",
             {{"ExpandQuery", {{"ExpandAll", false}, {"Levels", false}, {"Links", false}, {"NoLinks", false}}},
              {"FilterQuery", false},
              {"SelectQuery", false},
              {"OnlyMemberQuery", false},
              {"ExcerptQuery", false}}},
        };
        return json_answer(c.req, j);
    }, Runs::Loop);
    svc.router.add("/redfish/v1/odata", "GET", Privilege::None, [](Ctx &c) {
        nlohmann::json values = nlohmann::json::array();
        // The first element spells out the pair type and the other braced elements convert to it;
        // without it the element type of the list could not be deduced.
        for (auto [name, url] : {std::pair<const char *, const char *> {"Service", "/redfish/v1/"},
                                 {"SessionService", "/redfish/v1/SessionService"},
                                 {"AccountService", "/redfish/v1/AccountService"},
                                 {"Managers", "/redfish/v1/Managers"},
                                 {"Sessions", "/redfish/v1/SessionService/Sessions"}}) {
            values.push_back({{"name", name}, {"kind", "Singleton"}, {"url", url}});
        }
        return json_answer(c.req, {{"@odata.context", "/redfish/v1/$metadata"}, {"value", values}});
    }, Runs::Loop);
    svc.router.add("/redfish/v1/$metadata", "GET", Privilege::None, [](Ctx &c) {
        Response r;
        r.body = metadata_xml();
        r.content_type = "application/xml";
        // The tag is computed from the finished body, so it has to come after the body is set.
        r.header("ETag", etag_of(r.body));
        (void)c;
        return r;
    }, Runs::Loop);
}

} // namespace redfish
