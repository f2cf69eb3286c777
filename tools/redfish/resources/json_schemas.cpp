// /redfish/v1/JsonSchemas: the JSON schema of the service's OEM extension
// of EthernetInterface (Oem.Tarmel: TrialSeconds, Trial, and the Confirm
// and Cancel actions), as a JsonSchemaFile and the schema file itself.
#include "errors.hpp"
#include "ethernet_view.hpp"
#include <functional>

#include "network_mode.hpp"
#include "service.hpp"

namespace redfish {
namespace {

const char *const SCHEMAS_URI = "/redfish/v1/JsonSchemas";
const char *const OEM_NAME = "TarmelEthernetInterface";
const char *const OEM_MANAGER_NAME = "TarmelManager";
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
                  {"By", {{"description", "Who started the trial."}, {"type", "string"}, {"readonly", true}}},
                  {"Previous",
                   {{"description", "The settings a rollback puts back, by name."},
                    {"type", "object"},
                    {"additionalProperties", {{"type", "string"}}},
                    {"readonly", true}}}}}}},
              {"Limits",
               {{"description", "The ranges the service takes for the numeric settings of the interface, by name "
                                "(MTUSize: as the interface is configured now, with IPv6 on or off)."},
                {"type", "object"},
                {"readonly", true},
                {"additionalProperties", {{"$ref", "#/definitions/Limit"}}}}},
              {"LastRollback",
               {{"description", "A trial change of the interface that was rolled back a short while ago."},
                {"type", "object"},
                {"readonly", true},
                {"additionalProperties", false},
                {"properties",
                 {{"By", {{"description", "Who started the trial."}, {"type", "string"}, {"readonly", true}}},
                  {"Time",
                   {{"description", "When it was rolled back, where the network daemon says."},
                    {"type", {"string", "null"}},
                    {"format", "date-time"},
                    {"readonly", true}}},
                  {"Notice", {{"description", "The notice, in words."}, {"type", "string"}, {"readonly", true}}}}}}}}}}},
          {"Limit",
           {{"additionalProperties", false},
            {"description", "The range a numeric property takes."},
            {"type", "object"},
            {"properties",
             {{"Minimum", {{"description", "The least value."}, {"type", "integer"}, {"readonly", true}}},
              {"Maximum", {{"description", "The greatest value."}, {"type", "integer"}, {"readonly", true}}}}}}},
          {"Confirm", action("Keeps the change of the trial that runs on the interface.")},
          {"Cancel", action("Ends the trial that runs on the interface and puts the settings before it back.")}}},
    };
}


