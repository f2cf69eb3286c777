// Route matching, authentication and the privilege gate (see router.hpp).
#include "router.hpp"

#include <memory>

#include "errors.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Takes a request from its path to an answer: it finds the route, establishes who is asking,
// checks the privilege and runs the handler. Router::handle chooses between no login, a session
// token and Basic credentials, and each way ends in dispatch. A Response may carry an offload
// instead of a finished answer: the offload does the blocking work away from the loop and returns
// a continuation, which uses the shared lockout, verdicts and sessions. Code that needs the final
// answer must therefore go through finally. Paths are compared as lists of segments, with empty
// ones dropped.
std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        if (j > i) {
            out.push_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// Fills params in pattern order. They can hold leftovers after a false result, so use them only
// when it returns true.
bool match(const std::vector<std::string> &pattern, const std::vector<std::string> &path,
           std::vector<std::string> &params)
{
    params.clear();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Tested before the length check below, so the wildcard also matches nothing at all. The
        // remaining segments are joined again with single slashes.
        if (pattern[i] == "<*>") {
            std::string rest;
            for (size_t k = i; k < path.size(); ++k) {
                rest += (rest.empty() ? "" : "/") + path[k];
            }
            params.push_back(rest);
            return true;
        }
        if (i >= path.size()) {
            return false;
        }
        if (pattern[i].size() > 1 && pattern[i].front() == '<') {
            params.push_back(path[i]);
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    // Reached when each pattern segment has matched; a path that goes on beyond the pattern still
    // fails.
    return pattern.size() == path.size();
}

// Drops parameters, spaces and case, so "Application/JSON; charset=utf-8" passes.
bool json_content(const std::string &type)
{
    std::string t;
    for (char c : type) {
        if (c == ';') {
            break;
        }
        if (c != ' ') {
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return t == "application/json";
}

std::string lower(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Methods not named here count as changing something, so a new one falls under the origin check by
// default.
bool unsafe(const std::string &method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The delay counts from the arrival of the request and not from now, so the time spent on the
// password check is part of it and does not add to it.
Response failed_login(const Request &req)
{
    Response r = unauthorized();
    r.not_before = req.arrived + std::chrono::milliseconds(FAILED_LOGIN_DELAY_MS);
    return r;
}

} // namespace

Response unauthorized()
{
    Response r = error_response(401, "NoValidSession");
    r.header("WWW-Authenticate", "Basic realm=\"tarmel-redfish\", charset=\"UTF-8\"");
    return r;
}

// The one place that turns a privilege into a yes or no. A value without a case ends in the false
// at the bottom.
bool allowed(Privilege p, const Identity &who, const std::vector<std::string> &params)
{
    switch (p) {
    case Privilege::None:
        return true;
    case Privilege::Login:
        return who.role != Role::None;
    case Privilege::ConfigureManager:
        return who.role == Role::Administrator;
    case Privilege::ConfigureSelf:
        // The last path parameter has to be the caller's own session id. A Basic login has an
        // empty session id, so it does not match a session named in the path.
        return who.role == Role::Administrator ||
               (who.role != Role::None && !params.empty() && params.back() == who.session_id);
    }
    return false;
}

// Runs f on the finished answer, however many offloads lie before it. An answer that is ready gets
// f at once; otherwise the offload is wrapped so that f waits for the continuation's result.
Response finally(Response r, std::function<void(Response &)> f)
{
    if (r.offload) {
        Offload inner = std::move(r.offload);
        r.offload = [inner, f]() -> Continuation {
            Continuation k = inner();
            // The continuation can itself return an offload, as a password check followed by a
            // handler off the loop does, hence the recursion.
            return [k, f]() { return finally(k(), f); };
        };
        return r;
    }
    f(r);
    return r;
}

// Returns the first query option the service does not support, or an empty string. Unknown keys
// without a dollar sign are ignored.
std::string unsupported_query(const std::string &query)
{
    size_t i = 0;
    while (i < query.size()) {
        size_t j = query.find('&', i);
        if (j == std::string::npos) {
            j = query.size();
        }
        // find can return an equals sign of a later pair or npos; min cuts that back to the end of
        // this pair. In "only&x=1" the sign is at 6 but the pair ends at 4, giving "only".
        std::string key = query.substr(i, std::min(query.find('=', i), j) - i);
        // Clients may send the dollar sign encoded: "%24expand=." is treated like "$expand=.".
        if (key.rfind("%24", 0) == 0) {
            key = "$" + key.substr(3);
        }
        const std::string k = lower(key);
        if (!k.empty() && (k.front() == '$' || k == "only" || k == "excerpt" || k == "includeoriginofconfiguration")) {
            return key.substr(0, 64);
        }
        i = j + 1;
    }
    return {};
}

bool same_origin(const Request &req)
{
    const std::string &origin = req.header("origin");
    if (origin.empty()) {
        return true;
    }
    const std::string &host = req.header("host");
    return !host.empty() && lower(origin) == "https://" + lower(host);
}

// Methods of the same pattern are gathered in one route, which is what fills the Allow header. If
// a method is added twice, handle uses the first. Register before serving: requests in progress
// hold pointers into routes_, which a push_back can invalidate.
void Router::add(const std::string &pattern, const std::string &method, Privilege p, Handler h, Runs where)
{
    std::vector<std::string> segs = split(pattern);
    for (Route &r : routes_) {
        if (r.segments == segs) {
            r.methods.push_back({method, p, std::move(h), where});
            return;
        }
    }
    routes_.push_back({segs, {{method, p, std::move(h), where}}});
}

// Calls ok with the identity once the password is accepted, at once for a remembered one or after
// an offloaded PAM check. With for_session set, the standing is read afresh even when the password
// is remembered.
Response Router::authenticate(const Request &req, const std::string &user, const std::string &password,
                              std::function<Response(const Identity &)> ok, bool for_session)
{
    // Carries just the arrival time, which is all failed_login reads.
    Request when;
    when.arrived = req.arrived;
    if (user.empty() || user.size() > USER_NAME_MAX || password.size() > PASSWORD_MAX ||
        svc_.lockout.locked(user)) {
        // An attempt on a locked name counts as a further failure. Empty and overlong names are
        // refused but not recorded.
        if (!user.empty() && user.size() <= USER_NAME_MAX) {
            svc_.lockout.failed(user);
            svc_.verdicts.forget_user(user);
        }
        return failed_login(when);
    }
    // Taken before the password check, so a verdict is filed under the account state from before
    // it, even if the accounts change meanwhile.
    const AccountStamp stamp = account_stamp();
    Service *svc = &svc_;
    if (svc_.verdicts.known(user, password, stamp)) {
        if (!for_session) {
            const Role role = role_of(user);
            Identity who {user, role, {}, Standing {role, {}}};
            return confirm_on_arrival(svc_, req, who, [ok, who] { return ok(who); });
        }
        // A session keeps the account's standing: it is read off the loop.
        Response r;
        r.lane = Lane::Auth;
        r.offload = [svc, req, user, ok]() -> Continuation {
            Standing standing = account_standing(user);
            return [svc, req, user, ok, standing]() -> Response {
                Identity who {user, standing.role, {}, standing};
                return confirm_on_arrival(*svc, req, who, [ok, who] { return ok(who); });
            };
        };
        return r;
    }
    Response r;
    r.lane = Lane::Auth;
    // PAM and the account lookup can block, so they run here. Lockout and verdicts are left to the
    // returned continuation.
    r.offload = [svc, req, user, password, ok, stamp, when]() -> Continuation {
        bool good = pam_check(user, password);
        Standing standing = good ? account_standing(user) : Standing {};
        return [svc, req, user, password, good, ok, stamp, standing, when]() -> Response {
            // The lock is looked at again because other attempts may have failed while PAM was
            // busy; a right password is then refused too.
            if (!good || svc->lockout.locked(user)) {
                svc->lockout.failed(user);
                svc->verdicts.forget_user(user);
                return failed_login(when);
            }
            svc->lockout.succeeded(user);
            svc->verdicts.remember(user, password, stamp);
            Identity who {user, standing.role, {}, standing};
            return confirm_on_arrival(*svc, req, who, [ok, who] { return ok(who); });
        };
    };
    return r;
}

// The checks run from privilege to origin to content type, so a caller without the right gets 403
// before hearing about the body.
Response Router::dispatch(const Request &req, const Method &m, std::vector<std::string> params, const Identity &who)
{
    if (!allowed(m.privilege, who, params)) {
        return error_response(403, "InsufficientPrivilege");
    }
    // Login goes through here as well, since routes with Privilege::None are also dispatched.
    if (unsafe(req.method) && !same_origin(req)) {
        // A page of another site: what a browser sends with its credentials.
        return error_response(403, std::vector<nlohmann::json> {message(
                                       "InsufficientPrivilege", {}, {},
                                       "Send the request from the service's own page (Origin " +
                                           req.header("origin").substr(0, 128) + " is another site).")});
    }
    if ((req.method == "POST" || req.method == "PATCH" || req.method == "PUT") &&
        !json_content(req.header("content-type"))) {
        return error_response(415, "UnrecognizedRequestBody");
    }
    const bool known = who.role != Role::None;
    if (m.where == Runs::Loop) {
        // Ctx refers to req, so a handler on the loop must not keep it for work that outlives the
        // call.
        Ctx ctx {req, std::move(params), who, svc_};
        return finally(m.handler(ctx), [known](Response &r) { r.authenticated = known; });
    }
    // The route table outlives every request; the request is copied.
    auto copy = std::make_shared<const Request>(req);
    const Method *mp = &m;
    Service *svc = &svc_;
    Response r;
    r.lane = Lane::Read;
    r.offload = [copy, mp, params, who, svc]() -> Continuation {
        Ctx ctx {*copy, params, who, *svc};
        Response answer = mp->handler(ctx);
        return [answer]() { return answer; };
    };
    return finally(std::move(r), [known](Response &x) { x.authenticated = known; });
}

// The identity carries the rights granted when the session was opened. Within ACCOUNT_RECHECK_S of
// the last check it is used directly; after that the account is read again first.
Response Router::by_token(const Request &req, const Method &m, const std::vector<std::string> &params)
{
    std::optional<Session> s = svc_.sessions.find_token(req.header("x-auth-token"));
    if (!s) {
        return unauthorized();
    }
    Identity who {s->user, s->granted.role, s->id, s->granted};
    auto copy = std::make_shared<const Request>(req);
    const Method *mp = &m;
    if (SessionStore::Clock::now() - s->checked < std::chrono::seconds(ACCOUNT_RECHECK_S)) {
        return confirm_on_arrival(svc_, req, who,
                                  [this, copy, mp, params, who] { return dispatch(*copy, *mp, params, who); });
    }
    // The account is checked again before the request is served.
    Response r;
    r.lane = Lane::Auth;
    r.offload = [this, copy, mp, params, who]() -> Continuation {
        Standing now = account_standing(who.user);
        return [this, copy, mp, params, who, now]() -> Response {
            // An account that no longer qualifies loses its session and its remembered password,
            // so the next request cannot pass on either.
            if (!still_qualifies(who.standing, now)) {
                svc_.sessions.close(who.session_id);
                svc_.verdicts.forget_user(who.user);
                return unauthorized();
            }
            // Restarts the recheck interval.
            svc_.sessions.checked(who.session_id);
            return confirm_on_arrival(svc_, *copy, who,
                                      [this, copy, mp, params, who] { return dispatch(*copy, *mp, params, who); });
        };
    };
    return r;
}

Response Router::handle(const Request &req)
{
    const std::string &odata = req.header("odata-version");
    if (!odata.empty() && odata != "4.0") {
        return error_response(412, "HeaderInvalid", {"OData-Version: " + odata.substr(0, 32)});
    }
    std::vector<std::string> path = split(req.path);
    std::vector<std::string> params;
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    // The first route that matches and takes the method; else the first
    // that matches, for its 405.
    const Route *route = nullptr;
    const Method *m = nullptr;
    std::vector<std::string> route_params;
    // GET on /redfish/v1/SessionService/Sessions/Members first matches the Members route, which
    // takes only POST. The search goes on to the <id> route, which takes GET, and that one
    // replaces the earlier choice.
    for (const Route &r : routes_) {
        if (!match(r.segments, path, params)) {
            continue;
        }
        for (const Method &x : r.methods) {
            if (x.name == method && m == nullptr) {
                m = &x;
                route = &r;
                route_params = params;
            }
        }
        if (route == nullptr) {
            route = &r;
            route_params = params;
        }
        if (m != nullptr) {
            break;
        }
    }
    if (route == nullptr) {
        std::string name = path.empty() ? std::string("/") : path.back();
        return error_response(404, "ResourceNotFound", {"Resource", name});
    }
    std::string allow;
    for (const Method &x : route->methods) {
        allow += (allow.empty() ? "" : ", ") + x.name;
        if (x.name == "GET") {
            allow += ", HEAD";
        }
    }
    if (m == nullptr) {
        Response r = error_response(405, "OperationNotAllowed");
        r.header("Allow", allow);
        return r;
    }
    // Comes before the login, so an unsupported option gives 501 even without credentials.
    if (std::string q = unsupported_query(req.query); !q.empty()) {
        return error_response(501, "QueryParameterUnsupported", {q});
    }
    Response r;
    if (m->privilege == Privilege::None) {
        r = dispatch(req, *m, route_params, {});
    } else if (!req.header("x-auth-token").empty()) {
        r = by_token(req, *m, route_params);
    } else if (std::optional<Credentials> c = basic_credentials(req.header("authorization")); !c) {
        r = unauthorized();
    } else {
        // The callback may run after handle has returned, so it keeps its own copy of the request.
        auto copy = std::make_shared<const Request>(req);
        r = authenticate(req, c->user, c->password, [this, copy, m, route_params](const Identity &who) {
            return dispatch(*copy, *m, route_params, who);
        });
    }
    // HEAD is included, as it was mapped to GET above. The header goes through finally because r
    // may still be waiting on an offload.
    if (method == "GET") {
        r = finally(std::move(r), [allow](Response &x) { x.header("Allow", allow); });
    }
    return r;
}

} // namespace redfish
