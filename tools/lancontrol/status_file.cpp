// Reading tarmeld's status document: a small JSON reader for the one
// document the daemon writes.
#include "status_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "unique_fd.hpp"

namespace lancontrol {
namespace {

// Turns the daemon's status text into typed outcomes and tells whether the daemon is alive. A
// recursive reader builds a tree of values from the text, and the lookups on that tree yield
// defaults for absent or wrongly typed fields, so the conversion needs no error path per field.
// Malformed text gives no status at all, not a partial one. Callers note the sequence number
// before a request and later pass it back to pick out an outcome that is newer. Liveness is judged
// separately, from a lock on the pid file.
struct Json {
    enum class Kind { Null, Bool, Number, Text, Array, Object } kind = Kind::Null;
    bool b = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Gives nullptr both for an absent key and for a value that is not an object, so lookups need
    // no type check first.
    const Json *get(const std::string &key) const
    {
        auto it = members.find(key);
        return kind == Kind::Object && it != members.end() ? &it->second : nullptr;
    }
    std::string str(const std::string &key) const
    {
        const Json *j = get(key);
        return j != nullptr && j->kind == Kind::Text ? j->text : std::string();
    }
    // Falls back to 0 when the key is absent or not a number. Numbers are held as double, so
    // integers are exact up to 2^53.
    long long num(const std::string &key) const
    {
        const Json *j = get(key);
        return j != nullptr && j->kind == Kind::Number ? static_cast<long long>(j->number) : 0;
    }
};

// Recursive descent over one text with a single cursor. After a failure the cursor stays where it
// stopped, so a failed read ends the whole document.
class Reader {
public:
    explicit Reader(const std::string &t) : t_(t) {}

    bool document(Json &out)
    {
        // The comma expression skips trailing blanks before the end test: "{} " is accepted, "{}
        // x" is not.
        return value(out, 0) && (blank(), pos_ == t_.size());
    }

private:
    // Bounds the recursion so that deeply nested input cannot exhaust the stack. The outermost
    // value has depth 0, so 17 nested levels are read and an 18th fails.
    static constexpr int MAX_DEPTH = 16;

