// The Base registry messages the service uses, with their texts as the
// registry gives them.
#include "errors.hpp"

#include <map>

namespace redfish {
namespace {

// The pointers refer to string literals, which live as long as the program, so an Entry can be
// copied freely. In text, %1 to %9 mark the places message() fills from its arguments.
struct Entry {
    const char *text;
    const char *severity;
    const char *resolution;
};

// Keys are the bare message names; message() puts the registry's name and version in front. The
// GeneralError entry must stay, because message() falls back to it with at(), which throws when
// the key is absent.
const std::map<std::string, Entry> &registry()
{
    // Built once, at the first call. C++ makes that initialisation safe between threads, and the
    // map is const afterwards, so references into it stay valid.
    static const std::map<std::string, Entry> r = {
        {"Success", {"The request completed successfully.", "OK", "None."}},
        {"PropertyUnknown",
         {"The property %1 is not in the list of valid properties for the resource.", "Warning",
          "Remove the unknown property from the request body and resubmit the request if the operation failed."}},
        {"PropertyValueTypeError",
         {"The value '%1' for the property %2 is not a type that the property can accept.", "Warning",
          "Correct the value for the property in the request body and resubmit the request if the operation "
          "failed."}},
        {"PropertyValueFormatError",
         {"The value '%1' for the property %2 is not a format that the property can accept.", "Warning",
          "Correct the value for the property in the request body and resubmit the request if the operation "
          "failed."}},
        {"PropertyValueNotInList",
         {"The value '%1' for the property %2 is not in the list of acceptable values.", "Warning",
          "Choose a value from the enumeration list that the implementation can support and resubmit the request "
          "if the operation failed."}},
        {"PropertyValueOutOfRange",
         {"The value '%1' for the property %2 is not in the supported range of acceptable values.", "Warning",
          "Correct the value for the property in the request body and resubmit the request if the operation "
          "failed."}},
        {"PropertyNotWritable",
         {"The property %1 is a read-only property and cannot be assigned a value.", "Warning",
          "Remove the property from the request body and resubmit the request if the operation failed."}},
        {"PropertyValueConflict",
         {"The property '%1' could not be written because its value would conflict with the value of the '%2' "
          "property.",
          "Warning", "None."}},
        {"PropertyValueIncorrect",
         {"The property '%1' with the requested value of '%2' could not be written because the value is not "
          "acceptable for the property.",
          "Warning", "None."}},
        {"PropertyValueModified",
         {"The property %1 was assigned the value '%2' due to modification by the service.", "Warning", "None."}},
        {"PropertyMissing",
         {"The property %1 is a required property and must be included in the request.", "Warning",
          "Ensure that the property is in the request body and has a valid value and resubmit the request if the "
          "operation failed."}},
        {"CreateFailedMissingReqProperties",
         {"The create operation failed because the required property %1 was missing from the request.", "Critical",
          "Correct the body to include the required property with a valid value and resubmit the request if the "
          "operation failed."}},
        {"MalformedJSON",
         {"The request body submitted was malformed JSON and could not be parsed by the receiving service.",
          "Critical", "Ensure that the request body is valid JSON and resubmit the request."}},
        {"EmptyJSON",
         {"The request body submitted contained an empty JSON object and the service is unable to process it.",
          "Warning", "Add properties in the JSON object and resubmit the request."}},
        {"UnrecognizedRequestBody",
         {"The service detected a malformed request body that it was unable to interpret.", "Warning",
          "Correct the request body and resubmit the request if it failed."}},
        {"PayloadTooLarge",
         {"The supplied payload exceeds the maximum size supported by the service.", "Critical",
          "Check that the supplied payload is correct and supported by this service."}},
        {"ResourceNotFound",
         {"The requested resource of type %1 named '%2' was not found.", "Critical",
          "Provide a valid resource identifier and resubmit the request."}},
        {"OperationNotAllowed", {"The HTTP method is not allowed on this resource.", "Critical", "None."}},
        {"InsufficientPrivilege",
         {"There are insufficient privileges for the account or credentials associated with the current session to "
          "perform the requested operation.",
          "Critical",
          "Either abandon the operation or change the associated access rights and resubmit the request if the "
          "operation failed."}},
        {"NoValidSession",
         {"There is no valid session established with the implementation.", "Critical",
          "Establish a session before attempting any operations."}},
        {"PreconditionFailed",
         {"The ETag supplied did not match the ETag required to change this resource.", "Critical",
          "Try the operation again using the appropriate ETag."}},
        {"SessionLimitExceeded",
         {"The session establishment failed due to the number of simultaneous sessions exceeding the limit of the "
          "implementation.",
          "Critical", "Reduce the number of other sessions before trying to establish the session or increase the "
                      "limit of simultaneous sessions, if supported."}},
        {"ActionParameterUnknown",
         {"The action %1 was submitted with the invalid parameter %2.", "Warning",
          "Correct the invalid action parameter and resubmit the request if the operation failed."}},
        {"ActionNotSupported",
         {"The action %1 is not supported by the resource.", "Critical",
          "Check the Actions property in the resource for the supported actions."}},
        {"ServiceTemporarilyUnavailable",
         {"The service is temporarily unavailable.  Retry in %1 seconds.", "Critical",
          "Wait for the indicated retry duration and retry the operation."}},
        {"HeaderInvalid",
         {"Header '%1' is invalid.", "Critical",
          "Resubmit the request with a valid request header."}},
        {"QueryParameterUnsupported",
         {"Query parameter '%1' is not supported.", "Warning",
          "Correct or remove the query parameter and resubmit the request."}},
        {"NoOperation",
         {"The request body submitted contain no data to act upon and no changes to the resource took place.", "Warning",
          "Add properties in the JSON object and resubmit the request."}},
        {"GeneralError",
         {"A general error has occurred.  See Resolution for information on how to resolve the error, or "
          "@Message.ExtendedInfo if Resolution is not provided.",
          "Critical", "None."}},
        {"ArraySizeTooLong",
         {"The array provided for property %1 exceeds the size limit %2.", "Warning",
          "Resubmit the request with an appropriate array size."}},
        {"InternalError",
         {"The request failed due to an internal service error.  The service is still operational.", "Critical",
          "Resubmit the request.  If the problem persists, consider resetting the service."}},
    };
    return r;
}

} // namespace

// A string comes back without quotes, anything else as compact JSON: the string "abc" gives abc,
// the number 1500 gives 1500 and null gives null.
std::string value_text(const nlohmann::json &v)
{
    // The replace handler matters for strings nested in an array or object: with the default
    // handler, dump() throws on invalid UTF-8.
    return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An empty result means that the action may go on; a filled one is the finished answer the caller
// should send instead.
std::optional<Response> parameterless_action(const Request &req, const std::string &action)
{
    if (req.body.empty()) {
        return std::nullopt;
    }
    // The false argument turns parse exceptions off, so bad input yields a discarded value, tested
    // next. A body of blanks only is not empty and ends up there too, as MalformedJSON.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        return error_response(400, "MalformedJSON");
    }
    // Anything but {} is refused. An array or a number has no member to name, so "body" stands in
    // for the parameter. For an object the first key is named; nlohmann::json sorts its keys, so
    // {"b":1,"a":2} reports a, not b. begin().key() is reached only for an object that has
    // members.
    if (!body.is_object() || !body.empty()) {
        return error_response(400, "ActionParameterUnknown",
                              {action, body.is_object() ? body.begin().key() : std::string("body")});
    }
    return std::nullopt;
}

// Looks the id up, fills the placeholders of its text and wraps the result as a Message object. It
// does not fail on an unknown id: that gives the GeneralError text and MessageId, though
// MessageArgs still carries the arguments passed in.
nlohmann::json message(const std::string &id, const std::vector<std::string> &args, const std::string &related,
                       const std::string &resolution)
{
    auto it = registry().find(id);
    const Entry e = it != registry().end() ? it->second : registry().at("GeneralError");
    std::string text;
    // With the text "The property %1 is not in the list..." and the argument MTUSize, the loop
    // copies up to the percent sign, appends MTUSize, then steps over the digit. Inserted
    // arguments are not scanned again, so a "%2" inside a client's value stays as it is.
    for (const char *p = e.text; *p != '\0'; ++p) {
        // Reading p[1] is within bounds even at the end of the text, where it is the terminating
        // zero. A percent sign without a digit from 1 to 9 after it is copied as an ordinary
        // character.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            // Placeholders count from 1 and the vector from 0, so %1 takes args[0]. A placeholder
            // with no argument becomes empty text.
            size_t n = static_cast<size_t>(p[1] - '1');
            text += n < args.size() ? args[n] : std::string();
            ++p;
        } else {
            text += *p;
        }
    }
    nlohmann::json m = {{"@odata.type", "#Message.v1_1_4.Message"},
                        {"MessageId", std::string(BASE_REGISTRY) + "." + (it != registry().end() ? id : "GeneralError")},
                        {"Message", text},
                        {"MessageArgs", args},
                        {"MessageSeverity", e.severity},
                        {"Resolution", resolution.empty() ? std::string(e.resolution) : resolution}};
    // The leading # makes the JSON pointer a URI fragment, so "/Oem/Tarmel/DefaultRouteOwner"
    // becomes "#/Oem/Tarmel/DefaultRouteOwner".
    if (!related.empty()) {
        m["RelatedProperties"] = nlohmann::json::array({"#" + related});
    }
    return m;
}

