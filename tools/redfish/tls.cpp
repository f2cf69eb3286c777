// TLS context and certificate generation (see tls.hpp).
#include "tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace redfish {
namespace {

// Makes a self-signed certificate and key when neither file exists, checks how well the key file
// is protected, and builds the TLS context that serves with them. ensure_certificate settles the
// owner, makes the directories, signs and encodes in memory, and only then writes the files. It
// has to run before server_context, which loads both files from disk. Failures come back as false
// with a text in error, except in server_context, which throws. The small deleters let unique_ptr
// free the OpenSSL objects on every return path.
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct ExtFree {
    void operator()(X509_EXTENSION *e) const { X509_EXTENSION_free(e); }
};

// lstat does not follow links, so a symbolic link counts as existing even when its target is
// missing.
bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "DNS:host,IP:a,IP:b"
std::string alt_names()
{
    // One byte more than gethostname may fill, so a truncated name still ends in NUL.
    char host[256] = {};
    std::string san;
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        san = std::string("DNS:") + host;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
            // An interface can be listed without an address.
            if (a->ifa_addr == nullptr) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr, text, sizeof text);
                if (std::strncmp(text, "fe80", 4) == 0) {
                    continue; // a scope-less link-local address names nothing
                }
            } else {
                continue;
            }
            std::string entry = std::string("IP:") + text;
            // Skips an address already listed, either followed by a comma or standing last. The
            // comma matters: without it, an address ending in .1 would be found inside one ending
            // in .10. The size test keeps the subtraction from wrapping below zero.
            if (san.find(entry + ",") == std::string::npos && (san.size() < entry.size() ||
                                                               san.compare(san.size() - entry.size(), entry.size(), entry) != 0)) {
                san += (san.empty() ? "" : ",") + entry;
            }
        }
        freeifaddrs(list);
    }
    // Gives the certificate a name even when neither a host name nor an address was found.
    return san.empty() ? "DNS:localhost" : san;
}

bool add_ext(X509 *x, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Subject and issuer are the same certificate, as it signs itself.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // X509_add_ext stores a copy, so e is still freed here.
    return e && X509_add_ext(x, e.get(), -1) == 1;
}

