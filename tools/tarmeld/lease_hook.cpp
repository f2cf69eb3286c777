#include "lease_hook.hpp"

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/fd.hpp"
#include "lease_rules.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

constexpr int HOOK_ACK_WAIT_MS = 5000;
// Bounds how long a peer that connects and sends nothing can hold up receive().
constexpr int RECEIVE_WAIT_MS = 1000;
constexpr size_t MESSAGE_MAX = 2048;
constexpr size_t NAME_READ_MAX = 256;
constexpr uint32_t HOOK_LOG_LEVEL = 0x10;
constexpr size_t DUID_TEXT_MAX = 400; // 130 bytes as text and a newline

// A value from the DHCP server goes into an INI file and a message of
// "key=value" lines: nothing that could end or comment a line passes. A
// value longer than max keeps max + 1 bytes, so that it is never cut into a
// shorter value its rule would take (the rules refuse it instead).
std::string clean(const char *v, size_t max = 255)
{
    std::string out;
    if (v == nullptr) {
        return out;
    }
    for (const char *p = v; *p != '\0' && out.size() <= max; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == ';' || c == '#' || c == '[' || c == ']' || c == '=') {
            // One unwanted character empties the whole value; dropping just that character would
            // make a different value that looks genuine. Bytes above 0x7f pass.
            return {};
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// A name as the server sent it, at most NAME_READ_MAX bytes (longer than
// any name the rules take): judged by judge_lease(), never cleaned.
std::string raw_env(const char *name)
{
    const char *v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v, ::strnlen(v, NAME_READ_MAX));
}

// A lease time: decimal seconds that fit in 32 bits, else 0 (none).
uint32_t seconds_env(const char *name)
{
    // 4294967295 has ten digits. clean() keeps an eleventh byte of a longer text, so the size test
    // sees it and gives 0; 4294967296 passes that test and fails the comparison at the end.
    const std::string text = clean(std::getenv(name), 10);
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    return v <= 0xffffffffULL ? static_cast<uint32_t>(v) : 0;
}

// Judges the lease as the daemon will (which logs a refusal with its rule
// and keeps the lease in force); names that are not taken are logged here,
// where their text is still known. true when the lease may be written.
bool judge_in_hook(Lease &l)
{
    const LeaseVerdict v = judge_lease(l);
    for (const LeaseFault &f : v.dropped) {
        debug(HOOK_LOG_LEVEL, "tarmeld dhcp hook - %s: DHCP %s not taken: %s\n", l.dev.c_str(), f.field.c_str(),
              fault_text(f).c_str());
    }
    // Dropped fields alone do not fail the lease; only a refusal keeps the caller from writing the
    // file.
    if (v.refused) {
        std::fprintf(stderr, "tarmeld dhcp hook: lease for %s refused: %s\n", l.dev.c_str(),
                     fault_text(*v.refused).c_str());
        return false;
    }
    return true;
}

std::string env(const char *name, size_t max = 255) { return clean(std::getenv(name), max); }

bool valid_dev(const std::string &dev)
{
    // The name becomes part of file paths in /tmp and /run, hence no slash. IFNAMSIZ counts the
    // terminating NUL, so 15 characters is the longest name.
    return !dev.empty() && dev.size() < IFNAMSIZ && dev.find('/') == std::string::npos && dev != "." && dev != "..";
}

// The first word of a space-separated list.
std::string word(const std::string &list, size_t index)
{
    size_t pos = 0;
    for (size_t i = 0;; ++i) {
        while (pos < list.size() && list[pos] == ' ') {
            ++pos;
        }
        size_t end = list.find(' ', pos);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (pos >= end) {
            return {};
        }
        if (i == index) {
            return list.substr(pos, end - pos);
        }
        pos = end;
    }
}

std::string or_empty_v4(const std::string &v) { return v.empty() ? "0.0.0.0" : v; }

std::string lease_file_text(const Lease &l)
{
    std::string text = "[dhcpinfo]\n";
    text += "ip = " + or_empty_v4(l.ip) + "\n";
    text += "nm = " + or_empty_v4(l.subnet) + "\n";
    text += "gw = " + or_empty_v4(l.router) + "\n";
    for (int i = 0; i < 3; ++i) {
        text += "dns" + std::to_string(i + 1) + " = " + or_empty_v4(l.dns[i]) + "\n";
    }
    text += "sid = " + or_empty_v4(l.serverid) + "\n";
    text += "domain = " + l.domain + "\n";
    text += "hostname = " + l.hostname + "\n";
    text += "lease = " + std::to_string(l.lease_s) + "\n";
    return text;
}

// What the daemon answered for a lease handed over.
enum class Verdict { Taken, Refused, Unknown };

// Pass a lease to the daemon and wait until it has it in force, so that
// the client's next step (a renewal, say) follows it.
Verdict hand_over(const Lease &l)
{
    tarmel::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", LEASE_SOCKET_PATH);
    if (!fd || ::connect(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "tarmeld dhcp hook: daemon not reachable: %s\n", std::strerror(errno));
        return Verdict::Unknown;
    }
    std::string msg = encode_lease(l);
    if (::send(fd.get(), msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) {
        return Verdict::Unknown;
    }
    struct pollfd pfd {fd.get(), POLLIN, 0};
    char ack = 0;
    if (::poll(&pfd, 1, HOOK_ACK_WAIT_MS) == 1 && ::recv(fd.get(), &ack, 1, 0) == 1) {
        return ack == LEASE_REFUSED ? Verdict::Refused : Verdict::Taken;
    }
    return Verdict::Unknown;
}

int exit_status(Verdict v) { return v == Verdict::Unknown ? 1 : 0; }

constexpr size_t LEASE_FILE_MAX = 4096;

// The lease file is written before the lease is handed over, so that the
// DHCP views agree with the kernel as soon as the daemon has taken it; a
// lease the daemon refuses (it also knows the other interfaces) puts the
// file of the lease in force back: root's file as it was, or none.
class LeaseFileGuard {
public:
    explicit LeaseFileGuard(std::string path) : path_(std::move(path))
    {
        std::string text;
        if (tarmel::read_untrusted_file(path_.c_str(), text, LEASE_FILE_MAX, tarmel::FileOwner::RootOrSelf) ==
            tarmel::FileRead::Ok) {
            before_ = std::move(text);
        }
    }
    bool write(const std::string &text) const { return tarmel::replace_file_atomically(path_.c_str(), text, 0644); }
    // After the daemon's answer.
    void settle(Verdict v) const
    {
        if (v != Verdict::Refused) {
            return;
        }
        if (before_) {
            write(*before_);
        } else {
            ::unlink(path_.c_str());
        }
    }

private:
    std::string path_;
    std::optional<std::string> before_;
};

} // namespace

std::string lease_file_path(const std::string &dev) { return "/tmp/" + dev + "_dhcpinfo"; }

std::string lease6_file_path(const std::string &dev) { return "/tmp/" + dev + "_v6_dhcpinfo"; }

std::string dhcp6_duid_path(const std::string &dev) { return "/run/tarmel/dhcp6-" + dev + ".duid"; }

std::string encode_lease(const Lease &l)
{
    std::string m = "tarmel-lease 1\n";
    // Empty fields are written too, so both families send the same set of lines.
    auto put = [&](const char *k, const std::string &v) { m += std::string(k) + "=" + v + "\n"; };
    put("event", l.event);
    put("dev", l.dev);
    put("ip", l.ip);
    put("subnet", l.subnet);
    put("router", l.router);
    put("dns1", l.dns[0]);
    put("dns2", l.dns[1]);
    put("dns3", l.dns[2]);
    put("domain", l.domain);
    put("hostname", l.hostname);
    put("serverid", l.serverid);
    put("lease", std::to_string(l.lease_s));
    return m;
}

bool decode_lease(std::string_view text, Lease &out)
{
    constexpr std::string_view magic = "tarmel-lease 1\n";
    // The first line has to match exactly, version number included, or the message is refused.
    if (text.substr(0, magic.size()) != magic) {
        return false;
    }
    text.remove_prefix(magic.size());
    // Filled locally and copied at the end, so a refused message leaves out untouched.
    Lease l;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            // Each line must end in a newline; a message cut off within a line is refused, where a
            // shortened value might pass for a real one.
            return false;
        }
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        // The first '=' splits the line; later ones belong to the value.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        std::string key(line.substr(0, eq));
        std::string value(line.substr(eq + 1));
        // A key that matches no branch is ignored, and of a repeated key the last value stays.
        if (key == "event") {
            l.event = value;
        } else if (key == "dev") {
            l.dev = value;
        } else if (key == "ip") {
            l.ip = value;
        } else if (key == "subnet") {
            l.subnet = value;
        } else if (key == "router") {
            l.router = value;
        } else if (key == "dns1" || key == "dns2" || key == "dns3") {
            // The digit picks the slot: for "dns2", '2' - '1' is 1.
            l.dns[key[3] - '1'] = value;
        } else if (key == "domain") {
            l.domain = value;
        } else if (key == "hostname") {
            l.hostname = value;
        } else if (key == "serverid") {
            l.serverid = value;
        } else if (key == "lease") {
            char *end = nullptr;
            unsigned long v = std::strtoul(value.c_str(), &end, 10);
            // Text after the digits makes the time 0: "60x" counts as no lease time.
            l.lease_s = (end != nullptr && *end == '\0' && v <= 0xffffffffUL) ? static_cast<uint32_t>(v) : 0;
        }
    }
    // Event and device are the only required fields; others that are absent keep their defaults.
    if (l.event.empty() || !valid_dev(l.dev)) {
        return false;
    }
    out = l;
    return true;
}

