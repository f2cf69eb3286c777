// The schemas of port forwarding under the manager: the JSON schemas of
// TarmelPortForwarding (the service's switch and its entries) and
// TarmelPortForwardingEntry, and both in one CSDL document.
#include "port_forwarding.hpp"
#include "service.hpp"

namespace redfish {
namespace {

const char *const SCHEMA_BASE = "/redfish/v1/JsonSchemas/";

nlohmann::json property(const char *description, nlohmann::json type, bool writable = false)
{
    return {{"description", description}, {"type", std::move(type)}, {"readonly", !writable}};
}

nlohmann::json envelope(const char *name, const char *description, nlohmann::json properties,
                        nlohmann::json more = nlohmann::json::object())
{
    nlohmann::json defs = {{name,
                            {{"additionalProperties", false},
                             {"description", description},
                             {"type", "object"},
                             {"patternProperties",
                              {{"^([a-zA-Z_][a-zA-Z0-9_]*)?@(odata|Redfish|Message)\\.[a-zA-Z_][a-zA-Z0-9_]*$",
                                {{"description", "This property shall specify a valid odata or Redfish property."},
                                 {"type", {"array", "boolean", "integer", "number", "null", "object", "string"}}}}}},
                             {"properties", std::move(properties)}}}};
    defs.update(more);
    return {{"$id", std::string(SCHEMA_BASE) + name + "/" + name + ".v1_0_0.json"},
            {"$schema", "http://redfish.dmtf.org/schemas/v1/redfish-schema-v1.json"},
            {"title", std::string("#") + name + ".v1_0_0." + name},
            {"$ref", std::string("#/definitions/") + name},
            {"definitions", defs}};
}

nlohmann::json common_properties()
{
    return {{"@odata.id", {{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/id"}, {"readonly", true}}},
            {"@odata.type", {{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/type"}, {"readonly", true}}},
            {"@odata.etag", {{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/etag"}, {"readonly", true}}},
            {"Id", {{"$ref", "http://redfish.dmtf.org/schemas/v1/Resource.json#/definitions/Id"}, {"readonly", true}}},
            {"Name", {{"$ref", "http://redfish.dmtf.org/schemas/v1/Resource.json#/definitions/Name"}, {"readonly", true}}},
            {"Description",
             {{"anyOf",
               {{{"$ref", "http://redfish.dmtf.org/schemas/v1/Resource.json#/definitions/Description"}}, {{"type", "null"}}}},
              {"readonly", true}}}};
}

} // namespace

nlohmann::json pfw_schema()
{
    nlohmann::json p = common_properties();
    p["ServiceEnabled"] = property("Port forwarding is started (true) or stopped (false); null: never started or "
                                   "stopped since the BMC started. PATCH it to start or stop.",
                                   {"boolean", "null"}, true);
    p["ServiceState"] = {{"description", "Started, Stopped or NeverStarted."},
                         {"type", "string"},
                         {"enum", {"Started", "Stopped", "NeverStarted"}},
                         {"readonly", true}};
    p["Members"] = {{"description", "The fifteen entries."},
                    {"type", "array"},
                    {"items", {{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/idRef"}}},
                    {"readonly", true}};
    p["Members@odata.count"] = {{"$ref", "http://redfish.dmtf.org/schemas/v1/odata-v4.json#/definitions/count"}};
    return envelope(PFW_SCHEMA_NAME, "Port forwarding of the BMC: the service's switch and its entries.", p);
}

nlohmann::json pfw_entry_schema()
{
    nlohmann::json p = common_properties();
    p["Enabled"] = property("The entry is switched on (null: never set since the BMC started).", {"boolean", "null"}, true);
    p["ServiceName"] = property("The name of what it forwards (1 to 63 printable characters; null: none).",
                                {"string", "null"}, true);
    p["Protocol"] = {{"description", "TCP, UDP or TCP+UDP (null: none)."},
                     {"type", {"string", "null"}},
                     {"enum", {"TCP", "UDP", "TCP+UDP", nullptr}},
                     {"readonly", false}};
    p["IPVersion"] = {{"description", "IPv4, IPv6 or IPv4+IPv6 (null: none)."},
                      {"type", {"string", "null"}},
                      {"enum", {"IPv4", "IPv6", "IPv4+IPv6", nullptr}},
                      {"readonly", false}};
    p["IngressInterface"] = property("The interface (1 to 4) the forwarded traffic arrives on.", "integer", true);
    p["IngressDevice"] = property("The device of that interface in the network mode in force.", {"string", "null"});
    p["IngressPort"] = property("The port on the BMC that is forwarded.", "integer", true);
    p["EgressAddress"] = property("Where it is forwarded to (IPv4 or IPv6).", {"string", "null"}, true);
    p["EgressPort"] = property("The port it is forwarded to.", "integer", true);
    p["EventText"] = property("Who set it last (null: not known).", {"string", "null"});
    p["Standing"] = {{"description", "Where the entry stands."},
                     {"type", "object"},
                     {"additionalProperties", false},
                     {"readonly", true},
                     {"properties",
                      {{"State",
                        {{"type", "string"},
                         {"enum", {"InForce", "ScriptFailed", "Off", "Stopped", "NotSet", "Unknown"}},
                         {"readonly", true}}},
                       {"Text", {{"type", "string"}, {"readonly", true}}}}}};
    p["Status"] = {{"$ref", "http://redfish.dmtf.org/schemas/v1/Resource.json#/definitions/Status"}};
    p["Actions"] = {{"type", "object"},
                    {"additionalProperties", false},
                    {"readonly", true},
                    {"properties",
                     {{"#TarmelPortForwardingEntry.Clear", {{"$ref", "#/definitions/Clear"}}},
                      {"Oem", {{"type", "object"}, {"readonly", true}}}}}};
    return envelope(PFW_ENTRY_SCHEMA_NAME, "A port-forwarding entry.", p,
                    {{"Clear", oem_action_schema("Clears the entry: off, no ports, name null.")}});
}

const char *const PFW_CSDL = R"csdl(<?xml version="1.0" encoding="UTF-8"?>
<edmx:Edmx xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx" Version="4.0">
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Resource_v1.xml">
    <edmx:Include Namespace="Resource"/>
    <edmx:Include Namespace="Resource.v1_0_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://docs.oasis-open.org/odata/odata/v4.0/errata03/csd01/complete/vocabularies/Org.OData.Core.V1.xml">
    <edmx:Include Namespace="Org.OData.Core.V1" Alias="OData"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/RedfishExtensions_v1.xml">
    <edmx:Include Namespace="RedfishExtensions.v1_0_0" Alias="Redfish"/>
    <edmx:Include Namespace="Validation.v1_0_0" Alias="Validation"/>
  </edmx:Reference>
  <edmx:DataServices>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelPortForwarding">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <EntityType Name="TarmelPortForwarding" BaseType="Resource.v1_0_0.Resource" Abstract="true">
        <Annotation Term="OData.Description" String="Port forwarding of the BMC: the service's switch and its entries."/>
        <Annotation Term="Redfish.Uris">
          <Collection>
            <String>/redfish/v1/Managers/{ManagerId}/Oem/Tarmel/PortForwarding</String>
          </Collection>
        </Annotation>
      </EntityType>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelPortForwarding.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <EntityType Name="TarmelPortForwarding" BaseType="TarmelPortForwarding.TarmelPortForwarding">
        <Property Name="ServiceEnabled" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="Port forwarding is started (true) or stopped (false); PATCH it to start or stop."/>
        </Property>
        <Property Name="ServiceState" Type="Edm.String" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Started, Stopped or NeverStarted."/>
        </Property>
        <NavigationProperty Name="Members" Type="Collection(TarmelPortForwardingEntry.TarmelPortForwardingEntry)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The fifteen entries."/>
          <Annotation Term="OData.AutoExpandReferences"/>
        </NavigationProperty>
      </EntityType>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelPortForwardingEntry">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <EntityType Name="TarmelPortForwardingEntry" BaseType="Resource.v1_0_0.Resource" Abstract="true">
        <Annotation Term="OData.Description" String="A port-forwarding entry."/>
        <Annotation Term="Redfish.Uris">
          <Collection>
            <String>/redfish/v1/Managers/{ManagerId}/Oem/Tarmel/PortForwarding/{TarmelPortForwardingEntryId}</String>
          </Collection>
        </Annotation>
      </EntityType>
      <Action Name="Clear" IsBound="true">
        <Annotation Term="OData.Description" String="Clears the entry: off, no ports, name null."/>
        <Parameter Name="TarmelPortForwardingEntry" Type="TarmelPortForwardingEntry.v1_0_0.Actions"/>
      </Action>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelPortForwardingEntry.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <EntityType Name="TarmelPortForwardingEntry" BaseType="TarmelPortForwardingEntry.TarmelPortForwardingEntry">
        <Property Name="Enabled" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The entry is switched on (null: never set since the BMC started)."/>
        </Property>
        <Property Name="ServiceName" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The name of what it forwards."/>
        </Property>
        <Property Name="Protocol" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="TCP, UDP or TCP+UDP."/>
        </Property>
        <Property Name="IPVersion" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="IPv4, IPv6 or IPv4+IPv6."/>
        </Property>
        <Property Name="IngressInterface" Type="Edm.Int64" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The interface the forwarded traffic arrives on."/>
        </Property>
        <Property Name="IngressDevice" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The device of that interface in the network mode in force."/>
        </Property>
        <Property Name="IngressPort" Type="Edm.Int64" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The port on the BMC that is forwarded."/>
        </Property>
        <Property Name="EgressAddress" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="Where it is forwarded to."/>
        </Property>
        <Property Name="EgressPort" Type="Edm.Int64" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The port it is forwarded to."/>
        </Property>
        <Property Name="EventText" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Who set it last."/>
        </Property>
        <Property Name="Standing" Type="TarmelPortForwardingEntry.v1_0_0.Standing" Nullable="false">
          <Annotation Term="OData.Description" String="Where the entry stands."/>
        </Property>
        <Property Name="Status" Type="Resource.Status" Nullable="false">
          <Annotation Term="OData.Description" String="Enabled while the entry is in force; Warning when the pfw script refused it."/>
        </Property>
        <Property Name="Actions" Type="TarmelPortForwardingEntry.v1_0_0.Actions" Nullable="false">
          <Annotation Term="OData.Description" String="The actions of the entry."/>
        </Property>
      </EntityType>
      <ComplexType Name="Standing">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="Where an entry stands."/>
        <Property Name="State" Type="Edm.String" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="InForce, ScriptFailed, Off, Stopped, NotSet or Unknown."/>
        </Property>
        <Property Name="Text" Type="Edm.String" Nullable="false">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The same, in words."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Actions">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The actions of an entry."/>
        <Property Name="Oem" Type="TarmelPortForwardingEntry.v1_0_0.OemActions"/>
      </ComplexType>
      <ComplexType Name="OemActions">
        <Annotation Term="OData.AdditionalProperties" Bool="true"/>
        <Annotation Term="OData.Description" String="No OEM actions."/>
      </ComplexType>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)csdl";

} // namespace redfish
