#include "ipc/channel.hpp"
#include "ipc/json.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "testing/env_restore.hpp"
#include "testing/standin_control.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testkit::Standin;

// The highest id is 7, so the download that ListsAndActsWithTheApiOn adds is expected as 8.
constexpr std::string_view two_downloads =
    R"([{"id":1,"file":"a.zip","url":"https://h/a.zip","path":"/dl/a.zip","status":"Complete",)"
    R"("size":10,"downloaded":10,"speed":0,"added":"today","category":"","error":null},)"
    R"({"id":7,"file":"b.iso","url":"https://h/b.iso","path":"/dl/b.iso","status":"Downloading",)"
    R"("size":null,"downloaded":5,"speed":300,"added":null,"category":"Disk","error":null}])";

// Sends requests to a stand-in on its own data folder through the channel library.
class StandinApp : public ::testing::Test {
  protected:
    void SetUp() override { plat::set_env("KIV_DATA_DIR", plat::path_text(tmp.path())); }
    void start(std::vector<std::string> args = {}) {
        testkit::StandinSpec spec;
        spec.data = tmp.path();
        spec.args = std::move(args);
        auto started = Standin::start(spec);
        ASSERT_TRUE(started.has_value()) << started.error();
        app.emplace(std::move(*started));
    }
    // Folds the three outcomes into one string, so a test can compare with a single EXPECT_EQ and
    // a mismatch shows the reason. The angle brackets set failures apart from answer lines.
    static std::string answer(const ipc::AppRequest& request) {
        auto outcome = ipc::exchange_line(request);
        if (auto* a = std::get_if<ipc::Answer>(&outcome))
            return a->line;
        if (auto* u = std::get_if<ipc::Unreachable>(&outcome))
            return "<unreachable: " + u->text + ">";
        return "<failed: " + std::get<ipc::Failed>(outcome).text + ">";
    }
    static ipc::AppRequest list() {
        ipc::AppRequest r;
        r.query = "list";
        return r;
    }
    static ipc::AppRequest action(std::string name, std::vector<std::uint64_t> ids) {
        ipc::AppRequest r;
        r.action = std::move(name);
        r.ids = std::move(ids);
        return r;
    }

    testkit::EnvRestore saved{"KIV_DATA_DIR"};
    testkit::TempDir tmp;
    std::optional<Standin> app;
};

// The automation API is off without --api-on: list and actions are refused while the plain, show
// and add requests still work. Refused requests are recorded like the others.
TEST_F(StandinApp, AnswersAndRecordsEveryRequest) {
    ASSERT_TRUE(testkit::write_downloads(tmp.path(), two_downloads));
    start();
    EXPECT_NE(app->endpoint().port, 0);
    EXPECT_EQ(app->endpoint().token.size(), 32u);

    ipc::AppRequest add;
    add.url = "https://h/c.bin";
    add.later = true;
    ipc::AppRequest show;
    show.show = "options:general";
    EXPECT_EQ(answer({}), "ok");
    EXPECT_EQ(answer(show), "ok");
    EXPECT_EQ(answer(add), "ok");
    const auto api_off = R"({"error":"The automation API is off.","code":"api-off"})";
    EXPECT_EQ(answer(list()), api_off);
    EXPECT_EQ(answer(action("pause", {1})), api_off);

    const auto token = app->endpoint().token;
    auto line = [&](const ipc::AppRequest& r) {
        auto l = ipc::request_line(token, r);
        // request_line ends with an LF, which recorded_requests leaves out.
        l.pop_back();
        return l;
    };
    EXPECT_EQ(testkit::recorded_requests(tmp.path()),
              (std::vector<std::string>{line({}), line(show), line(add), line(list()),
                                        line(action("pause", {1}))}));
}

