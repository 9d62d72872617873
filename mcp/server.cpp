/*
 * Runs the server over standard input and output: one thread runs the io_context, while blocking
 * reads and writes go to a pool. runtime_main either prints the text a command line asks for or
 * spawns Service::run, which goes through the handshake, then reads lines and spawns a task per
 * request, then waits a bounded time for those still running. The in-flight map, the task count
 * and the ended flag are used on the scheduler thread and have no lock; the Output queue is shared
 * with the pool and has one. Once the loop has run, the process ends without joining the pool.
 */
#include "mcp/server.hpp"

#include "ipc/version.hpp"
#include "mcp/blocking.hpp"
#include "mcp/dispatch.hpp"
#include "mcp/framing.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifndef OT_HELP_PAGE
// The build may define its own; it must be a string literal, as usage_text joins it to the
// literals around it.
#define OT_HELP_PAGE "https://ostreltessaro.example/help/mcp"
#endif

namespace mcp {

namespace {

using WriteResult = std::expected<void, std::string>;

// How long the end of input waits for the exchanges still running: MCP clients may end a
// server 2 s after closing its input.
constexpr auto shutdown_wait = std::chrono::milliseconds(1800);

// Standard output: lines written one at a time, each whole, on the blocking pool.
class Output {
  public:
    explicit Output(asio::io_context& io) : io_(io) {}

    // Queues the line and returns without waiting for it. `done` may be null; otherwise it is
    // posted to the scheduler, so it never runs inside this call or on the pool thread.
    void write(std::string line, std::function<void(WriteResult)> done) {
        line += '\n';
        std::unique_lock lock(mutex_);
        queue_.emplace_back(std::move(line), std::move(done));
        // The active writer tests the queue again under this lock before it stops, so it will find
        // the new line. A second writer could mix or reorder lines.
        if (active_)
            return;
        active_ = true;
        // Off the lock: the writer takes it first thing, and waking it from a wait is slow.
        lock.unlock();
        // The job holds this guard until drain has posted its completions; without it the
        // io_context could run out of work and stop while a write is still under way.
        auto work = asio::make_work_guard(io_);
        if (!blocking_pool().submit([this, work] { drain(); })) {
            // Other lines may have been queued while the lock was off. They relied on this writer,
            // so they fail together with it.
            lock.lock();
            fail_all_locked("no thread could be started to write");
        }
    }

    // Blocks until every queued line is written (or has failed).
    void wait_idle() {
        std::unique_lock lock(mutex_);
        // Waits on the flag and not on an empty queue: the queue is already empty while the last
        // line is being written.
        idle_.wait(lock, [&] { return !active_; });
    }

  private:
    void drain() {
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            // Taken out of the queue before the lock is dropped, since write() may add to the
            // deque meanwhile. Writing off the lock keeps the scheduler thread from waiting on a
            // slow reader of standard output.
            auto [line, done] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            auto result = plat::write_stdout(line);
            // A failed write is reported to its own callback only; the loop goes on to try the
            // lines after it.
            if (done)
                asio::post(io_, [done = std::move(done), result] { done(result); });
            lock.lock();
        }
        // Cleared under the same lock that saw the queue empty, so no line can slip in between and
        // be left without a writer.
        active_ = false;
        idle_.notify_all();
    }

    // The caller must hold mutex_. The callbacks are posted, so none of them runs under the lock.
    void fail_all_locked(const std::string& why) {
        for (auto& [line, done] : queue_)
            if (done)
                asio::post(io_, [done = std::move(done), why] { done(std::unexpected(why)); });
        queue_.clear();
        active_ = false;
        idle_.notify_all();
    }

    asio::io_context& io_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::function<void(WriteResult)>>> queue_;
    // True from the moment a writer is asked for until it finds the queue empty or could not be
    // started.
    bool active_ = false;
};

// Makes Output::write awaitable: the coroutine resumes with the result once the line is written or
// has failed.
asio::awaitable<WriteResult> send_line(Output& out, std::string line) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(WriteResult)>(
        [&](auto handler) {
            // The completion handler can only be moved, while std::function needs a callable it
            // can copy, hence the shared pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            out.write(std::move(line), [shared](WriteResult r) { (*shared)(std::move(r)); });
        },
        asio::use_awaitable);
}

