// The serialiser: a dictionary loaded from the input, written out and
// loaded again holds the same entries (those of sections that exist: the
// written layout has no place for the others), and writing it again gives
// the same text. A dictionary without sections is written key by key as
// iniparser holds the keys (":key", which reads back as "::key"; a key
// from a section name with a colon may even start with '=' and make the
// text unreadable): nothing is asked of it but to be written.
#include <cstring>
#include <map>
#include <string>

#include <iniparser.h>

#include "files/ini.hpp"
#include "fuzz_target.hpp"

namespace {

constexpr const char *PATH = "/tmp/fuzz_roundtrip.ini";

using Entries = std::map<std::string, std::string>;

// The entries the written text keeps: the sections and the named keys
// under an existing section. sections tells whether there is any.
Entries kept_entries(const dictionary *d, bool &sections)
{
    Entries all;
    sections = false;
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] != nullptr) {
            all[d->key[i]] = d->val[i] != nullptr ? d->val[i] : "";
            sections = sections || std::strchr(d->key[i], ':') == nullptr;
        }
    }
    if (!sections) {
        return all;
    }
    Entries kept;
    for (const auto &[key, value] : all) {
        const size_t colon = key.find(':');
        if (colon == std::string::npos || (colon + 1 < key.size() && all.count(key.substr(0, colon)) != 0)) {
            kept.emplace(key, value);
        }
    }
    return kept;
}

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
    out.entries = kept_entries(ini.get(), out.sections);
    TARMEL_FUZZ_CHECK("ini_roundtrip", tarmel::serialise_ini(ini.get(), out.text));
    return true;
}

} // namespace

TARMEL_FUZZ_TARGET(ini_roundtrip)
{
    tarmel_fuzz::require_sandbox();
    Loaded first;
    if (!load_and_write(tarmel_fuzz::text_of(data, size), first)) {
        return 0;
    }
    if (!first.sections) {
        return 0;
    }
    Loaded second;
    if (!load_and_write(first.text, second)) {
        tarmel_fuzz::fail("ini_roundtrip", "the written text does not load", first.text);
    }
    if (second.entries != first.entries) {
        tarmel_fuzz::fail("ini_roundtrip", "the written text loads other entries", first.text);
    }
    if (second.text != first.text) {
        tarmel_fuzz::fail("ini_roundtrip", "writing again gives another text", first.text);
    }
    return 0;
}