// The JSON schema of the manager's extension: the network mode and the
// owner of the default route.
nlohmann::json manager_oem_schema()
{
    const nlohmann::json ro_string = {{"type", "string"}, {"readonly", true}};
    const nlohmann::json switch_with = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"InterfaceMode", {{"description", "The name a switch takes."}, {"type", "string"}, {"readonly", true}}},
          {"Meaning", {{"description", "What the mode is, in words."}, {"type", "string"}, {"readonly", true}}}}}};
    const nlohmann::json mode = {
        {"type", "object"},
        {"additionalProperties", false},
        {"description", "A network mode of netmode_conf.ini."},
        {"properties",
         {{"NetMode", {{"description", "Its number."}, {"type", "integer"}, {"readonly", true}}},
          {"Name", {{"description", "Its descriptor."}, {"type", "string"}, {"readonly", true}}},
          {"Enabled", {{"description", "A switch to it is taken."}, {"type", "boolean"}, {"readonly", true}}},
          {"InForce", {{"description", "It is the mode in force."}, {"type", "boolean"}, {"readonly", true}}},
          {"SwitchWith",
           {{"description", "The interface modes that switch to it."},
            {"type", "array"},
            {"items", switch_with},
            {"readonly", true}}},
          {"Devices",
           {{"description", "Its devices."},
            {"type", "array"},
            {"readonly", true},
            {"items",
             {{"type", "object"},
              {"additionalProperties", false},
              {"properties", {{"Name", ro_string}, {"Type", ro_string}}}}}}},
          {"AnswerAddress",
           {{"description", "The IPv4 address its first interface will have, as configured (or 'an address from "
                            "DHCP'); null for the mode in force or when not known."},
            {"type", {"string", "null"}},
            {"readonly", true}}}}}};
    return {
        {"$id", std::string(SCHEMAS_URI) + "/" + OEM_MANAGER_NAME + "/" + OEM_MANAGER_NAME + ".v1_0_0.json"},
        {"$schema", "http://redfish.dmtf.org/schemas/v1/redfish-schema-v1.json"},
        {"title", "#TarmelManager.v1_0_0"},
        {"$ref", "#/definitions/TarmelManager"},
        {"definitions",
         {{"TarmelManager",
           {{"additionalProperties", false},
            {"description", "The tarmel extension of the manager: the network mode and the default-route owner."},
            {"type", "object"},
            {"properties",
             {{"@odata.type", {{"type", "string"}, {"readonly", true}}},
              {"TrialSeconds",
               {{"description", "In a PATCH that switches the mode: make it a trial of this many seconds (0: no "
                                "trial, also where the switch would be one by default)."},
                {"type", "integer"},
                {"minimum", 0},
                {"maximum", 3600},
                {"units", "s"},
                {"readonly", false}}},
              {"NetworkMode",
               {{"type", "object"},
                {"additionalProperties", false},
                {"description", "The network mode in force and the modes of the BMC."},
                {"properties",
                 {{"InterfaceMode",
                   {{"description", "The interface mode in force by name (shared, dedicated, card-P); PATCH it to "
                                    "switch."},
                    {"type", {"string", "null"}},
                    {"readonly", false}}},
                  {"Meaning", {{"description", "The mode in force, in words."}, {"type", {"string", "null"}},
                               {"readonly", true}}},
                  {"NetMode", {{"description", "The net mode in force."}, {"type", {"integer", "null"}},
                               {"readonly", true}}},
                  {"Trial",
                   {{"description", "The trial of a mode switch that runs."},
                    {"type", "object"},
                    {"additionalProperties", false},
                    {"readonly", true},
                    {"properties",
                     {{"Deadline", {{"type", "string"}, {"format", "date-time"}, {"readonly", true}}},
                      {"By", ro_string}}}}},
                  {"Modes", {{"type", "array"}, {"items", mode}, {"readonly", true}}}}}}},
              {"DefaultRouteOwner",
               {{"description", "The EthernetInterface that owns the default route (null: not known)."},
                {"anyOf",
                 {{{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/idRef"}},
                  {{"type", "null"}}}},
                {"readonly", true}}}}}}},
          {"ConfirmNetworkMode", action("Keeps the mode switch of the trial that runs.")},
          {"CancelNetworkMode", action("Ends the trial of a mode switch and puts the mode before it back.")}}},
    };
}

} // namespace

void add_schema_file(Service &svc, const std::string &name, const char *type, const std::string &description,
                     std::function<nlohmann::json()> schema)
{
    const std::string member = std::string(SCHEMAS_URI) + "/" + name;
    const std::string file = name + ".v1_0_0.json";
    svc.router.add(member, "GET", Privilege::None, [member, name, type, description, file](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", member},
                                   {"@odata.type", "#JsonSchemaFile.v1_1_5.JsonSchemaFile"},
                                   {"Id", name},
                                   {"Name", name + " Schema File"},
                                   {"Description", description},
                                   {"Languages", {"en"}},
                                   {"Schema", type},
                                   {"Location", {{{"Language", "en"}, {"Uri", member + "/" + file}}}}});
    });
    svc.router.add(member + "/" + file, "GET", Privilege::None,
                   [schema](Ctx &c) { return json_answer(c.req, schema()); });
}

void add_json_schemas(Service &svc)
{
    const std::vector<std::string> members = {std::string(SCHEMAS_URI) + "/" + OEM_NAME,
                                              std::string(SCHEMAS_URI) + "/" + OEM_MANAGER_NAME};
    svc.router.add(SCHEMAS_URI, "GET", Privilege::None, [members](Ctx &c) {
        return json_answer(c.req, collection(SCHEMAS_URI, "#JsonSchemaFileCollection.JsonSchemaFileCollection",
                                             "JSON Schema File Collection", members));
    });
    add_schema_file(svc, OEM_NAME, OEM_TYPE, "The tarmel OEM extension of EthernetInterface", oem_schema);
    add_schema_file(svc, OEM_MANAGER_NAME, OEM_MANAGER_TYPE, "The tarmel OEM extension of Manager",
                    manager_oem_schema);
}

} // namespace redfish
