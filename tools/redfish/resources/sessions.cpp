// SessionService, its Sessions collection and members: login by POST,
// logout by DELETE, SessionTimeout PATCHable.
#include "errors.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Handles the life of a login session over HTTP: opening it with a user name and password, listing
// and reading it, closing it, and changing the timeout of all sessions. add_sessions wires the
// handlers to the router, which checks privileges before they run. Login is open to callers
// without credentials and hands the name and password to Router::authenticate, whose callback
// opens the session. The handlers share svc.sessions, which is used on the loop and not from the
// offloaded work.
const char *const SESSIONS_URI = "/redfish/v1/SessionService/Sessions";

// Used for both the login answer and a later GET. The token is left out, so a read of the session
// does not reveal it.
nlohmann::json session_body(const Session &s)
{
    return {{"@odata.id", std::string(SESSIONS_URI) + "/" + s.id},
            {"@odata.type", "#Session.v1_7_2.Session"},
            {"Id", s.id},
            {"Name", "User Session"},
            {"UserName", s.user},
            {"SessionType", "Redfish"}};
}

// Serves GET and the answer to PATCH alike, so a client that changes the timeout gets back the
// value the store now holds.
nlohmann::json service_body(const Service &svc)
{
    return {{"@odata.id", "/redfish/v1/SessionService"},
            {"@odata.type", "#SessionService.v1_2_0.SessionService"},
            {"Id", "SessionService"},
            {"Name", "Session Service"},
            {"ServiceEnabled", true},
            {"SessionTimeout", svc.sessions.timeout_s()},
            {"Status", {{"State", "Enabled"}, {"Health", "OK"}}},
            {"Sessions", {{"@odata.id", SESSIONS_URI}}}};
}

// Checks the body, then lets the router verify the password. The answer may come later from the
// callback, after work off the loop.
Response login(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> bad = body_object(c.req, body)) {
        return *bad;
    }
    // Faults are gathered instead of returning at the first, so a client sees all the wrong
    // properties in one 400.
    std::vector<nlohmann::json> faults;
    for (const char *k : {"UserName", "Password"}) {
        if (!body.contains(k)) {
            faults.push_back(message("CreateFailedMissingReqProperties", {k}, std::string("/") + k));
        } else if (!body[k].is_string()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(body[k]), k}, std::string("/") + k));
        }
    }
    // Names with an @ are let through as annotations; other extra names are refused.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() != "UserName" && it.key() != "Password" && it.key().find('@') == std::string::npos) {
            faults.push_back(message("PropertyUnknown", {it.key()}, "/" + it.key()));
        }
    }
    // This has to come before the get<std::string>() calls below, which throw when the value is
    // not a string.
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    // The callback can run after this handler has returned and its Ctx is gone, so it captures a
    // pointer to the service and not c.
    Service *svc = &c.svc;
    // The last argument, true, marks this as a session login, so even a remembered password has
    // the account's full standing read again for the session to keep.
    return c.svc.router.authenticate(c.req, body["UserName"].get<std::string>(), body["Password"].get<std::string>(),
                                     [svc](const Identity &who) {
                                         // The password was right but the account has no role
                                         // here, hence 403 and not 401.
                                         if (who.role == Role::None) {
                                             return error_response(403, "InsufficientPrivilege");
                                         }
                                         std::optional<Session> s =
                                             svc->sessions.open(who.user, SessionStore::Clock::now(), who.standing);
                                         if (!s) {
                                             return error_response(503, "SessionLimitExceeded");
                                         }
                                         Response r;
                                         r.status = 201;
                                         r.body = dump(session_body(*s));
                                         // The token goes out in this header and not in the body;
                                         // the client sends it back as X-Auth-Token.
                                         r.header("X-Auth-Token", s->token);
                                         r.header("Location", std::string(SESSIONS_URI) + "/" + s->id);
                                         return r;
                                     },
                                     true);
}

