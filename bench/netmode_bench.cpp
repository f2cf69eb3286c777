// Network modes: a full mode switch request (segment attach, NC-SI checks,
// channel recorded in netmode_conf.ini, pending bit, readiness flag and the
// set-netmode message to a listening stand-in daemon), and the device list
// of a mode read from the fixture file.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "tarmel.h"

namespace {

const char *const kNetmodeFile = "/etc/sysconfig/network_config/netmode_conf.ini";

bool install_fixture()
{
    std::ifstream in(std::string(TARMEL_FIXTURE_DIR) + "/netmode_conf.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::ofstream out(kNetmodeFile, std::ios::binary | std::ios::trunc);
    out << text.str();
    return in.good() && out.good();
}

// Accepts every connection on /tmp/tarmel_sock and reads it to its end.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/tmp/tarmel_sock");
        ::unlink(addr.sun_path);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            for (;;) {
                struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0 || p[1].revents != 0) {
                    return;
                }
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    continue;
                }
                char buf[64];
                while (::read(c, buf, sizeof buf) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~Listener()
    {
        uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        ::close(fd_);
        ::unlink("/tmp/tarmel_sock");
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    int stop_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

TARMEL_SHM *raw_segment()
{
    if (tarmel_create_shm() != 0) {
        return nullptr;
    }
    void *p = ::shmat(::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0), nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<TARMEL_SHM *>(p);
}

} // namespace

// Alternates between the shared modes of packages 0 and 1 (interface modes
// 2 and 3), so every request changes the file; the daemon's part (clearing
// the pending bit) is a single store into the segment.
static void BM_netmode_switch_request(benchmark::State &state)
{
    TARMEL_SHM *shm = raw_segment();
    if (shm == nullptr || !install_fixture()) {
        state.SkipWithError("no segment or fixture");
        return;
    }
    std::ofstream("/tmp/tarmel_ncsi_type") << "NCSI0:1 NCSI1:1\n";
    for (uint8_t mode : {2, 3}) {
        shm->asNetModeIf[mode].ncsiInternalChannelIdMap = 0xFFFFFFFFu;
        shm->asNetModeIf[mode].u8Available = 1;
    }
    Listener daemon;
    if (!daemon.ok()) {
        state.SkipWithError("no listener");
        return;
    }
    uint32_t mode = 2;
    for (auto _ : state) {
        if (murb_tarmel_netmsetmode(mode) != 0) {
            state.SkipWithError("switch refused");
            break;
        }
        shm->u32NetModeChangeMask = 0; // the daemon took the request
        mode = mode == 2 ? 3 : 2;
    }
    ::shmdt(shm);
}
BENCHMARK(BM_netmode_switch_request);

// All four device descriptors of net mode 2 (dedicated, USB, bond, second port).
static void BM_netmgetdev(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("no fixture");
        return;
    }
    TARMEL_DEVDESC list[4];
    for (auto _ : state) {
        uint8_t count = 0;
        uint32_t size = sizeof list;
        if (murb_tarmel_netmgetdev(2, &count, list, &size) != 0 || count != 4) {
            state.SkipWithError("device list failed");
            break;
        }
        benchmark::DoNotOptimize(list);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_netmgetdev);
