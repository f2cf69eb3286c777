// The service's own view of one HTTP exchange, apart from the transport:
// what the router and the resources read (Request) and what they answer
// (Response), including work that must run off the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace redfish {

struct Request {
    using Clock = std::chrono::steady_clock;
    std::string method; // "GET", "PATCH", ...
    std::string path;   // the target without its query
    std::string query;  // what follows '?' in the target ("" none)
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    std::string local_address; // the address the client connected to
    unsigned local_port = 0;   // and the port
    std::string peer_address;
    // When the whole request had been read.
    std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();

    const std::string &header(const std::string &lower_name) const
    {
        static const std::string none;
        auto it = headers.find(lower_name);
        return it == headers.end() ? none : it->second;
    }
};

struct Response;
// Work that blocks (PAM, a change request and its outcome) runs on a worker
// thread; what it returns runs on the event loop and gives the answer.
using Continuation = std::function<Response()>;
using Offload = std::function<Continuation()>;

// Auth: PAM and account checks; Change: change requests and their outcome;
// Read: handlers that read the daemon's segment, files or the kernel.
enum class Lane { Auth, Change, Read };

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    // Answer later: offload runs on the worker of lane.
    Offload offload;
    Lane lane = Lane::Change;
    // Wait this long before answering (a failed login).
    unsigned delay_ms = 0;
    // Answer no earlier than this (a failed login: a fixed time after the
    // request arrived, whatever the check took).
    std::chrono::steady_clock::time_point not_before {};
    // The request passed authentication (its connection is a known
    // client's, the last to be dropped when slots run out).
    bool authenticated = false;
    // Runs on the change worker once the answer is written and flushed.
    std::function<void()> after_send;

    Response &header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

} // namespace redfish
