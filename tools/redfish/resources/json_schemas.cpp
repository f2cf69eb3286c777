// /redfish/v1/JsonSchemas: the JSON schema of the service's OEM extension
// of EthernetInterface (Oem.Tarmel: TrialSeconds, Trial, and the Confirm
// and Cancel actions), as a JsonSchemaFile and the schema file itself; and
// the same extension in CSDL (OEM_CSDL_URI), which $metadata references.
#include <functional>

#include "errors.hpp"
#include "ethernet_view.hpp"
#include "host_interface.hpp"
#include "ncsi_schema.hpp"
#include "network_mode.hpp"
#include "port_forwarding.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Publishes the schemas of the OEM extensions as read-only GET routes. add_json_schemas registers
// the collection, then calls add_schema_file once for each schema, which adds a JsonSchemaFile
// resource and the schema file it points to; a last loop adds the CSDL texts as XML. The builders
// run at each GET of a schema file, while the CSDL texts are constants whose pointers the handlers
// keep. The handlers share no mutable state. What ties the parts together are the names: the same
// name constant gives the member's path, its Id and its file name.
const char *const SCHEMAS_URI = "/redfish/v1/JsonSchemas";
// Serves as the path segment, as the Id and as the stem of the file name, so changing it moves the
// URIs that clients see. The definitions key and the title in oem_schema, and the CSDL namespaces,
// repeat the name as literals and do not follow it.
const char *const OEM_NAME = "TarmelEthernetInterface";
// Plays the same part for the manager's extension; manager_oem_schema builds both the directory
// and the file name of its $id from it.
const char *const OEM_MANAGER_NAME = "TarmelManager";
// Used for the $id in oem_schema. add_schema_file does not read it but forms the same string from
// OEM_NAME and its own version suffix, so the two have to change together or the $id would name a
// path that is not served.
const char *const OEM_FILE = "TarmelEthernetInterface.v1_0_0.json";

// Builds the schema of the object under Oem.Tarmel of an EthernetInterface, together with the
// shapes of its four actions. The NC-SI parts come from the ncsi_json_schema functions and are put
// in at two levels: the NCSI property inside the object, and its channel, found-list and link-test
// shapes beside it under definitions. The object is closed by additionalProperties false, so a
// property that the interface starts to show must be added here as well, or a validating client
// will reject the answer.
nlohmann::json oem_schema()
{
    // Limits and Previous are open maps: any name is taken, provided its value is a Limit object
    // or a string. A new numeric limit thus needs no change in this schema, but the CSDL lists the
    // limits one by one and is closed, so it does. Limits points to #/definitions/Limit, which
    // resolves only while Limit stays in this document's definitions. The minimum of TrialSeconds
    // is 0 because 0 is a value of its own, meaning no trial. The date-time format of
    // LastRollback.Time applies to strings only, so null still matches.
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
              {"HostNameFromDHCP",
               {{"description", "The host name comes from the DHCPv4 lease (and the BMC's own is not sent); false: "
                                "the BMC keeps its own and sends it to the DHCP server. PATCH it to change."},
                {"type", "boolean"},
                {"readonly", false}}},
              {"HostNameSource",
               {{"description", "Where the host name comes from, in words."}, {"type", "string"}, {"readonly", true}}},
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
                  {"Notice", {{"description", "The notice, in words."}, {"type", "string"}, {"readonly", true}}}}}}},
              {"NCSI", ncsi_json_schema_property()}}}}},
          {"Limit",
           {{"additionalProperties", false},
            {"description", "The range a numeric property takes."},
            {"type", "object"},
            {"properties",
             {{"Minimum", {{"description", "The least value."}, {"type", "integer"}, {"readonly", true}}},
              {"Maximum", {{"description", "The greatest value."}, {"type", "integer"}, {"readonly", true}}}}}}},
          {"NCSIChannel", ncsi_json_schema_channel()},
          {"NCSIFound", ncsi_json_schema_found()},
          {"NCSILinkTest", ncsi_json_schema_link_test()},
          {"TestNCSILink", oem_action_schema("Tests the NC-SI link of the channel in force; the answer carries Result and Time.")},
          {"DiscoverNCSI", oem_action_schema("Reads the NC-SI channels the NC-SI tool lists; the answer carries them (Found).")},
          {"Confirm", oem_action_schema("Keeps the change of the trial that runs on the interface.")},
          {"Cancel", oem_action_schema("Ends the trial that runs on the interface and puts the settings before it back.")}}},
    };
}