std::string answer_line(const json::Value& id, const Answer& answer) {
    return answer ? result_line(id, *answer) : error_line(id, answer.error());
}

// The JSON text keeps the quotes of a string, so the number 1 and the string "1" are different
// keys.
std::string id_key(const json::Value& id) {
    return json::to_string(id);
}

struct Service {
    Service(asio::io_context& context, std::function<const ToolServer&()> tool_server)
        : io(context), tools(std::move(tool_server)), out(context), reader(&plat::read_stdin) {}

    asio::io_context& io;
    // The tool table, made when a request first needs it: the initialize answer does not.
    std::function<const ToolServer&()> tools;
    Output out;
    LineReader reader;
    Session session;
    // Requests in flight by id: a cancelled one is answered by no one.
    std::multimap<std::string, std::shared_ptr<bool>> in_flight;
    // Set at the end of input or when an answer cannot be written. From then on, requests that
    // finish drop their answers.
    bool ended = false;
    // Request tasks spawned and not yet finished; `drained` wakes the shutdown when none is left.
    // Made only for the shutdown: a timer sets up the runtime's reactor, which serving does not
    // need.
    std::size_t running = 0;
    std::optional<asio::steady_timer> drained;

    // Only one call may be under way, as the reader has no lock and is used on the pool during the
    // wait. The handshake and then the loop in run await each line before they ask for the next.
    asio::awaitable<std::optional<std::string>> next_line() {
        // A line already read costs no trip to the pool.
        if (auto line = reader.next_buffered())
            co_return line;
        std::function<std::optional<std::string>()> job = [this] { return reader.next(); };
        auto line = co_await run_blocking<std::optional<std::string>>(std::move(job));
        if (!line)
            co_return std::nullopt;
        co_return std::move(*line);
    }

    // Only raises a flag: the exchange runs to its end, and serve_request then drops its answer.
    // An id that is not in flight has no effect.
    void cancel(const Notification& n) {
        const auto* id = n.params.find("requestId");
        if (!id)
            return;
        // Requests may share an id while in flight, so every match is marked.
        auto [first, last] = in_flight.equal_range(id_key(*id));
        for (auto it = first; it != last; ++it)
            *it->second = true;
    }

    void task_done() {
        if (--running == 0 && ended && drained)
            drained->cancel();
    }

    // Takes the request by value: the coroutine's frame must own it, as the caller goes on to read
    // the next line.
    asio::awaitable<void> serve_request(Request request) {
        // A destructor counts the task as finished on every way out, also when the exchange
        // throws. A missed count would hold the shutdown until its deadline.
        struct Done {
            Service& service;
            ~Done() { service.task_done(); }
        } done{*this};
        auto cancelled = std::make_shared<bool>(false);
        auto key = id_key(request.id);
        auto entry = in_flight.emplace(key, cancelled);
        auto answer = co_await dispatch_request(tools(), request, session);
        // Erased by iterator and not by key, so another request with the same id keeps its entry.
        // Other insertions and erasures leave the iterator valid.
        in_flight.erase(entry);
        // Read only after the wait, since a cancellation or the end of input may arrive during it.
        if (*cancelled || ended)
            co_return;
        out.write(answer_line(request.id, answer), [this](WriteResult r) {
            if (!r)
                ended = true; // the assistant is gone: the service ends
        });
    }

    void spawn(Request request) {
        // Counted here and not inside the task, so that a task which has not begun yet is already
        // waited for by drain.
        ++running;
        asio::co_spawn(io, serve_request(std::move(request)), asio::detached);
    }

