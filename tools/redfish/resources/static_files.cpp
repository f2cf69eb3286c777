// The web page: GET / and /web/<file> from the install directory of its
// files (Settings::web_dir), without credentials (the page logs in through
// the Redfish API). Only plain names below that directory are served.
#include <cctype>

#include "errors.hpp"
#include "service.hpp"
#include "small_file.hpp"

namespace redfish {
namespace {

// Serves the files of the web page from the configured directory, without a login. Both routes end
// in file_answer, which checks the relative path, reads the file, picks its content type from the
// name and handles the ETag. A refused path and a failed read give the same 404, so the answer
// does not tell them apart.
constexpr size_t WEB_FILE_MAX = 4 * 1024 * 1024;

// Compares the end of the name with case, so page.HTML falls through to application/octet-stream.
const char *type_of(const std::string &name)
{
    auto ends = [&](const char *s) {
        std::string e(s);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    return ends(".html") ? "text/html; charset=utf-8"
           : ends(".js") ? "text/javascript; charset=utf-8"
           : ends(".css") ? "text/css; charset=utf-8"
           : ends(".svg") ? "image/svg+xml"
           : ends(".png") ? "image/png"
           : ends(".ico") ? "image/x-icon"
           : ends(".json") ? "application/json; charset=utf-8"
                           : "application/octet-stream";
}

// Accepts up to 255 characters of segments made of letters, digits, dash, underscore and dot. A
// segment must not be empty or begin with a dot, which rules out both .. and hidden files.
bool plain_path(const std::string &rel)
{
    if (rel.empty() || rel.size() > 255 || rel.front() == '/') {
        return false;
    }
    size_t i = 0;
    // The bound includes rel.size() so that a trailing slash is seen: for "css/" the second round
    // starts at 4, finds an empty segment and refuses the path.
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        std::string seg = rel.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (seg.empty() || seg == "." || seg == ".." || seg.front() == '.') {
            return false;
        }
        for (char c : seg) {
            // The cast matters because isalnum is undefined for negative char values, as bytes
            // above 127 can be.
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
                return false;
            }
        }
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
    }
    return true;
}

Response file_answer(const Service &svc, const Request &req, const std::string &rel)
{
    // This has to stay ahead of the read, since rel is appended to the directory as it is.
    if (!plain_path(rel)) {
        return error_response(404, "ResourceNotFound", {"File", rel});
    }
    Response r;
    if (!toolcommon::read_small_file(svc.settings.web_dir + "/" + rel, r.body, WEB_FILE_MAX)) {
        return error_response(404, "ResourceNotFound", {"File", rel});
    }
    r.content_type = type_of(rel);
    std::string tag = etag_of(r.body);
    r.header("ETag", tag);
    // A matching tag saves the transfer, not the read: the file is loaded first because the tag
    // comes from its content.
    if (req.header("if-none-match") == tag) {
        r.status = 304;
        r.body.clear();
    }
    return r;
}

} // namespace

void add_static_files(Service &svc)
{
    svc.router.add("/", "GET", Privilege::None, [](Ctx &c) {
        Response r = file_answer(c.svc, c.req, "index.html");
        if (r.status == 404) {
            // Say what is missing, and where the API is (the directory stays unnamed to a client).
            return error_response(404, std::vector<nlohmann::json> {message(
                                           "ResourceNotFound", {"File", "index.html"}, {},
                                           "The web page's files are not installed on this service (the "
                                           "administrator names them with --web-dir); the Redfish API is at "
                                           "/redfish/v1.")});
        }
        return r;
    });
    // For /web/css/app.css the parameter is "css/app.css". A bare /web matches too, with an empty
    // parameter that plain_path refuses.
    svc.router.add("/web/<*>", "GET", Privilege::None,
                   [](Ctx &c) { return file_answer(c.svc, c.req, c.params[0]); });
}

} // namespace redfish
