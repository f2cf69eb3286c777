// The serialiser: a dictionary loaded from the input and written out loads
// again, and what it loads
//  - holds only entries of the first dictionary, with their values;
//  - holds every key of an existing section;
//  - is written again as the same text.
// This is asked of dictionaries named as real files are: every section
// and key name made of letters, digits, '_', '-' and '.', one colon between
// them, and every value one that quoting can carry (tarmel::ini_quoting).
// Of the others (no section at all: keys ":key" read back as "::key"; names
// that the parser strips, splits or takes for comments) nothing is asked
// but to be written.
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

bool real_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
    });
}

bool named_as_real_files_are(const Entries &entries)
{
    for (const auto &[key, value] : entries) {
        const std::string_view k(key);
        const size_t colon = k.find(':');
        if (!real_name(k.substr(0, colon)) || (colon != std::string_view::npos && !real_name(k.substr(colon + 1)))) {
            return false;
        }
        if (tarmel::ini_quoting(value) == tarmel::IniQuote::Impossible) {
            return false;
        }
    }
    return true;
}

bool key_of_a_section(const Entries &entries, const std::string &key)
{
    const size_t colon = key.find(':');
    return colon != std::string::npos && entries.count(key.substr(0, colon)) != 0;
}

} // namespace

TARMEL_FUZZ_TARGET(ini_roundtrip)
{
    tarmel_fuzz::require_sandbox();
    Loaded first;
    if (!load_and_write(tarmel_fuzz::text_of(data, size), first) || !first.sections ||
        !named_as_real_files_are(first.entries)) {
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
        if (key_of_a_section(first.entries, key) && second.entries.count(key) == 0) {
            tarmel_fuzz::fail("ini_roundtrip", "the written text lost a key", key);
        }
    }
    if (second.text != first.text) {
        tarmel_fuzz::fail("ini_roundtrip", "writing again gives another text", first.text);
    }
    return 0;
}
