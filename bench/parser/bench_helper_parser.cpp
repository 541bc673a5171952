// Lines per second through the helper protocol parser, on a continuous run
// of 1000 frames with 12 engines each as the helper writes it, next to the
// floor of merely cutting the same bytes into lines.
//
// Compare items_per_second of BM_parse_stream (and BM_client_assembly, the
// client's byte-wise path) with BM_split_lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "orvik_helper_client.h"

namespace {

constexpr const char *PCI = "0000:03:00.0";
constexpr int FRAMES = 1000;

const char *const ENGINES[12] = {"rcs0-busy", "bcs0-busy", "bcs1-busy",  "bcs2-busy", "vcs0-busy", "vcs1-busy",
                                 "vcs2-busy", "vcs3-busy", "vecs0-busy", "vecs1-busy", "ccs0-busy", "ccs1-busy"};

// Formatted exactly as orvik-monitor-helper writes it.
std::string recorded_stream()
{
    std::string text = "ORVIK_HELPER " + std::to_string(ORVIK_HELPER_PROTOCOL_VERSION) + "\n";
    char line[128];
    const unsigned long total = 6ul << 30;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffff;
    };
    for (unsigned long frame = 1; frame <= FRAMES; ++frame) {
        unsigned long used = (1ul << 30) + (static_cast<unsigned long>(next()) << 14);
        snprintf(line, sizeof line, "BEGIN %lu %s i915\n", frame, PCI);
        text += line;
        snprintf(line, sizeof line, "MEM vram_total 1 %lu\nMEM vram_used 1 %lu\n", total, used);
        text += line;
        snprintf(line, sizeof line, "MEM vram_free 1 %lu\nMEM vram_visible 1 %lu\n", total - used, 256ul << 20);
        text += line;
        snprintf(line, sizeof line, "VAL vram_percent 1 %.6f\n",
                 static_cast<double>(used) * 100.0 / static_cast<double>(total));
        text += line;
        text += "POWER rapl_gpu_power 3 0.000000\nPOWER rapl_package_power 3 0.000000\n";
        for (const char *engine : ENGINES) {
            snprintf(line, sizeof line, "ENGINE %s 1 %.6f\n", engine, (next() % 10001) / 100.0);
            text += line;
        }
        snprintf(line, sizeof line, "END %lu\n", frame);
        text += line;
    }
    snprintf(line, sizeof line, "DONE %d\n", FRAMES);
    text += line;
    return text;
}

const std::string &stream()
{
    static const std::string text = recorded_stream();
    return text;
}

int64_t line_count()
{
    int64_t lines = 0;
    for (char c : stream())
        lines += c == '\n';
    return lines;
}

void BM_split_lines(benchmark::State &state)
{
    const std::string &text = stream();
    for (auto _ : state) {
        const char *p = text.data();
        const char *end = p + text.size();
        while (p < end) {
            auto *feed = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            benchmark::DoNotOptimize(feed);
            p = feed + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * line_count());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_parse_stream(benchmark::State &state)
{
    const std::string &text = stream();
    auto parser = std::make_unique<orvik_helper_parser>();
    auto sample = std::make_unique<orvik_sample>();
    char line[ORVIK_HELPER_LINE_MAX + 1];
    for (auto _ : state) {
        orvik_helper_parser_init(parser.get(), PCI, ORVIK_DRIVER_I915);
        const char *p = text.data();
        const char *end = p + text.size();
        int result = 0;
        while (p < end) {
            auto *feed = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            auto length = static_cast<size_t>(feed - p);
            memcpy(line, p, length);
            line[length] = '\0';
            result = orvik_helper_parser_feed(parser.get(), line, sample.get());
            p = feed + 1;
        }
        if (result != 2)
            state.SkipWithError("the recorded stream was refused");
        benchmark::DoNotOptimize(sample.get());
    }
    state.SetItemsProcessed(state.iterations() * line_count());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The client's own path: byte by byte into the line buffer, every line fed
// to the parser with a cleared temporary sample.
void BM_client_assembly(benchmark::State &state)
{
    const std::string &text = stream();
    auto client = std::make_unique<orvik_helper_client>();
    auto sample = std::make_unique<orvik_sample>();
    for (auto _ : state) {
        memset(client.get(), 0, sizeof *client);
        orvik_helper_parser_init(&client->parser, PCI, ORVIK_DRIVER_I915);
        for (char c : text) {
            const char *failure = nullptr;
            if (orvik::helper::assemble_byte(client.get(), static_cast<unsigned char>(c), sample.get(), &failure) ==
                orvik::helper::assembly::reject) {
                state.SkipWithError(failure);
                break;
            }
        }
        if (!client->done_seen)
            state.SkipWithError("the recorded stream did not end");
        benchmark::DoNotOptimize(sample.get());
    }
    state.SetItemsProcessed(state.iterations() * line_count());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_split_lines);
BENCHMARK(BM_parse_stream);
BENCHMARK(BM_client_assembly);
BENCHMARK_MAIN();
