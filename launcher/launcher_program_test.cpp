// The launcher as a program: a copy in a temporary folder with a recording program beside it
// in the place of the application's.
#include "launcher/launcher.hpp"
#include "platform/fs.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using Args = std::vector<std::string>;
using plat::Path;
using std::chrono::milliseconds;

const bool on_windows = plat::program_suffix() == ".exe";
const std::string launcher_name =
    "ostreltessarodownloadmanager-cli" + std::string(plat::program_suffix());
const std::string app_name = "ostreltessarodownloadmanager" + std::string(plat::program_suffix());
// Spelled out here instead of using the launcher's constant, so a change to that message makes
// NotFoundIsReported fail. It holds no quote or backslash, which is why the JSON cases can embed
// it unescaped.
const std::string not_found = "the app's program (ostreltessarodownloadmanager) isn't next to "
                              "ostreltessarodownloadmanager-cli";

struct Run {
    // Wide enough for every unsigned 32-bit exit code, with -1 left over for a child that did not
    // start or did not end in time.
    std::int64_t exit_code = -1;
    std::string out;
    std::string err;
    unsigned long pid = 0;
};

// A launcher copy, with or without the recorder beside it.
struct Installed {
    // Declared first because folder and record are initialised from it, in declaration order.
    testkit::TempDir dir;
    Path folder = dir.path();
    Path launcher;
    Path app;
    Path record = dir / "record";

    explicit Installed(bool with_app = true, const std::string& subfolder = "") {
        if (!subfolder.empty()) {
            folder /= plat::path_from_utf8(subfolder);
            std::filesystem::create_directories(folder);
        }
        launcher =
            *testkit::copy_program(testkit::native_path(OT_LAUNCHER_EXE), folder, launcher_name);
        // Set even when no program is copied, so that a test can put a folder or a plain file
        // there itself.
        app = folder / app_name;
        if (with_app) {
            testkit::copy_program(testkit::native_path(OT_RECORDER_EXE), folder, app_name);
        }
    }

    testkit::ChildSpec spec(Args args, std::uint32_t exit_code = 0) const {
        testkit::ChildSpec s;
        s.program = launcher;
        s.args = std::move(args);
        // The hold entry has no value here, since a value would make the recorder wait for that
        // file. InterruptDoesNotEndTheLauncher fills it in.
        s.env = {{"OT_RECORDER_FILE", plat::path_text(record)},
                 {"OT_RECORDER_EXIT", std::to_string(exit_code)},
                 {"OT_RECORDER_HOLD", std::nullopt}};
        return s;
    }
};

Run run(const testkit::ChildSpec& spec) {
    auto child = testkit::Child::start(spec);
    EXPECT_TRUE(child) << child.error();
    if (!child) {
        // The default exit code of -1 makes the caller's comparison fail as well.
        return {};
    }
    child->close_stdin();
    Run result;
    result.pid = child->pid();
    auto code = child->wait(std::chrono::seconds(60));
    EXPECT_TRUE(code) << "the launcher did not end";
    // Output is collected only after the wait and this drain, so that text written just before the
    // end is not missed.
    child->drain(milliseconds(200));
    result.exit_code = code.value_or(-1);
    result.out = child->take_stdout();
    result.err = child->take_stderr();
    return result;
}

// The recorder's file: its arguments, the program name first; empty when it did not run.
Args recorded(const Path& record) {
    Args args;
    auto text = plat::read_file(record);
    if (!text) {
        return args;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        // For "2:on\n" the colon is at 1 and the size is 2, so 5 bytes are removed. Going by the
        // length keeps arguments that themselves contain a colon or a line feed intact.
        auto colon = rest.find(':');
        auto size = std::stoul(std::string(rest.substr(0, colon)));
        args.emplace_back(rest.substr(colon + 1, size));
        rest.remove_prefix(colon + 1 + size + 1);
    }
    return args;
}

