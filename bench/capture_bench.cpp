// Each figure stands beside a reference measured in the same run: a decision beside the
// address's lower-casing (work every decision does anyway), and loading the settings beside a
// plain read of the same file and a memchr pass over its bytes. Last, loading the settings
// beside RapidJSON's DOM parse of the same file, each the median of interleaved repetitions.

#include "ipc/capture_rules.hpp"
#include "ipc/capture_settings.hpp"
#include "ipc/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace {

struct Download {
    std::string url, file_name;
};

// What browsers report in a working day: installers and archives, media, documents, pages and
// scripts, update-service files, numbered volumes, addresses with user info, ports and queries.
const std::vector<Download>& mix() {
    static const std::vector<Download> downloads = {
        {"https://github.com/owner/project/releases/download/v1.2.3/tool-1.2.3-x64.msi",
         "tool-1.2.3-x64.msi"},
        {"https://objects.githubusercontent.com/release-asset/1234?X-Amz-Algorithm=AWS4",
         "tool-1.2.3-x64.zip"},
        {"https://cdn.example.com/videos/2026/12/lecture-01.mp4?token=abc#t=10", "lecture-01.mp4"},
        {"https://www.example.org/index.html", "index.html"},
        {"https://static.example.net/assets/app.9f8e7d.js", "app.9f8e7d.js"},
        {"http://download.windowsupdate.com/c/msdownload/update/software/kb5000001.cab",
         "kb5000001.cab"},
        {"https://mirror.example.edu/debian/pool/main/l/linux/linux-image-6.1.deb",
         "linux-image-6.1.deb"},
        {"https://files.example.com:8443/share/archive.part.r07", "archive.part.r07"},
        {"https://user:secret@ftp.example.com/pub/data.tar.gz", "data.tar.gz"},
        {"https://huggingface.example/models/m/resolve/main/model-q4.gguf", "model-q4.gguf"},
        {"https://docs.example.com/report.pdf", "report.pdf"},
        {"https://images.example.com/photo/IMG_1234.JPG", "IMG_1234.JPG"},
        {"https://[2001:db8::1]:8080/dl/setup.exe", "setup.exe"},
        {"https://web.whatsapp.com/blob/abc", "voice.ogg"},
        {"https://example.com/download?id=42", "download"},
        {"ftp://ftp.example.org/pub/ISO/distro-24.04-amd64.iso", "distro-24.04-amd64.iso"},
    };
    return downloads;
}

