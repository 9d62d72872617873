// The URL verdict on ASCII addresses, the ones assistants pass nearly always, beside the
// addresses' ASCII lower-casing in the same run: an ASCII host takes none of the
// internationalised-domain work.

#include "ipc/text.hpp"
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

} // namespace
