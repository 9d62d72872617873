// The URL verdict on ASCII addresses, the ones assistants pass nearly always, beside the
// addresses' ASCII lower-casing in the same run: an ASCII host takes none of the
// internationalised-domain work. Then hosts of 100,000 and 1,000,000 code points (a line may
// be 10 MiB): Punycode both ways and the whole verdict, beside the lower-casing of the same
// address; the time per code point stays flat as the host grows tenfold.

#include "ipc/idna.hpp"
#include "ipc/text.hpp"
#include "ipc/unicode.hpp"
#include "mcp/url.hpp"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& addresses() {
    static const std::vector<std::string> list = {
        "https://github.com/owner/project/releases/download/v1.2.3/tool-1.2.3-x64.msi",
        "https://objects.githubusercontent.com/release-asset/1234?X-Amz-Algorithm=AWS4",
        "https://cdn.example.com/videos/2026/12/lecture-01.mp4?token=abc#t=10",
        "https://www.example.org/index.html",
        "https://static.example.net/assets/app.9f8e7d.js",
        "http://download.windowsupdate.com/c/msdownload/update/software/kb5000001.cab",
        "https://mirror.example.edu/debian/pool/main/l/linux/linux-image-6.1.deb",
        "https://files.example.com:8443/share/archive.part.r07",
        "https://user:secret@ftp.example.com/pub/data.tar.gz",
        "https://docs.example.com/report.pdf",
        "https://IMAGES.Example.COM/photo/IMG_1234.JPG",
        "https://[2001:db8::1]:8080/dl/setup.exe",
        "https://192.168.1.20/share/backup.7z",
        "https://example.com/download?id=42",
        "ftp://ftp.example.org/pub/ISO/distro-24.04-amd64.iso",
        "ftps://secure.example.net/outgoing/statement.pdf",
    };
    return list;
}

void BM_UrlVerdictAscii(benchmark::State& state) {
    const auto& list = addresses();
    for (const auto& a : list)
        if (!mcp::url_verdict(a).has_host) {
            state.SkipWithError("an address has no host");
            return;
        }
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(mcp::url_verdict(list[i++ % list.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlVerdictAscii);

void BM_ReferenceLowerCaseAddress(benchmark::State& state) {
    const auto& list = addresses();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::ascii_lower(list[i++ % list.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceLowerCaseAddress);

// Varied CJK ideographs: nearly every one distinct from its neighbours.
std::u32string long_label(std::int64_t size) {
    std::u32string label;
    for (std::int64_t i = 0; i < size; ++i)
        label += static_cast<char32_t>(0x4E00 + (i * 7919) % 20992);
    return label;
}

std::string long_address(std::int64_t size) {
    std::string address = "http://";
    for (char32_t c : long_label(size))
        ipc::unicode::append_utf8(address, c);
    return address + "/";
}

void per_code_point(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PunycodeEncodeLong(benchmark::State& state) {
    const auto label = long_label(state.range(0));
    for (auto _ : state) {
        std::string out;
        if (!ipc::idna::punycode_encode(label, out))
            state.SkipWithError("the label has no Punycode form");
        benchmark::DoNotOptimize(out.data());
    }
    per_code_point(state);
}

void BM_PunycodeDecodeLong(benchmark::State& state) {
    std::string encoded;
    ipc::idna::punycode_encode(long_label(state.range(0)), encoded);
    for (auto _ : state) {
        std::u32string out;
        if (!ipc::idna::punycode_decode(encoded, out))
            state.SkipWithError("the label does not decode");
        benchmark::DoNotOptimize(out.data());
    }
    per_code_point(state);
}

void BM_UrlVerdictLongHost(benchmark::State& state) {
    const auto address = long_address(state.range(0));
    if (!mcp::url_verdict(address).has_host)
        state.SkipWithError("the address has no host");
    for (auto _ : state)
        benchmark::DoNotOptimize(mcp::url_verdict(address));
    per_code_point(state);
}

void BM_ReferenceLowerCaseLongHost(benchmark::State& state) {
    const auto address = long_address(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::text::ascii_lower(address));
    per_code_point(state);
}

// Punycode digits, decoded whole before the label is refused.
void BM_UrlVerdictLongPunycodeHost(benchmark::State& state) {
    std::string address = "http://xn--";
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i)
        address += "ab";
    address += "/";
    for (auto _ : state)
        benchmark::DoNotOptimize(mcp::url_verdict(address));
    per_code_point(state);
}

BENCHMARK(BM_PunycodeEncodeLong)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PunycodeDecodeLong)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UrlVerdictLongHost)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UrlVerdictLongPunycodeHost)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceLowerCaseLongHost)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
