// AccountService (read-only here): the lockout settings, the accounts of
// the three role groups and the roles with their privileges.
#include "errors.hpp"
#include "service.hpp"

namespace redfish {
namespace {

// Answers GET for the account service, its accounts and its roles, building the JSON afresh for
// each request. add_accounts hangs the handlers on svc.router; accounts come from role_accounts
// and role_of, and the lock state from svc.lockout. Roles are tied together by three helpers:
// role_id gives a role's name, role_name turns a name back into a role, and privileges_of lists
// what the role grants. The routes ask for Login only, and the single account narrows that further
// in its own handler.
const char *const ACCOUNTS_URI = "/redfish/v1/AccountService/Accounts";
const char *const ROLES_URI = "/redfish/v1/AccountService/Roles";

// The sets nest: an Operator has what ReadOnly has plus ConfigureComponents, and an Administrator
// adds ConfigureManager and ConfigureUsers. Role::None leaves the switch and gets an explicit
// empty array, because a default json value would be null and AssignedPrivileges has to be an
// array.
nlohmann::json privileges_of(Role r)
{
    switch (r) {
    case Role::Administrator:
        return {"Login", "ConfigureManager", "ConfigureUsers", "ConfigureSelf", "ConfigureComponents"};
    case Role::Operator:
        return {"Login", "ConfigureSelf", "ConfigureComponents"};
    case Role::ReadOnly:
        return {"Login", "ConfigureSelf"};
    case Role::None:
        break;
    }
    return nlohmann::json::array();
}

// Looks nothing up, so the caller must have settled the user and the role before. The braces
// decide the JSON type: {"Redfish"} becomes an array of one string, while {{"@odata.id", x}}, a
// list of key and value pairs, becomes an object.
nlohmann::json account_body(const std::string &user, Role r, bool locked)
{
    return {{"@odata.id", std::string(ACCOUNTS_URI) + "/" + user},
            {"@odata.type", "#ManagerAccount.v1_14_1.ManagerAccount"},
            {"Id", user},
            {"Name", "User Account"},
            {"UserName", user},
            {"RoleId", role_id(r)},
            {"Enabled", true},
            {"Locked", locked},
            {"AccountTypes", {"Redfish"}},
            {"Links", {{"Role", {{"@odata.id", std::string(ROLES_URI) + "/" + role_id(r)}}}}}};
}

// The inverse of role_id, by exact comparison with each role's name. out is written only on a
// match, and Role::None is not among the roles tried, so it cannot be asked for by name.
bool role_name(const std::string &id, Role &out)
{
    for (Role r : {Role::Administrator, Role::Operator, Role::ReadOnly}) {
        if (id == role_id(r)) {
            out = r;
            return true;
        }
    }
    return false;
}

} // namespace

void add_accounts(Service &svc)
{
    svc.router.add("/redfish/v1/AccountService", "GET", Privilege::Login, [](Ctx &c) {
        return json_answer(c.req, {{"@odata.id", "/redfish/v1/AccountService"},
                                   {"@odata.type", "#AccountService.v1_18_1.AccountService"},
                                   {"Id", "AccountService"},
                                   {"Name", "Account Service"},
                                   {"Description", "Accounts of the system, checked through PAM"},
                                   {"ServiceEnabled", true},
                                   {"Status", {{"State", "Enabled"}, {"Health", "OK"}}},
                                   {"AuthFailureLoggingThreshold", LOCKOUT_THRESHOLD},
                                   {"AccountLockoutThreshold", LOCKOUT_THRESHOLD},
                                   {"AccountLockoutDuration", LOCKOUT_DURATION_S},
                                   {"AccountLockoutCounterResetAfter", LOCKOUT_WINDOW_S},
                                   {"AccountLockoutCounterResetEnabled", true},
                                   {"LocalAccountAuth", "Enabled"},
                                   {"Accounts", {{"@odata.id", ACCOUNTS_URI}}},
                                   {"Roles", {{"@odata.id", ROLES_URI}}}});
    });
    svc.router.add(ACCOUNTS_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::vector<std::string> members;
        for (const auto &[user, role] : role_accounts()) {
            members.push_back(std::string(ACCOUNTS_URI) + "/" + user);
        }
        return json_answer(c.req, collection(ACCOUNTS_URI, "#ManagerAccountCollection.ManagerAccountCollection",
                                             "Accounts Collection", members));
    });
    svc.router.add(std::string(ACCOUNTS_URI) + "/<id>", "GET", Privilege::Login, [](Ctx &c) {
        // An id longer than USER_NAME_MAX is not passed to role_of; it counts as having no role
        // and ends as 404.
        const std::string &user = c.params[0];
        // Others' accounts only to an Administrator (ConfigureUsers).
        Role r = user.size() <= USER_NAME_MAX ? role_of(user) : Role::None;
        // An Operator who asks for their own account gets it, and for another existing account
        // gets 403. A name without a role is 404 for everyone, Administrator included.
        if (r == Role::None || (c.who.role != Role::Administrator && user != c.who.user)) {
            return r == Role::None ? error_response(404, "ResourceNotFound", {"ManagerAccount", user})
                                   : error_response(403, "InsufficientPrivilege");
        }
        return json_answer(c.req, account_body(user, r, c.svc.lockout.locked(user)));
    });
    svc.router.add(ROLES_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::vector<std::string> members;
        for (Role r : {Role::Administrator, Role::Operator, Role::ReadOnly}) {
            members.push_back(std::string(ROLES_URI) + "/" + role_id(r));
        }
        return json_answer(c.req, collection(ROLES_URI, "#RoleCollection.RoleCollection", "Roles Collection", members));
    });
    svc.router.add(std::string(ROLES_URI) + "/<id>", "GET", Privilege::Login, [](Ctx &c) {
        Role r = Role::None;
        if (!role_name(c.params[0], r)) {
            return error_response(404, "ResourceNotFound", {"Role", c.params[0]});
        }
        return json_answer(c.req, {{"@odata.id", std::string(ROLES_URI) + "/" + role_id(r)},
                                   {"@odata.type", "#Role.v1_3_3.Role"},
                                   {"Id", role_id(r)},
                                   {"Name", std::string(role_id(r)) + " Role"},
                                   {"RoleId", role_id(r)},
                                   {"IsPredefined", true},
                                   {"AssignedPrivileges", privileges_of(r)}});
    });
}

} // namespace redfish