// The JSON schema of the manager's extension: the network mode and the
// owner of the default route.
nlohmann::json manager_oem_schema()
{
    // For strings that need no description of their own: the name and type of a device, and who
    // started a mode trial.
    const nlohmann::json ro_string = {{"type", "string"}, {"readonly", true}};
    // The schema is put together from the inside out: this fragment becomes the items of
    // SwitchWith in mode, and mode becomes the items of Modes further down. Each is copied in
    // where it is named, not referenced, so both must be complete before the next one uses them.
    const nlohmann::json switch_with = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"InterfaceMode", {{"description", "The name a switch takes."}, {"type", "string"}, {"readonly", true}}},
          {"Meaning", {{"description", "What the mode is, in words."}, {"type", "string"}, {"readonly", true}}}}}};
    // One element of NetworkMode.Modes. SwitchWith is an array, so a net mode can be reached by
    // several interface modes or, with an empty array, by none. It is the InterfaceMode string
    // inside SwitchWith, not NetMode or Name, that a client sends to switch. AnswerAddress is a
    // plain string without an address format, since it may also hold the words for an address from
    // DHCP; null also matches. The CSDL spells the same shape as the types Mode, SwitchWith and
    // Device, which have to follow a change made here.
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
    // NetworkMode has no readonly key of its own, because InterfaceMode inside it is writable
    // while its other properties are read-only. The other two writable properties are TrialSeconds
    // and DefaultRouteOwner. The latter is a reference object or null: in the older JSON Schema
    // drafts keywords beside a $ref are ignored, so a null type written next to it would have no
    // effect, and the two cases are separate branches of anyOf. The two actions stand under
    // definitions, outside the closed TarmelManager object, as they are not properties of it.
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
              {"PortForwarding",
               {{"description", "Port forwarding of the BMC: the service's switch and its entries."},
                {"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/idRef"},
                {"readonly", true}}},
              {"DefaultRouteOwner",
               {{"description", "The EthernetInterface that owns the default route (null: not known); PATCH a "
                                "member of the mode in force to move the route to it."},
                {"anyOf",
                 {{{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/idRef"}},
                  {{"type", "null"}}}},
                {"readonly", false}}}}}}},
          {"ConfirmNetworkMode", oem_action_schema("Keeps the mode switch of the trial that runs.")},
          {"CancelNetworkMode", oem_action_schema("Ends the trial of a mode switch and puts the mode before it back.")}}},
    };
}