// The other overload ends here as well, so the body's layout and the Retry-After rule are kept in
// one place.
Response error_response(unsigned status, const std::vector<nlohmann::json> &messages)
{
    nlohmann::json body;
    const nlohmann::json &first = messages.empty() ? message("GeneralError") : messages.front();
    // A single message lends its own id and text to the error object. With none or with several,
    // the code is GeneralError and the text points to the extended info, where all of them are
    // listed in the order given.
    body["error"] = {{"code", messages.size() == 1 ? first["MessageId"] : nlohmann::json("Base.1.22.1.GeneralError")},
                     {"message", messages.size() == 1 ? first["Message"]
                                                      : nlohmann::json("A general error has occurred. See "
                                                                       "ExtendedInfo for more information.")},
                     {"@Message.ExtendedInfo", messages}};
    Response r;
    r.status = status;
    // Messages may quote values taken from the request. Replacing invalid UTF-8 keeps dump() from
    // throwing while the error answer is being built.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A 503 says when to come back: the seconds of its message, else the
    // default.
    if (status == 503) {
        // Used when no message in the list names a time, so a 503 gets the header in either case.
        std::string after = std::to_string(RETRY_AFTER_S);
        for (const nlohmann::json &m : messages) {
            // The tests run from left to right, and the id comes first: operator[] on a const
            // object needs the key to exist, and message() sets MessageArgs on everything it
            // builds. If several messages name a time, the last one wins, so arguments "5" then
            // "30" give Retry-After 30.
            if (m.value("MessageId", "").ends_with(".ServiceTemporarilyUnavailable") && m["MessageArgs"].size() == 1 &&
                m["MessageArgs"][0].is_string()) {
                after = m["MessageArgs"][0].get<std::string>();
            }
        }
        r.header("Retry-After", after);
    }
    return r;
}

Response error_response(unsigned status, const std::string &id, const std::vector<std::string> &args)
{
    // The vector type is spelled out so that the call picks the overload taking a list of
    // messages.
    return error_response(status, std::vector<nlohmann::json> {message(id, args)});
}

} // namespace redfish
