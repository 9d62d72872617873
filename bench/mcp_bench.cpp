// One list_downloads call on an application list of 100,000 downloads, beside two references
// that start from the same answer text in memory, in the same run:
// - the server: the call as the tool runs it (the backend hands over the answer line, no
//   socket): the hop to the blocking pool, reading, filtering, ordering and writing;
// - RapidJSON's DOM parse of the same text (validating UTF-8, full precision, not in place);
// - a Node peer (list_peer.mjs beside this file) doing the same work from the string to the
//   written result, its output checked byte for byte against the server's.
// Each figure is the median of the timed repetitions after the warm-ups. Peak heap is counted
// by replacing the global allocator: what the call allocates beyond the answer handed to it.

#include "ipc/json.hpp"
#include "mcp/listing.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <rapidjson/document.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef OT_BENCH_DIR
#define OT_BENCH_DIR "bench"
#endif

namespace {

std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void count_alloc(std::size_t n) {
    auto now = heap_now.fetch_add(n) + n;
    auto peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    count_alloc(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    heap_now.fetch_sub(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int warm_ups = 2;
constexpr int timed = 12;
constexpr const char* search = "file-9";

// Shaped like the application's list: plain, escaped and non-ASCII names, Windows folders
// (every backslash escaped), sizes and dates unknown now and then, failed downloads with their
// error, and the queues and categories that the tool checks but does not use.
std::string make_answer() {
    static constexpr const char* statuses[] = {"Queued", "Downloading", "Stopped", "Complete",
                                               "Error"};
    std::string out = R"({"downloads":[)";
    for (int i = 0; i < 100000; ++i) {
        if (i)
            out += ',';
        const auto n = std::to_string(i);
        const std::string name = i % 11 == 3   ? "lecture \\\"" + n + "\\\".mp4"
                                 : i % 7 == 2  ? "r\xC3\xA9sum\xC3\xA9-" + n + ".pdf"
                                 : i % 13 == 5 ? "\xE6\x96\x87\xE4\xBB\xB6-" + n + ".zip"
                                               : "file-" + n + ".zip";
        out += R"({"id":)" + std::to_string((i * 7919) % 100000 + 1) + R"(,"file":")" + name +
               R"(","url":"https://downloads.example/path/to/file-)" + n + R"(.zip?part=)" +
               std::to_string(i % 97) + R"(","path":"C:\\Users\\someone\\Downloads\\)" + name +
               R"(","status":")" + statuses[i % 5] + R"(","size":)" +
               (i % 13 == 0 ? std::string("null") : std::to_string(104857600 + i)) +
               R"(,"downloaded":)" + std::to_string(52428800 + i) + R"(,"speed":)" +
               std::to_string(i % 5 == 1 ? 1024 * (i % 300) : 0) + R"(,"added":)" +
               (i % 17 == 0 ? std::string("null") : R"("2026-12-21 10:00")") +
               R"(,"category":"Compressed")" +
               (i % 5 == 4 ? R"(,"error":"connection reset")" : "") + "}";
    }
    out += R"(],"speed":123456789,"queues":[{"name":"Main","running":true,"ids":[1,2,3]}],)"
           R"("categories":[{"key":"compressed","name":"Compressed"}],"free":1099511627776})";
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct ServerFigures {
    double ms = 0;
    std::size_t peak_heap = 0;
    std::string result;
};

ServerFigures server_call(const std::string& text) {
    std::string handed;
    auto backend = std::make_shared<const std::function<mcp::TextResult(const ipc::AppRequest&)>>(
        [&](const ipc::AppRequest&) -> mcp::TextResult { return std::move(handed); });
    auto server = mcp::tool_routes(backend);
    ServerFigures out;
    std::vector<double> times;
    for (int rep = 0; rep < warm_ups + timed; ++rep) {
        handed = text; // the answer as the exchange hands it over, made before the clock starts
        std::string result;
        asio::io_context io;
        const std::size_t before = heap_now.load();
        heap_peak = before;
        const auto start = std::chrono::steady_clock::now();
        asio::co_spawn(io, mcp::list_downloads(server, mcp::ListArgs{{}, {search}, {}}),
                       [&](std::exception_ptr, mcp::TextResult r) {
                           result = r ? std::move(*r) : "failed: " + r.error();
                       });
        io.run();
        const double ms = ms_since(start);
        out.peak_heap = std::max(out.peak_heap, heap_peak.load() - before);
        if (rep >= warm_ups)
            times.push_back(ms);
        out.result = std::move(result);
    }
    out.ms = median(times);
    return out;
}

double rapidjson_parse(const std::string& text) {
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    std::vector<double> times;
    for (int rep = 0; rep < warm_ups + timed; ++rep) {
        rapidjson::Document doc;
        const auto start = std::chrono::steady_clock::now();
        doc.Parse<flags>(text.c_str(), text.size());
        const double ms = ms_since(start);
        if (doc.HasParseError() || !doc.IsObject()) {
            std::fprintf(stderr, "mcp_bench: RapidJSON refused the answer\n");
            std::exit(1);
        }
        if (rep >= warm_ups)
            times.push_back(ms);
    }
    return median(times);
}

struct NodeFigures {
    double ms = 0;
    std::string result;
};

std::optional<NodeFigures> node_peer(const std::string& text) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("ot-mcp-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "answer.json";
    std::ofstream(file, std::ios::binary) << text;
    const std::string command = std::string("node '") + OT_BENCH_DIR + "/list_peer.mjs' '" +
                                file.string() + "' '{\"search\":\"" + search + "\"}' " +
                                std::to_string(warm_ups + timed);
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        if (::pclose(pipe) != 0)
            output.clear();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const auto line_end = output.find('\n');
    if (line_end == std::string::npos)
        return std::nullopt;
    auto parsed = ipc::json::parse(std::string_view(output).substr(0, line_end));
    if (!parsed || !parsed->as_array())
        return std::nullopt;
    std::vector<double> times;
    for (std::size_t i = warm_ups; i < parsed->as_array()->size(); ++i)
        times.push_back(std::get<double>((*parsed->as_array())[i].data));
    return NodeFigures{median(times), output.substr(line_end + 1)};
}

} // namespace

int main() {
    const std::string text = make_answer();
    const double mb = static_cast<double>(text.size()) / 1e6;
    const auto server = server_call(text);
    if (!server.result.starts_with("{\"downloads\":[")) {
        std::fprintf(stderr, "mcp_bench: the call failed: %s\n", server.result.c_str());
        return 1;
    }
    const double reference = rapidjson_parse(text);
    const auto node = node_peer(text);

    std::printf("list_downloads, 100000 downloads (%.1f MB answer), search \"%s\"; median of %d "
                "after %d warm-ups\n",
                mb, search, timed, warm_ups);
    std::printf("  server call    %8.2f ms   peak heap %.1f MB = %.2f x the answer (goal <= 3)\n",
                server.ms, static_cast<double>(server.peak_heap) / 1e6,
                static_cast<double>(server.peak_heap) / static_cast<double>(text.size()));
    std::printf("  RapidJSON DOM  %8.2f ms   server / RapidJSON = %.2f (goal <= 1.5)\n", reference,
                server.ms / reference);
    if (!node) {
        std::printf("  Node peer      not run (node missing or failed)\n");
        return 1;
    }
    const bool same = node->result == server.result;
    std::printf("  Node peer      %8.2f ms   server / Node = %.2f (goal < 1); result %s\n",
                node->ms, server.ms / node->ms,
                same ? "byte-equal to the server's" : "DIFFERS from the server's");
    return same ? 0 : 1;
}
