/*
 * Forks the daemon off its caller and holds the starting command until the child reports that it
 * is ready. The notice socket is bound and NOTIFY_SOCKET is set before the fork, so the child
 * inherits the address and can not report too early. The parent then looks in turn for a notice
 * from the child and for the child's end, until START_WAIT_S has passed. When NOTIFY_SOCKET was
 * set by someone else, the parent returns at once without waiting.
 */
#include "background.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace tarmeld {
namespace {

// Cuts the wait into short slices, so a child that dies without a notice is noticed after about
// 100 ms and not at the end of the full wait.
constexpr int POLL_MS = 100;
constexpr size_t NOTICE_MAX = 4096;

// The daemon's side: its own session, "/" and no terminal.
int detach()
{
    // setsid fails for a process group leader, so this must run in the forked child. The result is
    // passed on by go_background: -1 to go on as the daemon, 1 as an exit status.
    if (::setsid() < 0 || ::chdir("/") != 0) {
        std::perror("tarmeld: detaching");
        return 1;
    }
    tarmel::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null || ::dup2(null.get(), 0) < 0 || ::dup2(null.get(), 1) < 0 || ::dup2(null.get(), 2) < 0) {
        return 1;
    }
    return -1;
}

// Whether a notice of the daemon says it is ready: sent by pid (where the
// kernel says who sent it) and holding the line READY=1.
bool ready_notice(int fd, pid_t pid)
{
    char buf[NOTICE_MAX];
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec iov {buf, sizeof buf - 1};
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) {
        return false;
    }
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            struct ucred who {};
            std::memcpy(&who, CMSG_DATA(c), sizeof who);
            if (who.pid != pid) {
                return false; // another process's notice
            }
        }
    }
    const std::string_view text(buf, static_cast<size_t>(n));
    // READY=1 may stand among other lines: "READY=1\nSTATUS=up" and "STATUS=up\nREADY=1" both
    // count.
    return text == "READY=1" || text.rfind("READY=1\n", 0) == 0 || text.find("\nREADY=1") != std::string_view::npos;
}

} // namespace

int go_background()
{
    if (std::getenv("NOTIFY_SOCKET") != nullptr) {
        // Someone else (a service manager) takes the notices: detach only.
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("tarmeld: fork");
            return 1;
        }
        return pid == 0 ? detach() : 0;
    }
    tarmel::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // An abstract name: nothing on disk to plant or leave behind.
    const int len = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "tarmeld-start-%ld",
                                  static_cast<long>(::getpid()));
    const int on = 1;
    // An abstract name starts with a NUL byte and has no terminator, so its length must be exact:
    // for process 1234 the name has 18 characters and the path part counts 19. Passing the whole
    // structure would bind a different name.
    if (!sock || len <= 0 ||
        ::bind(sock.get(), reinterpret_cast<struct sockaddr *>(&a),
               static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(len))) != 0 ||
        ::setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        std::perror("tarmeld: the start-up notice socket");
        return 1;
    }
    // A leading "@" is how NOTIFY_SOCKET spells an abstract name; it stands for the NUL byte.
    const std::string name = "@" + std::string(a.sun_path + 1, static_cast<size_t>(len));
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("tarmeld: fork");
        return 1;
    }
    if (pid == 0) {
        // The child sends to the socket by name, so it drops its copy and the parent alone holds
        // the receiving end.
        sock.reset();
        return detach();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(START_WAIT_S);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p {sock.get(), POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) > 0 && ready_notice(sock.get(), pid)) {
            return 0;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "tarmeld: the daemon stopped during its start-up (%s %d); its reasons are in "
                                 "/tmp/network_config/network.log\n",
                         WIFEXITED(status) ? "exit status" : "signal",
                         WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            return 1;
        }
    }
    // The child is not killed on a timeout, so a status of 1 does not mean that no daemon is
    // running.
    std::fprintf(stderr, "tarmeld: the daemon (pid %ld) was not ready within %d s; it goes on starting\n",
                 static_cast<long>(pid), START_WAIT_S);
    return 1;
}

} // namespace tarmeld
