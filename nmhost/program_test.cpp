// The host as the browser runs it: a copy in a fresh folder, frames on its standard input.
#include "ipc/capture_settings.hpp"
#include "ipc/channel.hpp"
#include "ipc/json.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/child.hpp"
#include "testing/standin_control.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testkit::Path;

// The trailing slash is part of the caller's identity: CommandLineModes passes the same text
// without it and expects a refusal.
const std::string origin = "chrome-extension://" OT_STORE_EXTENSION_ID "/";
const std::string prefix = "ostreltessarodownloadmanager-nmhost: ";

// Asked at run time instead of through the preprocessor, so the code for both systems is compiled
// everywhere and has to build on each.
bool on_windows() {
    return plat::program_suffix() == ".exe";
}

// Lowest byte first, whatever the machine's own byte order: 1048577 is 0x00100001 and comes out as
// 01 00 10 00.
std::string le32(std::uint32_t n) {
    std::string s;
    for (int shift = 0; shift < 32; shift += 8)
        s.push_back(static_cast<char>((n >> shift) & 0xff));
    return s;
}

// An empty body gives four zero bytes, which is still a whole frame that the host answers. The
// size isn't checked here, so a test that needs a length that disagrees with its body joins `le32`
// and the bytes itself.
std::string frame(std::string_view body) {
    return le32(std::uint32_t(body.size())) + std::string(body);
}

// The reply bodies in `out`; a cut frame shows as "<cut>".
std::vector<std::string> replies(std::string_view out) {
    std::vector<std::string> bodies;
    while (!out.empty()) {
        // Bytes left over after the last whole frame aren't dropped: they add a "<cut>" entry, so
        // a comparison with the expected replies fails when the host writes half a length.
        if (out.size() < 4) {
            bodies.push_back("<cut>");
            break;
        }
        // Each byte goes through `uint8_t` first because plain `char` may be signed: 0xff would
        // widen to 0xffffffff and spoil the higher bytes of the sum.
        std::uint32_t n =
            std::uint32_t(std::uint8_t(out[0])) | std::uint32_t(std::uint8_t(out[1])) << 8 |
            std::uint32_t(std::uint8_t(out[2])) << 16 | std::uint32_t(std::uint8_t(out[3])) << 24;
        out.remove_prefix(4);
        // The header has already been removed, so this compares the body length with body bytes
        // alone. It must come before `substr`, which would quietly return a shorter body.
        if (out.size() < n) {
            bodies.push_back("<cut>");
            break;
        }
        bodies.emplace_back(out.substr(0, n));
        out.remove_prefix(n);
    }
    return bodies;
}

// A file that can't be read gives the text "<missing>" instead of stopping the test. Several
// checks lean on that: `expect_no_planted_reg_ran` compares with it, and `reg_calls` turns it into
// an empty list.
std::string read_text(const Path& p) {
    auto bytes = plat::read_file(p);
    return bytes ? *bytes : "<missing>";
}

// Builds the whole reply as text, so the order of the fields and the absence of spaces are under
// test too. `types` and `off` go in unescaped and must hold nothing that JSON would escape.
std::string settings_reply(std::string_view types, bool capture, std::string_view off = {}) {
    std::string s = R"({"ok":true,"version":"0.5.1","types":")" + std::string(types) +
                    R"(","capture":)" + (capture ? "true" : "false") + R"(,"excludedSites":")" +
                    std::string(ipc::default_excluded_sites) +
                    R"(","excludedAddresses":[],"opened":true,"minKb":0)";
    // `captureOff` gives the reason for capture being off and is left out altogether when there is
    // none; it isn't sent as an empty string.
    if (!off.empty())
        s += R"(,"captureOff":")" + std::string(off) + "\"";
    return s + "}";
}

// The reply when downloads.json is absent or unreadable. RepliesOverTheFrameLimitAreReplaced also
// takes its length and the place of its empty address list from this text, so a change here moves
// that test's sizes along with it.
const std::string default_settings = settings_reply(ipc::default_auto_types, true);

// Gives each test its own temporary folder with a private copy of the host. The `data` folder is
// named but not created, so a test that puts files there must create it first, and the others see
// how the host copes without it.
class Host : public testing::Test {
  protected:
    // The host gets a folder of its own because it works with files beside itself: the manifests
    // it registers, `app-path`, a `data` folder and the application it starts. The space in the
    // folder's name puts path handling under test as well.
    void SetUp() override {
        plat::create_directories(host_dir);
        auto copy = testkit::copy_program(OT_NMHOST_EXE, host_dir);
        ASSERT_TRUE(copy) << copy.error();
        host = *copy;
    }

    // Runs the host to its end, with at most a minute to finish. Standard error goes through a
    // file that each run in a test uses again, so its text is copied into the result before
    // returning.
    testkit::ChildResult run(std::vector<std::string> args, std::string_view input = {},
                             std::map<std::string, std::optional<std::string>> env = {}) {
        testkit::ChildSpec spec;
        spec.program = host;
        spec.args = std::move(args);
        spec.env = std::move(env);
        // `try_emplace` leaves an entry that the caller has made, even one that holds no value.
        // PortableModeRefusesToRegister needs this: its empty entry must not be replaced by the
        // test's data folder.
        spec.env.try_emplace("KIV_DATA_DIR", native(data).string());
        spec.stderr_file = tmp / "stderr";
        spec.cwd = cwd;
        auto result = testkit::run_child(spec, input, 60s);
        // An ASSERT can't be used in a function that returns a value, so the failure is recorded
        // here and an empty result goes back to the test.
        EXPECT_TRUE(result) << result.error();
        if (!result)
            return {};
        result->err = read_text(tmp / "stderr");
        return *result;
    }

    // Serves `input` as the store extension's host.
    testkit::ChildResult serve(std::string_view input,
                               std::map<std::string, std::optional<std::string>> env = {}) {
        return run({origin}, input, std::move(env));
    }

    // The name under which the host looks for the application in its own folder when no `app-path`
    // file says otherwise.
    std::string app_copy_name() const {
        return "ostreltessarodownloadmanager" + std::string(plat::program_suffix());
    }

    static Path native(const Path& p) { return testkit::native_path(p); }

    // Must stay the first member: `host_dir` and `data` are built from it, and members are
    // initialised in the order of declaration.
    testkit::TempDir tmp;
    Path host_dir = tmp / "host dir";
    Path data = tmp / "data";
    Path host;
    // Stays empty, which leaves the working folder alone, except in the Windows setup of
    // `Registration`.
    std::optional<Path> cwd;
};

