// Trial changes, the pure part (see trial.hpp).
#include "trial.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "request_decode.hpp"

namespace tarmeld {
namespace {

// First line of the trial file. decode_trials compares it whole, so a text with any other first
// line is refused instead of being misread.
constexpr std::string_view FILE_HEAD = "tarmeld-trials 1";

// The end is exclusive: an arm made at 1000 waits until 11000, is live at 10999 and no longer at
// 11000. TrialBook::sweep drops at the same moment, so an arm is never both live and swept for its
// time.
bool live(const std::optional<Arm> &a, int64_t now_ms)
{
    return a && a->until_boot_ms > now_ms;
}

// Empty bytes become "-", because fields are parted by single blanks: an empty field at the end of
// a line would vanish in fields() and change the count that decode_trials checks.
std::string to_hex(std::string_view bytes)
{
    if (bytes.empty()) {
        return "-";
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Undoes to_hex; max counts decoded bytes, not digits. An odd number of digits is refused before
// the loop, which reads two characters at a time.
std::optional<std::string> from_hex(std::string_view text, size_t max)
{
    if (text == "-") {
        return std::string();
    }
    if (text.size() % 2 != 0 || text.size() / 2 > max) {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // Both characters must be used up: "0x" or "4 " parses one digit and stops, which is not a
        // byte.
        if (ec != std::errc() || end != text.data() + i + 2) {
            return std::nullopt;
        }
        out += static_cast<char>(v);
    }
    return out;
}

// The whole of s must be one decimal number within lo and hi, both included; "12x", an empty text
// and a value too large for 64 bits all give nullopt.
std::optional<int64_t> integer(std::string_view s, int64_t lo, int64_t hi)
{
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

// Two blanks in a row give an empty field between them, while a blank at the very end gives none.
// The views point into line, so its text must outlive them.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    while (!line.empty()) {
        size_t sp = line.find(' ');
        out.push_back(line.substr(0, sp));
        line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    }
    return out;
}

// No blank is in the accepted set, so the ID stays one field of its line.
bool boot_id_ok(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

// The section name of a header line ("[name]" with blanks around), lower
// case as the INI reader keeps it; nullopt for other lines.
std::optional<std::string> header_name(std::string_view line)
{
    // Only a bracket as the first character past blanks makes a header, so a commented-out one is
    // skipped. What follows the closing bracket is ignored: " [ Net ] x" gives "net".
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string_view::npos || line[a] != '[') {
        return std::nullopt;
    }
    size_t b = line.find(']', a);
    if (b == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view inner = line.substr(a + 1, b - a - 1);
    size_t s = inner.find_first_not_of(" \t");
    size_t e = inner.find_last_not_of(" \t");
    std::string name = s == std::string_view::npos ? std::string() : std::string(inner.substr(s, e - s + 1));
    for (char &c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

// [begin, end) of every block of the section in file (a file may repeat a
// header), in order; empty when absent.
std::vector<std::pair<size_t, size_t>> section_spans(std::string_view file, std::string_view name)
{
    std::vector<std::pair<size_t, size_t>> spans;
    bool inside = false;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t nl = file.find('\n', pos);
        size_t next = nl == std::string_view::npos ? file.size() : nl + 1;
        std::optional<std::string> h = header_name(file.substr(pos, next - pos));
        if (h) {
            // Any header ends the open block, even one of the same name, so repeated headers give
            // separate spans. A block that no header follows keeps the end of the file set when it
            // was opened.
            if (inside) {
                spans.back().second = pos;
            }
            inside = *h == name;
            if (inside) {
                spans.emplace_back(pos, file.size());
            }
        }
        pos = next;
    }
    return spans;
}

} // namespace

// Checks without changing anything; arm() does not repeat the check, so it has to come first. slot
// indexes arms_ directly and must be from 0 to TRIAL_SLOTS - 1.
std::optional<std::string> TrialBook::arm_refusal(int slot, int64_t now_ms) const
{
    const std::string what = toolcommon::trial_subject(slot);
    if (running(slot) != nullptr || live(arms_[slot], now_ms)) {
        return "a trial already runs on " + what + ": confirm or cancel it first";
    }
    for (int s = 0; s < TRIAL_SLOTS; ++s) {
        const bool busy = running(s) != nullptr || live(arms_[s], now_ms);
        // Only pairs with the mode slot in them conflict: trials on interfaces 1 and 2 may run
        // together, but either one blocks a mode trial and is blocked by one.
        if (busy && s != slot && (s == TRIAL_SLOT_MODE || slot == TRIAL_SLOT_MODE)) {
            return "a trial runs on " + toolcommon::trial_subject(s) + ": a mode trial and another one exclude each other";
        }
    }
    return std::nullopt;
}

std::optional<std::string> TrialBook::lapse_refusal(const ArmOwner &owner, int64_t now_ms) const
{
    if (owner.uid == 0) {
        return std::nullopt;
    }
    int recent = 0;
    int64_t oldest = 0;
    // Lapses are stored oldest first, so the first match within the window is the oldest one that
    // counts.
    for (const Lapse &l : lapses_) {
        if (l.uid == owner.uid && now_ms - l.at_ms < ARM_LAPSE_WINDOW_MS) {
            oldest = recent == 0 ? l.at_ms : oldest;
            ++recent;
        }
    }
    if (recent < ARM_LAPSES_MAX) {
        return std::nullopt;
    }
    // Time until that oldest lapse leaves the window, rounded up to whole seconds so that the text
    // never promises too early: a lapse at 500 seen at 100000 leaves 20500 ms, told as 21 s.
    const int64_t wait_s = (oldest + ARM_LAPSE_WINDOW_MS - now_ms + 999) / 1000;
    return "uid " + std::to_string(static_cast<long>(owner.uid)) + " left " + std::to_string(recent) +
           " arms unused within " + std::to_string(ARM_LAPSE_WINDOW_MS / 1000) + " s: it may arm again in " +
           std::to_string(wait_s) + " s";
}

// An arm still in the slot is replaced and counted against its own user, not the new one. any_tag
// stays false, so the new arm is bound to its tag and process.
void TrialBook::arm(int slot, std::string tag, int seconds, int64_t now_ms, ArmOwner owner)
{
    if (arms_[slot]) {
        lapsed(*arms_[slot], now_ms);
    }
    arms_[slot] = Arm {std::move(tag), seconds, now_ms + ARM_WAIT_MS, owner};
}

// An arm that does not match stays in the book and goes on waiting for its own request; nullopt
// then means the request is an ordinary change. Without a requester the process is not compared.
std::optional<Arm> TrialBook::take_arm(int slot, const std::string &tag, int64_t now_ms,
                                       std::optional<pid_t> requester)
{
    std::optional<Arm> &a = arms_[slot];
    // An expired arm is counted and cleared before any matching, so a late request can not take it
    // and a later sweep does not count it twice.
    if (a && !live(a, now_ms)) {
        lapsed(*a, now_ms);
        a.reset();
    }
    if (!a) {
        return std::nullopt;
    }
    if (slot != TRIAL_SLOT_MODE && !a->any_tag && a->tag != tag) {
        return std::nullopt;
    }
    if (requester && !a->any_tag && a->owner.pid != *requester) {
        return std::nullopt; // another process's change is ordinary
    }
    // exchange also empties the slot; moving from the optional would leave it engaged with a
    // hollow arm.
    return std::exchange(a, std::nullopt);
}

// Expired arms are left out but not removed or counted; that is for sweep and take_arm, which may
// change the book.
std::vector<std::pair<int, Arm>> TrialBook::arms(int64_t now_ms) const
{
    std::vector<std::pair<int, Arm>> out;
    for (int slot = 0; slot < TRIAL_SLOTS; ++slot) {
        if (live(arms_[slot], now_ms)) {
            out.emplace_back(slot, *arms_[slot]);
        }
    }
    return out;
}

// Keeps the deadline and any_tag as given, unlike arm(), and overwrites the slot without counting
// a lapse.
void TrialBook::restore_arm(int slot, Arm a)
{
    arms_[slot] = std::move(a);
}

std::vector<int> TrialBook::end_start_up()
{
    std::vector<int> dropped;
    for (int s = 0; s < TRIAL_SLOTS; ++s) {
        std::optional<Arm> &a = arms_[s];
        if (!a || !a->any_tag) {
            continue;
        }
        a->any_tag = false;
        // An arm line of 6 fields is decoded with PID and start time 0, so it ends here unless
        // start-up has used it. The drop is not counted as a lapse.
        if (a->owner.pid <= 0 || a->owner.start == 0) {
            a.reset(); // nobody's: no later request is its owner's
            dropped.push_back(s);
        }
    }
    return dropped;
}

// Taking and counting happen once: if the arm had expired, the first take_arm has already counted
// and cleared it, so nothing is left for the second try or for lapsed below.
std::optional<Arm> TrialBook::disarm(int slot, const std::string &tag, int64_t now_ms)
{
    std::optional<Arm> a = take_arm(slot, tag, now_ms);
    if (!a) {
        // Falls back to an arm made without a tag, so a tag that matches nothing still cancels
        // that one.
        a = take_arm(slot, {}, now_ms);
    }
    if (a) {
        lapsed(*a, now_ms);
    }
    return a;
}

void TrialBook::lapsed(const Arm &a, int64_t now_ms)
{
    if (a.owner.uid == 0) {
        return; // root is not bounded: it may change everything anyway
    }
    // The list is shared by all users and capped, with the oldest entry giving way; appending
    // keeps the order that lapse_refusal relies on.
    if (lapses_.size() >= LAPSES_KEPT) {
        lapses_.erase(lapses_.begin());
    }
    lapses_.push_back({a.owner.uid, now_ms});
}

bool TrialBook::armed(int slot, int64_t now_ms) const
{
    return live(arms_[slot], now_ms);
}

// The pointer leads into trials_, so start() or end() may leave it dangling: copy what is needed
// before calling either.
const Trial *TrialBook::running(int slot) const
{
    for (const Trial &t : trials_) {
        if (t.slot == slot) {
            return &t;
        }
    }
    return nullptr;
}

void TrialBook::start(Trial t)
{
    // Keeps at most one trial per slot, which running() and end() rely on when they stop at the
    // first match. The replaced trial and its saved settings are discarded.
    end(t.slot);
    trials_.push_back(std::move(t));
}

// Hands the trial over with its saved settings, the data needed for a rollback; once it is out,
// the book no longer holds them.
std::optional<Trial> TrialBook::end(int slot)
{
    for (auto it = trials_.begin(); it != trials_.end(); ++it) {
        if (it->slot == slot) {
            Trial t = std::move(*it);
            trials_.erase(it);
            return t;
        }
    }
    return std::nullopt;
}

// Reports only: a slot comes back on each call until end() takes its trial out. A deadline equal
// to now is already due.
std::vector<int> TrialBook::due(int64_t now_boot_ms) const
{
    std::vector<const Trial *> d;
    for (const Trial &t : trials_) {
        if (t.deadline_boot_ms <= now_boot_ms) {
            d.push_back(&t);
        }
    }
    std::sort(d.begin(), d.end(), [](auto *a, auto *b) { return a->deadline_boot_ms < b->deadline_boot_ms; });
    std::vector<int> out;
    for (const Trial *t : d) {
        out.push_back(t->slot);
    }
    return out;
}

// An overdue trial gives 0, not a negative number, which leaves -1 free to mean that there is
// none. Deadlines 5000 and 9000 give 1000 at 4000, and 0 at 6000.
int64_t TrialBook::next_in(int64_t now_boot_ms) const
{
    int64_t best = -1;
    for (const Trial &t : trials_) {
        int64_t in = std::max<int64_t>(0, t.deadline_boot_ms - now_boot_ms);
        best = best < 0 ? in : std::min(best, in);
    }
    return best;
}

std::vector<std::pair<std::string, std::string>> previous_settings(int slot, const SavedSettings &s)
{
    // field is taken by reference so that sizeof is the whole array; strnlen then stops at its end
    // even when the text fills it without a NUL.
    auto text = [](const auto &field) { return std::string(field, strnlen(field, sizeof field)); };
    auto yes = [](bool v) { return std::string(v ? "yes" : "no"); };
    if (slot == 0) {
        return {{"host_name", text(s.glb.szHostName)}, {"domain_name", text(s.glb.szDomainName)}};
    }
    if (slot == TRIAL_SLOT_MODE) {
        return {{"net_mode", std::to_string(s.netmode)}, {"interface_mode", std::to_string(s.if_mode)}};
    }
    const TARMEL_IFCONF &r = s.ifconf;
    // A switch that is neither LAN_TRUE nor LAN_FALSE shows as on for the link and IPv4, and as
    // off for IPv6 and the VLAN.
    return {
        {"enabled", yes(r.u8IfEnabled != LAN_FALSE)},
        {"ipv4_enabled", yes(r.ifIPv4.u8Enabled != LAN_FALSE)},
        {"ipv4_dhcp", yes((r.ifIPv4.DHCP & 0x80) != 0)},
        {"ipv4_address", text(r.ifIPv4.addr)},
        {"ipv4_netmask", text(r.ifIPv4.Netmask)},
        {"ipv4_gateway", text(r.ifIPv4.szGW)},
        {"ipv6_enabled", yes(r.ifIPv6.u8Enabled == LAN_TRUE)},
        {"ipv6_address", text(r.ifIPv6_static.szAddr)},
        {"ipv6_prefix", std::to_string(r.ifIPv6_static.PrefL)},
        {"ipv6_gateway", text(r.ifIPv6.szGW)},
        {"mtu", std::to_string(r.ifDev.MTU)},
        {"vlan", r.ifVlan.u8Enabled == LAN_TRUE ? std::to_string(r.ifVlan.u16ID) : std::string("off")},
    };
}

// Arm lines follow the trials, 9 fields each in the order decode_trials reads them. any_tag is not
// written, so whoever restores an arm must set it.
std::string encode_trials(const std::vector<Trial> &trials, const std::vector<KeptArm> &arms)
{
    std::string out = encode_trials(trials);
    for (const KeptArm &k : arms) {
        // The owner too: after a restart the arm is still that process's.
        out += "arm " + std::to_string(k.slot) + " " + std::to_string(k.arm.seconds) + " " +
               std::to_string(k.arm.until_boot_ms) + " " + k.boot_id + " " + to_hex(k.arm.tag) + " " +
               std::to_string(k.arm.owner.pid) + " " + std::to_string(k.arm.owner.start) + " " +
               std::to_string(static_cast<unsigned long>(k.arm.owner.uid)) + "\n";
    }
    return out;
}

// One line of 14 fields per trial, with a 15th, "applying", only while the change is being made. A
// new or moved field has to change in decode_trials too.
std::string encode_trials(const std::vector<Trial> &trials)
{
    std::string out = std::string(FILE_HEAD) + "\n";
    for (const Trial &t : trials) {
        const SavedSettings &s = t.saved;
        std::string record;
        // The record is the raw memory of the struct, so a file fits only a build with the same
        // layout; a mode trial has none and writes "-".
        if (t.slot >= 1 && t.slot <= TARMEL_MAX_IF) {
            record.assign(reinterpret_cast<const char *>(&s.ifconf), sizeof s.ifconf);
        } else if (t.slot == 0) {
            record.assign(reinterpret_cast<const char *>(&s.glb), sizeof s.glb);
        }
        out += "trial " + std::to_string(t.slot) + " " + std::to_string(t.seconds) + " " +
               std::to_string(t.since_unix_ms) + " " + std::to_string(t.deadline_unix_ms) + " " +
               std::to_string(t.deadline_boot_ms) + " " + t.boot_id + " " + std::to_string(s.netmode) + " " +
               std::to_string(s.if_mode) + " " + (s.had_section ? "1" : "0") + " " + to_hex(t.tag) + " " +
               to_hex(s.section) + " " + to_hex(s.section_bytes) + " " + to_hex(record) +
               (t.applying ? " applying" : "") + "\n";
    }
    return out;
}

// Stops at the first bad line. out is cleared at the start but arms is only added to, and after a
// false return both may hold entries from earlier lines, so use them only on true.
bool decode_trials(std::string_view text, std::vector<Trial> &out, std::string *why, std::vector<KeptArm> *arms)
{
    auto bad = [&](const std::string &w) {
        if (why != nullptr) {
            *why = w;
        }
        return false;
    };
    out.clear();
    if (text.size() > TRIAL_FILE_MAX) {
        return bad("file too large");
    }
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos || text.substr(0, nl) != FILE_HEAD) {
        return bad("not a trial file");
    }
    text.remove_prefix(nl + 1);
    bool seen[TRIAL_SLOTS] = {};
    for (int line = 2; !text.empty(); ++line) {
        nl = text.find('\n');
        // Each line must end in a line feed, so a file cut off in its last line is refused even if
        // the part that is left would parse.
        if (nl == std::string_view::npos) {
            return bad("line " + std::to_string(line) + " not complete");
        }
        std::vector<std::string_view> f = fields(text.substr(0, nl));
        text.remove_prefix(nl + 1);
        const std::string at = "line " + std::to_string(line) + ": ";
        // (An arm of an earlier version has no owner: 6 fields.)
        if ((f.size() == 6 || f.size() == 9) && f[0] == "arm") {
            auto slot = integer(f[1], 0, TRIAL_SLOTS - 1);
            auto seconds = integer(f[2], toolcommon::TRIAL_MIN_S, toolcommon::TRIAL_MAX_S);
            auto until = integer(f[3], 0, INT64_MAX / 2);
            auto tag = from_hex(f[5], toolcommon::TRIAL_TAG_MAX);
            const bool owned = f.size() == 9;
            auto pid = owned ? integer(f[6], 0, INT32_MAX) : std::optional<int64_t>(0);
            auto start = owned ? integer(f[7], 0, INT64_MAX) : std::optional<int64_t>(0);
            auto uid = owned ? integer(f[8], 0, UINT32_MAX) : std::optional<int64_t>(0);
            if (!slot || !seconds || !until || !tag || !boot_id_ok(f[4]) || !pid || !start || !uid) {
                return bad(at + "an arm is out of range");
            }
            // Arm lines are checked even when the caller passes no arms and so does not want them.
            if (arms != nullptr) {
                Arm a;
                a.tag = *tag;
                a.seconds = static_cast<int>(*seconds);
                a.until_boot_ms = *until;
                a.owner = {static_cast<pid_t>(*pid), static_cast<uint64_t>(*start), static_cast<uid_t>(*uid)};
                arms->push_back({static_cast<int>(*slot), a, std::string(f[4])});
            }
            continue;
        }
        if ((f.size() != 14 && !(f.size() == 15 && f[14] == "applying")) || f[0] != "trial") {
            return bad(at + "not a trial");
        }
        Trial t;
        t.applying = f.size() == 15;
        auto slot = integer(f[1], 0, TRIAL_SLOTS - 1);
        auto seconds = integer(f[2], toolcommon::TRIAL_MIN_S, toolcommon::TRIAL_MAX_S);
        auto since = integer(f[3], 0, INT64_MAX / 2);
        auto deadline = integer(f[4], 0, INT64_MAX / 2);
        auto boot_ms = integer(f[5], 0, INT64_MAX / 2);
        auto netmode = integer(f[7], 0, 32);
        auto if_mode = integer(f[8], 0, 8);
        auto had = integer(f[9], 0, 1);
        if (!slot || !seconds || !since || !deadline || !boot_ms || !netmode || !if_mode || !had ||
            !boot_id_ok(f[6])) {
            return bad(at + "a number or the boot is out of range");
        }
        if (seen[*slot]) {
            return bad(at + "a second trial of one target");
        }
        seen[*slot] = true;
        auto tag = from_hex(f[10], toolcommon::TRIAL_TAG_MAX);
        auto section = from_hex(f[11], 32);
        auto bytes = from_hex(f[12], SECTION_KEPT_MAX);
        auto record = from_hex(f[13], sizeof(TARMEL_IFCONF));
        if (!tag || !section || !bytes || !record) {
            return bad(at + "a text is not valid");
        }
        t.slot = static_cast<int>(*slot);
        t.seconds = static_cast<int>(*seconds);
        t.since_unix_ms = *since;
        t.deadline_unix_ms = *deadline;
        t.deadline_boot_ms = *boot_ms;
        t.boot_id = std::string(f[6]);
        t.tag = *tag;
        SavedSettings &s = t.saved;
        s.netmode = static_cast<int>(*netmode);
        s.if_mode = static_cast<uint8_t>(*if_mode);
        s.had_section = *had == 1;
        s.section = *section;
        s.section_bytes = *bytes;
        if (t.slot >= 1 && t.slot <= TARMEL_MAX_IF) {
            if (record->size() != sizeof(TARMEL_IFCONF)) {
                return bad(at + "the interface record has the wrong size");
            }
            TARMEL_IFCONF raw;
            // Copied instead of cast, since the bytes of a string need not be aligned for the
            // struct. The size was checked just above, so the copy fills raw exactly.
            std::memcpy(&raw, record->data(), sizeof raw);
            s.ifconf = toolcommon::bounded_ifconf(raw);
        } else if (t.slot == 0) {
            if (record->size() != sizeof(TARMEL_GLBCONF)) {
                return bad(at + "the global record has the wrong size");
            }
            TARMEL_GLBCONF raw;
            std::memcpy(&raw, record->data(), sizeof raw);
            s.glb = toolcommon::bounded_glbconf(raw);
        } else if (!record->empty() || s.netmode < 1) {
            return bad(at + "a mode trial holds a net mode and no record");
        }
        out.push_back(std::move(t));
    }
    return true;
}

// name must be in lower case, as header_name lowers what it reads. A section with only a header
// line gives that line, not nullopt. Repeated blocks are joined in file order.
std::optional<std::string> section_text(std::string_view file, std::string_view name)
{
    const auto spans = section_spans(file, name);
    if (spans.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (auto [b, e] : spans) {
        out += file.substr(b, e - b);
    }
    return out;
}

// With "a=1", "[x]", "k=1", "[y]" as lines and "[x]", "k=2" as bytes, the span of x is 4 to 12:
// the first line is copied, the bytes go in with a line feed added, and copying resumes at "[y]".
std::string with_section(std::string_view file, std::string_view name, const std::optional<std::string> &bytes)
{
    const auto spans = section_spans(file, name);
    std::string out;
    auto put = [&](bool more_follows) {
        if (!bytes) {
            return;
        }
        // Matters when appending to a file whose last line has no end: the header would otherwise
        // be glued to that line and no longer be found.
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
        }
        out += *bytes;
        // The next line must still start a line of its own.
        if (more_follows && !bytes->empty() && bytes->back() != '\n') {
            out += '\n';
        }
    };
    size_t pos = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        // Copies what lies between the blocks; pos then jumps past the block, which drops it. Only
        // the first block's place receives the new bytes.
        out += file.substr(pos, spans[i].first - pos);
        if (i == 0) {
            put(spans[i].second < file.size());
        }
        pos = spans[i].second;
    }
    out += file.substr(pos);
    if (spans.empty()) {
        put(false);
    }
    return out;
}

} // namespace tarmeld
