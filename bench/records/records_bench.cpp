// Offline cache of 100 chats x 100 messages: reading it into records and writing it back.
// Throughput is bytes of JSON text per second, over parse + decode and encode + dump.

#include "cache_generator.h"

#include "models/fast_json_reader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace tavelin::bench {
namespace {

struct Fixture {
    CacheContent content;
    std::string text;

    Fixture() : content(generateCache(100, 100)), text(dumpJson(cacheToJson(content)))
    {
        // The readers must give back exactly what was written, or the figures mean nothing.
        FastJsonReader reader;
        const CacheContent fast = readCacheFast(reader, text);
        const CacheContent dom = readCacheDom(text);
        if (cacheToText(content) != text) {
            std::cerr << "the direct writer differs from the DOM\n";
            std::abort();
        }
        if (fast.chats != content.chats || fast.messages != content.messages || dom.chats != content.chats ||
            dom.messages != content.messages) {
            std::cerr << "cache did not read back equal\n";
            std::abort();
        }
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

void BM_CacheDecodeFast(benchmark::State& state)
{
    const Fixture& f = fixture();
    FastJsonReader reader;
    for (auto _ : state) {
        CacheContent content = readCacheFast(reader, f.text);
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
    state.counters["json_bytes"] = static_cast<double>(f.text.size());
}

void BM_CacheDecodeDom(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        CacheContent content = readCacheDom(f.text);
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

void BM_CacheEncode(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string text = cacheToText(f.content);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

void BM_CacheEncodeDom(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string text = dumpJson(cacheToJson(f.content));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

BENCHMARK(BM_CacheDecodeFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheDecodeDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheEncodeDom)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tavelin::bench

BENCHMARK_MAIN();