// The CSDL of the extension: the object under Oem.Tarmel and the two
// actions under Actions.Oem.
const std::string OEM_CSDL = std::string() + R"csdl(<?xml version="1.0" encoding="UTF-8"?>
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
)csdl" + std::string(NCSI_CSDL_ACTIONS) + R"csdl(    </Schema>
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
        <Property Name="HostNameFromDHCP" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The host name comes from the DHCPv4 lease (the BMC's own is not sent); false: the BMC keeps its own and sends it to the DHCP server."/>
        </Property>
        <Property Name="HostNameSource" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Where the host name comes from, in words."/>
        </Property>
        <Property Name="Trial" Type="TarmelEthernetInterface.v1_0_0.Trial">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The trial change that runs on the interface."/>
        </Property>
        <Property Name="Limits" Type="TarmelEthernetInterface.v1_0_0.Limits">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The ranges the service takes for the numeric settings of the interface, by name."/>
        </Property>
        <Property Name="LastRollback" Type="TarmelEthernetInterface.v1_0_0.LastRollback">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="A trial change of the interface that was rolled back a short while ago."/>
        </Property>
)csdl" + std::string(NCSI_CSDL_PROPERTY) + R"csdl(      </ComplexType>
)csdl" + std::string(NCSI_CSDL_TYPES) + R"csdl(
      <ComplexType Name="Limit">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The range a numeric property takes."/>
        <Property Name="Minimum" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The least value."/>
        </Property>
        <Property Name="Maximum" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The greatest value."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Limits">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The ranges of the interface's numeric settings."/>
        <Property Name="MTUSize" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The MTU, as the interface is configured now (with IPv6 on or off)."/>
        </Property>
        <Property Name="VLANId" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The VLAN ID."/>
        </Property>
        <Property Name="VLANPriority" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The VLAN priority."/>
        </Property>
        <Property Name="IPv4PrefixLength" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The prefix length of a static IPv4 address."/>
        </Property>
        <Property Name="IPv6PrefixLength" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The prefix length of a static IPv6 address."/>
        </Property>
        <Property Name="TrialSeconds" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The length of a trial change."/>
        </Property>
      </ComplexType>
      <ComplexType Name="LastRollback">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A rolled-back trial change."/>
        <Property Name="By" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Who started the trial."/>
        </Property>
        <Property Name="Time" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When it was rolled back, where known."/>
        </Property>
        <Property Name="Notice" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The notice, in words."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Trial">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A trial change and what its rollback puts back."/>
        <Property Name="Deadline" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When the change is rolled back unless confirmed."/>
        </Property>
        <Property Name="By" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Who started the trial."/>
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
)csdl";

// The CSDL of the manager's extension.
const char *const OEM_MANAGER_CSDL = R"csdl(<?xml version="1.0" encoding="UTF-8"?>
<edmx:Edmx xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx" Version="4.0">
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Resource_v1.xml">
    <edmx:Include Namespace="Resource"/>
    <edmx:Include Namespace="Resource.v1_0_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Manager_v1.xml">
    <edmx:Include Namespace="Manager"/>
    <edmx:Include Namespace="Manager.v1_0_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/EthernetInterface_v1.xml">
    <edmx:Include Namespace="EthernetInterface"/>
  </edmx:Reference>
  <edmx:Reference Uri="/redfish/v1/schemas/TarmelPortForwarding_v1.xml">
    <edmx:Include Namespace="TarmelPortForwarding"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://docs.oasis-open.org/odata/odata/v4.0/errata03/csd01/complete/vocabularies/Org.OData.Core.V1.xml">
    <edmx:Include Namespace="Org.OData.Core.V1" Alias="OData"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/RedfishExtensions_v1.xml">
    <edmx:Include Namespace="RedfishExtensions.v1_0_0" Alias="Redfish"/>
    <edmx:Include Namespace="Validation.v1_0_0" Alias="Validation"/>
  </edmx:Reference>
  <edmx:DataServices>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelManager">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <Action Name="ConfirmNetworkMode" IsBound="true">
        <Annotation Term="OData.Description" String="Keeps the mode switch of the trial that runs."/>
        <Parameter Name="Manager" Type="Manager.v1_0_0.OemActions"/>
      </Action>
      <Action Name="CancelNetworkMode" IsBound="true">
        <Annotation Term="OData.Description" String="Ends the trial of a mode switch and puts the mode before it back."/>
        <Parameter Name="Manager" Type="Manager.v1_0_0.OemActions"/>
      </Action>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelManager.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <ComplexType Name="TarmelManager" BaseType="Resource.OemObject">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The tarmel extension of the manager: the network mode and the default-route owner."/>
        <Property Name="TrialSeconds" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="In a PATCH that switches the mode: a trial of this many seconds (0: none)."/>
          <Annotation Term="Validation.Minimum" Int="0"/>
          <Annotation Term="Validation.Maximum" Int="3600"/>
        </Property>
        <Property Name="NetworkMode" Type="TarmelManager.v1_0_0.NetworkMode">
          <Annotation Term="OData.Description" String="The network mode in force and the modes of the BMC."/>
        </Property>
        <NavigationProperty Name="PortForwarding" Type="TarmelPortForwarding.TarmelPortForwarding" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Port forwarding of the BMC: the service's switch and its entries."/>
          <Annotation Term="OData.AutoExpandReferences"/>
        </NavigationProperty>
        <NavigationProperty Name="DefaultRouteOwner" Type="EthernetInterface.EthernetInterface" Nullable="true">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The EthernetInterface that owns the default route; PATCH a member of the mode in force to move the route to it."/>
          <Annotation Term="OData.AutoExpandReferences"/>
        </NavigationProperty>
      </ComplexType>
      <ComplexType Name="NetworkMode">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The network mode in force and the modes of the BMC."/>
        <Property Name="InterfaceMode" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The interface mode in force by name (shared, dedicated, card-P); PATCH it to switch."/>
        </Property>
        <Property Name="Meaning" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The mode in force, in words."/>
        </Property>
        <Property Name="NetMode" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The net mode in force."/>
        </Property>
        <Property Name="Trial" Type="TarmelManager.v1_0_0.ModeTrial">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The trial of a mode switch that runs."/>
        </Property>
        <Property Name="Modes" Type="Collection(TarmelManager.v1_0_0.Mode)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The supported net modes."/>
        </Property>
      </ComplexType>
      <ComplexType Name="ModeTrial">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A running trial of a mode switch."/>
        <Property Name="Deadline" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When it is rolled back unless confirmed."/>
        </Property>
        <Property Name="By" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Who started it."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Mode">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A net mode of netmode_conf.ini."/>
        <Property Name="NetMode" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Its number."/>
        </Property>
        <Property Name="Name" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Its descriptor."/>
        </Property>
        <Property Name="Enabled" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="A switch to it is taken."/>
        </Property>
        <Property Name="InForce" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="It is the mode in force."/>
        </Property>
        <Property Name="SwitchWith" Type="Collection(TarmelManager.v1_0_0.SwitchWith)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The interface modes that switch to it."/>
        </Property>
        <Property Name="Devices" Type="Collection(TarmelManager.v1_0_0.Device)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Its devices."/>
        </Property>
        <Property Name="AnswerAddress" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The IPv4 address its first interface will have, as configured."/>
        </Property>
      </ComplexType>
      <ComplexType Name="SwitchWith">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="An interface mode."/>
        <Property Name="InterfaceMode" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The name a switch takes."/>
        </Property>
        <Property Name="Meaning" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="What it is, in words."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Device">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A device of a net mode."/>
        <Property Name="Name" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Its operating-system name."/>
        </Property>
        <Property Name="Type" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Its type in netmode_conf.ini."/>
        </Property>
      </ComplexType>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)csdl";

} // namespace

