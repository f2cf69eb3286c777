// The JSON schema and the CSDL of the host interface's extension
// (Oem.Tarmel of Managers/bmc/HostInterfaces/1): the USB LAN's address type
// and its two ends.
#include "host_interface.hpp"

namespace redfish {
namespace {

// Describes one OEM object twice: as a CSDL text fixed at compile time and as a JSON schema built
// as a value on each call. Both cover the same properties of the object and of its BMCEnd and
// HostEnd parts (the JSON schema also lists @odata.type), and both close the three types to
// further ones. A property added to one therefore has to be added to the other as well. No route
// is registered and no state is kept here: add_json_schemas takes the builder and the text through
// the two functions of the header and serves them.
const char *const CSDL = R"csdl(<?xml version="1.0" encoding="UTF-8"?>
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
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelHostInterface">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="TarmelHostInterface.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="tarmel"/>
      <ComplexType Name="TarmelHostInterface" BaseType="Resource.OemObject">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The tarmel extension of the host interface: the USB LAN's address type and its two ends."/>
        <Property Name="TrialSeconds" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="In a PATCH: make the change a trial of this many seconds (0: none)."/>
          <Annotation Term="Validation.Minimum" Int="0"/>
          <Annotation Term="Validation.Maximum" Int="3600"/>
        </Property>
        <Property Name="AddressType" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The address type of the USB LAN kept in the platform store: IPv6, FixedPair or ChosenIPv4; PATCH it to change (the IPv4 types give the BMC end its address)."/>
        </Property>
        <Property Name="AddressTypeMeaning" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The address type, in words."/>
        </Property>
        <Property Name="BMCEnd" Type="TarmelHostInterface.v1_0_0.BMCEnd">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The BMC's end of the USB LAN."/>
        </Property>
        <Property Name="HostEnd" Type="TarmelHostInterface.v1_0_0.HostEnd">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The host's end of the USB LAN."/>
        </Property>
      </ComplexType>
      <ComplexType Name="BMCEnd">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The BMC's end: its device, the addresses the kernel holds and the configured address."/>
        <Property Name="Device" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The device of the BMC's end."/>
        </Property>
        <Property Name="LinkStatus" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The link of the device, as its EthernetInterface shows it (LinkUp, LinkDown, NoLink)."/>
        </Property>
        <Property Name="IPv4AddressesInForce" Type="Collection(Edm.String)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The IPv4 addresses the kernel holds on the device while its link is up (none while it is down)."/>
        </Property>
        <Property Name="IPv6AddressesInForce" Type="Collection(Edm.String)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The IPv6 addresses the kernel holds on the device while its link is up (none while it is down)."/>
        </Property>
        <Property Name="ConfiguredIPv4Address" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The static IPv4 address configured for the device (null: none)."/>
        </Property>
      </ComplexType>
      <ComplexType Name="HostEnd">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The host's end, as the library gives it, and where its address comes from."/>
        <Property Name="IPv4Address" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The host end's IPv4 address (null: not known)."/>
        </Property>
        <Property Name="IPv4AddressSource" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Recorded (by the process that watches the host), Derived (from the BMC end's address, not seen), Fixed (the fixed pair's host address, nothing recorded) or Unknown."/>
        </Property>
        <Property Name="Meaning" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Where the address comes from, in words."/>
        </Property>
        <Property Name="IPv6Address" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The host end's IPv6 address as recorded (null: none)."/>
        </Property>
      </ComplexType>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)csdl";

} // namespace

