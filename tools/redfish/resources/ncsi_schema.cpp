// The JSON schema pieces of Oem.Tarmel.NCSI (see ncsi_schema.hpp).
#include "ncsi_schema.hpp"

#include "ncsi_view.hpp"

namespace redfish {
namespace {

// Builds the JSON schema of the NC-SI extension as nlohmann::json values, from small helpers for a
// read-only field, a reference that may be null and a ranged integer. The property schema names
// its nested types by $ref, and the three functions after it return the bodies of those
// definitions. A document that serves them has to hold them under definitions as NCSIChannel,
// NCSIFound and NCSILinkTest, with a Limit definition beside them. The functions share no state
// and can be called in any order.
nlohmann::json ro(const char *type, const char *description)
{
    return {{"type", type}, {"description", description}, {"readonly", true}};
}

// A $ref by itself admits only the type it refers to, so anyOf adds null for the time when there
// is no value to show. readonly stands beside anyOf and so covers the field as a whole.
nlohmann::json nullable_ref(const char *def, const char *description, bool readonly)
{
    return {{"anyOf", {{{"$ref", std::string("#/definitions/") + def}}, {{"type", "null"}}}},
            {"description", description},
            {"readonly", readonly}};
}

// Both bounds come from the FieldRange and are inclusive, so the schema follows toolcommon's
// ranges when they change.
nlohmann::json part(const toolcommon::FieldRange &r, const char *description)
{
    return {{"type", "integer"}, {"minimum", r.lo}, {"maximum", r.hi}, {"description", description}, {"readonly", false}};
}

// Shared by the channel and found definitions so that both describe the same ID. Package 2 with
// InternalChannel 3 gives Id 2 * 32 + 3 = 67; Id is read-only because it follows from the two
// parts.
nlohmann::json channel_properties()
{
    return {{"Package", part(toolcommon::NCSI_PACKAGE_RANGE, "The package (bits 7..5 of the channel ID).")},
            {"InternalChannel",
             part(toolcommon::NCSI_CHANNEL_RANGE, "The internal channel of the package (bits 4..0 of the channel ID).")},
            {"Id", ro("integer", "The channel ID: Package and InternalChannel in one byte.")}};
}

} // namespace

nlohmann::json ncsi_json_schema_property()
{
    const nlohmann::json note = {{"type", {"string", "null"}}, {"readonly", true}};
    return {{"type", "object"},
            {"additionalProperties", false},
            {"description", "The NC-SI channel of an interface whose device is NC-SI in the net mode in force."},
            {"properties",
             {{"Device", ro("string", "The NC-SI device of the interface in the net mode in force.")},
              {"Channel", nullable_ref("NCSIChannel",
                                       "The channel in force, as netmode_conf.ini records it; PATCH it to select "
                                       "another (null: not known, see ChannelNote).",
                                       false)},
              {"ChannelNote", note},
              {"OnlyListed",
               {{"type", "boolean"},
                {"description", "In a PATCH of Channel: take only a channel the NC-SI tool lists (default true)."},
                {"readonly", false}}},
              {"Found",
               {{"type", "array"},
                {"items", {{"$ref", "#/definitions/NCSIFound"}}},
                {"description", "The channels the NC-SI tool lists."},
                {"readonly", true}}},
              {"FoundNote", note},
              {"LastLinkTest", nullable_ref("NCSILinkTest", "The last NC-SI link test this service ran.", true)},
              {"Limits",
               {{"type", "object"},
                {"readonly", true},
                {"description", "The ranges of the parts of a channel."},
                {"additionalProperties", {{"$ref", "#/definitions/Limit"}}}}}}}};
}

nlohmann::json ncsi_json_schema_channel()
{
    return {{"type", "object"},
            {"additionalProperties", false},
            {"description", "An NC-SI channel: package and internal channel."},
            {"properties", channel_properties()}};
}

nlohmann::json ncsi_json_schema_found()
{
    // The fields are copied and extended, not joined by a reference to NCSIChannel: with
    // additionalProperties false a schema admits only the names in its own properties.
    nlohmann::json p = channel_properties();
    p["ToolPackage"] = ro("integer", "The package number the NC-SI tool lists it under.");
    p["Enabled"] = ro("boolean", "The tool lists the channel as enabled.");
    p["LinkUp"] = ro("boolean", "The tool lists the channel's link as connected.");
    p["InForce"] = ro("boolean", "It is the channel in force.");
    return {{"type", "object"},
            {"additionalProperties", false},
            {"description", "A channel the NC-SI tool lists."},
            {"properties", p}};
}

nlohmann::json ncsi_json_schema_link_test()
{
    return {{"type", "object"},
            {"additionalProperties", false},
            {"description", "An NC-SI link test and its result."},
            {"properties",
             {{"Result", {{"type", "string"}, {"enum", {"Passed", "Failed"}}, {"readonly", true}}},
              {"Time", {{"type", "string"}, {"format", "date-time"}, {"readonly", true}}},
              {"By", ro("string", "The account that ran it.")}}}};
}

} // namespace redfish
