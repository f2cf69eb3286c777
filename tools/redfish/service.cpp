// The service state and the helpers every resource uses to answer.
#include "service.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "errors.hpp"
#include "sessions.hpp"
#include "small_file.hpp"

namespace redfish {
namespace {

// Builds what resource handlers answer with and checks what they take in. The Service constructor
// settles the service's UUID and then registers the groups of routes. json_answer serialises a
// body with dump, tags it with etag_of and adds its schema_link; if_match_passes compares an
// If-Match header with such a tag. body_object works the other way: it parses a request body and
// returns an error answer, or nothing when the object can be used.
std::string read_small(const std::string &path)
{
    std::string out;
    toolcommon::read_small_file(path, out, 128);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// b must hold at least 16 bytes. They are copied, as the version and variant bits are overwritten:
// 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
std::string uuid_text(const unsigned char *b)
{
    unsigned char u[16];
    std::copy(b, b + 16, u);
    u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40); // version 4 layout
    u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // The dashes split the 32 digits 8-4-4-4-12, which makes the 36 characters service_uuid
        // expects when it reads a kept ID back.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            s += '-';
        }
        s += digits[u[i] >> 4];
        s += digits[u[i] & 15];
    }
    return s;
}

} // namespace

// The UUID is taken from the member settings, not from s, which has been moved from. settings must
// therefore be initialised before uuid.
Service::Service(Settings s) : settings(std::move(s)), uuid(service_uuid(settings.state_dir, "service"))
{
    add_service_root(*this);
    add_sessions(*this);
    add_accounts(*this);
    add_managers(*this);
    add_ethernet_interfaces(*this);
    add_network_protocol(*this);
    add_json_schemas(*this);
    add_static_files(*this);
}

std::string dump(const nlohmann::json &j)
{
    // Invalid UTF-8 in a string is replaced by U+FFFD; the default handler would throw and the
    // request would get no answer.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json collection(const std::string &uri, const char *type, const char *name,
                          const std::vector<std::string> &member_uris)
{
    // Made an array explicitly, so that an empty collection shows [] and a count of 0 rather than
    // null.
    nlohmann::json members = nlohmann::json::array();
    for (const std::string &m : member_uris) {
        members.push_back({{"@odata.id", m}});
    }
    return {{"@odata.id", uri},
            {"@odata.type", type},
            {"Name", name},
            {"Members@odata.count", members.size()},
            {"Members", members}};
}

// The first 8 bytes of the SHA-256 as 16 hex digits, quotes included in the result. It depends on
// the exact bytes, so equal bodies get equal tags and the text must be the one that is sent.
std::string etag_of(const std::string &body)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(body.data(), body.size(), md, &n, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned i = 0; i < 8 && i < n; ++i) {
        s += digits[md[i] >> 4];
        s += digits[md[i] & 15];
    }
    return s + "\"";
}

std::string schema_link(const nlohmann::json &body)
{
    if (!body.is_object() || !body.contains("@odata.type") || !body["@odata.type"].is_string()) {
        return {};
    }
    // "#EthernetInterface.v1_12_4.EthernetInterface" -> EthernetInterface.v1_12_4
    std::string type = body["@odata.type"].get<std::string>();
    // A '#' in front puts the last dot at position 1 or later, so the length computed below cannot
    // wrap around.
    if (type.empty() || type.front() != '#' || type.rfind('.') == std::string::npos) {
        return {};
    }
    std::string schema = type.substr(1, type.rfind('.') - 1);
    // The service hosts its own schemas in a directory named by the part before the first dot:
    // X.v1_0_0 is found under X/X.v1_0_0.json.
    if (schema.rfind(OEM_SCHEMA_PREFIX, 0) == 0) {
        return "</redfish/v1/JsonSchemas/" + schema.substr(0, schema.find('.')) + "/" + schema + ".json>; rel=describedby";
    }
    return "<http://redfish.dmtf.org/schemas/v1/" + schema + ".json>; rel=describedby";
}

// An empty header or a malformed list passes nothing, even when a tag before the error matched.
// With the etag "b" in quotes, the list W/"a", "b" passes: the weak tag is skipped and the second
// is equal.
bool if_match_passes(const std::string &header, const std::string &etag)
{
    // If-Match = "*" / #entity-tag; entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE
    auto ows = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    auto skip = [&] {
        while (i < header.size() && ows(header[i])) {
            ++i;
        }
    };
    skip();
    if (header.compare(i, std::string::npos, "*") == 0 ||
        (i < header.size() && header[i] == '*' && header.find_first_not_of(" \t", i + 1) == std::string::npos)) {
        return true;
    }
    bool matched = false, any = false;
    while (i < header.size()) {
        skip();
        if (i < header.size() && header[i] == ',') { // empty list elements are allowed
            ++i;
            continue;
        }
        if (i >= header.size()) {
            break;
        }
        bool weak = false;
        if (header.compare(i, 2, "W/") == 0) {
            weak = true;
            i += 2;
        }
        if (i >= header.size() || header[i] != '"') {
            return false;
        }
        const size_t close = header.find('"', i + 1);
        if (close == std::string::npos) {
            return false;
        }
        // Keeps the quotes, since etag_of returns them too and the two are compared as whole
        // strings.
        const std::string tag = header.substr(i, close - i + 1);
        for (char c : tag.substr(1, tag.size() - 2)) {
            const auto u = static_cast<unsigned char>(c);
            // Spaces and control characters are not allowed inside a tag; a quote cannot occur
            // here, as the tag ends at the first one.
            if (!(u == 0x21 || (u >= 0x23 && u <= 0x7e) || u >= 0x80)) {
                return false;
            }
        }
        i = close + 1;
        skip();
        if (i < header.size() && header[i] != ',') {
            return false; // something after the tag
        }
        any = true;
        // Strong comparison: a weak tag matches nothing.
        matched = matched || (!weak && tag == etag);
    }
    return any && matched;
}

