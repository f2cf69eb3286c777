// A rogue DHCP server of the tests' own, for values dnsmasq will not send
// (an address of 0.0.0.0 or 127.0.0.5, a router of 0.0.0.0, no lease time,
// a lease of one second): it answers every DISCOVER with an OFFER and every
// REQUEST with an ACK of the same made-up lease, broadcast on the peer end
// of a veth pair. Stopped when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarmel_test {

struct RogueLease {
    std::string ip;                 // yiaddr, any dotted quad
    std::string netmask = "255.255.255.0";
    std::string router;             // option 3 when not empty
    std::vector<std::string> dns;   // option 6 when not empty
    std::optional<uint32_t> lease_s = 600; // option 51 when set
    std::string server_id;          // option 54; the peer's own address
};

class RogueDhcp {
public:
    // Gives peer_dev the address server_id/24 and answers there.
    RogueDhcp(const std::string &peer_dev, RogueLease lease);
    ~RogueDhcp();
    RogueDhcp(const RogueDhcp &) = delete;
    RogueDhcp &operator=(const RogueDhcp &) = delete;
private:
    void serve();

    RogueLease lease_;
    std::string dev_;
    int fd_ = -1;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace tarmel_test