TEST_F(StandinApp, ListsAndActsWithTheApiOn) {
    ASSERT_TRUE(testkit::write_downloads(tmp.path(), two_downloads));
    start({"--api-on"});
    ipc::AppRequest add;
    add.url = "https://h/c.bin?x=1";
    add.dir = "/dl";
    EXPECT_EQ(answer(add), "ok");
    // An unknown id does not fail the whole action: 7 is paused and 99 is reported as skipped.
    EXPECT_EQ(answer(action("pause", {7, 99})),
              R"({"done":[7],"skipped":[{"id":99,"why":"no such download"}]})");
    EXPECT_EQ(answer(action("remove", {1})), R"({"done":[1],"skipped":[]})");
    // Shows the three changes together: 1 is gone, 7 is Stopped, and the new download has the next
    // id and a file name without the URL's query. The total speed of 300 is 300 from id 7 plus 0
    // from id 8.
    EXPECT_EQ(
        answer(list()),
        R"({"downloads":[)"
        R"({"added":null,"category":"Disk","downloaded":5,"error":null,"file":"b.iso","id":7,)"
        R"("path":"/dl/b.iso","size":null,"speed":300,"status":"Stopped","url":"https://h/b.iso"},)"
        R"({"added":null,"category":"","downloaded":0,"error":null,"file":"c.bin","id":8,)"
        R"("path":"/dl/c.bin","size":null,"speed":0,"status":"Downloading",)"
        R"("url":"https://h/c.bin?x=1"}],"speed":300})");
}

TEST_F(StandinApp, RefusesAnotherStartsToken) {
    start();
    ASSERT_TRUE(plat::write_file(tmp / "ipc.json", R"({"port":)" +
                                                       std::to_string(app->endpoint().port) +
                                                       R"(,"token":"stale"})"));
    EXPECT_EQ(answer({}), "denied");
}

TEST_F(StandinApp, FollowsItsScript) {
    // Six steps for seven requests; the seventh finds the script used up and is answered normally.
    ASSERT_TRUE(testkit::write_script(tmp.path(), "answer caf\\xff\ntimeout\nclose\nraw ok\\nmore\n"
                                                  "delay 300\nsilent\n"));
    start();
    auto outcome = ipc::exchange_line({});
    // The lone byte 255 is not valid UTF-8, so the library reports a failure instead of an answer.
    EXPECT_EQ(std::get<ipc::Failed>(outcome).text, "stream did not contain valid UTF-8");
    EXPECT_EQ(answer({}), "timeout");
    // A connection closed without a byte counts as an empty answer, not as a failure.
    EXPECT_EQ(answer({}), "");
    // The raw step writes "ok", an LF and "more"; only the first line is the answer.
    EXPECT_EQ(answer({}), "ok");
    EXPECT_EQ(answer({}), "ok");
    const auto silent = answer({});
    EXPECT_TRUE(silent.starts_with("<failed: ")) << silent;
    EXPECT_EQ(answer({}), "ok");
    EXPECT_EQ(testkit::recorded_requests(tmp.path()).size(), 7u);
}

TEST_F(StandinApp, ServesConcurrentConnections) {
    ASSERT_TRUE(testkit::write_script(tmp.path(), "silent\nsilent\n"));
    start();
    // Two connections stay open unanswered while others are served.
    std::vector<std::thread> silent;
    for (int i = 0; i < 2; ++i)
        silent.emplace_back([] { (void)ipc::exchange_line({}); });
    // Both silent steps must have gone to the threads first, or one of the five requests below
    // could take one.
    while (testkit::recorded_requests(tmp.path()).size() < 2)
        std::this_thread::sleep_for(10ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(answer({}), "ok");
    // Five answers within this time show that they did not queue behind the silent connections.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // A thread must be joined before it is destroyed; each ends once its exchange gives up.
    for (auto& t : silent)
        t.join();
}

TEST_F(StandinApp, StartupScript) {
    ASSERT_TRUE(testkit::write_startup(tmp.path(), "exit 3\ndelay 200\n"));
    testkit::StandinSpec spec;
    spec.data = tmp.path();
    // Takes `exit 3`. The second start takes `delay 200` and listens late, well within the default
    // wait. Both count as starts.
    auto failed = Standin::start(spec, 5s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("exited with 3"), std::string::npos) << failed.error();
    start();
    EXPECT_EQ(answer({}), "ok");
    EXPECT_EQ(testkit::recorded_starts(tmp.path()), 2u);
}

TEST_F(StandinApp, StopsWhenAsked) {
    start();
    // Only leaves a request in the folder; the process has to end by itself, which the wait below
    // checks.
    ASSERT_TRUE(testkit::stop_standins(tmp.path()));
    EXPECT_TRUE(app->child().wait(5s).has_value());
}

// Each case runs the program to its end on the same data folder. An unknown command gives 2 and a
// missing one gives 3, and those runs are recorded too.
TEST_F(StandinApp, CommandLineMode) {
    struct Case {
        std::vector<std::string> args;
        std::int64_t code;
    };
    const Case cases[] = {
        {{"--cli=42", "api", "on"}, 0},
        {{"--cli=42", "exit", "9"}, 9},
        {{"--cli=42", "wait", "10"}, 0},
        {{"--cli=42", "frobnicate"}, 2},
        {{"--cli=42"}, 3},
    };
    for (const auto& c : cases) {
        testkit::ChildSpec spec;
        spec.program = testkit::standin_program();
        spec.args = c.args;
        spec.env["KIV_DATA_DIR"] = plat::path_text(tmp.path());
        auto result = testkit::run_child(spec);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->exit_code, c.code) << c.args.back();
    }
    EXPECT_EQ(testkit::recorded_cli(tmp.path()),
              (std::vector<std::string>{R"(["--cli=42","api","on"])", R"(["--cli=42","exit","9"])",
                                        R"(["--cli=42","wait","10"])",
                                        R"(["--cli=42","frobnicate"])", R"(["--cli=42"])"}));
    // Switched on for good: a new start lists.
    start();
    EXPECT_EQ(answer(list()), R"({"downloads":[],"speed":0})");
}

} // namespace