int run_dhcp_hook(const char *event)
{
    Lease l;
    l.event = clean(event, 32);
    l.dev = env("interface", IFNAMSIZ);
    if (l.event.empty() || !valid_dev(l.dev)) {
        std::fprintf(stderr, "tarmeld dhcp hook: no event or interface\n");
        return 1;
    }
    if (l.holds_address()) {
        l.ip = env("ip", 15);
        l.subnet = env("subnet", 15);
        std::string routers = env("router");
        l.router = word(routers, 0);
        std::string dns = env("dns");
        for (size_t i = 0; i < 3; ++i) {
            l.dns[i] = word(dns, i);
        }
        l.domain = word(raw_env("domain"), 0);
        l.hostname = raw_env("hostname");
        l.serverid = env("serverid", 15);
        l.lease_s = seconds_env("lease");
        // A refused lease (by the rules here, or by the daemon, which also
        // knows the other interfaces) leaves the file of the lease in force
        // as it was.
        if (!judge_in_hook(l)) {
            return exit_status(hand_over(l));
        }
        const LeaseFileGuard file(lease_file_path(l.dev));
        if (!file.write(lease_file_text(l))) {
            std::fprintf(stderr, "tarmeld dhcp hook: lease file for %s not written\n", l.dev.c_str());
        }
        const Verdict v = hand_over(l);
        file.settle(v);
        return exit_status(v);
    }
    if (l.event == "deconfig") {
        ::unlink(lease_file_path(l.dev).c_str());
    }
    return exit_status(hand_over(l));
}

