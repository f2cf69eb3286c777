// check: load both configuration files through the library's loaders and
// report every problem they find (a linter for net_config.ini and
// netmode_conf.ini).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "config_file_note.hpp"
#include "ctl.hpp"
#include "record_judge.hpp"

namespace tarmelctl {
namespace {

// One finding of the check. operation names the loader or step that reported it and is empty for
// rules checked here; status has a meaning only when has_status is set.
struct Problem {
    std::string file;
    std::string section;
    std::string key;
    std::string operation;
    bool error = true; // else a warning
    bool has_status = false;
    uint32_t status = 0;
    std::string message;
};

// The end is cut first, so a string of blanks is empty by the time the start is looked at and
// comes back empty.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    return s.substr(b);
}

bool contains_ci(const std::string &text, const char *word)
{
    size_t n = std::strlen(word);
    // The sum stands on the left because size() - n would wrap around for a text shorter than the
    // word.
    for (size_t i = 0; i + n <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, word, n) == 0) {
            return true;
        }
    }
    return false;
}

// The key a loader message names: ... key "section:key" ... or ... 'section:key' ...
std::string key_of(const std::string &message)
{
    // The double-quoted form is preferred: key "header:delay" gives header:delay. The 5 steps over
    // the four characters of key and its blank, plus the opening quote.
    size_t p = message.find("key \"");
    if (p != std::string::npos) {
        size_t b = p + 5;
        size_t e = message.find('"', b);
        if (e != std::string::npos) {
            return message.substr(b, e - b);
        }
    }
    // Single-quoted parts are taken pair by pair and the first with a colon wins: in 'abc' of
    // 'header:delay' the first pair is passed over as a mere value. A quote without a partner ends
    // the search.
    size_t b = message.find('\'');
    while (b != std::string::npos) {
        size_t e = message.find('\'', b + 1);
        if (e == std::string::npos) {
            break;
        }
        std::string inner = message.substr(b + 1, e - b - 1);
        if (inner.find(':') != std::string::npos) {
            return inner;
        }
        b = message.find('\'', e + 1);
    }
    return {};
}

// Lines come back trimmed and blank ones are dropped; a last line without a newline is kept.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = trim(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!line.empty()) {
            out.push_back(line);
        }
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Gathers the problems of both files in the order found. run() makes one library call and turns
// its log lines, output and status into problems; add() is the way in for them and for the rules
// checked directly. loads counts load attempts for the report.
class Checker {
public:
    std::vector<Problem> problems;
    int loads = 0;

    // Run one loader; its log lines and output name the problems it found.
    uint32_t run(const std::string &file, const std::string &section, const char *operation,
                 const std::function<uint32_t()> &call)
    {
        ++loads;
        LogTail tail;
        uint32_t st;
        std::string printed;
        {
            StreamCapture out(1);
            st = call();
            // The text is taken while the capture still exists; it ends with this block.
            printed = out.text();
        }
        // Problems below this index come from earlier loads, and the status of this call must not
        // be pinned on one of them.
        size_t first = problems.size();
        for (const LogLine &l : tail.own_lines()) {
            const std::string &m = l.message;
            // The word warning outweighs the others, so "warning: invalid value" is a warning. A
            // line with none of the words is not taken as a problem.
            bool warning = contains_ci(m, "warning");
            bool error = !warning && (contains_ci(m, "error") || contains_ci(m, "invalid") ||
                                      contains_ci(m, "failed") || contains_ci(m, "exceeded") ||
                                      contains_ci(m, "more than"));
            if (warning || error) {
                add(file, section, operation, !warning, trim(m));
            }
        }
        for (const std::string &line : split_lines(printed)) {
            // The entry loader reports a missing egress address on standard output.
            add(file, section, operation, false, line);
        }
        if (st != TARMEL_OK) {
            // The status belongs to the last error the call logged.
            Problem *owner = nullptr;
            // Walks back from the newest problem to first, passing over warnings. i stays one
            // above the index, so the unsigned counter cannot run below zero.
            for (size_t i = problems.size(); i > first; --i) {
                if (problems[i - 1].error) {
                    owner = &problems[i - 1];
                    break;
                }
            }
            // A call that fails without logging an error must still leave one, or the failure
            // would go unreported. owner points into the vector, so nothing may be added between
            // here and the two assignments below.
            if (owner == nullptr) {
                add(file, section, operation, true, "it does not load");
                owner = &problems.back();
            }
            owner->has_status = true;
            owner->status = st;
        }
        // Callers use what the loader filled in only after comparing this with TARMEL_OK.
        return st;
    }

