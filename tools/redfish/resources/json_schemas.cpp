// /redfish/v1/JsonSchemas: the JSON schema of the service's OEM extension
// of EthernetInterface (Oem.Tarmel: TrialSeconds, Trial, and the Confirm
// and Cancel actions), as a JsonSchemaFile and the schema file itself.
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "service.hpp"

namespace redfish {
namespace {

const char *const SCHEMAS_URI = "/redfish/v1/JsonSchemas";
const char *const OEM_NAME = "TarmelEthernetInterface";
const char *const OEM_FILE = "TarmelEthernetInterface.v1_0_0.json";

nlohmann::json action(const char *description)
{
    return {{"additionalProperties", false},
            {"description", description},
            {"parameters", nlohmann::json::object()},
            {"patternProperties",
             {{"^([a-zA-Z_][a-zA-Z0-9_]*)?@(odata|Redfish|Message)\\.[a-zA-Z_][a-zA-Z0-9_]*$",
               {{"description", "This property shall specify a valid odata or Redfish property."},
                {"type", {"array", "boolean", "integer", "number", "null", "object", "string"}}}}}},
            {"properties",
             {{"target", {{"description", "Link to invoke action"}, {"format", "uri-reference"}, {"type", "string"}}},
              {"title", {{"description", "Friendly action name"}, {"type", "string"}}}}},
            {"type", "object"}};
}

nlohmann::json oem_schema()
{
    return {
        {"$id", std::string(SCHEMAS_URI) + "/" + OEM_NAME + "/" + OEM_FILE},
        {"$schema", "http://redfish.dmtf.org/schemas/v1/redfish-schema-v1.json"},
        {"title", "#TarmelEthernetInterface.v1_0_0"},
        {"$ref", "#/definitions/TarmelEthernetInterface"},
        {"definitions",
         {{"TarmelEthernetInterface",
           {{"additionalProperties", false},
            {"description", "The tarmel extension of a manager's EthernetInterface: trial changes."},
            {"type", "object"},
            {"properties",
             {{"@odata.type", {{"type", "string"}, {"readonly", true}}},
              {"TrialSeconds",
               {{"description", "In a PATCH: make the change a trial that the service rolls back after this many "
                                "seconds (10 to 3600) unless it is confirmed first; 0: no trial, also for a "
                                "change of the address the client is connected through."},
                {"type", "integer"},
                {"minimum", 0},
                {"maximum", 3600},
                {"units", "s"},
                {"readonly", false}}},
              {"Trial",
               {{"description", "The trial change that runs on the interface."},
                {"type", "object"},
                {"readonly", true},
                {"additionalProperties", false},
                {"properties",
                 {{"Deadline",
                   {{"description", "When the change is rolled back unless confirmed."},
                    {"type", "string"},
                    {"format", "date-time"},
                    {"readonly", true}}},
                  {"Previous",
                   {{"description", "The settings a rollback puts back, by name."},
                    {"type", "object"},
                    {"additionalProperties", {{"type", "string"}}},
                    {"readonly", true}}}}}}}}}}},
          {"Confirm", action("Keeps the change of the trial that runs on the interface.")},
          {"Cancel", action("Ends the trial that runs on the interface and puts the settings before it back.")}}},
    };
}

} // namespace

void add_json_schemas(Service &svc)
{
    const std::string member = std::string(SCHEMAS_URI) + "/" + OEM_NAME;
    svc.router.add(SCHEMAS_URI, "GET", Privilege::None, [member](Ctx &c) {
        return json_answer(c.req, collection(SCHEMAS_URI, "#JsonSchemaFileCollection.JsonSchemaFileCollection",
                                             "JSON Schema File Collection", {member}));
    });
    svc.router.add(member, "GET", Privilege::None, [member](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", member},
                                   {"@odata.type", "#JsonSchemaFile.v1_1_5.JsonSchemaFile"},
                                   {"Id", OEM_NAME},
                                   {"Name", "TarmelEthernetInterface Schema File"},
                                   {"Description", "The tarmel OEM extension of EthernetInterface"},
                                   {"Languages", {"en"}},
                                   {"Schema", OEM_TYPE},
                                   {"Location", {{{"Language", "en"}, {"Uri", member + "/" + OEM_FILE}}}}});
    });
    svc.router.add(member + "/" + OEM_FILE, "GET", Privilege::None,
                   [](Ctx &c) { return json_answer(c.req, oem_schema()); });
}

} // namespace redfish