Args user_part(const Args& recorded_args) {
    // An empty list has no program name to skip. The empty result cannot match an expected list,
    // which holds at least the --cli argument.
    return recorded_args.empty() ? Args{} : Args(recorded_args.begin() + 1, recorded_args.end());
}

TEST(LauncherProgram, ArgumentsReachTheApplicationUnchanged) {
    // Empty arguments, blanks, quotes and backslashes before a quote are where joining arguments
    // into one Windows command line and splitting it again can go wrong. --json must be passed on
    // even though the launcher looks for it too.
    const Args cases[] = {
        {},
        {"api", "on"},
        {""},
        {"", "", "x"},
        {"with blank", " ", "tab\there"},
        {"say \"hi\"", "\"", "\"\""},
        {"back\\", "\\\\", "a\\\\\"b", "C:\\dir with blank\\"},
        {"--json"},
        {"api", "--json", "on"},
        {"--JSON", "--json2"},
        {"é ü 日本"},
        // Lone surrogates as Windows holds them (kept as WTF-8), and bytes that are no UTF-8.
        {"a\xED\xA0\x80"
         "b",
         "\xED\xB0\x80", "\xED\xB0\x80\xED\xA0\x80 x"},
    };
    for (const auto& args : cases) {
        // A new folder for each case, so a record left by an earlier case cannot be read by
        // mistake.
        Installed installed;
        auto result = run(installed.spec(args));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // The pid is that of the launcher the test started, not of the recorder.
        Args expected{"--cli=" + std::to_string(result.pid)};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(user_part(recorded(installed.record)), expected);
    }
}

TEST(LauncherProgram, ExitCodePassesThrough) {
    // POSIX passes on only the low 8 bits of an exit code, so 255 is the largest value usable
    // everywhere.
    std::vector<std::uint32_t> codes = {0, 1, 3, 255};
    if (on_windows) {
        // Only a Windows-side driver sees all 32 bits.
        codes.insert(codes.end(), {256, 2147483648u, 0xDEADBEEF, 0xC000013A});
    }
    Installed installed;
    for (auto code : codes) {
        auto result = run(installed.spec({"x"}, code));
        // Compared as 64-bit numbers, so 2147483648 stays positive and a launcher that cut 256
        // down to 0 would be noticed.
        EXPECT_EQ(result.exit_code, static_cast<std::int64_t>(code));
        EXPECT_EQ(result.err, "");
    }
}

TEST(LauncherProgram, NotFoundIsReported) {
    struct Case {
        bool make_folder; // a folder in the program's place
        Args args;
        std::string out;
        std::string err;
    };
    // --json counts at any position but only in this exact spelling, so --JSON still gets the
    // plain line on stderr. A folder with the program's name is reported as not found, not as a
    // failed start.
    const Case cases[] = {
        {false, {}, "", "Error: " + not_found + "\n"},
        {false, {"api", "on", "--JSON"}, "", "Error: " + not_found + "\n"},
        {false, {"api", "--json", "on"}, "{\"error\":\"" + not_found + "\"}\n", ""},
        {true, {}, "", "Error: " + not_found + "\n"},
        {true, {"--json"}, "{\"error\":\"" + not_found + "\"}\n", ""},
    };
    for (const auto& c : cases) {
        Installed installed(false);
        if (c.make_folder) {
            std::filesystem::create_directory(installed.app);
        }
        auto result = run(installed.spec(c.args));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(LauncherProgram, FindsTheProgramBesideTheLinkTarget) {
    const Path fixture = testkit::native_path(OT_LINK_FIXTURE);
    testkit::TempDir dir;
    testkit::ChildSpec spec;
    spec.program = fixture / "linked" / launcher_name;
    spec.args = {"api", "on"};
    spec.env = {{"OT_RECORDER_FILE", plat::path_text(dir / "record")},
                {"OT_RECORDER_EXIT", "4"},
                {"OT_RECORDER_HOLD", std::nullopt}};
    // Without this check, a program beside the link itself would let the test pass without the
    // link being followed.
    ASSERT_FALSE(plat::metadata_readable(fixture / "linked" / app_name));
    auto result = run(spec);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.err, "");
    const auto args = recorded(dir / "record");
    // The program name, the --cli argument and the two user arguments. It must hold before args[0]
    // is read below.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(user_part(args), (Args{"--cli=" + std::to_string(result.pid), "api", "on"}));
    // Started by the final path of the launcher's target folder (\\?\ form on Windows).
    auto final_app = plat::final_path(fixture / "real" / app_name);
    ASSERT_TRUE(final_app) << final_app.error();
    EXPECT_EQ(args[0], plat::path_text(*final_app));
    // Checks both directions: the prefix has to be there on Windows and absent elsewhere.
    EXPECT_EQ(args[0].starts_with("\\\\?\\"), on_windows);
}

std::string json_escaped_path(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        if (c == '\t') {
            out += "\\u0009";
        } else {
            out += c;
        }
    }
    return out;
}