    // Lets every task read so far start its exchange, and waits for them until `deadline`.
    asio::awaitable<void> drain(std::chrono::steady_clock::time_point deadline) {
        // With no task left, nobody would cancel the timer, and the shutdown would last the full
        // 1800 ms.
        if (running == 0)
            co_return;
        drained.emplace(io, deadline);
        std::error_code ignored;
        // Ends at the deadline or when the last task cancels the timer. A cancelled wait gives an
        // error code, which is taken here so that it is not thrown.
        co_await drained->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    // Handshake answers must be written before it goes on; a failure ends the start.
    asio::awaitable<WriteResult> reply(std::string line, std::string_view context) {
        auto r = co_await send_line(out, std::move(line));
        if (!r)
            co_return std::unexpected("transport error: " + std::string(context) + ": " +
                                      r.error());
        co_return r;
    }

    // Loops until an initialize request is answered with success, or until another request passes
    // the checks below and is served without one. Pings, discovery and refused requests leave it
    // waiting for the next line; a failed write or the end of input ends it with an error.
    asio::awaitable<std::expected<void, std::string>> handshake() {
        for (;;) {
            auto line = co_await next_line();
            if (!line)
                co_return std::unexpected(std::string("connection closed: initialize request"));
            auto message = decode_message(*line);
            if (auto* invalid = std::get_if<Invalid>(&message)) {
                if (invalid->id)
                    out.write(error_line(*invalid->id, {invalid_request, "Invalid request", {}}),
                              nullptr);
                continue;
            }
            // A known notification or a response cannot open a session, so the start fails here;
            // unknown notifications were already skipped as invalid.
            auto* request = std::get_if<Request>(&message);
            if (!request)
                co_return std::unexpected("expected initialize request, but received: " + *line);
            if (request->method == "ping") {
                auto r = co_await reply(result_line(request->id, ResultObject{}),
                                        "sending pre-init ping response");
                if (!r)
                    co_return r;
                continue;
            }
            if (request->method == "initialize") {
                static const ToolServer no_tools{};
                auto answer = co_await dispatch_request(no_tools, *request, session);
                auto r =
                    co_await reply(answer_line(request->id, answer), "sending initialize response");
                if (!r)
                    co_return r;
                // After an error answer the loop goes on, so the client may send initialize again.
                if (answer)
                    co_return r;
                continue;
            }
            if (auto e = meta_error(*request)) {
                auto r = co_await reply(error_line(request->id, *e),
                                        "sending pre-init metadata error response");
                if (!r)
                    co_return r;
                continue;
            }
            // Comes before the version check below, so that check does not keep a client from
            // discovery.
            if (request->method == "server/discover") {
                auto answer = co_await dispatch_request(tools(), *request, session);
                auto r = co_await reply(answer_line(request->id, answer),
                                        "sending bootstrap request response");
                if (!r)
                    co_return r;
                continue;
            }
            if (auto e = unsupported_version_error(*request)) {
                auto r = co_await reply(error_line(request->id, *e),
                                        "sending unsupported inline version response");
                if (!r)
                    co_return r;
                continue;
            }
            // This first request goes the same way as those run() reads later, and the handshake
            // counts as done.
            spawn(std::move(*request));
            co_return std::expected<void, std::string>{};
        }
    }

    asio::awaitable<std::expected<void, std::string>> run() {
        auto started = co_await handshake();
        if (!started)
            co_return started;
        while (!ended) {
            auto line = co_await next_line();
            if (!line)
                break;
            auto message = decode_message(*line);
            if (auto* request = std::get_if<Request>(&message)) {
                spawn(std::move(*request));
            } else if (auto* n = std::get_if<Notification>(&message)) {
                // Other notifications, and responses, are read and passed over without an answer.
                if (n->method == "notifications/cancelled")
                    cancel(*n);
            } else if (auto* invalid = std::get_if<Invalid>(&message)) {
                if (invalid->id)
                    out.write(error_line(*invalid->id, {invalid_request, "Invalid request", {}}),
                              nullptr);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + shutdown_wait;
        // Must be set before drain: task_done wakes the shutdown only when this flag is up.
        ended = true;
        co_await drain(deadline);
        co_return std::expected<void, std::string>{};
    }
};

std::string usage_text() {
    return std::string(program_name) +
           ": Ostrel Tessaro Download Manager's MCP server, for AI assistants. The assistant "
           "starts it (no arguments) and talks to it on stdin and stdout. Setup: " OT_HELP_PAGE
           "\n";
}

// Waking a sleeping thread costs far more than the work between a job and its completion:
// the scheduler thread watches for the next completion a little while before it sleeps,
// yielding its processor to the pool thread that may share it.
void run_watching(asio::io_context& io) {
    constexpr auto watch_for = std::chrono::microseconds(250);
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + watch_for;
        std::size_t ran = io.poll();
        // A poll that ran something starts a new 250 µs watch at once; only a whole watch with
        // nothing to run leads to the blocking run_one below.
        while (ran == 0 && !io.stopped() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            ran = io.poll();
        }
        // Covers both the stop() made when the service completes and a poll that found no work
        // left.
        if (io.stopped())
            return;
        if (ran == 0 && io.run_one() == 0)
            return;
    }
}

[[noreturn]] void finish(int code) {
    // _Exit runs no static destructors or exit handlers and need not flush, so C streams are
    // flushed here first.
    std::fflush(nullptr);
    // Exchanges past the shutdown wait may still run on the pool: end without joining them.
    std::_Exit(code);
}

} // namespace

std::optional<std::string> command_line_output(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return std::nullopt;
    if (args[1] == "--version" || args[1] == "-V")
        return std::string(program_name) + " " + std::string(ipc::version()) + "\n";
    // Only the first argument is looked at: any other than the version flags, even an unknown one,
    // gives the usage text and exit code 0.
    return usage_text();
}

// Codes: 0 for a normal end, 1 for a failed service or print, 101 for an internal fault. Once the
// loop has run, control leaves through finish, so the locals the tasks refer to are not destroyed
// under them.
int runtime_main(int argc, char** argv) {
    plat::set_binary_stdio();
    plat::ignore_broken_pipe();
    plat::share_one_heap();
    auto args = plat::command_line(argc, argv);
    if (auto text = command_line_output(args)) {
        if (auto r = plat::write_stdout(*text); !r) {
            (void)plat::write_stderr("Error: " + r.error() + "\n");
            return 1;
        }
        return 0;
    }

    std::unique_ptr<asio::io_context> io;
    try {
        io = std::make_unique<asio::io_context>(1);
    } catch (const std::exception& e) {
        (void)plat::write_stderr(std::string("internal fault: the runtime could not be built: ") +
                                 e.what() + "\n");
        return 101;
    }
    // The static is built at the first call, and the reference stays valid for the rest of the
    // process.
    auto service = std::make_unique<Service>(*io, []() -> const ToolServer& {
        static const ToolServer tools = tool_routes(make_app_backend());
        return tools;
    });

    std::optional<std::expected<void, std::string>> outcome;
    asio::co_spawn(*io, service->run(),
                   [&](std::exception_ptr error, std::expected<void, std::string> result) {
                       if (error) {
                           // An exception with the text x is reported as: task 1 failed with "x".
                           // One not derived from std::exception leaves only the first three
                           // words.
                           std::string what = "task 1 failed";
                           try {
                               std::rethrow_exception(error);
                           } catch (const std::exception& e) {
                               what += std::string(" with \"") + e.what() + "\"";
                           } catch (...) {
                           }
                           outcome = std::unexpected(what);
                       } else {
                           outcome = std::move(result);
                       }
                       // Tasks that outlast the deadline would keep the loop busy, so it is
                       // stopped outright.
                       io->stop();
                   });
    try {
        run_watching(*io);
    } catch (const std::exception& e) {
        service->out.wait_idle();
        (void)plat::write_stderr(std::string("internal fault: ") + e.what() + "\n");
        finish(101);
    }
    // Answers already queued must reach standard output before _Exit cuts off the pool.
    service->out.wait_idle();
    // `outcome` is still empty if the loop ended without the service completing.
    if (!outcome || !*outcome) {
        (void)plat::write_stderr("Error: " + (outcome ? outcome->error() : "service stopped") +
                                 "\n");
        finish(1);
    }
    finish(0);
}

} // namespace mcp
