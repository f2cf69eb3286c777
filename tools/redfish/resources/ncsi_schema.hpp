// The NC-SI part of the TarmelEthernetInterface extension (see ncsi.cpp):
// its JSON schema pieces and its CSDL, which json_schemas.cpp serves
// within the extension's files.
#pragma once

#include <nlohmann/json.hpp>

namespace redfish {

// Oem.Tarmel.NCSI, and the definitions it refers to.
nlohmann::json ncsi_json_schema_property();
// Body of the NCSIChannel definition, which the property's Channel refers to as
// #/definitions/NCSIChannel; under another name the reference would not resolve. Package and
// InternalChannel take their bounds from toolcommon's field ranges, while NCSI_CSDL_TYPES below
// writes 0 to 7 and 0 to 31 out as text, so a changed range has to be changed there by hand. With
// those bounds the highest channel ID is 7 * 32 + 31 = 255, which still fits the one byte of Id.
nlohmann::json ncsi_json_schema_channel();
// Body of the NCSIFound definition, the item type of the Found array. It repeats the channel's
// fields and adds what the tool lists; the CSDL says the same by giving NCSIFound the base type
// NCSIChannel. A field added to the channel in both forms therefore reaches the found channels
// too, but a field meant for found channels alone has to be written once in this function and once
// in NCSI_CSDL_TYPES.
nlohmann::json ncsi_json_schema_found();
// Body of the NCSILinkTest definition. It describes a test that has run and has no null form:
// LastLinkTest wraps its reference in an anyOf with null for the time before the first test.
// Result is held to the strings Passed and Failed, spelled like the members of NCSILinkResult in
// the CSDL, so the two lists must stay equal.
nlohmann::json ncsi_json_schema_link_test();

// CSDL: the actions (in namespace TarmelEthernetInterface), the property of
// the extension's complex type and the types it uses (TarmelEthernetInterface.v1_0_0).
inline constexpr const char *NCSI_CSDL_ACTIONS = R"csdl(      <Action Name="TestNCSILink" IsBound="true">
        <Annotation Term="OData.Description" String="Tests the NC-SI link of the channel in force; the answer carries Result and Time."/>
        <Parameter Name="EthernetInterface" Type="EthernetInterface.v1_3_0.OemActions"/>
      </Action>
      <Action Name="DiscoverNCSI" IsBound="true">
        <Annotation Term="OData.Description" String="Reads the NC-SI channels the NC-SI tool lists; the answer carries them (Found)."/>
        <Parameter Name="EthernetInterface" Type="EthernetInterface.v1_3_0.OemActions"/>
      </Action>
)csdl";

// A fragment, not a document: it goes inside the ComplexType element of the extension, which its
// eight-space indent matches, and it ends with a newline so that more text can follow directly. It
// names its type by the full TarmelEthernetInterface.v1_0_0 path, so NCSI_CSDL_TYPES has to stand
// in the schema of that namespace. It sets no permission for the property as a whole, because NCSI
// mixes members that a PATCH may write with read-only ones.
inline constexpr const char *NCSI_CSDL_PROPERTY = R"csdl(        <Property Name="NCSI" Type="TarmelEthernetInterface.v1_0_0.NCSI">
          <Annotation Term="OData.Description" String="The NC-SI channel of an interface whose device is NC-SI in the net mode in force."/>
        </Property>
)csdl";

// These types stand side by side in the v1_0_0 schema, where Limit, which NCSILimits uses, must be
// defined as well. No property says Nullable, and CSDL then allows null, so Channel and
// LastLinkTest need nothing like the anyOf of the JSON schema. Channel has no permission of its
// own: its Package and InternalChannel are ReadWrite and its Id is Read. Whatever stands between
// the raw string's delimiters is part of the schema text, so notes for maintainers belong outside
// it.
inline constexpr const char *NCSI_CSDL_TYPES = R"csdl(      <ComplexType Name="NCSI">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The NC-SI channel in force, the channels found, the last link test."/>
        <Property Name="Device" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The NC-SI device of the interface in the net mode in force."/>
        </Property>
        <Property Name="Channel" Type="TarmelEthernetInterface.v1_0_0.NCSIChannel">
          <Annotation Term="OData.Description" String="The channel in force, as netmode_conf.ini records it; PATCH it to select another (null: not known, see ChannelNote)."/>
        </Property>
        <Property Name="ChannelNote" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Why the channel in force is not known (null when it is)."/>
        </Property>
        <Property Name="OnlyListed" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="In a PATCH of Channel: take only a channel the NC-SI tool lists (default true)."/>
        </Property>
        <Property Name="Found" Type="Collection(TarmelEthernetInterface.v1_0_0.NCSIFound)">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The channels the NC-SI tool lists."/>
        </Property>
        <Property Name="FoundNote" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Why the channels found could not be read (null when they could)."/>
        </Property>
        <Property Name="LastLinkTest" Type="TarmelEthernetInterface.v1_0_0.NCSILinkTest">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The last NC-SI link test this service ran (null: none since it started)."/>
        </Property>
        <Property Name="Limits" Type="TarmelEthernetInterface.v1_0_0.NCSILimits">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The ranges of the parts of a channel."/>
        </Property>
      </ComplexType>
      <ComplexType Name="NCSIChannel">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="An NC-SI channel: package and internal channel."/>
        <Property Name="Package" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The package (bits 7..5 of the channel ID)."/>
          <Annotation Term="Validation.Minimum" Int="0"/>
          <Annotation Term="Validation.Maximum" Int="7"/>
        </Property>
        <Property Name="InternalChannel" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/ReadWrite"/>
          <Annotation Term="OData.Description" String="The internal channel of the package (bits 4..0 of the channel ID)."/>
          <Annotation Term="Validation.Minimum" Int="0"/>
          <Annotation Term="Validation.Maximum" Int="31"/>
        </Property>
        <Property Name="Id" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The channel ID: Package and InternalChannel in one byte."/>
        </Property>
      </ComplexType>
      <ComplexType Name="NCSIFound" BaseType="TarmelEthernetInterface.v1_0_0.NCSIChannel">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A channel the NC-SI tool lists."/>
        <Property Name="ToolPackage" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The package number the NC-SI tool lists it under."/>
        </Property>
        <Property Name="Enabled" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The tool lists the channel as enabled."/>
        </Property>
        <Property Name="LinkUp" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The tool lists the channel's link as connected."/>
        </Property>
        <Property Name="InForce" Type="Edm.Boolean">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="It is the channel in force."/>
        </Property>
      </ComplexType>
      <EnumType Name="NCSILinkResult">
        <Member Name="Passed">
          <Annotation Term="OData.Description" String="The NC-SI tool's link test passed."/>
        </Member>
        <Member Name="Failed">
          <Annotation Term="OData.Description" String="The NC-SI tool's link test did not pass."/>
        </Member>
      </EnumType>
      <ComplexType Name="NCSILinkTest">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="An NC-SI link test and its result."/>
        <Property Name="Result" Type="TarmelEthernetInterface.v1_0_0.NCSILinkResult">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Passed or Failed."/>
        </Property>
        <Property Name="Time" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When it ran."/>
        </Property>
        <Property Name="By" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The account that ran it."/>
        </Property>
      </ComplexType>
      <ComplexType Name="NCSILimits">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The ranges of the parts of an NC-SI channel."/>
        <Property Name="Package" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The package."/>
        </Property>
        <Property Name="InternalChannel" Type="TarmelEthernetInterface.v1_0_0.Limit">
          <Annotation Term="OData.Description" String="The internal channel."/>
        </Property>
      </ComplexType>
)csdl";

} // namespace redfish
