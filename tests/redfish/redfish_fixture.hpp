// The Redfish service in the sandbox beside a real tarmeld: accounts of
// the three role groups (and one in none), the PAM file installed, the
// service on REDFISH_PORT with a certificate it makes itself; requests go
// through curl.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon_fixture.hpp"

namespace tarmel_test {

inline constexpr int REDFISH_PORT = 8443;
inline const std::string ADMIN = "alice:Admin-pw-1";
inline const std::string READER = "rob:Reader-pw-2";
inline const std::string NOBODY = "nora:Nobody-pw-3";
inline const std::string IF0 = "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0";

struct Http {
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string header(const std::string &n) const
    {
        auto it = headers.find(n);
        return it == headers.end() ? std::string() : it->second;
    }
};

class RedfishTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // The sandbox's /etc is an overlay: these accounts stay in it.
        ASSERT_EQ(run("groupadd tarmel-admin && groupadd tarmel-operator && groupadd tarmel-readonly && "
                      "useradd -M -G tarmel-admin alice && useradd -M -G tarmel-readonly rob && useradd -M nora && "
                      "printf 'alice:Admin-pw-1\\nrob:Reader-pw-2\\nnora:Nobody-pw-3\\n' | chpasswd 2>&1"),
                  0);
        write_file("/etc/pam.d/tarmel-redfish", read_file(std::string(TARMEL_SOURCE_DIR) + "/tools/redfish/pam/tarmel-redfish"));
        start_service();
    }
    void TearDown() override
    {
        stop_service();
        DaemonTest::TearDown();
    }

    // prefix: a command that runs the service (setpriv ...), or none.
    void start_service(const std::string &listen = "", std::vector<std::string> prefix = {},
                       unsigned port_number = REDFISH_PORT)
    {
        std::string path = std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-redfish";
        std::string port = std::to_string(port_number);
        if (!prefix.empty()) {
            // The service's own user cannot enter a checkout that only root
            // can read: it runs a copy of the program and its libraries.
            const std::string b = TARMEL_BINARY_DIR;
            ASSERT_EQ(run("rm -rf /tmp/redfish-program && mkdir -m 755 /tmp/redfish-program && cp -L " + b +
                          "/tools/tarmel-redfish " + b + "/libtarmel.so.1 " + b +
                          "/libtarmelsvc.so.1 /tmp/redfish-program/"),
                      0);
            path = "/tmp/redfish-program/tarmel-redfish";
            prefix.insert(prefix.begin(), {"/usr/bin/env", "LD_LIBRARY_PATH=/tmp/redfish-program"});
        }
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {path, "--port", port, "--state-dir", "/tmp/redfish", "--web-dir", "/tmp/redfish/web"});
        if (!default_certificate_) {
            args.insert(args.end(), {"--cert", "/tmp/redfish/server.pem", "--key", "/tmp/redfish/server.key"});
        }
        args.insert(args.end(), service_options_.begin(), service_options_.end());
        if (!listen.empty()) {
            args.push_back("--listen");
            args.push_back(listen);
        }
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&svc_pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        const unsigned answers = answer_port_ != 0 ? answer_port_ : port_number;
        ASSERT_TRUE(wait_until([&] { return curl("", "/redfish", "127.0.0.1", answers).status == 200; }, 10000))
            << "tarmel-redfish did not answer";
    }
    // A service a test left stopped is resumed so that it takes the signal;
    // one that has not ended within DAEMON_STOP_WAIT_MS is a failure, and is
    // killed.
    void stop_service()
    {
        if (svc_pid_ > 0) {
            kill(svc_pid_, SIGTERM);
            kill(svc_pid_, SIGCONT);
            int status = 0;
            if (!wait_until([&] { return waitpid(svc_pid_, &status, WNOHANG) != 0; }, DAEMON_STOP_WAIT_MS)) {
                ADD_FAILURE() << "tarmel-redfish did not end on SIGTERM";
                kill(svc_pid_, SIGKILL);
                waitpid(svc_pid_, &status, 0);
            }
            svc_pid_ = -1;
        }
    }

    // Until eth0 has its link-local address and the kernel's duplicate
    // address detection is over (the resource, and so its ETag, shows the
    // addresses and their state).
    static void settle()
    {
        EXPECT_TRUE(wait_until(
            [] {
                std::string a = kernel("ip -6 addr show dev eth0");
                return a.find("scope link") != std::string::npos && a.find("tentative") == std::string::npos;
            },
            10000));
    }

    // curl with extra arguments (fixed texts of the tests only).
    static Http curl(const std::string &args, const std::string &path, const std::string &host = "127.0.0.1",
                     unsigned port = REDFISH_PORT)
    {
        remove_file("/tmp/redfish_h");
        remove_file("/tmp/redfish_b");
        std::string out;
        run("curl -sk --max-time 60 -o /tmp/redfish_b -D /tmp/redfish_h -w '%{http_code}' " + args + " 'https://" +
                host + ":" + std::to_string(port) + path + "'",
            &out);
        Http h;
        h.status = std::atoi(out.c_str());
        h.body = read_file("/tmp/redfish_b");
        for (const std::string &line : read_lines("/tmp/redfish_h")) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, colon);
            for (char &c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) {
                value.erase(value.begin());
            }
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            h.headers[name] = value;
        }
        return h;
    }
    static Http get(const std::string &path, const std::string &user = "")
    {
        return curl(user.empty() ? "" : "-u '" + user + "'", path);
    }
    static Http patch(const std::string &path, const std::string &body, const std::string &user = ADMIN,
                      const std::string &extra = "")
    {
        write_file("/tmp/redfish_req", body);
        return curl("-u '" + user + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req " +
                        extra,
                    path);
    }
    // The first MessageId of an error answer, without the registry prefix.
    static std::string message_id(const Http &h)
    {
        nlohmann::json j = h.json();
        if (!j.is_object() || !j.contains("error")) {
            return {};
        }
        std::string id = j["error"]["@Message.ExtendedInfo"][0].value("MessageId", "");
        return id.substr(id.rfind('.') + 1);
    }

    pid_t svc_pid_ = -1;
    bool default_certificate_ = false; // no --cert/--key: /etc/tarmel/redfish
    std::vector<std::string> service_options_; // more options of the service
    unsigned answer_port_ = 0; // the port start_service waits on, when not the one it passes
};

} // namespace tarmel_test