// The arguments decide whether the host serves at all. A refused caller gets exit code 1, a line
// on standard error with its arguments quoted, and no reply, although a valid frame is waiting on
// standard input.
TEST_F(Host, CommandLineModes) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string err;
        std::vector<std::string> replies;
    };
    const std::string refused = ": not the Ostrel Tessaro Download Manager extension\n";
    // The replacement character U+FFFD in UTF-8, which the host prints where an argument isn't
    // valid text.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string rules = frame(R"({"rules":true})");
    // Position and case matter. The origin counts as first argument and may be followed by others,
    // while the Firefox id is accepted after a manifest path but not alone. `--REGISTER` and a
    // `--register` in second place are taken for unknown callers, not for commands.
    const Case cases[] = {
        {{}, rules, 1, prefix + "refusing caller []" + refused, {}},
        {{origin, "--parent-window=0"}, rules, 0, "", {default_settings}},
        {{"C:\\x\\m.json", OT_FIREFOX_ADDON_ID}, rules, 0, "", {default_settings}},
        {{OT_FIREFOX_ADDON_ID},
         rules,
         1,
         prefix + "refusing caller [\"" OT_FIREFOX_ADDON_ID "\"]" + refused,
         {}},
        {{origin.substr(0, origin.size() - 1)},
         rules,
         1,
         prefix + "refusing caller [\"" + origin.substr(0, origin.size() - 1) + "\"]" + refused,
         {}},
        {{"chrome-extension://EDGE_ADDONS_ID_PENDING/"},
         rules,
         1,
         prefix + "refusing caller [\"chrome-extension://EDGE_ADDONS_ID_PENDING/\"]" + refused,
         {}},
        {{"a", "b\"c"}, rules, 1, prefix + R"(refusing caller ["a", "b\"c"])" + refused, {}},
        {{"--REGISTER"}, "", 1, prefix + "refusing caller [\"--REGISTER\"]" + refused, {}},
        {{"--all-users", "--register"},
         "",
         1,
         prefix + R"(refusing caller ["--all-users", "--register"])" + refused,
         {}},
        {{"--package-manifests"},
         "",
         1,
         prefix + "--package-manifests: the .deb and .rpm are Linux's\n",
         {}},
        {{"--safari", "anything"}, rules + rules, 0, "", {default_settings, default_settings}},
        // A lone surrogate (Windows) shows as one U+FFFD; the same bytes on POSIX are three
        // broken ones.
        {{"a\xED\xA0\x80"},
         rules,
         1,
         prefix + "refusing caller [\"a" + (on_windows() ? fffd : fffd + fffd + fffd) + "\"]" +
             refused,
         {}},
    };
    // One process per row. The checks are EXPECTs, so a failing row doesn't hide the rows after
    // it.
    for (const auto& c : cases) {
        auto r = run(c.args, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(replies(r.out), c.replies) << testing::PrintToString(c.args);
    }
}

TEST_F(Host, FrameLimitsAndEnds) {
    const std::string rules = R"({"rules":true})";
    // JSON allows white space after a value, so spaces fill the message up to exactly 1048576
    // bytes without changing its meaning: 14 bytes of text and 1048562 spaces.
    const std::string at_limit = rules + std::string(1048576 - rules.size(), ' ');
    const std::string too_large =
        R"({"ok":false,"error":"a message of 1048577 bytes","why":"too-large"})";
    struct Case {
        std::string name, input;
        int exit_code;
        std::string err;
        std::vector<std::string> replies;
    };
    // Where the input ends decides the exit code. Between frames, within a length or within an
    // oversized body it is a normal end with code 0; within a body of acceptable length it is an
    // error with code 1. An oversized message is answered and its body skipped, so the next frame
    // is still read from its proper start.
    const Case cases[] = {
        {"exactly the limit", frame(at_limit), 0, "", {default_settings}},
        {"one more is drained",
         le32(1048577) + std::string(1048577, '{') + frame(rules),
         0,
         "",
         {too_large, default_settings}},
        {"oversized cut short", le32(1048577) + "abc", 0, "", {too_large}},
        {"largest length",
         le32(0xffffffff),
         0,
         "",
         {R"({"ok":false,"error":"a message of 4294967295 bytes","why":"too-large"})"}},
        {"length cut after two bytes", frame(rules) + "\x02\x00", 0, "", {default_settings}},
        {"body cut short", le32(10) + "abc", 1, prefix + "failed to fill whole buffer\n", {}},
        {"empty input", "", 0, "", {}},
    };
    for (const auto& c : cases) {
        auto r = serve(c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(replies(r.out), c.replies) << c.name;
    }
}

// Every bad body goes to the same process, followed by a good message. Had one refusal ended the
// loop or put the framing out of step, the replies would be too few or the last would be wrong.
TEST_F(Host, BadBodiesAreRefusedAndTheLoopGoesOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\x01\x02garbage", "expected value at line 1 column 1"},
        {"{\"rules\":true} x", "trailing characters at line 1 column 16"},
        {std::string(200, '[') + std::string(200, ']'), "expected a boolean"},
        {"{\"url\":\"\xc3\x28\"}", "invalid unicode code point"},
        {R"({"size":1e400})", "number out of range"},
        {R"({"size":123456789012345678901234567890})", "invalid type: floating point"},
        {R"({"url":null})", "invalid type: null, expected a string at line 1 column"},
        {R"({"v":"1","v":"2"})", "duplicate field `v`"},
    };
    std::string input;
    for (const auto& [body, text] : cases)
        input += frame(body);
    input += frame(R"({"hello":true})");
    auto r = serve(input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    auto got = replies(r.out);
    // Has to be an ASSERT: the loop below indexes `got` by case, and `back()` needs at least one
    // element.
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    // Each refusal must end with a line and a column, whatever its text. `regex_match` covers the
    // whole reply, so an extra field fails too.
    const std::regex refused(
        R"(\{"ok":false,"error":"(.*) at line \d+ column \d+","why":"refused"\})");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, refused)) << got[i];
        // Searches the whole reply and not the captured group, because some of the expected texts
        // run on into the position, which lies outside the group.
        EXPECT_TRUE(std::string(got[i]).find(cases[i].second) != std::string::npos)
            << got[i] << " lacks " << cases[i].second;
    }
    EXPECT_EQ(got.back(), default_settings);
    // Only the last message was noted; refused bodies leave no trace.
    EXPECT_EQ(read_text(data / "extension-seen"), "\t\n");

    // Deep nesting in a skipped value meets the limit as in any other value, and costs no stack.
    const std::string deep =
        std::string("{\"x\":") + std::string(100000, '[') + std::string(100000, ']') + "}";
    r = serve(frame(deep) + frame(R"({"hello":true})"));
    EXPECT_EQ(r.exit_code, 0);
    got = replies(r.out);
    ASSERT_EQ(got.size(), 2u);
    // The object is the first level and `{"x":` takes five characters. Column 132 is therefore the
    // 127th bracket, which opens level 128, and parsing stops there.
    EXPECT_EQ(
        got[0],
        R"({"ok":false,"error":"recursion limit exceeded at line 1 column 132","why":"refused"})");
    EXPECT_EQ(got[1], default_settings);
}

