/*
 * Sends one event over a short-lived Unix stream socket that the UniqueFd closes on whichever path
 * returns. Nothing is read back, so the caller learns nothing of how the daemon took it.
 */
#include "core/daemon_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "tarmelsvc.h"

namespace tarmel {

void announce_to_daemon(const char *fn, std::string_view event_name, std::span<const uint8_t> message) noexcept
{
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        debug(LOG_REQ, "%s - failed to create socket\n", fn);
        return;
    }
    // A daemon that stops reading must not hold the caller for ever.
    struct timeval tv {5, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    copy_text(addr.sun_path, DAEMON_SOCKET_PATH);
    // On Linux the send timeout also bounds this connect while the listener's backlog is full.
    if (::connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        debug(LOG_REQ, "%s - failed to connect socket\n", fn);
        return;
    }
    // size() counts no NUL, so message bytes follow the name directly.
    pm_sent_data(sock.get(), event_name.data(), event_name.size());
    pm_sent_data(sock.get(), message.data(), message.size());
}

} // namespace tarmel