int run_dhcp6_hook()
{
    Lease l;
    std::string reason = env("reason", 16);
    l.dev = env("interface", IFNAMSIZ);
    if (!valid_dev(l.dev)) {
        std::fprintf(stderr, "tarmeld dhcp hook: no interface\n");
        return 1;
    }
    if (reason == "BOUND6" || reason == "RENEW6" || reason == "REBIND6" || reason == "REBOOT6") {
        l.event = "bound6";
        l.ip = env("new_ip6_address", 45);
        l.subnet = env("new_ip6_prefixlen", 3);
        std::string dns = env("new_dhcp6_name_servers");
        for (size_t i = 0; i < 3; ++i) {
            l.dns[i] = word(dns, i);
        }
        l.domain = word(raw_env("new_dhcp6_domain_search"), 0);
        if (!l.domain.empty() && l.domain.back() == '.') {
            l.domain.pop_back(); // the root of a fully qualified name
        }
        l.lease_s = seconds_env("new_max_life");
        if (!judge_in_hook(l)) {
            return exit_status(hand_over(l));
        }
        std::string text = "[dhcpv6]\n";
        text += "domain = " + l.domain + "\n";
        for (int i = 0; i < 3; ++i) {
            text += "dns" + std::to_string(i + 1) + " = " + (l.dns[i].empty() ? "::" : l.dns[i]) + "\n";
        }
        text += "ip = " + (l.ip.empty() ? "::" : l.ip) + "\n";
        // The DUID the daemon gave the client, for the DHCPv6 view.
        std::string duid;
        if (tarmel::read_untrusted_file(dhcp6_duid_path(l.dev).c_str(), duid, DUID_TEXT_MAX) == tarmel::FileRead::Ok) {
            duid = duid.substr(0, duid.find('\n'));
            if (duid.find_first_not_of("0123456789abcdef:") == std::string::npos) {
                text += "duid = " + duid + "\n";
            }
        }
        const LeaseFileGuard file(lease6_file_path(l.dev));
        if (!file.write(text)) {
            std::fprintf(stderr, "tarmeld dhcp hook: lease file for %s not written\n", l.dev.c_str());
        }
        const Verdict v = hand_over(l);
        file.settle(v);
        return exit_status(v);
    }
    if (reason == "EXPIRE6" || reason == "RELEASE6" || reason == "STOP6" || reason == "FAIL6") {
        l.event = "deconfig6";
        ::unlink(lease6_file_path(l.dev).c_str());
        return exit_status(hand_over(l));
    }
    return 0; // PREINIT6, DEPREF6 and the like change nothing
}