TEST(LauncherProgram, ProgramThatCannotStart) {
    // Folder names a Windows file system can hold; on POSIX also a double quote and a tab.
    const std::string subfolder = on_windows ? "dir é" : "we\"ird\tdir é";
    for (bool json : {false, true}) {
        Installed installed(false, subfolder);
        // Not a program: no execute permission on POSIX, not an executable format on Windows.
        ASSERT_TRUE(plat::write_file(installed.app, "not a program\n"));
        auto result = run(installed.spec(json ? Args{"--json"} : Args{"api"}));
        EXPECT_EQ(result.exit_code, 1);
        const auto path = plat::path_text(installed.app);
        const std::string start = json
                                      ? "{\"error\":\"can't start " + json_escaped_path(path) + " ("
                                      : "Error: can't start " + path + " (";
        const std::string& text = json ? result.out : result.err;
        EXPECT_TRUE(text.starts_with(start)) << text << "\nexpected start: " << start;
        // The first parenthesis closes "(os error N" and the second closes the one opened after
        // the path.
        EXPECT_TRUE(text.ends_with(json ? "))\"}\n" : "))\n")) << text;
        EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
        EXPECT_EQ(json ? result.err : result.out, "");
        // Only the POSIX folder name has characters that need escaping, so its raw form must not
        // appear in the JSON line.
        if (json && subfolder.find_first_of("\"\t") != std::string::npos) {
            EXPECT_EQ(text.find(subfolder), std::string::npos) << "unescaped: " << text;
        }
    }
}

TEST(LauncherProgram, InterruptDoesNotEndTheLauncher) {
    Installed installed;
    // 9 differs from the launcher's own error code 1, so the last check shows that the recorder's
    // code came through.
    auto spec = installed.spec({"api", "on"}, 9);
    spec.env["OT_RECORDER_HOLD"] = plat::path_text(installed.dir / "release");
    auto child = testkit::Child::start(spec);
    ASSERT_TRUE(child) << child.error();
    // The recorder writes its record before it starts to hold, so once the file exists the
    // launcher is known to be waiting on a running program.
    ASSERT_TRUE(testkit::wait_for_file(installed.record, std::chrono::seconds(30)));
    // When no interrupt can be sent, the release file is still written, so the recorder ends at
    // once instead of holding for up to a minute.
    if (!child->interrupt()) {
        (void)plat::write_file(installed.dir / "release", "");
        child->wait(std::chrono::seconds(30));
        GTEST_SKIP() << "no console interrupt can be sent from this test";
    }
    // No exit code after 300 ms means that the launcher is still running.
    EXPECT_EQ(child->wait(milliseconds(300)), std::nullopt) << "the launcher ended on SIGINT";
    ASSERT_TRUE(plat::write_file(installed.dir / "release", ""));
    EXPECT_EQ(child->wait(std::chrono::seconds(30)), 9);
}

} // namespace
} // namespace launcher
