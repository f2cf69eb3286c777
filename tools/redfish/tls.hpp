// TLS of the service: the server context (TLS 1.2 and 1.3 only) and the
// self-signed P-256 certificate made when none is there.
#pragma once

#include <string>

#include <boost/asio/ssl/context.hpp>

namespace redfish {

inline constexpr int SELF_SIGNED_DAYS = 3650;
// The account the service runs as under its systemd unit.
inline constexpr const char *SERVICE_USER = "tarmel-redfish";

// Makes a self-signed P-256 certificate and its key (subject alternative
// names: the host name and every address in force), both mode 0600, when
// neither file exists; a missing directory of theirs is made, mode 0700.
// Made by root, the directory and files belong to SERVICE_USER where that
// account exists. false with error when something fails or only one of the
// two exists.
bool ensure_certificate(const std::string &cert, const std::string &key, std::string &error);

// The key is the service's own secret: a regular file (not a link) of
// root's, the caller's or SERVICE_USER's, which no group or other user may read or
// write, in a directory that no group or other user may write to (they
// could put another key in its place). false with error saying what is
// wrong and how to mend it.
bool key_file_private(const std::string &key, std::string &error);

// The server context with cert and key loaded; throws std::runtime_error.
boost::asio::ssl::context server_context(const std::string &cert, const std::string &key);

} // namespace redfish