// A fresh host runs for each row, so the file is read anew every time. Bad JSON counts as no file.
// A browser switched off by name turns capture off for that browser alone, while the file's types
// are still reported to it; the same file with a Firefox user agent leaves capture on.
TEST_F(Host, SettingsFollowDownloadsJson) {
    plat::create_directories(data);
    struct Case {
        std::string file; // empty: no file
        std::string ua;
        std::string reply;
    };
    const std::string chrome = "Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36";
    const Case cases[] = {
        {"", chrome, default_settings},
        {"not json {", chrome, default_settings},
        {R"({"settings":{"auto_types":"ZIP","browsers":[["Google Chrome",false]]}})", chrome,
         settings_reply("ZIP", false, "browser")},
        {R"({"settings":{"auto_types":"ZIP","browsers":[["Google Chrome",false]]}})",
         "Mozilla/5.0 Firefox/153.0", settings_reply("ZIP", true)},
        {R"({"settings":{"advanced_integration":false}})", chrome,
         settings_reply(ipc::default_auto_types, false, "integration-off")},
    };
    for (const auto& c : cases) {
        // The folder is shared by all rows, so the file of an earlier row has to go before a row
        // that wants none.
        if (c.file.empty())
            plat::remove_file(data / "downloads.json");
        else
            plat::write_file(data / "downloads.json", c.file);
        auto r = serve(frame(R"({"rules":true,"userAgent":")" + c.ua + "\"}"));
        EXPECT_EQ(replies(r.out), std::vector<std::string>{c.reply}) << c.file;
    }
}

// The limit holds for replies as well: one of 1048576 bytes is sent, and one byte more is replaced
// by a short error that gives the size. The empty frame sent after it shows that the host goes on
// reading in both cases.
TEST_F(Host, RepliesOverTheFrameLimitAreReplaced) {
    plat::create_directories(data);
    const std::string empty_list = R"("excludedAddresses":[])";
    // Found once in the default text and used in each round, as `reply` starts as a copy of that
    // text.
    const auto at = default_settings.find(empty_list);
    ASSERT_NE(at, std::string::npos);
    const std::string too_large =
        R"({"ok":false,"error":"a reply of 1048577 bytes","why":"too-large"})";
    const std::string refused =
        R"({"ok":false,"error":"EOF while parsing a value at line 1 column 0","why":"refused"})";
    for (const std::size_t size : {1048576u, 1048577u}) {
        // The default settings with one excluded address, long enough for `size` bytes in all.
        const std::string address(size - default_settings.size() - 2, 'a');
        std::string reply = default_settings;
        reply.replace(at, empty_list.size(), R"("excludedAddresses":[")" + address + "\"]");
        // Checks the arithmetic before the host runs, so that a mistake in the test isn't taken
        // for one in the host.
        ASSERT_EQ(reply.size(), size);
        plat::write_file(data / "downloads.json",
                         R"({"settings":{"excluded_addresses":[")" + address + "\"]}}");
        auto r = serve(frame(R"({"rules":true})") + frame(""));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        const auto expect = size == 1048576u ? reply : too_large;
        EXPECT_EQ(replies(r.out), (std::vector<std::string>{expect, refused})) << size;
    }
}

// No application runs and none lies beside the host, so a row that tried to pass its request on
// would come back with "not-running" instead of the answer given here.
TEST_F(Host, RowsAnsweredWithoutTheApplication) {
    plat::create_directories(data);
    plat::write_file(data / "downloads.json",
                     R"({"settings":{"video_panel_sites":"*.v.example"}})");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"panel":true})", R"({"ok":true})"},
        {R"({"panel":true,"url":"https://www.v.example/watch"})", R"({"ok":false})"},
        {R"({"panel":true,"declined":["x","",""]})", R"({"ok":true})"},
        {R"({"links":["mailto:a@b"," http://x"],"open":false})",
         R"({"ok":false,"error":"no link Tessaro downloads","why":"refused"})"},
        {R"({"video":true,"url":"ftp://v.example/"})",
         R"({"ok":false,"error":"not an http(s) page","why":"refused"})"},
        {R"({"video":true,"url":"https://v.example/watch"})",
         R"({"ok":false,"error":"the video button is off here","why":"options"})"},
        {R"({"url":"sftp://h/a.zip"})",
         R"({"ok":false,"error":"not an http(s) or ftp(s) URL","why":"refused"})"},
        {R"({"hideSite":"  ","url":"h/a.zip"})",
         R"({"ok":false,"error":"not an http(s) or ftp(s) URL","why":"refused"})"},
    };
    std::string input;
    std::vector<std::string> expect;
    for (const auto& [body, reply] : cases) {
        input += frame(body);
        expect.push_back(reply);
    }
    auto r = serve(input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(replies(r.out), expect);
}

