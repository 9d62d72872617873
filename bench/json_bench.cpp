// Reading a large list answer: our reader beside an established C++ parser doing the same work
// on the same bytes in the same run (building a tree, and checking without building one).
// The reference is used here only, never by the programs.

#include "ipc/json.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <string>

namespace {

constexpr unsigned full_check =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

// About 10 MB shaped like the application's download list: plain and escaped names, long
// addresses, Windows folders (every backslash escaped), sizes unknown now and then.
const std::string& list_answer() {
    static const std::string text = [] {
        static const char* const statuses[] = {"Queued", "Downloading", "Stopped", "Complete",
                                               "Error"};
        static const char* const names[] = {"setup-x64.msi", "lecture \\\"01\\\".mp4",
                                            "r\\u00e9sum\\u00e9.pdf", "archive.part07.rar",
                                            "\xe6\x96\x87\xe4\xbb\xb6.zip"};
        std::string out = "{\"downloads\":[";
        std::uint64_t seed = 0x9e3779b97f4a7c15u;
        for (std::uint64_t id = 1; out.size() < 10'000'000; ++id) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            std::uint64_t size = seed >> 24;
            if (id > 1)
                out += ',';
            out += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + names[id % 5] +
                   "\",\"url\":\"https://cdn.example.com/files/" + std::to_string(seed >> 40) +
                   "/download?token=" + std::to_string(seed) + "&part=" + std::to_string(id) +
                   "\",\"status\":\"" + statuses[id % 5] +
                   "\",\"size\":" + (id % 7 == 0 ? std::string("null") : std::to_string(size)) +
                   ",\"done\":" + std::to_string(size / (1 + id % 3)) +
                   ",\"folder\":\"C:\\\\Users\\\\someone\\\\Downloads\\\\" +
                   (id % 2 ? "Video" : "Documents") + "\"}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(list_answer().size()));
}

void BM_OurReadValue(benchmark::State& state) {
    const std::string& text = list_answer();
    for (auto _ : state) {
        auto v = ipc::json::parse(text);
        if (!v)
            state.SkipWithError(v.error().text().c_str());
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state);
}

void BM_ReferenceDocument(benchmark::State& state) {
    const std::string& text = list_answer();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<full_check>(text.data(), text.size());
        if (d.HasParseError())
            state.SkipWithError("reference parse failed");
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state);
}

void BM_OurSkipValue(benchmark::State& state) {
    const std::string& text = list_answer();
    for (auto _ : state) {
        ipc::json::Reader reader(text);
        auto r = reader.skip_value();
        if (!r)
            state.SkipWithError(r.error().text().c_str());
    }
    set_bytes(state);
}

void BM_ReferenceCheckOnly(benchmark::State& state) {
    const std::string& text = list_answer();
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::MemoryStream stream(text.data(), text.size());
        if (reader.Parse<full_check>(stream, handler).IsError())
            state.SkipWithError("reference check failed");
    }
    set_bytes(state);
}

BENCHMARK(BM_OurReadValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSkipValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCheckOnly)->Unit(benchmark::kMillisecond);

// Best of a few runs, in milliseconds.
template <class F> double best_ms(F f) {
    double best = 1e300;
    for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void print_ratios() {
    const std::string& text = list_answer();
    double ours = best_ms([&] { benchmark::DoNotOptimize(ipc::json::parse(text)); });
    double reference = best_ms([&] {
        rapidjson::Document d;
        d.Parse<full_check>(text.data(), text.size());
        benchmark::DoNotOptimize(d);
    });
    double skip = best_ms([&] {
        ipc::json::Reader reader(text);
        benchmark::DoNotOptimize(reader.skip_value());
    });
    double check = best_ms([&] {
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::MemoryStream stream(text.data(), text.size());
        benchmark::DoNotOptimize(reader.Parse<full_check>(stream, handler));
    });
    std::printf("\n%.1f MB list answer, best of 7:\n", static_cast<double>(text.size()) / 1e6);
    std::printf("  tree:  ours %.2f ms, reference %.2f ms, ratio %.2f\n", ours, reference,
                ours / reference);
    std::printf("  check: ours %.2f ms, reference %.2f ms, ratio %.2f\n", skip, check,
                skip / check);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