Response json_answer(const Request &req, const nlohmann::json &body, unsigned status)
{
    Response r;
    r.status = status;
    r.body = dump(body);
    // Computed before a 304 clears the body, so that answer still carries the tag of the full
    // representation.
    std::string tag = etag_of(r.body);
    r.header("ETag", tag);
    if (std::string link = schema_link(body); !link.empty()) {
        r.header("Link", link);
    }
    const std::string &inm = req.header("if-none-match");
    // The search includes the tag's quotes, so part of a longer tag cannot match, while W/ in
    // front does: the weak comparison that If-None-Match uses.
    if (status == 200 && (req.method == "GET" || req.method == "HEAD") && !inm.empty() &&
        (inm == "*" || inm.find(tag) != std::string::npos)) {
        r.status = 304;
        r.body.clear();
    }
    return r;
}

std::string service_uuid(const std::string &state_dir, const char *purpose)
{
    // An application-specific ID from the machine's, so that the machine ID
    // itself is not shown.
    std::string machine = read_small("/etc/machine-id");
    // The machine ID is the HMAC key and the purpose part of the message, so one machine gets the
    // same UUID at each start and a different one per purpose. Nothing is stored in this case.
    if (machine.size() >= 32) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        std::string app = std::string("tarmel-redfish ") + purpose;
        HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()),
             reinterpret_cast<const unsigned char *>(app.data()), app.size(), md, &n);
        return uuid_text(md);
    }
    const std::string path = state_dir + "/" + purpose + ".uuid";
    std::string kept = read_small(path);
    if (kept.size() == 36) {
        return kept;
    }
    std::string hex = random_hex(16);
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) {
        // Two hex digits make one byte: "1f" becomes 0x1f.
        b[i] = static_cast<unsigned char>(std::stoul(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
    }
    std::string id = uuid_text(b);
    ::mkdir(state_dir.c_str(), 0700);
    // O_EXCL leaves an existing file alone and O_NOFOLLOW refuses a link. If the file cannot be
    // created, the ID is still returned but is not kept for the next start.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string line = id + "\n";
        // A partly written ID is removed, so that a later start can create the file again.
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    return id;
}

} // namespace redfish

namespace redfish {

namespace {

bool has_control(const std::string &s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
        // UTF-8 text beyond ASCII would count as control characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The JSON pointer of the first string (a value or a member's name) that
// holds NUL or another control character, under ptr; nullopt when none.
std::optional<std::string> control_at(const nlohmann::json &j, const std::string &ptr, int depth = 0)
{
    if (depth > 32) {
        return std::nullopt; // deeper than any resource: its own fault elsewhere
    }
    if (j.is_string()) {
        return has_control(j.get_ref<const std::string &>()) ? std::optional<std::string>(ptr) : std::nullopt;
    }
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string at = ptr + "/" + it.key();
            if (has_control(it.key())) {
                return at;
            }
            if (std::optional<std::string> p = control_at(it.value(), at, depth + 1)) {
                return p;
            }
        }
    }
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) {
            // Elements go by index: under "/a", the list ["x", "y\n"] yields "/a/1".
            if (std::optional<std::string> p = control_at(j[i], ptr + "/" + std::to_string(i), depth + 1)) {
                return p;
            }
        }
    }
    return std::nullopt;
}

// A text as a message quotes it: control characters as \uXXXX.
std::string printable(const std::string &s)
{
    std::string out;
    for (char c : s.substr(0, 128)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// nullopt means that out holds a non-empty object; otherwise the caller returns the answer it is
// given and must not use out.
std::optional<Response> body_object(const Request &req, nlohmann::json &out)
{
    // With exceptions off, a parse failure yields a discarded value. An empty body fails this way
    // too and is answered as MalformedJSON, while {} reaches the EmptyJSON check at the end.
    out = nlohmann::json::parse(req.body, nullptr, false);
    if (out.is_discarded()) {
        return error_response(400, "MalformedJSON");
    }
    if (!out.is_object()) {
        return error_response(400, "UnrecognizedRequestBody");
    }
    if (std::optional<std::string> at = control_at(out, "")) {
        // No text the service keeps or hands on may hold NUL or control
        // characters (a name cut at NUL, a line break in a file).
        nlohmann::json::json_pointer p(*at);
        const nlohmann::json &v = out.contains(p) ? out[p] : nlohmann::json(at->substr(at->rfind('/') + 1));
        const std::string name = at->substr(1);
        return error_response(400, std::vector<nlohmann::json> {message(
                                       "PropertyValueFormatError",
                                       {printable(v.is_string() ? v.get<std::string>() : name), printable(name)},
                                       printable(*at), "Send the text without NUL or control characters.")});
    }
    if (out.empty()) {
        return error_response(400, "EmptyJSON");
    }
    return std::nullopt;
}

} // namespace redfish