// Follows one host through hellos, refused downloads and notes of declined ones, then checks the
// two files it leaves behind. None of the messages needs the application.
TEST_F(Host, ExtensionSeenAndLog) {
    const std::string chrome = R"("userAgent":"Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36")";
    auto r =
        serve(frame(R"({"hello":true,"v":"1.2",)" + chrome + "}") +
              frame(R"({"hello":true,"v":"1.2",)" + chrome + "}") +
              frame(R"({"hello":true,"v":"9","brands":["Brave"]})") +
              frame(R"({"hello":true,"v":"1.3",)" + chrome + "}") +
              frame(R"({"private":true,"declined":["site","s.example","a.zip"],)" + chrome + "}") +
              frame(R"({"url":"https://H.example/x/a.unknowntype#f",)" + chrome + "}") +
              frame(R"({"declined":{"why":"\"odd\"","site":"s","name":"n\tx"}})"));
    EXPECT_EQ(r.exit_code, 0);
    auto got = replies(r.out);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[4], R"({"ok":true})");
    EXPECT_EQ(got[5], R"j({"ok":false,"error":"left to the browser by Options (FileType)",)j"
                      R"("why":"options","declined":"file-type"})");
    EXPECT_EQ(got[6], R"({"ok":true})");
    // A message writes its browser's line anew at the end, so Chrome stands after Brave though it
    // came first. Its version is empty because the two later Chrome messages carry no `v`. The
    // last message names no browser and adds no line.
    EXPECT_EQ(read_text(data / "extension-seen"), "Brave Browser\t9\nGoogle Chrome\t\n");

    auto log = read_text(data / "logs" / "kiv.log");
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO nmhost kiv_nmhost: )";
    // `regex_match` must consume the whole log, so exactly three lines are allowed and the hellos
    // may log nothing. The host name appears in lower case, the name has lost its `#f`, the tab in
    // `n\tx` has become a space, and the unknown reason is quoted with its own quotes escaped.
    const std::regex lines(
        time +
        R"(browser integration: Google Chrome keeps a download from a private window: its site is in Options > File types > Don't start downloading automatically from the following sites\n)" +
        time +
        R"(browser integration: Google Chrome keeps a\.unknowntype from h\.example: its type isn't in Options > File types\n)" +
        time + R"(browser integration: a browser keeps n x from s: "\\"odd\\""\n)");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

// The host's extension-seen file is replaced whole: a write that cannot be made leaves the old
// text, and hosts running at once never leave it empty or cut.
class Seen : public Host {
  protected:
    // Several hosts can run at once here, so each gets its own standard error file through
    // `count`. Call this from the test's own thread, because the counter isn't guarded.
    testkit::ChildSpec spec() {
        testkit::ChildSpec s;
        s.program = host;
        s.args = {origin};
        s.env["KIV_DATA_DIR"] = native(data).string();
        s.stderr_file = tmp / ("stderr" + std::to_string(count++));
        return s;
    }
    static std::string hello(std::string_view version) {
        return frame(R"({"hello":true,"v":")" + std::string(version) +
                     R"(","userAgent":"Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36"})");
    }
    // Sorted, because a directory is listed in no fixed order. Comparing the full list also
    // reveals temporary files that a host has left behind.
    std::vector<std::string> data_names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            names.push_back(plat::path_text(entry.path().filename()));
        std::ranges::sort(names);
        return names;
    }
    int count = 0;
};

// The order matters: the host is started first and sent nothing, as its process id is part of the
// temporary file's name. The folder that blocks this name must exist before the hello arrives.
TEST_F(Seen, AFailedWriteKeepsTheOldText) {
    plat::create_directories(data);
    const auto seen = data / "extension-seen";
    plat::write_file(seen, "Keep\t1\n");
    auto child = testkit::Child::start(spec());
    ASSERT_TRUE(child) << child.error();
    // A folder where this host's temporary file belongs.
    const auto aside = "extension-seen." + std::to_string(child->pid()) + ".tmp";
    plat::create_directories(data / aside);
    child->write_stdin(hello("2"));
    child->close_stdin();
    EXPECT_EQ(child->wait(60s), 0);
    child->drain(200ms);
    // The browser still gets its answer: a failed note on disk is no reason to fail the message.
    EXPECT_EQ(replies(child->take_stdout()).size(), 1u);
    EXPECT_EQ(read_text(seen), "Keep\t1\n");
    EXPECT_EQ(data_names(), (std::vector<std::string>{"extension-seen", aside}));

    std::filesystem::remove(data / aside);
    // With the obstacle gone, a new process adds its line after the kept one and leaves no
    // temporary file.
    auto r = run({origin}, hello("2"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_text(seen), "Keep\t1\nGoogle Chrome\t2\n");
    EXPECT_EQ(data_names(), std::vector<std::string>{"extension-seen"});
}

// Six hosts rewrite one file 100 times each while this thread keeps reading it. Any read that
// shows less than the full text means that the file was changed in place and not swapped.
TEST_F(Seen, HostsAtOnceNeverLeaveItEmptyOrCut) {
    plat::create_directories(data);
    const auto seen = data / "extension-seen";
    const std::string kept = "Keep A\t1\nKeep B\t2\n";
    plat::write_file(seen, kept + "Google Chrome\t0\n");
    std::string input;
    for (int i = 0; i < 100; ++i)
        input += hello(i % 2 ? "1" : "2"); // every message rewrites the file
    std::vector<std::thread> hosts;
    // Must equal the number of threads started below. Each lowers it once when its host has ended,
    // and the reading loop waits for zero.
    std::atomic<int> running = 6;
    // -2 marks a thread that has stored nothing, -3 a host that couldn't be run or overran its
    // time, and other values are exit codes. Each thread writes its own element, and the list is
    // read after the joins, so it needs no lock.
    std::vector<std::int64_t> codes(6, -2);
    for (int h = 0; h < 6; ++h)
        hosts.emplace_back([&, h, s = spec()] {
            auto r = testkit::run_child(s, input, 120s);
            codes[h] = r ? r->exit_code : -3;
            --running;
        });
    // The kept lines must survive word for word. The digit is 0 before the first write and then 1
    // or 2, depending on whose message came last.
    const std::regex whole(kept + "Google Chrome\t[012]\n");
    int reads = 0;
    std::vector<std::string> bad;
    while (running > 0) {
        // A read that fails outright isn't counted as bad. That is why `reads` is checked
        // afterwards: without it the test could pass without having seen the file once.
        if (auto text = plat::read_file(seen)) {
            ++reads;
            // Keeps at most five samples, as the loop may read the file a great many times.
            if (!std::regex_match(*text, whole) && bad.size() < 5)
                bad.push_back(*text);
        }
    }
    for (auto& t : hosts)
        t.join();
    EXPECT_EQ(codes, std::vector<std::int64_t>(6, 0));
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, std::vector<std::string>{});
    EXPECT_TRUE(std::regex_match(read_text(seen), whole)) << read_text(seen);
    EXPECT_EQ(data_names(), std::vector<std::string>{"extension-seen"});
}