// Builds the schema of an action as a resource shows it: an object with the target to POST to and
// a title. The schemas above call it for each OEM action, and only the description differs. The
// text is copied into the JSON value, so the pointer need not outlive the call, but it must not be
// null. It stands outside the unnamed namespace and so has external linkage, unlike the two schema
// builders; its uses above the definition rely on a declaration from the included headers.
nlohmann::json oem_action_schema(const char *description)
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

// Registers the two GET routes of one schema: the JsonSchemaFile resource and, one segment below
// it, the schema document. The handlers run long after this call has returned, so they capture
// strings by value; name and description may be bound to temporaries that end with the call. Of
// type only the pointer is copied, so it has to point to text that lives as long as the routes,
// such as a literal. The schema function must be callable for as long, and an empty one would
// throw at the first GET.
void add_schema_file(Service &svc, const std::string &name, const char *type, const std::string &description,
                     std::function<nlohmann::json()> schema)
{
    // For TarmelManager this is /redfish/v1/JsonSchemas/TarmelManager. The collection forms its
    // links by the same rule, and both have to stay alike for a link to reach its member.
    const std::string member = std::string(SCHEMAS_URI) + "/" + name;
    // Gives TarmelManager.v1_0_0.json, for example. The version is fixed here for all schemas, so
    // raising it for one would need a parameter, besides the $id, the title and the type name that
    // carry the same version.
    const std::string file = name + ".v1_0_0.json";
    // The resource only describes the schema; the document is reached through Location. Its Uri is
    // put together from the same two strings as the route registered next, so the link and the
    // route cannot drift apart. The braces decide the JSON shape here too: {"en"} is an array of
    // one string, and the extra pair around Language and Uri makes Location an array with one
    // object, not an object. Schema holds the type name the file defines, not a path.
    svc.router.add(member, "GET", Privilege::None, [member, name, type, description, file](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", member},
                                   {"@odata.type", "#JsonSchemaFile.v1_1_5.JsonSchemaFile"},
                                   {"Id", name},
                                   {"Name", name + " Schema File"},
                                   {"Description", description},
                                   {"Languages", {"en"}},
                                   {"Schema", type},
                                   {"Location", {{{"Language", "en"}, {"Uri", member + "/" + file}}}}});
    }, Runs::Loop);
    // The schema is built again for each request, not kept as a finished value, which costs some
    // work but leaves nothing to share or refresh. The captured std::function is a copy, so the
    // handler does not depend on the parameter of this call.
    svc.router.add(member + "/" + file, "GET", Privilege::None,
                   [schema](Ctx &c) { return json_answer(c.req, schema()); }, Runs::Loop);
}