// Builds the schema anew on each call; add_schema_file is handed the function, not its result, and
// calls it for each GET of the schema file. The $id comes out as
// TarmelHostInterface/TarmelHostInterface.v1_0_0.json below the JsonSchemas collection, the same
// path that add_schema_file forms from OEM_HOST_INTERFACE_NAME. The title, the $ref and the key
// under definitions are written out as literals, so a new value of that constant has to be carried
// into them by hand.
nlohmann::json host_interface_oem_schema()
{
    // These fragments are copied into the tree wherever they are named, so a change to one changes
    // each property that uses it. This one is for strings that are present whenever their object
    // is shown in full: null does not match it.
    const nlohmann::json ro_string = {{"type", "string"}, {"readonly", true}};
    // The inner braces hold two plain strings, so they become the array ["string", "null"]: either
    // type matches. The three IPv4 and IPv6 single addresses use it, as null is how they say that
    // none is configured, known or recorded.
    const nlohmann::json ro_nullable = {{"type", {"string", "null"}}, {"readonly", true}};
    // A list has no null form: with no address in force, as while the link is down, the value that
    // matches is an empty array.
    const nlohmann::json ro_list = {{"type", "array"}, {"items", {{"type", "string"}}}, {"readonly", true}};
    // nlohmann::json reads a braced list as an object when each element is itself a pair that
    // starts with a string, and as an array otherwise. So {{"type", "null"}} is an object, while
    // the enum lists are arrays, and one pair of braces more or less changes the result without a
    // compile error. AddressType and LinkStatus need anyOf because an enum of strings does not let
    // null through. Only TrialSeconds and AddressType carry readonly false, which marks them as
    // the properties a PATCH may set.
    return {
        {"$id", std::string("/redfish/v1/JsonSchemas/") + OEM_HOST_INTERFACE_NAME + "/" + OEM_HOST_INTERFACE_NAME +
                    ".v1_0_0.json"},
        {"$schema", "http://redfish.dmtf.org/schemas/v1/redfish-schema-v1.json"},
        {"title", "#TarmelHostInterface.v1_0_0"},
        {"$ref", "#/definitions/TarmelHostInterface"},
        {"definitions",
         {{"TarmelHostInterface",
           {{"additionalProperties", false},
            {"description", "The tarmel extension of the host interface: the USB LAN's address type and its two ends."},
            {"type", "object"},
            {"properties",
             {{"@odata.type", {{"type", "string"}, {"readonly", true}}},
              {"TrialSeconds",
               {{"description", "In a PATCH: make the change a trial of this many seconds (0: none, also where "
                                "switching off the USB LAN under the client would be one)."},
                {"type", "integer"},
                {"minimum", 0},
                {"maximum", 3600},
                {"units", "s"},
                {"readonly", false}}},
              {"AddressType",
               {{"description", "The address type of the USB LAN kept in the platform store (null: none kept); "
                                "PATCH it to change (the IPv4 types give the BMC end its address)."},
                {"anyOf", {{{"type", "string"}, {"enum", {"IPv6", "FixedPair", "ChosenIPv4"}}}, {{"type", "null"}}}},
                {"readonly", false}}},
              {"AddressTypeMeaning", ro_string},
              {"BMCEnd",
               {{"description", "The BMC's end of the USB LAN."},
                {"type", "object"},
                {"additionalProperties", false},
                {"readonly", true},
                {"properties",
                 {{"Device", ro_string},
                  {"LinkStatus",
                   {{"anyOf", {{{"type", "string"}, {"enum", {"LinkUp", "LinkDown", "NoLink"}}}, {{"type", "null"}}}},
                    {"readonly", true}}},
                  {"IPv4AddressesInForce", ro_list},
                  {"IPv6AddressesInForce", ro_list},
                  {"ConfiguredIPv4Address", ro_nullable}}}}},
              {"HostEnd",
               {{"description", "The host's end of the USB LAN, as the library gives it."},
                {"type", "object"},
                {"additionalProperties", false},
                {"readonly", true},
                {"properties",
                 {{"IPv4Address", ro_nullable},
                  {"IPv4AddressSource",
                   {{"type", "string"}, {"enum", {"Recorded", "Derived", "Fixed", "Unknown"}}, {"readonly", true}}},
                  {"Meaning", ro_string},
                  {"IPv6Address", ro_nullable}}}}}}}}}}},
    };
}

// Gives the constant, which has internal linkage, to the code that registers the routes. The
// pointer is to a string literal: it stays valid for the whole run, so a route handler may keep it
// without a copy, and the caller must not free it.
const char *host_interface_oem_csdl()
{
    // Two details of the literal matter when it is edited. The XML declaration has to be the very
    // first thing in the document, so no line break may come between the opening parenthesis and
    // it. And the csdl delimiter is needed because the text itself holds a parenthesis followed by
    // a quote, as in Collection(Edm.String), which would end a raw string without one. Properties
    // that can be null have no mark here, since CSDL takes a property as nullable unless it says
    // otherwise.
    return CSDL;
}

} // namespace redfish
