// Routes of the service: each URI pattern with its methods, the privilege
// each needs, its handler and where the handler runs. The router answers
// itself 404, 405, 401 (with WWW-Authenticate), 403, 412 (OData-Version
// other than 4.0), 415 (an unsafe request without a JSON body), 501 (a
// query option the service does not support), and names on every GET and
// HEAD answer the methods of the resource (Allow), so a handler only runs
// for a request it may serve.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "http_types.hpp"

namespace redfish {

class Service;

enum class Privilege {
    None,             // no credentials needed
    Login,            // any of the three roles
    ConfigureManager, // Administrator
    ConfigureSelf,    // the session's own owner, or an Administrator
};

// Where a handler runs: on the event loop (it only reads the service's own
// memory) or on the read worker (it reads the daemon's segment, a file or
// the kernel), within the server's bound (503 with Retry-After beyond).
enum class Runs { Loop, Reader };

struct Identity {
    std::string user;
    Role role = Role::None;
    std::string session_id; // "" for HTTP Basic
    Standing standing;      // at login (Basic: now)
};

struct Ctx {
    const Request &req;
    std::vector<std::string> params; // the <...> segments of the pattern
    Identity who;
    Service &svc;
};

using Handler = std::function<Response(Ctx &)>;

class Router {
public:
    explicit Router(Service &svc) : svc_(svc) {}
    // pattern: "/redfish/v1/Managers/<id>"; a segment "<*>" takes the rest.
    void add(const std::string &pattern, const std::string &method, Privilege p, Handler h,
             Runs where = Runs::Reader);
    Response handle(const Request &req);

    // Checks credentials through PAM off the loop (or a verdict of the
    // Basic cache); then (on the loop) runs ok with the identity, or answers
    // 401 FAILED_LOGIN_DELAY_MS after the request arrived. for_session: the
    // identity carries the account's standing, which a session keeps.
    Response authenticate(const Request &req, const std::string &user, const std::string &password,
                          std::function<Response(const Identity &)> ok, bool for_session = false);

private:
    struct Method {
        std::string name;
        Privilege privilege;
        Handler handler;
        Runs where;
    };
    struct Route {
        std::vector<std::string> segments;
        std::vector<Method> methods;
    };
    Response dispatch(const Request &req, const Method &m, std::vector<std::string> params, const Identity &who);
    Response by_token(const Request &req, const Method &m, const std::vector<std::string> &params);
    Service &svc_;
    std::vector<Route> routes_;
};

// 401 NoValidSession with WWW-Authenticate.
Response unauthorized();
bool allowed(Privilege p, const Identity &who, const std::vector<std::string> &params);
// r as it will be answered, with f applied to the final answer (after the
// work r hands to a worker, if any).
Response finally(Response r, std::function<void(Response &)> f);
// The first query option of a query string ("a=1&$top=2") the service does
// not support ("$top"); "" when there is none. Options are the $-options of
// OData and Redfish's only, excerpt and includeoriginofconfiguration; other
// parameters are left to the resource.
std::string unsupported_query(const std::string &query);
// The Origin of a request names this service (scheme https, the Host the
// request went to); an absent Origin (not a browser) passes.
bool same_origin(const Request &req);

} // namespace redfish