// Neither a log that can't be written nor an unreadable note may change an answer. The logs file
// stays as it was, while extension-seen is written afresh with just the current browser.
TEST_F(Host, DataFolderProblemsDoNotDisturbReplies) {
    // A file where the log folder belongs, and an extension-seen that is not UTF-8.
    plat::create_directories(data);
    plat::write_file(data / "logs", "not a folder");
    plat::write_file(data / "extension-seen", "Opera\t1\n\xff\xfe\n");
    auto r = serve(frame(R"({"declined":["browser","s","n"],"v":"2","brands":["Opera"]})") +
                   frame(R"({"url":"https://h/a.unknowntype"})"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(replies(r.out),
              (std::vector<std::string>{
                  R"({"ok":true})",
                  R"j({"ok":false,"error":"left to the browser by Options (FileType)",)j"
                  R"("why":"options","declined":"file-type"})"}));
    EXPECT_EQ(read_text(data / "extension-seen"), "Opera\t2\n");
    EXPECT_EQ(read_text(data / "logs"), "not a folder");

    // The data folder is created with the first logged event.
    testkit::TempDir other;
    auto deep = other / "a" / "b";
    r = serve(frame(R"({"declined":["x","",""]})"), {{"KIV_DATA_DIR", native(deep).string()}});
    EXPECT_EQ(replies(r.out), std::vector<std::string>{R"({"ok":true})"});
    // With an empty site and an empty name, the log line falls back to "a download" and leaves out
    // the "from" part.
    EXPECT_NE(read_text(deep / "logs" / "kiv.log").find("a browser keeps a download: \"x\"\n"),
              std::string::npos);
}

} // namespace

