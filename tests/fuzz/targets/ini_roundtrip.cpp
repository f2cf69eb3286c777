// The serialiser: a dictionary loaded from the input and written out loads
// again, and what it loads
//  - holds only entries of the first dictionary, with their values;
//  - holds every key "section:name" of a plain section whose name is made
//    of the characters real keys use (letters, digits, '_', '-', '.');
//  - is written again as the same text.
// Nothing is asked but to be written of a dictionary without sections
// (written key by key as iniparser holds the keys: ":key", which reads back
// as "::key") or with keys of several colons or an empty section part:
// their names have more than one reading), with a name that has blanks at
// either end (iniparser strips them from what it reads), or with a value no
// quoting can carry (tarmel::ini_quoting: both quote kinds, a line break).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include <iniparser.h>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

namespace {

constexpr const char *PATH = "/tmp/fuzz_roundtrip.ini";

using Entries = std::map<std::string, std::string>; // a key without value reads as ""

struct Loaded {
    Entries entries;
    bool sections = false;
    std::string text;
};

bool load_and_write(std::string_view input, Loaded &out)
{
    tarmel_fuzz::put_file(PATH, input);
    const tarmel::IniFile ini = tarmel::IniFile::load(PATH);
    if (!ini) {
        return false;
    }
    const dictionary *d = ini.get();
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] != nullptr) {
            out.entries[d->key[i]] = d->val[i] != nullptr ? d->val[i] : "";
            out.sections = out.sections || std::strchr(d->key[i], ':') == nullptr;
        }
    }
    TARMEL_FUZZ_CHECK("ini_roundtrip", tarmel::serialise_ini(d, out.text));
    return true;
}

bool plain_key(const Entries &entries, const std::string &key)
{
    const size_t colon = key.find(':');
    if (colon == std::string::npos || colon + 1 == key.size() || entries.count(key.substr(0, colon)) == 0) {
        return false;
    }
    return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(colon) + 1, key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
    });
}

bool blank_at_an_end(std::string_view name)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return !name.empty() && (blank(name.front()) || blank(name.back()));
}

// Every key is a section name or "section:name" with one colon, no name
// has blanks at its ends, and every value can be written so that it reads
// back.
bool unambiguous(const Entries &entries)
{
    for (const auto &[key, value] : entries) {
        const size_t colon = key.find(':');
        if (colon != std::string::npos && (colon == 0 || key.find(':', colon + 1) != std::string::npos)) {
            return false;
        }
        const std::string_view k(key);
        if (blank_at_an_end(k.substr(0, colon)) ||
            (colon != std::string::npos && blank_at_an_end(k.substr(colon + 1)))) {
            return false;
        }
        if (tarmel::ini_quoting(value) == tarmel::IniQuote::Impossible) {
            return false;
        }
    }
    return true;
}

} // namespace

TARMEL_FUZZ_TARGET(ini_roundtrip)
{
    tarmel_fuzz::require_sandbox();
    Loaded first;
    if (!load_and_write(tarmel_fuzz::text_of(data, size), first) || !first.sections || !unambiguous(first.entries)) {
        return 0;
    }
    Loaded second;
    if (!load_and_write(first.text, second)) {
        tarmel_fuzz::fail("ini_roundtrip", "the written text does not load", first.text);
    }
    for (const auto &[key, value] : second.entries) {
        const auto it = first.entries.find(key);
        if (it == first.entries.end() || it->second != value) {
            tarmel_fuzz::fail("ini_roundtrip", "the written text loads an entry that was not there", key);
        }
    }
    for (const auto &[key, value] : first.entries) {
        if (plain_key(first.entries, key) && second.entries.count(key) == 0) {
            tarmel_fuzz::fail("ini_roundtrip", "the written text lost a key", key);
        }
    }
    if (second.text != first.text) {
        tarmel_fuzz::fail("ini_roundtrip", "writing again gives another text", first.text);
    }
    return 0;
}