    void add(const std::string &file, const std::string &section, const std::string &operation, bool error,
             const std::string &message, const std::string &key = {})
    {
        Problem p;
        p.file = file;
        p.operation = operation;
        p.error = error;
        p.message = message;
        // A key given by the caller goes before one found in the message text.
        p.key = key.empty() ? key_of(message) : key;
        size_t colon = p.key.find(':');
        // The key's own section wins over the one passed in: a missing ifconfig-3 reported with
        // the key header:conf_set_num is listed under header. Without a colon in the key the
        // caller's section stands.
        p.section = colon != std::string::npos ? p.key.substr(0, colon) : section;
        problems.push_back(std::move(p));
    }
};

std::string read_text(const char *path)
{
    std::string text;
    FILE *f = std::fopen(path, "re");
    // A file that cannot be opened gives the same empty text as an empty file; the caller skips
    // its test for both.
    if (f == nullptr) {
        return text;
    }
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (4u << 20)) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

// Section names of an INI file as the library's loader reads it (iniparser
// lower-cases them). false when the file cannot be loaded.
bool load_sections(Checker &c, const char *path, std::set<std::string> &sections)
{
    struct stat st {};
    // A missing file is reported here, with its own message, and does not count as a load.
    if (stat(path, &st) != 0) {
        c.add(path, "", "stat", true, std::string("file not found: ") + path);
        return false;
    }
    // Counted by hand because this load does not go through run().
    ++c.loads;
    // Loads in the check are lenient (cmd_check): a file the parser refuses
    // is read without the lines it refuses, so the other problems are found.
    TARMEL_INI_STATE refused{};
    tarmel_ini_file_state(path, &refused);
    IniView ini = read_ini(path);
    // Some lines were refused but sections came through: that is one error naming the first
    // refused line, and the check goes on with the rest. Three refused lines give "(and 2 more
    // lines that do not parse)".
    if (ini.loaded && !ini.sections.empty() && refused.u32Line != 0) {
        const std::optional<std::string> note = toolcommon::refused_file_text(path);
        std::string more;
        if (refused.u32Lines > 1) {
            more = " (and " + std::to_string(refused.u32Lines - 1) + " more lines that do not parse)";
        }
        c.add(path, "", "tarmel_iniparser_load", true,
              "the file cannot be loaded: syntax error in " + std::string(path) + " line " +
                  std::to_string(refused.u32Line) + ": \"" + refused.szLine + "\"" + more +
                  (note ? "; " + *note : std::string()) + "; the other lines are checked without it");
        c.problems.back().has_status = true;
        c.problems.back().status = TARMEL_E_INI_PARSE;
        // The refused lines are reported by now; left in place, the parser's messages would bring
        // them up again as skipped lines further down.
        ini.parse_errors.clear();
    } else if (refused.u32Line != 0) {
        // Nothing of it parses: the file as the parser saw it.
        tarmel_ini_set_lenient(0);
        ini = read_ini(path);
        // cmd_check switches lenient reading on once for the whole check, so it must be on again
        // before the loads that follow.
        tarmel_ini_set_lenient(1);
    }
    const std::string &parse_errors = ini.parse_errors;
    // A file that is not INI at all gives a parser message per line: one
    // problem names the first of them and how many followed.
    std::vector<std::string> complaints;
    for (const std::string &l : split_lines(parse_errors)) {
        // "-> LINE" shows the text of the line the message before is about.
        if (l.rfind("->", 0) == 0 && !complaints.empty()) {
            // The text line joins its message so that the pair counts as one complaint. A "->"
            // line with nothing before it becomes a complaint of its own.
            complaints.back() += " " + l;
        } else {
            complaints.push_back(l);
        }
    }
    // Gives the tail of a problem's message: nothing without complaints, ": A" for one, and ": A
    // (and 2 more parser messages)" for three.
    auto first_of = [&]() {
        std::string m = complaints.empty() ? std::string() : ": " + complaints.front();
        if (complaints.size() > 1) {
            m += " (and " + std::to_string(complaints.size() - 1) + " more parser messages)";
        }
        return m;
    };
    // A rendering failure is kept out of this case because it gets its own operation and status
    // below.
    if (!ini.loaded && !ini.render_failed) {
        c.add(path, "", "tarmel_iniparser_load", true, "the file cannot be loaded" + first_of());
        c.problems.back().has_status = true;
        c.problems.back().status = TARMEL_E_INI_PARSE;
        return false;
    }
    if (ini.render_failed) {
        c.add(path, "", "tarmel_ini2buf", true, "the file text cannot be rendered");
        c.problems.back().has_status = true;
        c.problems.back().status = TARMEL_E_BUFFER_TOO_SMALL;
        return false;
    }
    sections = ini.sections;
    // Complaints without a single section mean the file is not INI. A file with neither, such as
    // an empty one, passes on and the loaders judge it.
    if (sections.empty() && !complaints.empty()) {
        c.add(path, "", "tarmel_iniparser_load", true, "the file is not an INI file" + first_of());
        c.problems.back().has_status = true;
        c.problems.back().status = TARMEL_E_INI_PARSE;
        return false;
    }
    // Sections were found, so the complaints are a warning here and the check continues.
    if (!complaints.empty()) {
        c.add(path, "", "tarmel_iniparser_load", false,
              "lines the parser cannot read are skipped" + first_of());
    }
    // The daemon writes whole files; one that stops inside a line was cut short.
    std::string raw = read_text(path);
    // The empty test comes first because back() needs at least one character. The problem does not
    // stop the check: the sections that were read are still judged.
    if (!raw.empty() && raw.back() != '\n') {
        c.add(path, "", "", true, "the file ends inside a line: it was cut short (truncated)");
    }
    return true;
}

