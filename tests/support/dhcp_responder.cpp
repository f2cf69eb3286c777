/*
 * Answers DHCP requests on one interface with a fixed lease, from a thread that lives as long as
 * the object. The constructor adds the server address, prepares the socket and starts the thread.
 * For each request the thread finds the message type in the options, builds the reply from the
 * request's identifying fields and the lease, and broadcasts it. Lease values are sent without a
 * check of their sense. The stop flag is the only state that changes while the thread runs.
 */
#include "dhcp_responder.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace tarmel_test {
namespace {

constexpr uint16_t SERVER_PORT = 67;
constexpr uint16_t CLIENT_PORT = 68;
constexpr size_t BOOTP_FIXED = 236; // op .. file, before the magic cookie
// Marks the bytes after the fixed part as DHCP options; a message without it is ignored.
constexpr uint8_t COOKIE[4] = {99, 130, 83, 99};
constexpr uint8_t DISCOVER = 1, OFFER = 2, REQUEST = 3, ACK = 5;
// Bounds how long the destructor waits for an idle thread.
constexpr int POLL_MS = 100;

// Writes code, length and four bytes for each address: two DNS servers give 6, 8 and eight address
// bytes.
void put_address(std::vector<uint8_t> &out, uint8_t code, const std::vector<std::string> &addrs)
{
    out.push_back(code);
    out.push_back(static_cast<uint8_t>(4 * addrs.size()));
    for (const std::string &a : addrs) {
        uint8_t b[4] = {};
        inet_pton(AF_INET, a.c_str(), b);
        out.insert(out.end(), b, b + 4);
    }
}

// The DHCP message type of a request, 0 when it has none.
uint8_t message_type(const uint8_t *p, size_t n)
{
    if (n < BOOTP_FIXED + 4 || std::memcmp(p + BOOTP_FIXED, COOKIE, 4) != 0) {
        return 0;
    }
    for (size_t i = BOOTP_FIXED + 4; i + 1 < n;) {
        const uint8_t code = p[i];
        // Padding is a single byte with no length after it, so it must be handled before the
        // length is read.
        if (code == 0) {
            ++i;
            continue;
        }
        if (code == 255) {
            break;
        }
        const uint8_t len = p[i + 1];
        if (code == 53 && len == 1 && i + 2 < n) {
            return p[i + 2];
        }
        // Skips code, length and value: an option with 4 bytes of value moves i by 6.
        i += 2 + len;
    }
    return 0;
}

} // namespace

RogueDhcp::RogueDhcp(const std::string &peer_dev, RogueLease lease) : lease_(std::move(lease)), dev_(peer_dev)
{
    run("ip addr add " + lease_.server_id + "/24 dev " + dev_);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    // Without this the kernel refuses the send to the broadcast address.
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    // The socket is bound to any address, so this is what keeps it to the peer's end.
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, dev_.c_str(), dev_.size() + 1), 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(SERVER_PORT);
    EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    thread_ = std::thread([this] { serve(); });
}

RogueDhcp::~RogueDhcp()
{
    stop_ = true;
    // The join comes before the close, as the thread still uses the descriptor until it sees the
    // flag.
    thread_.join();
    close(fd_);
    run("ip addr del " + lease_.server_id + "/24 dev " + dev_);
}

void RogueDhcp::serve()
{
    std::array<uint8_t, 1500> in {};
    while (!stop_) {
        struct pollfd pfd {fd_, POLLIN, 0};
        if (poll(&pfd, 1, POLL_MS) != 1) {
            continue;
        }
        const ssize_t n = recv(fd_, in.data(), in.size(), 0);
        if (n <= 0 || in[0] != 1) {
            continue;
        }
        const uint8_t type = message_type(in.data(), static_cast<size_t>(n));
        if (type != DISCOVER && type != REQUEST) {
            continue;
        }
        std::vector<uint8_t> out(BOOTP_FIXED, 0);
        out[0] = 2; // BOOTREPLY
        out[1] = 1; // Ethernet
        out[2] = 6;
        // The client matches a reply to its request by this number.
        std::memcpy(&out[4], &in[4], 4);   // xid
        std::memcpy(&out[10], &in[10], 2); // flags
        inet_pton(AF_INET, lease_.ip.c_str(), &out[16]);        // yiaddr
        inet_pton(AF_INET, lease_.server_id.c_str(), &out[20]); // siaddr
        std::memcpy(&out[28], &in[28], 16);                     // chaddr
        out.insert(out.end(), COOKIE, COOKIE + 4);
        out.insert(out.end(), {53, 1, type == DISCOVER ? OFFER : ACK});
        put_address(out, 54, {lease_.server_id});
        put_address(out, 1, {lease_.netmask});
        if (!lease_.router.empty()) {
            put_address(out, 3, {lease_.router});
        }
        if (!lease_.dns.empty()) {
            put_address(out, 6, lease_.dns);
        }
        // An unset time leaves the option out, while a set 0 is sent. 600 goes out as the bytes 0,
        // 0, 2, 88.
        if (lease_.lease_s) {
            const uint32_t v = htonl(*lease_.lease_s);
            out.insert(out.end(), {51, 4});
            out.insert(out.end(), reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 4);
        }
        out.push_back(255);
        out.resize(std::max<size_t>(out.size(), 300), 0); // a BOOTP message's minimum
        struct sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(CLIENT_PORT);
        // The client has no address yet, so the reply is broadcast.
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        (void)sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
    }
}

} // namespace tarmel_test
