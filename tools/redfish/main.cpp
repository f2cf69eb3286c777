// tarmel-redfish: the Redfish service of the BMC's network, over HTTPS.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "server.hpp"
#include "service.hpp"
#include "small_file.hpp"
#include "suggest.hpp"
#include "tls.hpp"
#include "version.hpp"

namespace {

// Bound of the read that checks the page is there.
constexpr size_t WEB_PAGE_MAX = 1024 * 1024;

// The text is printed whole in two places: on stdout for --help, and on stderr after each usage
// error. The default of --web-dir is the TARMEL_REDFISH_WEB_DIR macro, a string literal joined in
// by the compiler, so the help shows the same directory the build was given.
const char *const USAGE =
    "usage: tarmel-redfish [--port N] [--listen ADDR] [--cert PEM --key PEM] [--web-dir DIR] [--state-dir DIR]\n"
    "                      [--no-address-trials] [--port-move-seconds N]\n"
    "       tarmel-redfish --help | --version\n"
    "  Redfish service of the BMC's network over HTTPS (TLS 1.2 and 1.3).\n"
    "  --port N         TCP port (default 443); a port kept by a confirmed move (PATCH of\n"
    "                   HTTPS/Port, kept in STATE-DIR/https.port) wins over it\n"
    "  --listen ADDR    the address to listen on (default: all)\n"
    "  --cert, --key    certificate and key (default /etc/tarmel/redfish/server.pem and server.key;\n"
    "                   a self-signed P-256 certificate is made when both are missing)\n"
    "  --web-dir DIR    files of the web page (default " TARMEL_REDFISH_WEB_DIR ")\n"
    "  --state-dir DIR  where the service keeps its UUID without /etc/machine-id\n"
    "                   (default /var/lib/tarmel-redfish)\n"
    "  --no-address-trials  a change of the address a client is connected through is no trial\n"
    "                   unless the client asks for one (Oem.Tarmel.TrialSeconds): for fleets\n"
    "                   that readdress by design\n"
    "  --port-move-seconds N  how long a move of the HTTPS port waits for its first request on\n"
    "                   the new port before it is rolled back (default 120, 1..3600)\n";

// Returns the exit status instead of exiting, so that main can write "return usage_error(...)". A
// wrong command line ends with 2, while a certificate, listen or runtime failure ends with 1, and
// a caller can tell the two apart.
int usage_error(const std::string &what)
{
    std::fprintf(stderr, "tarmel-redfish: %s\n%s", what.c_str(), USAGE);
    return 2;
}

} // namespace