// "prefix" followed by a decimal number and nothing else: the number, else -1.
long number_after(const std::string &name, const std::string &prefix)
{
    // The prefix test comes first, so the subtractions cannot wrap. At most three digits are
    // taken, which keeps the result within 0..999; leading zeros pass, so "pfw-01" gives 1.
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name.size() - prefix.size() > 3) {
        return -1;
    }
    long v = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

// Two digits with a leading zero: 3 gives "pfw-03" and 12 gives "pfw-12".
std::string pfw_section(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "pfw-%02d", n);
    return buf;
}

// What the check of the first file hands to that of the second. While loaded is false, sections
// says nothing about the file; a current_net_mode of 0 means that no mode is known.
struct NetConfig {
    bool loaded = false;
    std::set<std::string> sections;
    uint8_t current_net_mode = 0;
};

// The abstract interface that uses configuration ID config_id in net mode
// netmode; 1 when none does (the rules differ only for the USB interface).
int abstract_of(uint8_t config_id, uint8_t netmode)
{
    uint8_t devs = 0, count = 0;
    // Mode 0 stands for a mode that could not be read, so there is nothing to look up and the
    // fallback applies.
    if (netmode != 0 && tarmel_netmode_get_netmode_descriptor(netmode, &devs, &count) == TARMEL_OK) {
        // Bounded by the mode's own count and by TARMEL_MAX_IF, whichever is lower; the first
        // interface with the ID is taken.
        for (int a = 1; a <= count && a <= TARMEL_MAX_IF; ++a) {
            TARMEL_ABSDESC d {};
            if (tarmel_netmode_get_abstract_interface_descriptor(netmode, static_cast<uint8_t>(a), &d) == TARMEL_OK &&
                d.u8ConfigID == config_id) {
                return a;
            }
        }
    }
    return 1;
}