namespace {

// The host beside a running stand-in: the request lines it receives, byte for byte.
class HostAndApp : public Host {
  protected:
    void start_app() {
        testkit::StandinSpec spec;
        spec.data = data;
        auto app = testkit::Standin::start(spec);
        ASSERT_TRUE(app) << app.error();
        standin.emplace(std::move(*app));
    }
    // `stop_standins` also ends applications that the host started itself, for which the test
    // holds no handle. It runs before the members are destroyed, so nothing is still using the
    // temporary folder when it is removed.
    void TearDown() override {
        testkit::stop_standins(data);
        if (standin)
            standin->stop();
    }
    std::string line(const ipc::AppRequest& r) {
        auto l = ipc::request_line(standin->endpoint().token, r);
        if (l.ends_with('\n'))
            l.pop_back();
        return l;
    }
    std::optional<testkit::Standin> standin;
};

TEST_F(HostAndApp, RequestsReachTheApplication) {
    start_app();
    ipc::AppRequest download;
    download.url = "https://h.example/d/a.zip?x=1";
    download.name = "a.zip";
    download.final_url = "https://cdn.example/a.zip";
    download.referer = "https://h.example/";
    download.cookies = "k=v";
    ipc::BrowserCookie cookie;
    cookie.name = "k";
    cookie.value = "v";
    cookie.domain = "h.example";
    cookie.host_only = true;
    cookie.path = "/";
    cookie.expires = 1700000000.0;
    download.cookie_jar = {cookie};
    download.user_agent = "Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36";
    download.size = 2048;
    download.mime = "application/zip";
    download.post = "a=1";
    download.post_type = "application/x-www-form-urlencoded";
    download.private_window = true;
    download.proxy = "socks5://[::1]:1080";
    download.proxy_login = true;

    // The mail address and the link with a leading space are dropped; the rest keep their order
    // and their letter case. An empty user agent is set explicitly because it is sent as empty
    // text, which differs from sending none.
    ipc::AppRequest links;
    links.links = {"HTTP://x.example/1", "ftp://x.example/2"};
    links.user_agent = "";
    // The media address takes the place of the page, and the page's address becomes the referer,
    // in preference to the `referrer` in the message. The title keeps its outer spaces.
    ipc::AppRequest video;
    video.video_page = "https://cdn.example/v.mp4";
    video.referer = "https://v.example/watch";
    video.video_title = " Clip ";
    // Site names, unlike titles, are trimmed of spaces and line breaks, both here and in
    // `exclude_site`.
    ipc::AppRequest hide;
    hide.panel_hide_site = "v.example";
    ipc::AppRequest options;
    options.show = "options:general";
    ipc::AppRequest exclude;
    exclude.exclude_site = "e.example";

    const std::string input =
        frame(
            R"({"url":"https://h.example/d/a.zip?x=1","filename":"C:\\D\\a.zip",)"
            R"("finalUrl":"https://cdn.example/a.zip","referrer":"https://h.example/",)"
            R"("cookies":"k=v","cookieJar":[{"name":"k","value":"v","domain":"h.example",)"
            R"("hostOnly":true,"path":"/","secure":false,"expirationDate":1700000000}],)"
            R"("userAgent":"Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36","size":2048,)"
            R"("mime":"application/zip","post":"a=1","postType":"application/x-www-form-urlencoded",)"
            R"("private":true,"proxy":" socks5://[::1]:01080 ","proxyPac":"no marker","proxyLogin":true})") +
        frame(
            R"({"links":["mailto:a@b","HTTP://x.example/1"," http://x.example/3","ftp://x.example/2"],"userAgent":""})") +
        frame(
            R"({"video":true,"url":"https://v.example/watch","src":"https://cdn.example/v.mp4","title":" Clip ","referrer":"https://r/"})") +
        frame(R"({"hideSite":"  v.example\n"})") +
        frame(R"({"openOptions":true,"page":"general"})") + frame(R"({"open":true})") +
        frame(R"({"excludeSite":" e.example "})");
    auto r = serve(input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(replies(r.out), std::vector<std::string>(7, R"({"ok":true})"));
    // Compares full lines in order, so a field filled in by mistake shows up as well. A plain
    // `{"open":true}` is passed on as a request with nothing set.
    EXPECT_EQ(testkit::recorded_requests(data),
              (std::vector<std::string>{line(download), line(links), line(video), line(hide),
                                        line(options), line(ipc::AppRequest{}), line(exclude)}));
}

// The first four of five identical downloads meet a scripted failure, and the fifth, with the
// script used up, succeeds. An empty answer and a closed connection both read as "no answer". The
// word "too-large" sets the reason only when complete: "too-larg" is an ordinary refusal.
TEST_F(HostAndApp, FailedAnswersAreFinal) {
    start_app();
    testkit::write_script(data, "too-large than 1 GiB\nanswer too-larg\nanswer \nclose\n");
    const std::string get = frame(R"({"url":"https://h/a.zip"})");
    auto r = serve(get + get + get + get + get);
    EXPECT_EQ(replies(r.out),
              (std::vector<std::string>{
                  R"({"ok":false,"error":"too-large than 1 GiB","why":"too-large"})",
                  R"({"ok":false,"error":"too-larg","why":"refused"})",
                  R"({"ok":false,"error":"no answer","why":"refused"})",
                  R"({"ok":false,"error":"no answer","why":"refused"})", R"({"ok":true})"}));
    // Five messages, five requests: a failed one isn't sent again, since the application may
    // already have acted on it. The single start shows that the host didn't launch a second copy
    // either.
    EXPECT_EQ(testkit::recorded_requests(data).size(), 5u);
    EXPECT_EQ(testkit::recorded_starts(data), 1u);
}

TEST_F(HostAndApp, EchoedRequestShowsNoToken) {
    start_app();
    testkit::write_script(data, "always echo\n");
    auto r = serve(frame(R"({"url":"https://h/a.zip"})") + frame(R"({"open":true})"));
    const auto& token = standin->endpoint().token;
    EXPECT_EQ(r.out.find(token), std::string::npos);
    EXPECT_EQ(read_text(data / "logs" / "kiv.log").find(token), std::string::npos);
    auto got = replies(r.out);
    ASSERT_EQ(got.size(), 2u);
    // The two ends of the reply are checked, from the token to the last field. This shows that the
    // rest of the echo comes through and that the token alone is masked.
    EXPECT_TRUE(got[1].starts_with(R"({"ok":false,"error":"{\"token\":\"<hidden>\",\"url\":null,)"))
        << got[1];
    EXPECT_TRUE(got[1].ends_with(R"(\"exclude_site\":null}","why":"refused"})")) << got[1];
}

// The wording of a system error differs between platforms, so the reply is checked by its start,
// its "os error" mark and its end.
TEST_F(HostAndApp, ProgramMissingCannotStart) {
    auto r = serve(frame(R"({"open":true})"));
    auto got = replies(r.out);
    ASSERT_EQ(got.size(), 1u);
    const auto program = plat::path_text(native(host_dir / app_copy_name()));
    const std::string head = R"({"ok":false,"error":"cannot start )";
    EXPECT_TRUE(got[0].starts_with(head)) << got[0];
    EXPECT_NE(got[0].find(" (os error "), std::string::npos) << got[0];
    EXPECT_TRUE(got[0].ends_with(R"(","why":"not-running"})")) << got[0];
    // The path is compared after decoding, because the raw reply has it in escaped form, with each
    // backslash of a Windows path doubled.
    auto json = ipc::json::parse(got[0]);
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->find("error")->as_string()->starts_with("cannot start " + program + ": "))
        << got[0];
}

TEST_F(HostAndApp, StartsTheProgramBesideItWhenNotRunning) {
    auto app = testkit::copy_program(testkit::standin_program(), host_dir, app_copy_name());
    ASSERT_TRUE(app) << app.error();
    plat::create_directories(data);
    testkit::write_startup(data, "delay 1500\n");
    auto r = serve(frame(R"({"excludeSite":"late.example"})"));
    EXPECT_EQ(replies(r.out), std::vector<std::string>{R"({"ok":true})"});
    EXPECT_EQ(testkit::recorded_starts(data), 1u);
    auto endpoint = testkit::read_endpoint(data);
    ASSERT_TRUE(endpoint);
    ipc::AppRequest exclude;
    exclude.exclude_site = "late.example";
    auto expect = ipc::request_line(endpoint->token, exclude);
    expect.pop_back();
    EXPECT_EQ(testkit::recorded_requests(data), std::vector<std::string>{expect});

    // The started application holds none of the browser's pipes.
    if (!on_windows()) {
        // With `ec`, an unreadable folder gives an empty loop instead of an exception. The
        // `/dev/null` check below then fails, so the test can't pass without having seen the
        // descriptors. A pipe kept open by the application would hide the host's exit from the
        // browser.
        std::error_code ec;
        const Path fds = "/proc/" + std::to_string(endpoint->pid) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            EXPECT_FALSE(target.starts_with("pipe:")) << fd.path() << " -> " << target;
        }
        EXPECT_EQ(std::filesystem::read_symlink(fds / "1", ec), "/dev/null");
    }
}

// An `app-path` file beside the host names the program to start. A byte order mark, surrounding
// quotes, spaces and a Windows line end must all be taken off before the path is used.
TEST_F(HostAndApp, AppPathAsEditorsAndExplorerWriteIt) {
    // Lies outside the host's folder and under another name, so the host can't come upon it except
    // through `app-path`.
    auto app = testkit::copy_program(testkit::standin_program(), tmp.path(),
                                     "else where" + std::string(plat::program_suffix()));
    ASSERT_TRUE(app) << app.error();
    const auto path = plat::path_text(native(*app));
    const std::string bom = "\xEF\xBB\xBF";
    const std::string contents[] = {bom + path, "\"" + path + "\"", bom + " \"" + path + "\"\r\n"};
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        SCOPED_TRACE(contents[i]);
        // A folder for each round keeps the host from finding the application of the round before,
        // which would leave the count of starts at 0.
        const auto folder = tmp / ("data" + std::to_string(i));
        plat::create_directories(folder);
        plat::write_file(host_dir / "app-path", contents[i]);
        auto r = serve(frame(R"({"open":true})"), {{"KIV_DATA_DIR", native(folder).string()}});
        // `TearDown` stops the applications of `data`, not those of these folders, so each round
        // cleans up after itself.
        testkit::stop_standins(folder);
        EXPECT_EQ(replies(r.out), std::vector<std::string>{R"({"ok":true})"});
        EXPECT_EQ(testkit::recorded_starts(folder), 1u);
    }
}

// The program starts and exits at once. The host launches it a single time and keeps waiting for
// it to answer, then reports that it did not start.
TEST_F(HostAndApp, AppPathProgramThatExitsIsGivenUpAfterFiveSeconds) {
    auto app = testkit::copy_program(testkit::standin_program(), tmp.path(),
                                     "elsewhere" + std::string(plat::program_suffix()));
    ASSERT_TRUE(app) << app.error();
    plat::write_file(host_dir / "app-path", "  " + plat::path_text(native(*app)) + " \n");
    plat::create_directories(data);
    testkit::write_startup(data, "exit 3\n");
    auto t0 = std::chrono::steady_clock::now();
    auto r = serve(frame(R"({"open":true})"));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(
        replies(r.out),
        std::vector<std::string>{
            R"({"ok":false,"error":"Ostrel Tessaro Download Manager did not start","why":"not-running"})"});
    EXPECT_EQ(testkit::recorded_starts(data), 1u);
    // The lower bound shows that the host waits its full time even though the program has gone;
    // the upper one leaves room for a slow machine.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 15s);
}

} // namespace

namespace {

// Registration. POSIX: a recording `reg` first on PATH; Windows: the system's own, queried back.
class Registration : public Host {
  protected:
    // The base setup comes first because it creates `host_dir`, into which the Windows branch
    // copies its planted programs.
    void SetUp() override {
        Host::SetUp();
        if (!on_windows()) {
            plat::create_directories(bin);
            ASSERT_TRUE(testkit::copy_program(OT_REG_STUB_EXE, bin, "reg"));
            // The rest of the search path stays behind `bin`, so the stub is found first and other
            // programs can still be found.
            env["PATH"] = bin.string() + ":" + plat::get_env("PATH").value_or("/usr/bin:/bin");
            env["REG_STUB_LOG"] = (tmp / "reg.log").string();
        } else {
            // A `reg.exe` beside the host and one in the current folder: neither may run.
            cwd = tmp / "cwd";
            plat::create_directories(*cwd);
            for (const auto& folder : {host_dir, *cwd})
                ASSERT_TRUE(testkit::copy_program(OT_REG_STUB_EXE, folder, "reg.exe"));
            // Either planted copy would write this log if it ran, so its absence shows that the
            // host took the system's own tool.
            env["REG_STUB_LOG"] = native(tmp / "planted.log").string();
        }
        env["KIV_DATA_DIR"] = native(data).string();
    }
    void expect_no_planted_reg_ran() { EXPECT_EQ(read_text(tmp / "planted.log"), "<missing>"); }
    // The stub logs one JSON array per line. If it was not called there is no log, and "<missing>"
    // has no line end, so the list comes out empty.
    std::vector<std::string> reg_calls() {
        auto text = read_text(tmp / "reg.log");
        std::vector<std::string> calls;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            calls.push_back(text.substr(start, end - start));
        return calls;
    }
    // The default value of a key as the system's `reg query` shows it; none when absent.
    static std::optional<std::string> query(const std::string& key) {
        // No value can mean that the tool wasn't found or couldn't run as well as that the key is
        // absent.
        auto reg = plat::system_tool("reg");
        if (!reg)
            return std::nullopt;
        auto q = plat::run_captured(*reg, {"query", key, "/ve"});
        if (!q || q->exit_code != 0)
            return std::nullopt;
        return q->out;
    }
    // Written without spaces, as the result is compared byte for byte with the stub's log.
    static std::string json_array(const std::vector<std::string>& args) {
        std::string s = "[";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i > 0)
                s += ",";
            ipc::json::write_string(s, args[i]);
        }
        return s + "]";
    }
    Path bin = tmp / "bin";
    std::map<std::string, std::optional<std::string>> env;
};

// The order counts: the host is expected to write the keys in this sequence, and the tests give
// the first four the Chromium manifest and the fifth the Firefox one.
const char* const key_paths[] = {"Software\\Google\\Chrome\\NativeMessagingHosts",
                                 "Software\\Chromium\\NativeMessagingHosts",
                                 "Software\\Microsoft\\Edge\\NativeMessagingHosts",
                                 "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",
                                 "Software\\Mozilla\\NativeMessagingHosts"};

TEST_F(Registration, RegisterThenUnregister) {
    const auto chromium =
        plat::path_text(native(host_dir / "com.ostreltessarodownloadmanager.host.json"));
    const auto firefox =
        plat::path_text(native(host_dir / "com.ostreltessarodownloadmanager.host.firefox.json"));
    // The manifest holds the path as a JSON string, so the expected text needs the same escaping,
    // above all for the backslashes on Windows.
    std::string exe_json;
    ipc::json::write_string(exe_json, plat::path_text(native(host)));

    auto r = run({"--register", "--ignored"}, "", env);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "registered com.ostreltessarodownloadmanager.host for Chrome, Edge, Brave, "
                     "Helium and the other Chromium browsers (" +
                         chromium + "), and for Firefox, Zen and its other forks (" + firefox +
                         ")\n");
    // Both manifests end alike. They differ in the list that says who may call: an origin with
    // scheme and slash for Chromium browsers, a bare add-on id for Firefox.
    const std::string tail = ",\n  \"description\": \"Ostrel Tessaro Download Manager\",\n"
                             "  \"name\": \"com.ostreltessarodownloadmanager.host\",\n"
                             "  \"path\": " +
                             exe_json + ",\n  \"type\": \"stdio\"\n}";
    EXPECT_EQ(read_text(host_dir / "com.ostreltessarodownloadmanager.host.json"),
              "{\n  \"allowed_origins\": [\n    \"" + origin + "\"\n  ]" + tail);
    EXPECT_EQ(read_text(host_dir / "com.ostreltessarodownloadmanager.host.firefox.json"),
              "{\n  \"allowed_extensions\": [\n    \"" OT_FIREFOX_ADDON_ID "\"\n  ]" + tail);

    std::vector<std::string> keys;
    for (auto k : key_paths)
        keys.push_back(std::string("HKCU\\") + k + "\\com.ostreltessarodownloadmanager.host");
    // Removed when unregistering but not written when registering, and with `/reg:32`, which
    // selects the 32-bit view of the registry.
    const std::string pending =
        "HKCU\\Software\\Google\\Chrome\\Extensions\\OSTREL_STORE_ID_PENDING";
    if (on_windows()) {
        for (std::size_t i = 0; i < 5; ++i) {
            auto value = query(keys[i]);
            ASSERT_TRUE(value) << keys[i];
            EXPECT_NE(value->find(i < 4 ? chromium : firefox), std::string::npos) << *value;
        }
        expect_no_planted_reg_ran();
    } else {
        std::vector<std::string> expect;
        for (std::size_t i = 0; i < 5; ++i)
            expect.push_back(json_array(
                {"add", keys[i], "/ve", "/t", "REG_SZ", "/d", i < 4 ? chromium : firefox, "/f"}));
        EXPECT_EQ(reg_calls(), expect);
        // Clears the log so that the next comparison sees the calls of `--unregister` alone.
        plat::remove_file(tmp / "reg.log");
    }

    r = run({"--unregister"}, "", env);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "unregistered com.ostreltessarodownloadmanager.host\n");
    EXPECT_FALSE(plat::metadata_readable(host_dir / "com.ostreltessarodownloadmanager.host.json"));
    EXPECT_FALSE(
        plat::metadata_readable(host_dir / "com.ostreltessarodownloadmanager.host.firefox.json"));
    if (on_windows()) {
        for (const auto& k : keys)
            EXPECT_FALSE(query(k)) << k;
        expect_no_planted_reg_ran();
    } else {
        std::vector<std::string> expect;
        for (const auto& k : keys)
            expect.push_back(json_array({"delete", k, "/f"}));
        expect.push_back(json_array({"delete", pending, "/f", "/reg:32"}));
        EXPECT_EQ(reg_calls(), expect);
    }

    // Nothing left to remove: every failure is silent.
    r = run({"--unregister"}, "", env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "unregistered com.ostreltessarodownloadmanager.host\n");
}

// Shows the order of the work: the Chromium manifest, then its registry keys, then the Firefox
// manifest. When the first key is refused, the host passes on the tool's message and stops, and
// the manifest already written stays.
TEST_F(Registration, RefusedWriteStopsAfterTheChromiumManifest) {
    if (on_windows())
        GTEST_SKIP() << "the registry lets every user write HKLM here";
    env["REG_STUB_FAIL"] = "1";
    auto r = run({"--register", "--all-users"}, "", env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, prefix + "ERROR: Access is denied.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(plat::metadata_readable(host_dir / "com.ostreltessarodownloadmanager.host.json"));
    EXPECT_FALSE(
        plat::metadata_readable(host_dir / "com.ostreltessarodownloadmanager.host.firefox.json"));
    auto calls = reg_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The log is JSON, so each backslash of the key appears twice there and four times in this
    // literal. `--all-users` moves the keys from HKCU to HKLM.
    EXPECT_NE(calls[0].find("HKLM\\\\Software\\\\Google\\\\Chrome\\\\NativeMessagingHosts"),
              std::string::npos);
}

TEST_F(Registration, UnwritableManifestStopsBeforeTheRegistry) {
    const auto manifest = host_dir / "com.ostreltessarodownloadmanager.host.json";
    // A folder in the manifest's place makes writing it fail on every platform, whatever rights
    // the user has.
    plat::create_directories(manifest);
    auto r = run({"--register"}, "", env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(prefix + plat::path_text(native(manifest)) + ": ")) << r.err;
    EXPECT_NE(r.err.find(" (os error "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!on_windows()) {
        EXPECT_EQ(reg_calls(), std::vector<std::string>{});
    }
}

// A `data` folder beside the host, with no data folder set in the environment, makes it portable.
// It then refuses to register but still clears entries that exist.
TEST_F(Registration, PortableModeRefusesToRegister) {
    plat::create_directories(host_dir / "data");
    env.erase("KIV_DATA_DIR");
    // The entry has to be present and empty: if it were just erased, `run` would fill in the
    // test's data folder and the host would not be portable.
    env["KIV_DATA_DIR"] = std::nullopt;
    auto r = run({"--register"}, "", env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, prefix + "portable mode: browser integration is not registered (nothing is "
                              "written outside its folder); install Ostrel Tessaro Download "
                              "Manager to use it\n");
    EXPECT_FALSE(plat::metadata_readable(host_dir / "com.ostreltessarodownloadmanager.host.json"));
    EXPECT_EQ(reg_calls(), std::vector<std::string>{});
    // Unregistering still runs (not against the shared registry, where another test registers).
    if (!on_windows()) {
        r = run({"--unregister"}, "", env);
        EXPECT_EQ(r.exit_code, 0);
        // Six calls: the five browser keys and the extension key that `--unregister` also deletes.
        EXPECT_EQ(reg_calls().size(), 6u);
    }
}

TEST_F(Host, ClosedReplyPipeEndsWithTheErrorLine) {
    if (on_windows())
        GTEST_SKIP() << "POSIX signal behaviour";
    // A reply larger than the pipe can hold, read by a peer that goes away after one byte.
    plat::create_directories(data);
    // 524288 characters: more than a pipe usually holds, so the write is still under way when the
    // reader leaves, yet below the frame limit, so the reply isn't swapped for a short error.
    plat::write_file(data / "downloads.json",
                     R"({"settings":{"excluded_sites":")" + std::string(1 << 19, 'x') + "\"}}");
    plat::write_file(tmp / "in", frame(R"({"rules":true})"));
    testkit::ChildSpec spec;
    spec.program = "/bin/sh";
    // The paths arrive as `$0` to `$4` in quotes, so the space in `host dir` does no harm. The
    // exit code goes to a file because a pipeline reports the status of its last command, here
    // `head`.
    spec.args = {"-c",
                 "(\"$0\" \"$1\" <\"$2\" 2>\"$3\"; echo $? >\"$4\") | head -c 1 >/dev/null",
                 host.string(),
                 origin,
                 (tmp / "in").string(),
                 (tmp / "err").string(),
                 (tmp / "code").string()};
    spec.env["KIV_DATA_DIR"] = data.string();
    auto r = testkit::run_child(spec, "", 30s);
    ASSERT_TRUE(r) << r.error();
    // Code 1 means that the host saw the failed write and ended by itself. Had the signal killed
    // it, the shell would have written 141, which is 128 plus 13 for SIGPIPE.
    EXPECT_EQ(read_text(tmp / "code"), "1\n");
    EXPECT_TRUE(read_text(tmp / "err").starts_with(prefix + "Broken pipe"))
        << read_text(tmp / "err");
}

} // namespace

namespace {

// In this mode the host looks for the application bundle around itself. The copy lies in a plain
// folder, so a request that needs the application is answered with the host's own path and
// "not-running".
TEST_F(Host, SafariModeOutsideAnAppBundle) {
    auto got = replies(run({"--safari"}, frame(R"({"open":true})")).out);
    ASSERT_EQ(got.size(), 1u);
    std::string error;
    ipc::json::write_string(error, plat::path_text(native(host)) + " is in no app");
    EXPECT_EQ(got[0], R"({"ok":false,"error":)" + error + R"(,"why":"not-running"})");
}

} // namespace
