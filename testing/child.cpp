/*
 * Runs a child program to its end for a test, and provides temporary folders, program copies and a
 * wait for files. run_child feeds input from a second thread while the calling thread waits and
 * gathers output, so both use the same Child at once. The writer is joined before the final drain
 * and before `child` goes out of scope.
 */
#include "testing/child.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace testkit {

std::expected<ChildResult, std::string>
run_child(const ChildSpec& spec, std::string_view stdin_bytes, milliseconds timeout) {
    auto child = Child::start(spec);
    if (!child) {
        return std::unexpected(child.error());
    }
    // A separate writer, so that a child that writes before it has read all of its input
    // cannot deadlock against us.
    std::string input(stdin_bytes);
    std::thread writer([&child, &input] {
        child->write_stdin(input);
        child->close_stdin();
    });
    ChildResult result;
    if (auto code = child->wait(timeout)) {
        result.exit_code = *code;
    } else {
        result.timed_out = true;
        // Comes before the join: the writer may be stuck on a child that does not read, and ending
        // that child lets the write finish. exit_code keeps its -1.
        child->kill();
    }
    writer.join();
    child->drain(milliseconds(200));
    result.out = child->take_stdout();
    result.err = child->take_stderr();
    return result;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto name = "ot-test-" + std::to_string(seed()) + "-" + std::to_string(counter++);
        std::error_code ec;
        // Gives false when the folder already exists, so a name in use leads to another try with a
        // new number and counter value.
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::expected<Path, std::string> copy_program(const Path& from, const Path& to_dir,
                                              std::optional<std::string> name) {
    const Path to = to_dir / (name ? Path(*name) : from.filename());
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        return std::unexpected("copying " + from.string() + ": " + ec.message());
    }
    using std::filesystem::perms;
    // Replaces whatever mode the copy received with 0755, so it can be run even if the source was
    // not executable.
    std::filesystem::permissions(to,
                                 perms::owner_all | perms::group_read | perms::group_exec |
                                     perms::others_read | perms::others_exec,
                                 ec);
    if (ec) {
        return std::unexpected("making " + to.string() + " executable: " + ec.message());
    }
    return to;
}

bool wait_for_file(const Path& path, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::error_code ec;
        // Tested before the deadline, so even a zero time-out looks once. Existence does not mean
        // that the writer has finished the file.
        if (std::filesystem::exists(path, ec)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

} // namespace testkit