// A section that loads must pass the request check too, or the daemon
// cannot apply it (it brings the interface up with the factory defaults).
// The check reads the record in force: without the segment it is skipped.
void check_applicable(Checker &c, const std::string &file, const std::string &section, uint8_t config_id,
                      uint8_t netmode, const TARMEL_IFCONF &r)
{
    if (!toolcommon::SegmentView()) {
        return; // (the view holds the segment lock: it ends here)
    }
    const int abs = abstract_of(config_id, netmode);
    uint32_t st;
    {
        // The judging call's standard output is caught and dropped, so that it cannot mix with the
        // report, above all not with its JSON form.
        StreamCapture quiet(1);
        st = toolcommon::judge_loaded_section(
            [](uint32_t id, TARMEL_IFCONF &request) { return murb_tarmel_ifconfcheck(id, &request); }, abs, r);
    }
    if (st == TARMEL_OK) {
        return;
    }
    // An empty key means the status does not point to one value; the message then says "a value"
    // and the problem has the section alone.
    const std::string key = toolcommon::section_key_of_fault(st);
    c.add(file, section, "", true,
          (key.empty() ? std::string("a value") : "the value of " + key) +
              " loads but the daemon cannot apply it: a request with it is refused (" + status_text(st) + ")",
          key.empty() ? std::string() : section + ":" + key);
    c.problems.back().has_status = true;
    c.problems.back().status = st;
}

// Works from the header to the sections, because later steps use the header's values: the current
// mode picks the abstract interface a section is judged for, and the number of sets tells which
// ifconfig sections must exist.
NetConfig check_net_config(Checker &c)
{
    const std::string file = NET_CONFIG_PATH;
    NetConfig nc;
    // Returned with loaded still false, which keeps the second file's check from comparing its
    // configuration IDs with an unread file.
    if (!load_sections(c, NET_CONFIG_PATH, nc.sections)) {
        return nc;
    }
    nc.loaded = true;

    uint8_t mode = 0;
    if (c.run(file, "header", "tarmel_netconfig_load_current_netmode",
              [&] { return tarmel_netconfig_load_current_netmode(&mode); }) == TARMEL_OK) {
        nc.current_net_mode = mode;
    }
    uint8_t sets = 0;
    // Remembered because a count that did not load says nothing about missing sections; the pass
    // that looks for them is then left out.
    bool sets_known = c.run(file, "header", "tarmel_netconfig_load_number_imp",
                            [&] { return tarmel_netconfig_load_number_imp(&sets); }) == TARMEL_OK;
    uint8_t delay = 0;
    c.run(file, "header", "tarmel_netconfig_load_delay", [&] { return tarmel_netconfig_load_delay(&delay); });
    TARMEL_GLBCONF g {};
    c.run(file, "glbconfig", "tarmel_netconfig_load_global_imp", [&] { return tarmel_netconfig_load_global_imp(&g); });

    for (const std::string &s : nc.sections) {
        if (s.compare(0, 9, "ifconfig-") != 0) {
            continue;
        }
        long id = number_after(s, "ifconfig-");
        // Also catches the -1 of a name that is not a number. Past this point the ID fits the
        // uint8_t it is cast to below.
        if (id < 1 || id > 255) {
            c.add(file, s, "", false, "section [" + s + "] is not ifconfig-N with a configuration ID N of 1..255");
            continue;
        }
        TARMEL_IFCONF r {};
        // Only a record that loaded is judged further; a failed load has been reported by run().
        if (c.run(file, s, "tarmel_netconfig_load_netconfig",
                  [&] { return tarmel_netconfig_load_netconfig(static_cast<int32_t>(id), &r); }) == TARMEL_OK) {
            check_applicable(c, file, s, static_cast<uint8_t>(id), nc.current_net_mode, r);
        }
    }
    // The loop above sees sections that are present, this one those that are not: with 3 sets and
    // only ifconfig-1 and ifconfig-3 in the file, ifconfig-2 is reported.
    if (sets_known) {
        for (int id = 1; id <= sets; ++id) {
            std::string s = "ifconfig-" + std::to_string(id);
            if (nc.sections.count(s) == 0) {
                c.add(file, s, "", true,
                      "section [" + s + "] is missing (header:conf_set_num is " + std::to_string(sets) + ")",
                      "header:conf_set_num");
            }
        }
    }

    uint8_t pfw_state = 0;
    c.run(file, "header", "tarmel_pfwconf_load_state", [&] { return tarmel_pfwconf_load_state(&pfw_state); });
    for (int n = 1; n <= TARMEL_PFW_MAX; ++n) {
        std::string s = pfw_section(n);
        // A missing entry is a warning, and skipping it here keeps the loader from reporting the
        // same section again.
        if (nc.sections.count(s) == 0) {
            c.add(file, s, "", false,
                  "section [" + s + "] is missing: changes of port-forwarding entry " + std::to_string(n) +
                      " are not kept");
            continue;
        }
        TARMEL_PFW_ENTRY e {};
        if (c.run(file, s, "tarmel_pfwconf_load_entry",
                  [&] { return tarmel_pfwconf_load_entry(static_cast<uint8_t>(n), &e); }) == TARMEL_OK &&
            e.u8Enable == 2) {
            std::string rule = pfw_port_rule_broken(n, e.u16IngressPort, e.u16EgressPort);
            if (!rule.empty()) {
                // To tell which port is at fault, the rule is asked again with the same ingress
                // port and a fixed egress port, 1025 up to entry 11 and 139 above. If that passes,
                // egressport is named, else ingressport, also when both break the rule.
                bool ingress_ok = pfw_port_rule_broken(n, e.u16IngressPort, n <= 11 ? 1025 : 139).empty();
                c.add(file, s, "", true, "entry " + std::to_string(n) + " is enabled but " + rule +
                                             ": pfw start skips it",
                      s + (ingress_ok ? ":egressport" : ":ingressport"));
            }
        }
    }
    for (const std::string &s : nc.sections) {
        if (s.compare(0, 4, "pfw-") == 0) {
            long n = number_after(s, "pfw-");
            // Comparing with the canonical name catches other spellings: "pfw-1" gives the number
            // 1 but is not "pfw-01". The range is tested first, so the cast to int is exact.
            if (n < 1 || n > TARMEL_PFW_MAX || s != pfw_section(static_cast<int>(n))) {
                c.add(file, s, "", false, "section [" + s + "] is not one of pfw-01 .. pfw-15 and is never read");
            }
        }
    }
    return nc;
}

