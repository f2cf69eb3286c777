// Routes of the service: each URI pattern with its methods, the privilege
// each needs and its handler. The router answers 404, 405 (with Allow), 401
// (with WWW-Authenticate), 403 and 415 itself, so a handler only runs for a
// request it may serve.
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

struct Identity {
    std::string user;
    Role role = Role::None;
    std::string session_id; // "" for HTTP Basic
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
    void add(const std::string &pattern, const std::string &method, Privilege p, Handler h);
    Response handle(const Request &req);

    // Checks credentials through PAM off the loop; then (on the loop) runs
    // ok with the identity or answers 401 after the failed-login delay.
    Response authenticate(const Request &req, const std::string &user, const std::string &password,
                          std::function<Response(const Identity &)> ok);

private:
    struct Method {
        std::string name;
        Privilege privilege;
        Handler handler;
    };
    struct Route {
        std::vector<std::string> segments;
        std::vector<Method> methods;
    };
    Response dispatch(const Request &req, const Route &route, const Method &m, std::vector<std::string> params,
                      const Identity &who);
    Service &svc_;
    std::vector<Route> routes_;
};

// 401 NoValidSession with WWW-Authenticate.
Response unauthorized();
bool allowed(Privilege p, const Identity &who, const std::vector<std::string> &params);

} // namespace redfish
