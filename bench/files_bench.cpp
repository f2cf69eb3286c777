// The configuration file layer beside the bare parse of the same file:
// an unchanged save (lock, parse, set, serialise, CRC, checksum read, no
// write), a load of one interface section (lock, parse, 43 keys), and the
// floor: iniparser_load + iniparser_freedict of the fixture.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <iniparser.h>

#include <benchmark/benchmark.h>

#include "core/fd.hpp"
#include "files/ini.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace {

std::string fixture_text()
{
    std::ifstream in(std::string(TARMEL_FIXTURE_DIR) + "/net_config.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Installs the fixture as the configuration file and marks it as the text
// the library wrote last, so that a save of unchanged values writes nothing.
bool install_fixture()
{
    const std::string text = fixture_text();
    std::ofstream out(tarmel::NET_CONFIG_PATH, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", static_cast<unsigned>(calcrc32(text.data(), text.size())));
    return !text.empty() && out && qav_config_set_str(tarmel::NET_CONF_CRC_KEY, crc, 1) != 0;
}

} // namespace

static void BM_files_unchanged_save(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    for (auto _ : state) {
        uint32_t st = tarmel_netconfig_save_delay(10); // the value the file holds
        if (st != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_files_unchanged_save);

static void BM_files_unchanged_save_record(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    TARMEL_IFCONF r;
    if (tarmel_netconfig_load_netconfig(1, &r) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        uint32_t st = tarmel_netconfig_save_netconfig(1, &r); // 43 keys set to what they hold
        if (st != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_files_unchanged_save_record);

static void BM_files_load_ifconfig_section(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    TARMEL_IFCONF r;
    for (auto _ : state) {
        uint32_t st = tarmel_netconfig_load_netconfig(3, &r);
        if (st != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_files_load_ifconfig_section);

static void BM_files_serialise_only(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    dictionary *d = iniparser_load(tarmel::NET_CONFIG_PATH);
    std::string text;
    for (auto _ : state) {
        tarmel::serialise_ini(d, text);
        benchmark::DoNotOptimize(text.data());
    }
    iniparser_freedict(d);
}
BENCHMARK(BM_files_serialise_only);

static void BM_files_bare_iniparser_load_free(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    for (auto _ : state) {
        dictionary *d = iniparser_load(tarmel::NET_CONFIG_PATH);
        benchmark::DoNotOptimize(d);
        iniparser_freedict(d);
    }
}
BENCHMARK(BM_files_bare_iniparser_load_free);

// What an unchanged save adds to make sure the file holds the text its
// checksum names: the whole file read and its CRC.
static void BM_files_read_and_crc(benchmark::State &state)
{
    if (!install_fixture()) {
        state.SkipWithError("fixture not installed");
        return;
    }
    std::string text;
    for (auto _ : state) {
        if (!tarmel::read_whole_file(tarmel::NET_CONFIG_PATH, text, true, tarmel::INI_FILE_MAX)) {
            state.SkipWithError("not read");
            break;
        }
        benchmark::DoNotOptimize(calcrc32(text.data(), text.size()));
    }
}
BENCHMARK(BM_files_read_and_crc);

// The worst a loader meets: the fixture grown by key lines to the size cap
// (iniparser's inserts grow quadratically with the number of keys).
static void BM_files_load_at_size_cap(benchmark::State &state)
{
    std::string text = fixture_text();
    for (int i = 0; text.size() < tarmel::INI_FILE_MAX - 64; ++i) {
        if (i % 40 == 0) {
            text += "\n[extra-" + std::to_string(i / 40) + "]\n";
        }
        text += "key_number_" + std::to_string(i) + " = value_" + std::to_string(i) + "_abcdefgh\n";
    }
    {
        std::ofstream out(tarmel::NET_CONFIG_PATH, std::ios::binary | std::ios::trunc);
        out << text;
    }
    TARMEL_IFCONF r;
    for (auto _ : state) {
        if (tarmel_netconfig_load_netconfig(3, &r) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_files_load_at_size_cap)->Unit(benchmark::kMillisecond);