Response patch_service(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> bad = body_object(c.req, body)) {
        return *bad;
    }
    std::vector<nlohmann::json> faults;
    int timeout = -1;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string &k = it.key();
        if (k == "SessionTimeout") {
            // A fraction such as 60.0 or a string "60" counts as the wrong type, not as out of
            // range.
            if (!it->is_number_integer()) {
                // The range is tested as long long, so 5000000000 is reported as out of range;
                // read as int first, it would be cut down to another number. The text of the hint
                // repeats the limits and has to follow the two constants.
                faults.push_back(message("PropertyValueTypeError", {value_text(*it), k}, "/" + k));
            } else if (it->get<long long>() < SESSION_TIMEOUT_MIN_S || it->get<long long>() > SESSION_TIMEOUT_MAX_S) {
                faults.push_back(message("PropertyValueOutOfRange", {value_text(*it), k}, "/" + k,
                                         "Use a value from 30 to 86400 seconds."));
            } else {
                // The value is held back until the whole body has passed, so a request with one
                // bad property changes nothing.
                timeout = it->get<int>();
            }
        } else if (k == "Id" || k == "Name" || k == "ServiceEnabled" || k == "Sessions" || k == "Status" ||
                   k == "@odata.id" || k == "@odata.type") {
            faults.push_back(message("PropertyNotWritable", {k}, "/" + k));
        } else {
            faults.push_back(message("PropertyUnknown", {k}, "/" + k));
        }
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    c.svc.sessions.set_timeout_s(timeout);
    return json_answer(c.req, service_body(c.svc));
}

} // namespace

void add_sessions(Service &svc)
{
    // The store is the service's own memory: every handler runs on the loop.
    svc.router.add("/redfish/v1/SessionService", "GET", Privilege::Login,
                   [](Ctx &c) { return json_answer(c.req, service_body(c.svc)); }, Runs::Loop);
    svc.router.add("/redfish/v1/SessionService", "PATCH", Privilege::ConfigureManager, patch_service, Runs::Loop);
    // A caller who is not an Administrator gets a shorter list, not an error.
    svc.router.add(SESSIONS_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::vector<std::string> members;
        for (const auto &[id, s] : c.svc.sessions.all()) {
            // Others' sessions are listed to an Administrator only.
            if (c.who.role == Role::Administrator || s.user == c.who.user) {
                members.push_back(std::string(SESSIONS_URI) + "/" + id);
            }
        }
        return json_answer(c.req, collection(SESSIONS_URI, "#SessionCollection.SessionCollection",
                                             "Session Collection", members));
    }, Runs::Loop);
    svc.router.add(SESSIONS_URI, "POST", Privilege::None, login, Runs::Loop);
    // A POST to the collection's Members is the same login.
    svc.router.add(std::string(SESSIONS_URI) + "/Members", "POST", Privilege::None, login, Runs::Loop);
    // ConfigureSelf lets an Administrator name any id and others only the session they are using.
    // Another caller therefore gets 403 for a foreign or unknown id before this 404 can be
    // reached.
    svc.router.add(std::string(SESSIONS_URI) + "/<id>", "GET", Privilege::ConfigureSelf, [](Ctx &c) {
        std::optional<Session> s = c.svc.sessions.find_id(c.params[0]);
        if (!s) {
            return error_response(404, "ResourceNotFound", {"Session", c.params[0]});
        }
        return json_answer(c.req, session_body(*s));
    }, Runs::Loop);
    // Logout for one's own session, or an Administrator ending someone else's. An id that close
    // does not find gives 404.
    svc.router.add(std::string(SESSIONS_URI) + "/<id>", "DELETE", Privilege::ConfigureSelf, [](Ctx &c) {
        if (!c.svc.sessions.close(c.params[0])) {
            return error_response(404, "ResourceNotFound", {"Session", c.params[0]});
        }
        Response r;
        r.status = 204;
        return r;
    }, Runs::Loop);
}

} // namespace redfish