void BM_SkipReasonDefaults(benchmark::State& state) {
    const auto rules = ipc::default_capture_rules();
    const auto& downloads = mix();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& d = downloads[i++ % downloads.size()];
        benchmark::DoNotOptimize(ipc::skip_reason(rules, d.url, d.file_name, "Google Chrome"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkipReasonDefaults);

// A list the user has edited (one type added) is no longer the default: it is searched.
void BM_SkipReasonEditedTypes(benchmark::State& state) {
    auto rules = ipc::default_capture_rules();
    rules.auto_types += " XYZ";
    const auto& downloads = mix();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& d = downloads[i++ % downloads.size()];
        benchmark::DoNotOptimize(ipc::skip_reason(rules, d.url, d.file_name, "Google Chrome"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkipReasonEditedTypes);

void BM_ReferenceLowerCaseAddress(benchmark::State& state) {
    const auto& downloads = mix();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& d = downloads[i++ % downloads.size()];
        benchmark::DoNotOptimize(ipc::text::ascii_lower(d.url));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceLowerCaseAddress);

// A state file like the application's: 10,000 downloads, then the settings.
std::string state_file() {
    std::string out = "{\"version\":3,\"downloads\":[";
    for (int i = 0; i < 10000; ++i) {
        if (i)
            out += ',';
        const auto n = std::to_string(i);
        out += "{\"id\":" + n + ",\"url\":\"https://cdn" + std::to_string(i % 17) +
               ".example.com/files/2026/archive-" + n +
               ".zip?sig=a1b2c3d4e5f6\",\"file_name\":"
               "\"archive-" +
               n +
               ".zip\",\"dir\":\"C:\\\\Users\\\\me\\\\Downloads\\\\Archives\","
               "\"size\":" +
               std::to_string(1048576ull * (i % 900 + 1)) +
               ",\"downloaded\":" + std::to_string(524288ull * (i % 900 + 1)) + ",\"state\":\"" +
               (i % 3 ? "completed" : "paused") +
               "\",\"queue\":\"main\",\"added\":\"2026-12-21T10:00:00Z\",\"resumable\":true,"
               "\"speed\":0.0,\"referrer\":null,\"segments\":[0,1,2,3]}";
    }
    out += "],\"settings\":{\"advanced_integration\":true,\"browsers\":[[\"Google Chrome\",true],"
           "[\"Mozilla Firefox\",false]],\"auto_types\":\"" +
           std::string(ipc::former_default_auto_types[2]) + "\",\"excluded_sites\":\"" +
           std::string(ipc::default_excluded_sites) +
           "\",\"excluded_addresses\":[\"example.com/private/*\"],\"video_panel\":true,"
           "\"video_panel_sites\":\"\",\"capture_opened\":true,\"capture_min_kb\":0}}";
    return out;
}

struct StateFolder {
    plat::Path folder;
    std::size_t bytes = 0;
    StateFolder() {
        folder = std::filesystem::temp_directory_path() /
                 ("ot-capture-bench-" + std::to_string(plat::current_pid()));
        std::filesystem::create_directories(folder);
        const auto text = state_file();
        bytes = text.size();
        if (!plat::write_file(folder / "downloads.json", text))
            std::abort();
    }
    ~StateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

StateFolder& state_folder() {
    static StateFolder f;
    return f;
}

void per_100kb(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state_folder().bytes));
    state.counters["file_KB"] = static_cast<double>(state_folder().bytes) / 1000.0;
    // Time per iteration scaled to 100 KB of file.
    state.counters["per_100KB"] = benchmark::Counter(
        static_cast<double>(state_folder().bytes) / 100000.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadCaptureRules(benchmark::State& state) {
    const std::optional<plat::Path> folder = state_folder().folder;
    if (ipc::load_capture_rules_from(folder).excluded_addresses.size() != 1) {
        state.SkipWithError("the state file did not parse");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ipc::load_capture_rules_from(folder));
    per_100kb(state);
}
BENCHMARK(BM_LoadCaptureRules)->Unit(benchmark::kMicrosecond);

void BM_ReferenceReadFile(benchmark::State& state) {
    const auto path = state_folder().folder / "downloads.json";
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::read_file(path));
    per_100kb(state);
}
BENCHMARK(BM_ReferenceReadFile)->Unit(benchmark::kMicrosecond);

void BM_ReferenceReadFileAndMemchr(benchmark::State& state) {
    const auto path = state_folder().folder / "downloads.json";
    for (auto _ : state) {
        auto bytes = plat::read_file(path);
        // The file holds no NUL: one pass over every byte.
        benchmark::DoNotOptimize(std::memchr(bytes->data(), '\0', bytes->size()));
    }
    per_100kb(state);
}
BENCHMARK(BM_ReferenceReadFileAndMemchr)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F> double ms(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Both read the file, then one loads the settings and the other builds its tree.
int settings_beside_rapidjson() {
    constexpr int warm_ups = 2, timed = 15;
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    const std::optional<plat::Path> folder = state_folder().folder;
    const auto path = *folder / "downloads.json";
    std::vector<double> ours, reference, parse_only;
    bool read = true;
    for (int rep = 0; rep < warm_ups + timed; ++rep) {
        std::size_t addresses = 0;
        const double a =
            ms([&] { addresses = ipc::load_capture_rules_from(folder).excluded_addresses.size(); });
        read = read && addresses == 1;
        rapidjson::Document doc;
        double parse = 0;
        const double b = ms([&] {
            auto bytes = plat::read_file(path);
            parse = ms([&] { doc.Parse<flags>(bytes->data(), bytes->size()); });
        });
        read = read && !doc.HasParseError();
        if (rep >= warm_ups) {
            ours.push_back(a);
            reference.push_back(b);
            parse_only.push_back(parse);
        }
    }
    if (!read) {
        std::printf("capture_bench: the state file did not parse\n");
        return 1;
    }
    const double o = median(ours), r = median(reference), p = median(parse_only);
    std::printf("settings from a downloads.json of 10000 downloads (%.0f KB); median of %d after "
                "%d warm-ups\n",
                static_cast<double>(state_folder().bytes) / 1000.0, timed, warm_ups);
    std::printf("  load_capture_rules           %8.3f ms\n", o);
    std::printf("  RapidJSON read + DOM parse   %8.3f ms   ours / RapidJSON = %.2f (goal <= 1.5)\n",
                r, o / r);
    std::printf("  RapidJSON DOM parse alone    %8.3f ms   ours / parse alone = %.2f\n", p, o / p);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return settings_beside_rapidjson();
}