    void blank()
    {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // Blanks are skipped even when the character does not match, which does no harm because they
    // carry no meaning between tokens.
    bool eat(char c)
    {
        blank();
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(const char *w)
    {
        std::string_view s(w);
        if (t_.compare(pos_, s.size(), s) == 0) {
            pos_ += s.size();
            return true;
        }
        return false;
    }
    static void utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Decodes up to the closing quote; text that ends before it fails. Bytes other than the quote
    // and the backslash are copied as they are, so raw UTF-8 passes through.
    bool string(std::string &out)
    {
        if (!eat('"')) {
            return false;
        }
        while (pos_ < t_.size()) {
            char c = t_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= t_.size()) {
                return false;
            }
            char e = t_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case '"': case '\\': case '/': out += e; break;
            case 'u': {
                if (pos_ + 4 > t_.size()) {
                    return false;
                }
                char *end = nullptr;
                std::string hex = t_.substr(pos_, 4);
                unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
                // Conversion must have consumed all four characters; "12G4" stops at the G and is
                // refused.
                if (end != hex.c_str() + 4) {
                    return false;
                }
                pos_ += 4;
                utf8(out, static_cast<unsigned>(cp));
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Picks the form from the first character after blanks. It expects a fresh Json in out, since
    // null leaves the kind at its default and containers add to what is there.
    bool value(Json &out, int depth)
    {
        if (depth > MAX_DEPTH) {
            return false;
        }
        blank();
        if (pos_ >= t_.size()) {
            return false;
        }
        char c = t_[pos_];
        if (c == '"') {
            out.kind = Json::Kind::Text;
            return string(out.text);
        }
        if (c == '{') {
            ++pos_;
            out.kind = Json::Kind::Object;
            if (eat('}')) {
                return true;
            }
            do {
                std::string key;
                Json v;
                if (!string(key) || !eat(':') || !value(v, depth + 1)) {
                    return false;
                }
                // A repeated key overwrites the earlier value, so the last one wins.
                out.members[key] = std::move(v);
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++pos_;
            out.kind = Json::Kind::Array;
            if (eat(']')) {
                return true;
            }
            // A comma commits the loop to another element, which makes "[1,]" fail: the next round
            // finds ']' where a value must start.
            do {
                Json v;
                if (!value(v, depth + 1)) {
                    return false;
                }
                out.items.push_back(std::move(v));
            } while (eat(','));
            return eat(']');
        }
        if (word("true") || word("false")) {
            out.kind = Json::Kind::Bool;
            // The cursor is already past the word, so four characters back lies 't' for "true" but
            // 'a' for "false".
            out.b = t_[pos_ - 1] == 'e' && t_[pos_ - 4] == 't';
            return true;
        }
        if (word("null")) {
            return true;
        }
        // The text behind c_str() ends in a null character, so strtod stops there at the latest; a
        // conversion that consumes nothing means no value starts here.
        const char *start = t_.c_str() + pos_;
        char *end = nullptr;
        out.number = std::strtod(start, &end);
        if (end == start) {
            return false;
        }
        out.kind = Json::Kind::Number;
        pos_ += static_cast<size_t>(end - start);
        return true;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string &t_;
    size_t pos_ = 0;
};

} // namespace

// Only unreadable text or a top level that is not an object gives nullopt. Missing fields become 0
// or empty, and a missing outcomes list leaves the vector empty.
std::optional<DaemonStatus> parse_status(const std::string &json)
{
    Json doc;
    if (!Reader(json).document(doc) || doc.kind != Json::Kind::Object) {
        return std::nullopt;
    }
    DaemonStatus s;
    s.seq = doc.num("seq");
    s.state = doc.str("state");
    if (const Json *list = doc.get("outcomes"); list != nullptr && list->kind == Json::Kind::Array) {
        for (const Json &o : list->items) {
            Outcome out;
            out.seq = o.num("seq");
            out.kind = o.str("kind");
            out.ifid = static_cast<int>(o.num("if"));
            out.netmode = static_cast<int>(o.num("netmode"));
            out.tag = o.str("tag");
            out.result = o.str("result");
            out.code = o.str("code");
            out.reason = o.str("reason");
            if (const Json *r = o.get("recorded_only"); r != nullptr && r->kind == Json::Kind::Array) {
                for (const Json &t : r->items) {
                    out.recorded_only.push_back(t.text);
                }
            }
            s.outcomes.push_back(std::move(out));
        }
    }
    return s;
}

// A file that cannot be opened and one that does not parse give the same nullopt. An empty file
// counts as the latter, because the reader finds no value in it.
std::optional<DaemonStatus> read_status(const char *path)
{
    std::ifstream f(path);
    if (!f) {
        return std::nullopt;
    }
    std::stringstream text;
    text << f.rdbuf();
    return parse_status(text.str());
}

// Prefers the first newer outcome with the caller's tag, otherwise the first newer one for the
// interface. With start 7 and entries 7, 8 (another tag) and 9 (own tag), the result is 9; without
// entry 9 it is 8. An empty tag accepts the first newer entry.
std::optional<Outcome> interface_outcome(const DaemonStatus &s, long long start, int ifid, const std::string &tag)
{
    std::optional<Outcome> first;
    for (const Outcome &o : s.outcomes) {
        if (o.seq > start && o.kind == "interface" && o.ifid == ifid) {
            if (tag.empty() || o.tag == tag) {
                return o;
            }
            if (!first) {
                first = o;
            }
        }
    }
    return first;
}

Running daemon_running(const char *pid_path)
{
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO, and O_NOFOLLOW makes it fail
    // on a symbolic link.
    tarmel::UniqueFd fd(::open(pid_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? Running::Unknown : Running::No;
    }
    // A shared lock conflicts only with an exclusive one, so EWOULDBLOCK means another holder has
    // the file locked, which is taken as a running daemon. Two callers probing at once do not
    // mistake each other for it.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Running::Yes : Running::Unknown;
    }
    return Running::No; // the lock is released when fd closes
}

} // namespace lancontrol
