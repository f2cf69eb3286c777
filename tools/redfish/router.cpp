// Route matching, authentication and the privilege gate (see router.hpp).
#include "router.hpp"

#include "errors.hpp"
#include "service.hpp"

namespace redfish {
namespace {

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

bool match(const std::vector<std::string> &pattern, const std::vector<std::string> &path,
           std::vector<std::string> &params)
{
    params.clear();
    for (size_t i = 0; i < pattern.size(); ++i) {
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
    return pattern.size() == path.size();
}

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

} // namespace

Response unauthorized()
{
    Response r = error_response(401, "NoValidSession");
    r.header("WWW-Authenticate", "Basic realm=\"tarmel-redfish\", charset=\"UTF-8\"");
    return r;
}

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
        return who.role == Role::Administrator ||
               (who.role != Role::None && !params.empty() && params.back() == who.session_id);
    }
    return false;
}

void Router::add(const std::string &pattern, const std::string &method, Privilege p, Handler h)
{
    std::vector<std::string> segs = split(pattern);
    for (Route &r : routes_) {
        if (r.segments == segs) {
            r.methods.push_back({method, p, std::move(h)});
            return;
        }
    }
    routes_.push_back({segs, {{method, p, std::move(h)}}});
}

Response Router::authenticate(const Request &req, const std::string &user, const std::string &password,
                              std::function<Response(const Identity &)> ok)
{
    if (user.empty() || user.size() > USER_NAME_MAX || password.size() > PASSWORD_MAX ||
        svc_.lockout.locked(user)) {
        if (!user.empty() && user.size() <= USER_NAME_MAX) {
            svc_.lockout.failed(user);
            svc_.verdicts.forget_user(user);
        }
        Response r = unauthorized();
        r.delay_ms = FAILED_LOGIN_DELAY_MS;
        return r;
    }
    const AccountStamp stamp = account_stamp();
    if (svc_.verdicts.known(user, password, stamp)) {
        Identity who {user, role_of(user), {}};
        return confirm_on_arrival(svc_, req, who, [ok, who] { return ok(who); });
    }
    Response r;
    r.lane = Lane::Auth;
    Service *svc = &svc_;
    r.offload = [svc, req, user, password, ok, stamp]() -> Continuation {
        bool good = pam_check(user, password);
        return [svc, req, user, password, good, ok, stamp]() -> Response {
            if (!good || svc->lockout.locked(user)) {
                svc->lockout.failed(user);
                svc->verdicts.forget_user(user);
                Response f = unauthorized();
                f.delay_ms = FAILED_LOGIN_DELAY_MS;
                return f;
            }
            svc->lockout.succeeded(user);
            svc->verdicts.remember(user, password, stamp);
            Identity who {user, role_of(user), {}};
            return confirm_on_arrival(*svc, req, who, [ok, who] { return ok(who); });
        };
    };
    return r;
}

Response Router::dispatch(const Request &req, const Route &route, const Method &m, std::vector<std::string> params,
                          const Identity &who)
{
    (void)route;
    if (!allowed(m.privilege, who, params)) {
        return error_response(403, "InsufficientPrivilege");
    }
    if ((req.method == "POST" || req.method == "PATCH") && !req.body.empty() &&
        !json_content(req.header("content-type"))) {
        return error_response(415, "UnrecognizedRequestBody");
    }
    Ctx ctx {req, std::move(params), who, svc_};
    return m.handler(ctx);
}

Response Router::handle(const Request &req)
{
    std::vector<std::string> path = split(req.path);
    std::vector<std::string> params;
    for (const Route &route : routes_) {
        if (!match(route.segments, path, params)) {
            continue;
        }
        const std::string method = req.method == "HEAD" ? "GET" : req.method;
        const Method *m = nullptr;
        std::string allow;
        for (const Method &x : route.methods) {
            allow += (allow.empty() ? "" : ", ") + x.name;
            if (x.name == "GET") {
                allow += ", HEAD";
            }
            if (x.name == method) {
                m = &x;
            }
        }
        if (m == nullptr) {
            Response r = error_response(405, "OperationNotAllowed");
            r.header("Allow", allow);
            return r;
        }
        if (m->privilege == Privilege::None) {
            return dispatch(req, route, *m, params, {});
        }
        const std::string &token = req.header("x-auth-token");
        if (!token.empty()) {
            std::optional<Session> s = svc_.sessions.find_token(token);
            if (!s) {
                return unauthorized();
            }
            Identity who {s->user, role_of(s->user), s->id};
            if (svc_.arrivals.empty()) {
                return dispatch(req, route, *m, params, who);
            }
            Request copy = req;
            const Route *rp = &route;
            const Method *mp = m;
            return confirm_on_arrival(svc_, req, who, [this, copy, rp, mp, params, who] {
                return dispatch(copy, *rp, *mp, params, who);
            });
        }
        std::optional<Credentials> c = basic_credentials(req.header("authorization"));
        if (!c) {
            return unauthorized();
        }
        // The route table outlives every request; the request is copied.
        Request copy = req;
        const Route *rp = &route;
        const Method *mp = m;
        return authenticate(req, c->user, c->password, [this, copy, rp, mp, params](const Identity &who) {
            return dispatch(copy, *rp, *mp, params, who);
        });
    }
    std::string name = path.empty() ? std::string("/") : path.back();
    return error_response(404, "ResourceNotFound", {"Resource", name});
}

} // namespace redfish