// Registers all the schema routes: first the collection, then two routes for each of its five
// members, then the CSDL documents, which have URIs of their own and are not members. A new
// extension needs an entry in the member list, an add_schema_file call and, if it has a CSDL, a
// pair in the last loop; nothing checks that these agree. The handlers added here do not capture
// svc. They work from what they captured and from the context of the request.
void add_json_schemas(Service &svc)
{
    // Each entry needs its add_schema_file call below with the same name: without it the
    // collection would link to a resource that does not exist, and a call without an entry would
    // serve a schema that the collection does not list. The std::string around SCHEMAS_URI is
    // needed because two C strings cannot be joined with +.
    const std::vector<std::string> members = {std::string(SCHEMAS_URI) + "/" + OEM_NAME,
                                              std::string(SCHEMAS_URI) + "/" + OEM_MANAGER_NAME,
                                              std::string(SCHEMAS_URI) + "/" + OEM_HOST_INTERFACE_NAME,
                                              std::string(SCHEMAS_URI) + "/" + PFW_SCHEMA_NAME,
                                              std::string(SCHEMAS_URI) + "/" + PFW_ENTRY_SCHEMA_NAME};
    // The list is a local variable, so the handler keeps its own copy; a reference would dangle
    // once this function returns. SCHEMAS_URI is at namespace scope and needs no capture.
    svc.router.add(SCHEMAS_URI, "GET", Privilege::None, [members](Ctx &c) {
        return json_answer(c.req, collection(SCHEMAS_URI, "#JsonSchemaFileCollection.JsonSchemaFileCollection",
                                             "JSON Schema File Collection", members));
    }, Runs::Loop);
    // The builder is passed by name, without parentheses, so that it runs at each GET and not
    // here. The name given is the one from which oem_schema forms its $id, and so the served path
    // and the $id agree: both end in TarmelEthernetInterface/TarmelEthernetInterface.v1_0_0.json.
    add_schema_file(svc, OEM_NAME, OEM_TYPE, "The tarmel OEM extension of EthernetInterface", oem_schema);
    // OEM_MANAGER_NAME and OEM_MANAGER_TYPE belong together: the first gives the paths, the second
    // only the Schema value of the resource. A wrong pairing would compile, as both are plain
    // strings.
    add_schema_file(svc, OEM_MANAGER_NAME, OEM_MANAGER_TYPE, "The tarmel OEM extension of Manager",
                    manager_oem_schema);
    // Port forwarding has two schemas, one for the resource and one for an entry, and so two
    // members in the collection and two calls here, though a single CSDL text is registered for it
    // below.
    add_schema_file(svc, PFW_SCHEMA_NAME, PFW_TYPE, "Port forwarding of the manager (tarmel)", pfw_schema);
    // The entry's schema gets its own member and file by the same naming rule, with the version
    // suffix that add_schema_file appends.
    add_schema_file(svc, PFW_ENTRY_SCHEMA_NAME, PFW_ENTRY_TYPE, "A port-forwarding entry (tarmel)", pfw_entry_schema);
    // The name, the type and the builder come from host_interface.hpp. As the builder uses the
    // same name constant for its $id, a change of the constant moves the route and the $id
    // together.
    add_schema_file(svc, OEM_HOST_INTERFACE_NAME, OEM_HOST_INTERFACE_TYPE, "The tarmel OEM extension of HostInterface",
                    host_interface_oem_schema);
    // Pairs each CSDL URI with its text. The pair type is written out for each element because the
    // loop has to deduce one element type from the braced list, which it cannot do from bare inner
    // braces. OEM_CSDL is a std::string, joined at start-up from literals and the NC-SI pieces, so
    // its c_str() is taken; this function must therefore run after the static objects of this
    // source have been set up, not from the constructor of another static object. The pointer
    // holds because the string is const and lives until the program ends.
    for (const auto &[uri, text] : {std::pair<const char *, const char *> {OEM_CSDL_URI, OEM_CSDL.c_str()},
                                    std::pair<const char *, const char *> {OEM_MANAGER_CSDL_URI, OEM_MANAGER_CSDL},
                                    std::pair<const char *, const char *> {OEM_HOST_INTERFACE_CSDL_URI,
                                                                           host_interface_oem_csdl()},
                                    std::pair<const char *, const char *> {PFW_CSDL_URI, PFW_CSDL}}) {
        // The init-capture copies the pointer under the same name; a plain [text] would try to
        // capture a structured binding, which C++17 does not allow. Only the pointer is copied,
        // not the document, so any text added to the list must live as long as the route. The list
        // of pairs itself is temporary and is gone after the loop, which is why a capture by
        // reference would not do.
        svc.router.add(uri, "GET", Privilege::None, [text = text](Ctx &c) {
            // The answer is put together by hand, not with json_answer, because the body is XML
            // text and not a JSON value.
            Response r;
            // Taken as a C string, so the body ends at the first null character; the document must
            // not contain one.
            r.body = text;
            // Set explicitly so that a client that reads the CSDL parses it as XML.
            r.content_type = "application/xml";
            // Computed from the body, so it has to come after the body is set; any earlier and the
            // tag would not stand for this text. It is worked out again at each GET, though the
            // text does not change during a run.
            r.header("ETag", etag_of(r.body));
            (void)c;
            return r;
        }, Runs::Loop);
    }
}

} // namespace redfish
