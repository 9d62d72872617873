/*
 * Pins the sentences the assistant sees and which answers count as errors. The first two tests
 * call the mapping functions directly; the last runs ask_app with a fake application and checks
 * which thread did the work. The expected sentences are written out here rather than taken from
 * the code under test, so a change of wording has to be made in both places.
 */
#include "mcp/backend.hpp"
#include "mcp/test_support.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Ends with a space because the cases append the backend's own text in brackets.
const std::string not_running =
    "Ostrel Tessaro Download Manager isn't running. Ask the user to start it, then try again. ";
const std::string denied =
    "Ostrel Tessaro Download Manager refused the request: its channel "
    "file (ipc.json) is from another start. Ask the user to restart the app.";
const std::string timed_out = "Ostrel Tessaro Download Manager didn't answer in time (a dialog "
                              "may be open in it); try again.";
const std::string api_off =
    "Ostrel Tessaro Download Manager's automation API is off. Ask the user to turn it on once "
    "with `ostreltessarodownloadmanager-cli api on` (it stays on), then try again.";

TEST(OutcomeToResult, MapsEachOutcome) {
    EXPECT_EQ(outcome_to_result(ipc::Answer{"x"}), TextResult("x"));
    EXPECT_EQ(outcome_to_result(ipc::Unreachable{"no data dir"}),
              TextResult(std::unexpected("not running: no data dir")));
    EXPECT_EQ(outcome_to_result(ipc::Failed{"t"}), TextResult(std::unexpected("refused: t")));
}

// Near misses count as much as hits: an answer that isn't exactly a known word or a complete
// ErrorAnswer must come back unchanged. An array is read by position, so ["x","api-off"] is error
// x with code api-off, while a third element makes it ordinary text. A null code equals an absent
// one, but a null error, a number, a repeated `error` or text after the object stops the reading.
TEST(MapAnswer, SentencesAndPassThrough) {
    struct Case {
        TextResult backend;
        TextResult expected;
    } cases[] = {
        {std::unexpected("not running: no data dir"),
         std::unexpected(not_running + "(not running: no data dir)")},
        {std::unexpected("refused: stream did not contain valid UTF-8"),
         std::unexpected(not_running + "(refused: stream did not contain valid UTF-8)")},
        {"denied", std::unexpected(denied)},
        {"Denied", "Denied"},
        {" denied", " denied"},
        {"denied.", "denied."},
        {"timeout", std::unexpected(timed_out)},
        {"timeouts", "timeouts"},
        {R"({"error":"T"})", std::unexpected("Ostrel Tessaro Download Manager: T")},
        {R"({"error":"a\"b"})", std::unexpected("Ostrel Tessaro Download Manager: a\"b")},
        {R"({"error":"x","code":"api-off"})", std::unexpected(api_off)},
        {R"({"code":"api-off","error":"x","extra":[1,{"y":2}]})", std::unexpected(api_off)},
        {R"(["x","api-off"])", std::unexpected(api_off)},
        {R"( {"error":"x","code":"api-off"} )", std::unexpected(api_off)},
        {R"({"error":"x","code":"API-OFF"})",
         std::unexpected("Ostrel Tessaro Download Manager: x")},
        {R"({"error":"x","code":null})", std::unexpected("Ostrel Tessaro Download Manager: x")},
        {R"(["x"])", std::unexpected("Ostrel Tessaro Download Manager: x")},
        {R"({"code":"api-off"})", R"({"code":"api-off"})"},
        {R"({"error":null})", R"({"error":null})"},
        {R"({"error":5})", R"({"error":5})"},
        {R"({"error":"a","error":"b"})", R"({"error":"a","error":"b"})"},
        {R"({"error":"x"} z)", R"({"error":"x"} z)"},
        {R"(["x","api-off",1])", R"(["x","api-off",1])"},
        {R"({"error":"x","code":5})", R"({"error":"x","code":5})"},
        {"", ""},
        {R"({"downloads":[],"speed":0})", R"({"downloads":[],"speed":0})"},
    };
    // The cases have no names, so a failure prints the input from whichever side of the result
    // holds it.
    for (const auto& c : cases)
        EXPECT_EQ(map_answer(c.backend), c.expected)
            << (c.backend ? *c.backend : c.backend.error());
}

TEST(AskApp, RunsTheBackendOffTheSchedulerAndMapsItsAnswer) {
    testing::FakeApp app;
    app.answers = {std::string("timeout")};
    ipc::AppRequest request;
    request.query = "list";
    auto scheduler = std::this_thread::get_id();
    std::thread::id ran_on;
    auto backend = std::make_shared<const std::function<TextResult(const ipc::AppRequest&)>>(
        [&](const ipc::AppRequest& r) -> TextResult {
            // Written on the pool thread and read below only after run_task has returned the
            // result.
            ran_on = std::this_thread::get_id();
            return (*app.backend())(r);
        });
    auto result = testing::run_task(ask_app(backend, request));
    EXPECT_EQ(result, TextResult(std::unexpected(timed_out)));
    EXPECT_TRUE(ran_on != scheduler);
    // An assertion, because the next line indexes the first request.
    ASSERT_EQ(app.requests.size(), 1u);
    EXPECT_EQ(app.requests[0].query, "list");
}

} // namespace
} // namespace mcp