// The order of the stages matters: options first, then the port kept in the state directory, then
// the certificate, the TLS context and the socket. Nothing listens before the key has passed its
// checks, and the signals are hooked up only once the server exists.
int main(int argc, char **argv)
{
    // A client may close its connection while an answer is being written. Without this the signal
    // of that write would end the whole process; ignored, the write fails with an error that
    // concerns one connection.
    signal(SIGPIPE, SIG_IGN);
    redfish::Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--version") {
            return toolcommon::print_version("tarmel-redfish");
        }
        if (a == "--no-address-trials") {
            s.address_trials = false;
            continue;
        }
        // The list serves two ends: it decides whether an option is known, and it feeds the
        // suggestion for a misspelt one. The options without a value are listed for the suggestion
        // only, as they were handled above and do not reach this test.
        const std::initializer_list<std::string_view> options = {
            "--port", "--listen", "--cert", "--key", "--web-dir", "--state-dir", "--no-address-trials", "--port-move-seconds", "--help",
            "--version"};
        if (std::find(options.begin(), options.end(), a) == options.end()) {
            return usage_error("unknown option '" + a + "'" + toolcommon::did_you_mean(a, options));
        }
        if (i + 1 >= argc) {
            return usage_error("option " + a + " needs a value");
        }
        std::string v = argv[++i];
        if (a == "--port") {
            char *end = nullptr;
            unsigned long p = std::strtoul(v.c_str(), &end, 10);
            // The empty text is tested apart, because strtoul turns it into 0 with end already at
            // the closing zero byte. A text such as "443x" leaves end at the "x" and is refused. 0
            // is accepted.
            if (v.empty() || *end != '\0' || p > 65535) {
                return usage_error("port '" + v + "' is not 0..65535");
            }
            s.port = static_cast<unsigned>(p);
        } else if (a == "--port-move-seconds") {
            char *end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > redfish::PORT_MOVE_WAIT_MAX_S) {
                return usage_error("--port-move-seconds '" + v + "' is not 1..3600");
            }
            s.port_move_s = static_cast<long long>(n);
        } else if (a == "--listen") {
            s.listen = v;
        } else if (a == "--cert") {
            s.cert = v;
        } else if (a == "--key") {
            s.key = v;
        } else if (a == "--web-dir") {
            s.web_dir = v;
        } else {
            // Only --state-dir is left here, since unknown options were refused above. A new
            // option with a value needs its own branch before this one, or its value would land in
            // state_dir.
            s.state_dir = v;
        }
    }
    // This comes before kept_port, which reads from the same directory, so that the port taken
    // below is the one that holds after any undo.
    redfish::undo_unfinished_move(s.state_dir);
    if (std::optional<unsigned> kept = redfish::kept_port(s.state_dir); kept && *kept != s.port) {
        std::fprintf(stderr, "tarmel-redfish: port %u was kept by a confirmed move (%s/%s): it is used, not %u\n", *kept,
                     s.state_dir.c_str(), redfish::KEPT_PORT_FILE, s.port);
        s.port = *kept;
    }
    try {
        std::string error;
        // The key is checked only after ensure_certificate has succeeded, because a missing pair
        // may be made by that very call. Either failure leaves its reason in error.
        if (!redfish::ensure_certificate(s.cert, s.key, error) || !redfish::key_file_private(s.key, error)) {
            std::fprintf(stderr, "tarmel-redfish: %s\n", error.c_str());
            return 1;
        }
        boost::asio::ssl::context tls = redfish::server_context(s.cert, s.key);
        boost::system::error_code ec;
        boost::asio::ip::address addr =
            s.listen.empty() ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                             : boost::asio::ip::make_address(s.listen, ec);
        // Only make_address sets ec, so with no --listen it stays clear. A bad address counts as a
        // usage error and ends with 2, although the parsing happens this late.
        if (ec) {
            return usage_error("listen address '" + s.listen + "' is not an IP address");
        }
        if (std::string page; !toolcommon::read_small_file(s.web_dir + "/index.html", page, WEB_PAGE_MAX)) {
            std::fprintf(stderr,
                         "tarmel-redfish: warning: no web page in %s (index.html is missing): GET / answers 404; "
                         "--web-dir names the directory of the page's files (tools/redfish/web in the source "
                         "tree)\n",
                         s.web_dir.c_str());
        }
        boost::asio::io_context io(1);
        redfish::Service svc(s);
        // The server sits in an optional so that a failure to bind can be caught here and
        // explained, apart from other exceptions. It is declared after io, tls and svc, and so is
        // destroyed before the objects it was built from.
        std::optional<redfish::Server> server;
        try {
            server.emplace(io, tls, svc, boost::asio::ip::tcp::endpoint {addr, static_cast<unsigned short>(s.port)});
        } catch (const boost::system::system_error &e) {
            std::fprintf(stderr, "tarmel-redfish: cannot listen on port %u%s%s: %s%s\n", s.port,
                         s.listen.empty() ? "" : " of ", s.listen.c_str(), e.code().message().c_str(),
                         e.code() == boost::asio::error::address_in_use
                             ? " (another program serves it: --port N chooses another)"
                         : e.code() == boost::asio::error::access_denied ? " (ports below 1024 need CAP_NET_BIND_SERVICE)"
                                                                         : "");
            return 1;
        }
        server->start();
        boost::asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&](const boost::system::error_code &, int) { io.stop(); });
        // The port is asked of the server and not taken from the settings, because --port 0 leaves
        // the choice to the system.
        std::fprintf(stderr, "tarmel-redfish: listening on port %u\n", server->port());
        io.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tarmel-redfish: %s\n", e.what());
        return 1;
    }
    return 0;
}