LeaseChannel::~LeaseChannel()
{
    // A channel that never opened leaves the socket path alone, as it may belong to another
    // process.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(LEASE_SOCKET_PATH);
    }
}

// Returns an empty string on success, else the reason. Call it once per object: fd_ is overwritten
// without being closed.
std::string LeaseChannel::open()
{
    ::mkdir("/run/tarmel", 0755);
    // The listening socket is non-blocking so that accept4() in receive() returns at once when no
    // connection is waiting.
    tarmel::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::strerror(errno);
    }
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", LEASE_SOCKET_PATH);
    ::unlink(LEASE_SOCKET_PATH);
    // Created 0600 from the start: only root may hand over a lease.
    mode_t old = ::umask(0177);
    // 0777 without 0177 leaves 0600. The umask belongs to the whole process, so it is put back
    // right after the bind; umask() can't fail, and the errno of a failed bind() is still there
    // for the message.
    int rc = ::bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(fd.get(), 16) != 0) {
        return std::string(LEASE_SOCKET_PATH) + ": " + std::strerror(errno);
    }
    fd_ = fd.release();
    return {};
}

bool LeaseChannel::receive(Lease &out, int &conn)
{
    // Stays -1 on each failure, and ack() ignores a negative descriptor.
    conn = -1;
    // The accepted socket does not inherit SOCK_NONBLOCK, so recv() could block; the poll() below
    // bounds that wait.
    tarmel::UniqueFd c(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) {
        return false;
    }
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, taken when the peer connected; a uid other than 0 is
    // turned away before its message is read.
    if (::getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        return false;
    }
    struct pollfd pfd {c.get(), POLLIN, 0};
    if (::poll(&pfd, 1, RECEIVE_WAIT_MS) != 1) {
        return false;
    }
    char buf[MESSAGE_MAX];
    ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
    if (n <= 0 || !decode_lease(std::string_view(buf, static_cast<size_t>(n)), out)) {
        return false;
    }
    // From here the caller owns the descriptor and has to pass it to ack(), which closes it; until
    // then the script keeps waiting, up to HOOK_ACK_WAIT_MS.
    conn = c.release();
    return true;
}

void LeaseChannel::ack(int conn, bool taken)
{
    if (conn >= 0) {
        char ok = taken ? LEASE_TAKEN : LEASE_REFUSED;
        (void)::send(conn, &ok, 1, MSG_NOSIGNAL);
        ::close(conn);
    }
}

} // namespace tarmeld