// Reads which modes exist, then each mode's devices and abstract interfaces, then looks for
// sections beyond those counts, and last compares the current mode from the other file. It needs
// the result of check_net_config for the links between the two files.
void check_netmode_config(Checker &c, const NetConfig &nc)
{
    const std::string file = NETMODE_CONFIG_PATH;
    std::set<std::string> sections;
    if (!load_sections(c, NETMODE_CONFIG_PATH, sections)) {
        return;
    }
    uint32_t supported = 0, enabled = 0;
    c.run(file, "header", "tarmel_netmode_get_netmode_bitmask",
          [&] { return tarmel_netmode_get_netmode_bitmask(&supported, &enabled); });
    int modes = 0;
    // Counts the unbroken run of set bits from bit 0: 0b0111 gives 3 modes. The bound of 32 is
    // tested first because shifting a 32-bit value by 32 is undefined.
    while (modes < 32 && (supported & (1u << modes)) != 0) {
        ++modes;
    }
    if (supported != 0 && (enabled & ~supported) != 0) {
        std::string list;
        for (int i = 0; i < 32; ++i) {
            // Bit i stands for mode i + 1: with supported 0b0111 and enabled 0b1001, bit 3 is left
            // over and the list says 4.
            if ((enabled & ~supported & (1u << i)) != 0) {
                list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
            }
        }
        c.add(file, "header", "", true,
              "netmode_enabled lists net mode(s) " + list + " that are not supported (netmode_num " +
                  std::to_string(modes) + ")",
              "header:netmode_enabled");
    }
    if (modes == 0) {
        return; // header:netmode_num is unusable; the loader said why
    }
    // Device and abstract interface counts of each mode (-1: not readable).
    std::vector<std::pair<int, int>> counts(static_cast<size_t>(modes) + 1, {-1, -1});
    for (int n = 1; n <= modes; ++n) {
        const std::string ms = "netmode-" + std::to_string(n);
        uint8_t devs = 0, abs_count = 0;
        if (c.run(file, ms, "tarmel_netmode_get_netmode_descriptor",
                  [&] { return tarmel_netmode_get_netmode_descriptor(n, &devs, &abs_count); }) != TARMEL_OK) {
            continue;
        }
        // Indexed by mode number, so entry 0 is unused. A mode whose descriptor does not load
        // keeps its -1 values, and the section pass below makes no claim about it.
        counts[static_cast<size_t>(n)] = {devs, abs_count};
        for (int d = 1; d <= devs; ++d) {
            const std::string ds = ms + "_dev-" + std::to_string(d);
            TARMEL_DEVDESC dev {};
            if (c.run(file, ds, "tarmel_netmode_get_device_descriptor",
                      [&] { return tarmel_netmode_get_device_descriptor(n, d, &dev); }) != TARMEL_OK) {
                continue;
            }
            if (dev.u8Type == TARMEL_DEVTYPE_BONDING) {
                // The member list ends at the first 0.
                for (uint8_t m : dev.au8BondDev) {
                    if (m == 0) {
                        break;
                    }
                    // With 3 devices and this one being number 2, members 1 and 3 pass, while 2
                    // (itself) and 4 (beyond the count) are reported.
                    if (m > devs || m == d) {
                        c.add(file, ds, "", true,
                              "bond member " + std::to_string(m) + " is not another device of net mode " +
                                  std::to_string(n) + " (device_num " + std::to_string(devs) + ")",
                              ds + ":bonddev");
                    }
                }
            }
        }
        for (int a = 1; a <= abs_count; ++a) {
            const std::string as = ms + "_abs-" + std::to_string(a);
            TARMEL_ABSDESC abs {};
            if (c.run(file, as, "tarmel_netmode_get_abstract_interface_descriptor",
                      [&] { return tarmel_netmode_get_abstract_interface_descriptor(n, a, &abs); }) != TARMEL_OK) {
                continue;
            }
            if (abs.u8DevID > devs) {
                c.add(file, as, "", true,
                      "deviceid " + std::to_string(abs.u8DevID) + " is above the mode's device_num " +
                          std::to_string(devs),
                      as + ":deviceid");
            }
            std::string cs = "ifconfig-" + std::to_string(abs.u8ConfigID);
            // Asked only when the first file loaded; otherwise its empty section set would make
            // every configuration ID look missing.
            if (nc.loaded && nc.sections.count(cs) == 0) {
                c.add(file, as, "", true,
                      "configid " + std::to_string(abs.u8ConfigID) + " has no section [" + cs + "] in " +
                          NET_CONFIG_PATH,
                      as + ":configid");
            }
        }
    }
    for (const std::string &s : sections) {
        int n = 0, m = 0;
        // Three letters at most, as the scan format below limits them, and the terminating zero.
        char kind[4] = {};
        // This also matches the device and interface sections of such a mode: with 4 modes,
        // "netmode-5_dev-1" is reported here and not in the second case.
        if (std::sscanf(s.c_str(), "netmode-%d", &n) == 1 && n > modes) {
            c.add(file, s, "", false,
                  "section [" + s + "] belongs to net mode " + std::to_string(n) + ", beyond header:netmode_num " +
                      std::to_string(modes));
        } else if (std::sscanf(s.c_str(), "netmode-%d_%3[a-z]-%d", &n, kind, &m) == 3 && n >= 1 && n <= modes) {
            bool dev = std::strcmp(kind, "dev") == 0;
            if (!dev && std::strcmp(kind, "abs") != 0) {
                continue;
            }
            // n lies within 1..modes here, which keeps the index inside counts.
            int limit = dev ? counts[static_cast<size_t>(n)].first : counts[static_cast<size_t>(n)].second;
            // A negative limit means the mode's counts are unknown. With 2 abstract interfaces,
            // "netmode-1_abs-3" is reported.
            if (limit >= 0 && m > limit) {
                c.add(file, s, "", false,
                      "section [" + s + "] is beyond the mode's " + (dev ? "device_num " : "abs_if_num ") +
                          std::to_string(limit) + " and is never read");
            }
        }
    }
    if (nc.current_net_mode != 0) {
        uint8_t cur = nc.current_net_mode;
        // Tested before the enabled mask on purpose: modes is at most 32, so the shift in the
        // other case stays within 0..31. Mode 3 is looked up as bit 2.
        if (cur > modes) {
            c.add(NET_CONFIG_PATH, "header", "", true,
                  "current_net_mode " + std::to_string(cur) + " is not a net mode of " + file + " (netmode_num " +
                      std::to_string(modes) + ")",
                  "header:current_net_mode");
        } else if ((enabled & (1u << (cur - 1))) == 0) {
            c.add(NET_CONFIG_PATH, "header", "", true,
                  "current_net_mode " + std::to_string(cur) + " is not in header:netmode_enabled of " + file,
                  "header:current_net_mode");
        }
    }
}

} // namespace

