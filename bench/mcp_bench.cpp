// One list_downloads call on an application list of 100,000 downloads (the backend hands over
// the answer line, so the figure is the server's own work: the hop to the blocking pool, the
// error-answer check, reading, filtering, sorting and writing), beside the JSON reader alone
// parsing that same answer. Peak heap is counted by replacing the global allocator.

#include "ipc/json.hpp"
#include "mcp/listing.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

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

const std::string& answer() {
    static const std::string text = [] {
        static constexpr const char* statuses[] = {"Queued", "Downloading", "Stopped", "Complete",
                                                   "Error"};
        std::string out = R"({"downloads":[)";
        for (int i = 0; i < 100000; ++i) {
            if (i)
                out += ',';
            auto n = std::to_string(i);
            out +=
                R"({"id":)" + std::to_string((i * 7919) % 100000 + 1) + R"(,"file":"file-)" + n +
                R"(.zip","url":"https://downloads.example/path/to/file-)" + n +
                R"(.zip","path":"C:\\Users\\someone\\Downloads\\file-)" + n +
                R"(.zip","status":")" + statuses[i % 5] +
                R"(","size":104857600,"downloaded":52428800,"speed":1024,"added":"2026-12-21 10:00","category":"Compressed")" +
                (i % 5 == 4 ? R"(,"error":"connection reset")" : "") + "}";
        }
        out += R"(],"speed":123456789})";
        return out;
    }();
    return text;
}

void report_peak(benchmark::State& state, std::size_t before) {
    state.counters["peak_heap_MiB"] =
        static_cast<double>(heap_peak.load() - before) / (1024.0 * 1024.0);
    state.counters["answer_MiB"] = static_cast<double>(answer().size()) / (1024.0 * 1024.0);
}

void BM_list_downloads_call(benchmark::State& state) {
    const std::string& text = answer();
    auto backend = std::make_shared<const std::function<mcp::TextResult(const ipc::AppRequest&)>>(
        [&](const ipc::AppRequest&) -> mcp::TextResult { return text; });
    auto server = mcp::tool_routes(backend);
    heap_peak = heap_now.load();
    std::size_t before = heap_now.load();
    for (auto _ : state) {
        asio::io_context io;
        std::size_t size = 0;
        asio::co_spawn(io, mcp::list_downloads(server, mcp::ListArgs{{}, {"file-9"}, {}}),
                       [&](std::exception_ptr, mcp::TextResult r) { size = r ? r->size() : 0; });
        io.run();
        benchmark::DoNotOptimize(size);
    }
    report_peak(state, before);
}

void BM_json_reader_alone(benchmark::State& state) {
    const std::string& text = answer();
    heap_peak = heap_now.load();
    std::size_t before = heap_now.load();
    for (auto _ : state) {
        auto value = ipc::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    report_peak(state, before);
}

} // namespace

BENCHMARK(BM_list_downloads_call)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_json_reader_alone)->Unit(benchmark::kMillisecond);
