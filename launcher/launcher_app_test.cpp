// The launcher in front of the stand-in application: `api on` switches its automation API on.
#include "ipc/channel.hpp"
#include "platform/env.hpp"
#include "testing/standin_control.hpp"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Asks the application for its list over the ipc channel. Any outcome but an Answer becomes a
// fixed text that meets neither expectation below, so a failed exchange shows up as a readable
// failure.
std::string list_answer() {
    ipc::AppRequest request;
    request.query = "list";
    auto outcome = ipc::exchange_line(request);
    const auto* answer = std::get_if<ipc::Answer>(&outcome);
    return answer ? answer->line : "<no answer>";
}

TEST(LauncherWithApplication, ApiOnSwitchesTheApiOn) {
    testkit::TempDir dir;
    const auto data = dir / "data";
    const auto suffix = std::string(plat::program_suffix());
    auto cli = testkit::copy_program(testkit::native_path(OT_LAUNCHER_EXE), dir.path(),
                                     "ostreltessarodownloadmanager-cli" + suffix);
    ASSERT_TRUE(cli) << cli.error();
    auto app = testkit::copy_program(testkit::standin_program(), dir.path(),
                                     "ostreltessarodownloadmanager" + suffix);
    ASSERT_TRUE(app) << app.error();

    testkit::StandinSpec standin_spec;
    standin_spec.data = data;
    auto standin = testkit::Standin::start(standin_spec);
    ASSERT_TRUE(standin) << standin.error();
    // Set in this process as well as for the child, because list_answer runs here. It is unset at
    // the end so that later tests do not inherit it.
    ASSERT_TRUE(plat::set_env("KIV_DATA_DIR", plat::path_text(data)));
    // Asked before the launcher runs, so that the later answer proves a change and not a state
    // that held from the start.
    EXPECT_NE(list_answer().find("api-off"), std::string::npos);

    testkit::ChildSpec spec;
    spec.program = *cli;
    spec.args = {"api", "on"};
    spec.env = {{"KIV_DATA_DIR", plat::path_text(data)}};
    auto child = testkit::Child::start(spec);
    ASSERT_TRUE(child) << child.error();
    child->close_stdin();
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0);
    child->drain(std::chrono::milliseconds(200));
    EXPECT_EQ(child->take_stderr(), "");

    // The recorded pid must be that of the launcher, as seen from here: for pid 42 the entry is
    // ["--cli=42","api","on"].
    EXPECT_EQ(testkit::recorded_cli(data),
              std::vector<std::string>{"[\"--cli=" + std::to_string(child->pid()) +
                                       "\",\"api\",\"on\"]"});
    EXPECT_TRUE(list_answer().starts_with("{\"downloads\":")) << list_answer();
    plat::unset_env("KIV_DATA_DIR");
}

} // namespace
} // namespace launcher
