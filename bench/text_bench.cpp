// The text helpers run per browser message and per listed download. Each helper is measured
// beside a plain byte operation over the same input, as the reference.
#include "ipc/text.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

namespace {

const std::string ascii_url =
    "  https://downloads.example.org/releases/2026/Tool-Setup-4.2.1-x64.zip?token=AbCdEf  ";
const std::string mixed_name =
    "\u3000 Ünïcödé ΑΡΧΕΙΟΣ файл 漢字 \U0001F4E6 Überweisung-März.PDF \u00A0";

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += s;
    return out;
}

const std::string& input(const benchmark::State& state) {
    static const std::string long_ascii = repeat(ascii_url, 50);
    static const std::string long_mixed = repeat(mixed_name, 50);
    switch (state.range(0)) {
    case 0:
        return ascii_url;
    case 1:
        return mixed_name;
    case 2:
        return long_ascii;
    default:
        return long_mixed;
    }
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"input"})->Arg(0)->Arg(1)->Arg(2)->Arg(3);
}

void set_bytes(benchmark::State& state, const std::string& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

// Reference: ASCII-only trim with the standard library.
void ref_ascii_trim(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state) {
        std::string_view v = s;
        const auto a = v.find_first_not_of(" \t\n\v\f\r");
        v = a == v.npos ? std::string_view() : v.substr(a);
        v = v.substr(0, v.find_last_not_of(" \t\n\v\f\r") + 1);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(ref_ascii_trim)->Apply(args);

void text_trim(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::trim(s));
}
BENCHMARK(text_trim)->Apply(args);

// Reference: copying the text into a new string.
void ref_copy(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state) {
        std::string out(s);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, s);
}
BENCHMARK(ref_copy)->Apply(args);

void text_ascii_lower(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::ascii_lower(s));
    set_bytes(state, s);
}
BENCHMARK(text_ascii_lower)->Apply(args);

void text_to_lower(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::to_lower(s));
    set_bytes(state, s);
}
BENCHMARK(text_to_lower)->Apply(args);

void text_quoted(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::quoted(s));
    set_bytes(state, s);
}
BENCHMARK(text_quoted)->Apply(args);

// Reference: one pass over the bytes counting those with the high bit set.
void ref_scan(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::count_if(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; }));
    set_bytes(state, s);
}
BENCHMARK(ref_scan)->Apply(args);

void text_is_valid_utf8(benchmark::State& state) {
    const std::string& s = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::is_valid_utf8(s));
    set_bytes(state, s);
}
BENCHMARK(text_is_valid_utf8)->Apply(args);

} // namespace

BENCHMARK_MAIN();
