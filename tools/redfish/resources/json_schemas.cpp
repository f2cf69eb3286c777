// /redfish/v1/JsonSchemas: the JSON schema of the service's OEM extension
// of EthernetInterface (Oem.Tarmel: TrialSeconds, Trial, and the Confirm
// and Cancel actions), as a JsonSchemaFile and the schema file itself; and
// the same extension in CSDL (OEM_CSDL_URI), which $metadata references.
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

// The CSDL of the extension: the object under Oem.Tarmel and the two
// actions under Actions.Oem.
const char *const OEM_CSDL = R"(<?xml version="1.0" encoding="UTF-8"?>
<edmx:Edmx xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx" Version="4.0">
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Resource_v1.xml">
    <edmx:Include Namespace="Resource"/>
    <edmx:Include Namespace="Resource.v1_0_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/EthernetInterface_v1.xml">
    <edmx:Include Namespace="EthernetInterface"/>
    <edmx:Include Namespace="EthernetInterface.v1_3_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://docs.oasis-open.org/odata/odata/v4.0/errata03/csd01/complete/vocabularies/Org.OData.Core.V1.xml">
    <edmx:Include Namespace="Org.OData.Core.V1" Alias="OData"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/RedfishExtensions_v1.xml">
    <edmx:Include Namespace="RedfishExtensions.v1_0_0" Alias="Redfish"/>
    <edmx:Include Namespace="Validation.v1_0_0" Alias="Validation"/>
  </edmx:Reference>
  <edmx:DataServices>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelEthernetInterface">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <Action Name="Confirm" IsBound="true">
        <Annotation Term="OData.Description" String="Keeps the change of the trial that runs on the interface."/>
        <Parameter Name="EthernetInterface" Type="EthernetInterface.v1_3_0.OemActions"/>
      </Action>
      <Action Name="Cancel" IsBound="true">
        <Annotation Term="OData.Description" String="Ends the trial that runs on the interface and puts the settings before it back."/>
        <Parameter Name="EthernetInterface" Type="EthernetInterface.v1_3_0.OemActions"/>
      </Action>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelEthernetInterface.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <ComplexType Name="TarmelEthernetInterface" BaseType="Resource.OemObject">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The tarmel extension of a manager's EthernetInterface: trial changes."/>
        <Property Name="TrialSeconds" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="In a PATCH: make the change a trial that the service rolls back after this many seconds unless Confirm ends it first."/>
          <Annotation Term="Validation.Minimum" Int="10"/>
          <Annotation Term="Validation.Maximum" Int="3600"/>
        </Property>
        <Property Name="Trial" Type="TarmelEthernetInterface.v1_0_0.Trial">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The trial change that runs on the interface."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Trial">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A trial change and what its rollback puts back."/>
        <Property Name="Deadline" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When the change is rolled back unless confirmed."/>
        </Property>
        <Property Name="Previous" Type="TarmelEthernetInterface.v1_0_0.Previous">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The settings a rollback puts back, by name."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Previous">
        <Annotation Term="OData.AdditionalProperties" Bool="true"/>
        <Annotation Term="OData.Description" String="Setting names and the values a rollback puts back."/>
      </ComplexType>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)";

} // namespace

void add_json_schemas(Service &svc)
{
    const std::string member = std::string(SCHEMAS_URI) + "/" + OEM_NAME;
    svc.router.add(SCHEMAS_URI, "GET", Privilege::None, [member](Ctx &c) {
        return json_answer(c.req, collection(SCHEMAS_URI, "#JsonSchemaFileCollection.JsonSchemaFileCollection",
                                             "JSON Schema File Collection", {member}));
    }, Runs::Loop);
    svc.router.add(member, "GET", Privilege::None, [member](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", member},
                                   {"@odata.type", "#JsonSchemaFile.v1_1_5.JsonSchemaFile"},
                                   {"Id", OEM_NAME},
                                   {"Name", "TarmelEthernetInterface Schema File"},
                                   {"Description", "The tarmel OEM extension of EthernetInterface"},
                                   {"Languages", {"en"}},
                                   {"Schema", OEM_TYPE},
                                   {"Location", {{{"Language", "en"}, {"Uri", member + "/" + OEM_FILE}}}}});
    }, Runs::Loop);
    svc.router.add(member + "/" + OEM_FILE, "GET", Privilege::None,
                   [](Ctx &c) { return json_answer(c.req, oem_schema()); }, Runs::Loop);
    svc.router.add(OEM_CSDL_URI, "GET", Privilege::None, [](Ctx &c) {
        Response r;
        r.body = OEM_CSDL;
        r.content_type = "application/xml";
        r.header("ETag", etag_of(r.body));
        (void)c;
        return r;
    }, Runs::Loop);
}

} // namespace redfish