// Who owns what is made for the certificate: root making it (by hand) makes
// it for the service's user where that account exists, so that the service
// can read it when its unit starts it; anyone else owns what it makes.
struct Owner {
    uid_t uid;
    gid_t gid;
};
std::optional<Owner> service_owner()
{
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf(4096);
    // An unknown user is not an error for getpwnam_r: it returns 0 and leaves found null, so both
    // are tested. Without the account the files stay root's.
    if (::getpwnam_r(SERVICE_USER, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return Owner {pw.pw_uid, pw.pw_gid};
}

// The certificate's directory: made when missing (mode 0700; missing
// parents 0755, root's as /etc is), else it must be a directory.
bool make_directory(const std::string &dir, const std::optional<Owner> &owner, std::string &error)
{
    struct stat st {};
    // stat follows links, so a link to a directory will do. A directory that exists keeps its mode
    // and owner.
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = dir + " is not a directory";
            return false;
        }
        return true;
    }
    const size_t slash = dir.rfind('/');
    // errno is still the one stat left; only a missing directory may be made.
    if (errno != ENOENT) {
        error = "cannot use " + dir + ": " + std::strerror(errno);
        return false;
    }
    // A bare name or one directly under the root has no parent to make, which ends the recursion.
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = dir.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0) {
            // Parents get no owner, so they stay the caller's. The nested call makes them 0700,
            // and the chmod then opens them to 0755 whatever the umask. For /etc/tarmel/redfish
            // with both levels missing, tarmel ends as 0755 and redfish as 0700, the latter given
            // to the owner.
            if (!make_directory(parent, std::nullopt, error)) {
                return false;
            }
            ::chmod(parent.c_str(), 0755);
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (owner && ::lchown(dir.c_str(), owner->uid, owner->gid) != 0) {
        error = "cannot give " + dir + " to " + SERVICE_USER + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes text to path through a new file of mode 0600 and a rename.
bool write_private(const std::string &path, const std::string &text, const std::optional<Owner> &owner,
                   std::string &error)
{
    // In the same directory as path, so that the rename stays within one file system and replaces
    // the file in one step.
    std::string tmp = path + ".new";
    ::unlink(tmp.c_str());
    // O_EXCL refuses a name that reappeared after the unlink, and the mode holds from creation, so
    // the text is at no time open to others.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // The order matters: the owner is set before any text is written, and fsync comes before the
    // rename, so that the final name does not point at data the disk has yet to receive. A short
    // write counts as a failure.
    bool ok = (!owner || ::fchown(fd, owner->uid, owner->gid) == 0) &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Runs write on a memory BIO and returns the text it produced; an empty string means failure,
// which the caller must test for.
std::string pem_of(const std::function<int(BIO *)> &write)
{
    std::unique_ptr<BIO, BioFree> b(BIO_new(BIO_s_mem()));
    if (!b || write(b.get()) != 1) {
        return {};
    }
    char *data = nullptr;
    // data points into the BIO's own buffer, so the text is copied before b frees it.
    long n = BIO_get_mem_data(b.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

} // namespace

bool ensure_certificate(const std::string &cert, const std::string &key, std::string &error)
{
    bool have_cert = exists(cert), have_key = exists(key);
    if (have_cert && have_key) {
        return true;
    }
    // Making a new pair here would overwrite the half that exists.
    if (have_cert != have_key) {
        error = "only one of " + cert + " and " + key + " exists";
        return false;
    }
    const std::optional<Owner> owner = service_owner();
    // The two files may lie in different directories; when they share one, the second pass finds
    // it made.
    for (const std::string &file : {cert, key}) {
        const size_t slash = file.rfind('/');
        if (slash != std::string::npos && slash > 0 && !make_directory(file.substr(0, slash), owner, error)) {
            return false;
        }
    }
    std::unique_ptr<EVP_PKEY, KeyFree> pkey(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> x(X509_new());
    if (!pkey || !x) {
        error = "cannot make a P-256 key";
        return false;
    }
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit so that the serial number is positive and fits 16 bytes in DER: a first
    // byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the certificate's own serial field, so sn belongs to x and is not freed here.
    ASN1_INTEGER *sn = bn != nullptr ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) : nullptr;
    BN_free(bn);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    X509_NAME *name = X509_get_subject_name(x.get());
    // The first step that fails ends the chain. Version 2 is how X.509 v3 is encoded, and v3 is
    // what permits extensions. The start lies an hour back, for clients whose clocks run behind.
    // The issuer is copied from the subject, so the name must be set before it, and the signature
    // comes last because it covers all the rest. X509_sign returns the signature's length, hence
    // the test for more than 0.
    bool ok = sn != nullptr && X509_set_version(x.get(), 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x.get()), 60L * 60 * 24 * SELF_SIGNED_DAYS) != nullptr &&
              X509_set_pubkey(x.get(), pkey.get()) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char *>(host[0] != '\0' ? host : "bmc"), -1,
                                         -1, 0) == 1 &&
              X509_set_issuer_name(x.get(), name) == 1 && add_ext(x.get(), NID_subject_alt_name, alt_names()) &&
              add_ext(x.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              add_ext(x.get(), NID_key_usage, "critical,digitalSignature") &&
              add_ext(x.get(), NID_ext_key_usage, "serverAuth") && X509_sign(x.get(), pkey.get(), EVP_sha256()) > 0;
    if (!ok) {
        error = "cannot make the self-signed certificate";
        return false;
    }
    std::string key_pem = pem_of([&](BIO *b) {
        // No cipher and no passphrase: the key is stored unencrypted, so its file mode and owner
        // are what protect it.
        return PEM_write_bio_PrivateKey(b, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    std::string cert_pem = pem_of([&](BIO *b) { return PEM_write_bio_X509(b, x.get()); });
    if (key_pem.empty() || cert_pem.empty()) {
        error = "cannot encode the certificate";
        return false;
    }
    // The key goes first, so the certificate appears only once its key is in place.
    return write_private(key, key_pem, owner, error) && write_private(cert, cert_pem, owner, error);
}

bool key_file_private(const std::string &key, std::string &error)
{
    char mode[8];
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. Type, mode and owner are then read through the descriptor, so they all
    // describe the one file opened.
    int fd = ::open(key.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the key " + key + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!stated || !S_ISREG(st.st_mode)) {
        error = "the key " + key + " is not a regular file";
        return false;
    }
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Any right for group or others is refused, not only reading. Mode 0640 leaves 040 and names
    // the group; 0644 leaves 044 and names other users, which are tested first.
    if ((st.st_mode & 077) != 0) {
        error = "the key " + key + " is readable by " + ((st.st_mode & 007) != 0 ? "other users" : "its group") +
                " (mode " + mode + "): chmod 600 it, or make a new key";
        return false;
    }
    // Root's, the caller's, or the service user's (made for it by root).
    struct passwd pw {};
    struct passwd *service = nullptr;
    std::vector<char> buf(4096);
    // When the account does not exist this is just false, and only root or the caller may own the
    // key.
    const bool service_owns = ::getpwnam_r(SERVICE_USER, &pw, buf.data(), buf.size(), &service) == 0 &&
                              service != nullptr && pw.pw_uid == st.st_uid;
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && !service_owns) {
        error = "the key " + key + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    const size_t slash = key.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : key.substr(0, slash);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) {
        error = "cannot use the key's directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Whoever can write to the directory can replace the key whatever the key's own mode is. The
    // sticky bit limits renaming and deleting to owners, so 1777 passes while 0775 is refused.
    if ((ds.st_mode & 022) != 0 && (ds.st_mode & S_ISVTX) == 0) {
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(ds.st_mode & 07777));
        error = "the key's directory " + dir + " is writable by others (mode " + mode + "): chmod go-w it";
        return false;
    }
    return true;
}

boost::asio::ssl::context server_context(const std::string &cert, const std::string &key)
{
    namespace ssl = boost::asio::ssl;
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX *native = ctx.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    // This list governs TLS 1.2 only; the TLS 1.3 suites are set separately and keep their
    // defaults. Both ECDSA and RSA suites are named, so either kind of key can serve; the P-256
    // key made above uses the ECDSA ones.
    SSL_CTX_set_cipher_list(native, "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256");
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(cert, ec);
    // The key is loaded only after the certificate succeeded, so ec keeps the first error for the
    // exception below.
    if (!ec) {
        ctx.use_private_key_file(key, ssl::context::pem, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot load " + cert + " / " + key + ": " + ec.message());
    }
    if (SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("the key " + key + " does not belong to the certificate " + cert);
    }
    return ctx;
}

} // namespace redfish
