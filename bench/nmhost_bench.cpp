// The host's settings answer, on one long-lived process and from a cold start, each beside the
// floor: this program's `--floor` mode, which reads a frame and writes a fixed reply and does
// nothing else.

#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "testing/child.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string request_body =
    R"({"rules":true,"v":"1.0","userAgent":"Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36"})";

std::string frame(std::string_view body) {
    std::string s;
    for (int shift = 0; shift < 32; shift += 8)
        s.push_back(static_cast<char>((body.size() >> shift) & 0xff));
    return s + std::string(body);
}

// Reads frames until the input ends, answering each with the same small reply.
int floor_main() {
    plat::set_binary_stdio();
    const std::string reply = frame(R"({"ok":true})");
    std::string buffer;
    for (;;) {
        char head[4];
        std::size_t got = 0;
        while (got < 4) {
            auto n = plat::read_stdin(head + got, 4 - got);
            if (!n || *n == 0)
                return 0;
            got += *n;
        }
        std::size_t length =
            std::size_t(std::uint8_t(head[0])) | std::size_t(std::uint8_t(head[1])) << 8 |
            std::size_t(std::uint8_t(head[2])) << 16 | std::size_t(std::uint8_t(head[3])) << 24;
        buffer.resize(length);
        for (std::size_t filled = 0; filled < length;) {
            auto n = plat::read_stdin(buffer.data() + filled, length - filled);
            if (!n || *n == 0)
                return 1;
            filled += *n;
        }
        if (!plat::write_stdout(reply))
            return 1;
    }
}

struct Setup {
    testkit::TempDir dir;
    testkit::Path host;
    testkit::Path floor;
    Setup() {
        plat::create_directories(dir / "host");
        plat::create_directories(dir / "data");
        plat::create_directories(dir / "floor");
        host = *testkit::copy_program(OT_NMHOST_EXE, dir / "host");
        floor = *testkit::copy_program(*plat::current_exe(), dir / "floor");
    }
    testkit::ChildSpec spec(bool host_program) const {
        testkit::ChildSpec s;
        s.program = host_program ? host : floor;
        s.args = host_program
                     ? std::vector<std::string>{"chrome-extension://" OT_STORE_EXTENSION_ID "/"}
                     : std::vector<std::string>{"--floor"};
        s.env["KIV_DATA_DIR"] = testkit::native_path(dir / "data").string();
        s.stderr_file = dir / "stderr";
        return s;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Reads one whole reply frame from the child; false on time-out or end of output.
bool read_reply(testkit::Child& child, std::string& pending) {
    for (;;) {
        if (pending.size() >= 4) {
            std::size_t n = std::size_t(std::uint8_t(pending[0])) |
                            std::size_t(std::uint8_t(pending[1])) << 8 |
                            std::size_t(std::uint8_t(pending[2])) << 16 |
                            std::size_t(std::uint8_t(pending[3])) << 24;
            if (pending.size() >= 4 + n) {
                pending.erase(0, 4 + n);
                return true;
            }
        }
        auto more = child.read_stdout_some(10000ms);
        if (more.empty())
            return false;
        pending += more;
    }
}

void stream(benchmark::State& state, bool host_program) {
    auto child = testkit::Child::start(setup().spec(host_program));
    if (!child) {
        state.SkipWithError(child.error().c_str());
        return;
    }
    const std::string request = frame(request_body);
    std::string pending;
    for (auto _ : state) {
        if (!child->write_stdin(request) || !read_reply(*child, pending)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    child->close_stdin();
    child->wait(10000ms);
    state.SetItemsProcessed(state.iterations());
}

void first_reply(benchmark::State& state, bool host_program) {
    const std::string request = frame(request_body);
    for (auto _ : state) {
        auto child = testkit::Child::start(setup().spec(host_program));
        std::string pending;
        if (!child || !child->write_stdin(request) || !read_reply(*child, pending)) {
            state.SkipWithError("no reply");
            break;
        }
        state.PauseTiming();
        child->close_stdin();
        child->wait(10000ms);
        state.ResumeTiming();
    }
}

void BM_SettingsRepliesOneHost(benchmark::State& state) {
    stream(state, true);
}
void BM_SettingsRepliesFloor(benchmark::State& state) {
    stream(state, false);
}
void BM_FirstReplyHost(benchmark::State& state) {
    first_reply(state, true);
}
void BM_FirstReplyFloor(benchmark::State& state) {
    first_reply(state, false);
}

BENCHMARK(BM_SettingsRepliesOneHost)->UseRealTime();
BENCHMARK(BM_SettingsRepliesFloor)->UseRealTime();
BENCHMARK(BM_FirstReplyHost)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstReplyFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--floor")
        return floor_main();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