// Runs both checks, then builds the report in two forms from the same list: nodes for JSON and
// lines of text. A warning alone is enough for a result that is not OK.
int cmd_check(const Ctx &ctx, const Args &args)
{
    if (!args.empty()) {
        throw UsageError("check takes no arguments");
    }
    Checker c;
    // The check reads the files themselves, never their last-good copies.
    tarmel_ini_set_lenient(1);
    // This order is needed: the second check takes the sections and the current mode that the
    // first one read.
    NetConfig nc = check_net_config(c);
    check_netmode_config(c, nc);

    int errors = 0, warnings = 0;
    Node list = Node::array();
    std::string text;
    for (const Problem &p : c.problems) {
        (p.error ? errors : warnings)++;
        Node n = Node::object();
        n.set("file", "", Node::text(p.file));
        n.set("section", "", Node::text(p.section));
        // A value that does not apply is set to null, not left out, so each problem has the same
        // members.
        n.set("key", "", p.key.empty() ? Node::null() : Node::text(p.key));
        n.set("severity", "", Node::text(p.error ? "error" : "warning"));
        n.set("operation", "", p.operation.empty() ? Node::null() : Node::text(p.operation));
        n.set("status", "", p.has_status ? Node::text(hex(p.status)) : Node::null());
        n.set("status_name", "", p.has_status ? Node::text(status_name(p.status)) : Node::null());
        n.set("message", "", Node::text(p.message));
        list.push(n);

        text += p.error ? "error   " : "warning ";
        text += p.file;
        if (!p.section.empty()) {
            text += " [" + p.section + "]";
        }
        if (!p.key.empty()) {
            text += " " + p.key;
        }
        text += ": ";
        if (p.has_status) {
            text += status_text(p.status) + ": ";
        }
        text += p.message + "\n";
    }
    std::string summary = c.problems.empty()
                              ? std::string("no problems found")
                              : std::to_string(c.problems.size()) + " problem(s): " + std::to_string(errors) +
                                    " error(s), " + std::to_string(warnings) + " warning(s)";
    // One line in the diagnostic log says what the check found.
    to_log("check of " + std::string(NET_CONFIG_PATH) + " and " + NETMODE_CONFIG_PATH + ": " + summary);
    Node r = Node::object();
    r.set("files", "", Node::array().push(Node::text(NET_CONFIG_PATH)).push(Node::text(NETMODE_CONFIG_PATH)));
    r.set("loads", "", Node::integer(c.loads));
    r.set("errors", "", Node::integer(errors));
    r.set("warnings", "", Node::integer(warnings));
    r.set("problems", "", list);
    // The JSON form returns here, so the text lines and the summary line are not printed after it;
    // the summary goes along when there are problems.
    if (ctx.opt.json) {
        return c.problems.empty() ? ctx.ok(r) : ctx.not_ok(r, summary);
    }
    std::fputs(text.c_str(), stdout);
    std::printf("check: %s\n", summary.c_str());
    return c.problems.empty() ? EXIT_OK : EXIT_FAILED;
}

} // namespace tarmelctl
