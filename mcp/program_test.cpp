// The real server as a process: JSON-RPC lines in, answer lines out, and the request lines the
// stand-in application received.

#include "testing/child.hpp"
#include "testing/standin_control.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testkit::ChildSpec;
using testkit::Path;

// The OT_MCP_EXE macro names the executable, so the build decides which program these tests start.
Path server_program() {
    return testkit::native_path(Path(OT_MCP_EXE));
}

// The server takes one message per line. The LF is a separate ordinary literal because \n inside a
// raw string would be a backslash and an n.
const std::string init_line =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";
// A notification has no id and gets no answer, so tests that send it expect one line fewer than
// they send messages.
const std::string initialized_line = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                     "\n";
// This text is pasted unescaped into the expected JSON of the initialize and discovery answers. A
// quote, backslash or line break added here would have to be escaped there.
const std::string instructions =
    "Controls Ostrel Tessaro Download Manager, the download manager running on this computer. "
    "list_downloads shows its downloads with their ids; pause_downloads, resume_downloads and "
    "remove_downloads act on those ids; add_download adds an address (http, https, ftp, ftps or a "
    "magnet link); start_queue starts the main download queue. Listing and acting on downloads "
    "needs the app's automation API, which the user turns on with "
    "`ostreltessarodownloadmanager-cli api on`. Sizes and speeds are in bytes and bytes per "
    "second.";
// Compared as a whole line, key order included. It has no LF because both lines_of and the child's
// read_line give lines without it. It is built from `instructions` during static initialization
// and must stay below it.
const std::string init_answer =
    R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"ostreltessarodownloadmanager","version":"0.5.1"},"instructions":")" +
    instructions + "\"}}";

// The exact result of tools/list, with the tools in alphabetical order. A changed description,
// schema or key order in the server breaks the comparison, so both sides have to be edited
// together. The text must keep its final brace as the last character: the test of the handshake
// without initialize cuts it off to append more keys.
const std::string tool_list =
    R"({"tools":[)"
    R"({"name":"add_download","description":"Adds a download to Ostrel Tessaro Download Manager and starts it (or only queues it, with later). If the list already has the address, the app asks the user what to do.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"file_name":{"description":"The file name to save it as (default: from the address or the server).","type":["string","null"]},"folder":{"description":"The folder to save it in (default: the app's folder for that kind of file).","type":["string","null"]},"later":{"default":false,"description":"true: only add it to the main queue, without starting it now.","type":"boolean"},"url":{"description":"The address: http, https, ftp or ftps, or a magnet link (the app then asks the user\nwhich of the torrent's files to take).","type":"string"}},"required":["url"],"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":false,"openWorldHint":true}},)"
    R"({"name":"list_downloads","description":"Lists Ostrel Tessaro Download Manager's downloads, newest first: id, file, url, path, status (Queued, Downloading, Stopped, Complete or Error), size and downloaded (bytes; size null while unknown), speed (bytes per second), when it was added and, for a failed one, why (error); with the total speed and how many match.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"limit":{"description":"At most this many, newest first (default 100).","format":"uint","minimum":0,"type":["integer","null"]},"search":{"description":"Only downloads whose file name or address contains this text (any case).","type":["string","null"]},"status":{"description":"Only downloads with this status: Queued, Downloading, Stopped, Complete or Error.","type":["string","null"]}},"type":"object"},"annotations":{"readOnlyHint":true,"openWorldHint":false}},)"
    R"({"name":"pause_downloads","description":"Pauses running downloads by id. Answers {\"done\": [ids], \"skipped\": [{\"id\", \"why\"}]}.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"ids":{"description":"Download ids, from list_downloads.","items":{"format":"uint64","minimum":0,"type":"integer"},"type":"array"}},"required":["ids"],"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true}},)"
    R"({"name":"remove_downloads","description":"Removes downloads from Ostrel Tessaro Download Manager's list by id, keeping their files, or deleting them from the disk too with delete_files. A running download must be paused first. Answers {\"done\": [ids], \"skipped\": [{\"id\", \"why\"}]}.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"delete_files":{"default":false,"description":"true: delete the downloaded files from the disk too; false (the default): keep them.","type":"boolean"},"ids":{"description":"Download ids, from list_downloads. A running download must be paused first.","items":{"format":"uint64","minimum":0,"type":"integer"},"type":"array"}},"required":["ids"],"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true}},)"
    R"({"name":"resume_downloads","description":"Starts or resumes stopped, queued or failed downloads by id. Answers {\"done\": [ids], \"skipped\": [{\"id\", \"why\"}]}.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"ids":{"description":"Download ids, from list_downloads.","items":{"format":"uint64","minimum":0,"type":"integer"},"type":"array"}},"required":["ids"],"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true}},)"
    R"({"name":"start_queue","description":"Starts Ostrel Tessaro Download Manager's main download queue.","inputSchema":{"properties":{},"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true}}]})";

// `arguments` is raw JSON, so a test can send values of the wrong type. The closing LF lets calls
// be joined with + into one input.
std::string call(int id, std::string_view tool, std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + std::string(arguments) + "}}\n";
}

// `text_json` is a complete JSON string with its quotes, usually made by quote(). A tool that
// fails still answers with a `result`, and only isError tells it apart; JSON-RPC `error` objects
// are for requests that never became a tool call.
std::string tool_answer(int id, std::string_view text_json, bool error) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"content":[{"type":"text","text":)" + std::string(text_json) +
           R"(}],"isError":)" + (error ? "true" : "false") + "}}";
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Splits at each LF and marks an unfinished last line, so an answer sent without its LF fails the
// comparison: "a\nb" gives "a" and "b<no LF>", "a\n" gives only "a", and empty output gives no
// lines.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        auto lf = out.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(out.substr(start) + "<no LF>");
            break;
        }
        lines.push_back(out.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// For runs whose whole input is known in advance: the input is sent, then the result of the
// finished process is returned. A failed run is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value, and yields an empty result.
testkit::ChildResult run_server(std::string_view input, std::vector<std::string> args = {},
                                const Path& data = {}) {
    ChildSpec spec{server_program(), std::move(args), {}, {}, {}};
    // The data folder is set for every run. Without one from the caller it is a path not meant to
    // exist, so these tests do not reach an application that happens to run on the same machine.
    spec.env["KIV_DATA_DIR"] = data.empty() ? std::string("/nonexistent-ot-data") : data.string();
    auto r = testkit::run_child(spec, input, 60s);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : testkit::ChildResult{};
}

TEST(McpProgram, CommandLine) {
    const std::string version = "ostreltessarodownloadmanager-mcp 0.5.1\n";
    const std::string usage =
        "ostreltessarodownloadmanager-mcp: Ostrel Tessaro Download Manager's MCP server, for AI "
        "assistants. The assistant starts it (no arguments) and talks to it on stdin and stdout. "
        "Setup: " OT_HELP_PAGE "\n";
    // Only the first argument counts and it must match exactly: "--version x" prints the version,
    // while "x --version" and "--Version" print the usage. An empty argument is still an argument,
    // so it too gives the usage and does not start the server.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--version"}, version}, {{"-V"}, version}, {{"--version", "x"}, version},
        {{"--Version"}, usage},   {{"-v"}, usage},   {{"--version=1"}, usage},
        {{"x"}, usage},           {{""}, usage},     {{"x", "--version"}, usage},
    };
    for (const auto& c : cases) {
        // The input is empty, which would be a handshake failure with exit code 1 had the server
        // started. Code 0 and an empty stderr show that any argument ends the program before that.
        auto r = run_server("", c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "");
    }
}

TEST(McpProgram, HandshakeFailuresEndTheProgram) {
    // Input that ends before any message is a failed handshake. The reason goes to stderr because
    // stdout carries only protocol lines.
    auto closed = run_server("");
    EXPECT_EQ(closed.exit_code, 1);
    EXPECT_EQ(closed.out, "");
    EXPECT_EQ(closed.err, "Error: connection closed: initialize request\n");

    // A notification in place of the first request ends the program at once; the valid initialize
    // line behind it gets no answer. The message repeats what was received, so the LF in
    // initialized_line stands for the one that ends the error line.
    auto early = run_server(initialized_line + init_line);
    EXPECT_EQ(early.exit_code, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "Error: expected initialize request, but received: " + initialized_line);

    // A response cannot open a session either. Only the start of the message is compared here.
    auto response = run_server(R"({"jsonrpc":"2.0","id":5,"result":{}})"
                               "\n");
    EXPECT_EQ(response.exit_code, 1);
    EXPECT_TRUE(response.err.starts_with("Error: expected initialize request")) << response.err;
}

TEST(McpProgram, InitializeThenToolList) {
    // Three messages give two answers. The input ends after a completed handshake, so the exit
    // code is 0 and not 1.
    auto r = run_server(init_line + initialized_line +
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                        "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{init_answer,
                                        R"({"jsonrpc":"2.0","id":1,"result":)" + tool_list + "}"}));
}

TEST(McpProgram, HandshakeRulesBeforeInitialize) {
    // Both keys must be in a request's _meta for it to be served without initialize.
    const std::string meta_keys =
        R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{})";
    // One process gets six requests in a fixed order. The first four are answered while the
    // handshake is still open: a ping, two refusals and a discovery. Request 4 then starts the
    // service, so the ping after it is judged by the service's rules. Moving that request up would
    // change what the later ones prove.
    auto r = run_server(
        // ping first, whatever its _meta
        R"({"jsonrpc":"2.0","id":"p","method":"ping","params":{"_meta":{"x":1}}})"
        "\n"
        // no _meta: both keys named
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
        "\n"
        // unknown version
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})"
        "\n"
        // discovery answers and the handshake goes on
        R"({"jsonrpc":"2.0","id":3,"method":"server/discover","params":{"_meta":{)" +
        meta_keys +
        "}}}\n"
        // a current request starts the service without initialize
        R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{)" +
        meta_keys +
        "}}}\n"
        R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{)" +
        meta_keys + "}}}\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = lines_of(r.out);
    // Ends the discovery answer and the tool list here; the answers to an initialized client do
    // not carry it.
    const std::string server_meta =
        R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"ostreltessarodownloadmanager","version":"0.5.1"}})";
    // The same list appears in the refusal of an unknown version and in the discovery answer.
    const std::string versions =
        R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])";
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":"p","result":{}})");
    EXPECT_EQ(
        lines[1],
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}})");
    EXPECT_EQ(
        lines[2],
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"1999-01-01","supported":)" +
            versions + "}}}");
    EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":3,"result":{"supportedVersions":)" + versions +
                            R"(,"capabilities":{"tools":{}},"instructions":")" + instructions +
                            R"(","resultType":"complete","ttlMs":0,"cacheScope":"private",)" +
                            server_meta + "}}");
    // The tool list without its last brace, continued with the keys that a request carrying its
    // own _meta gets in addition. With initialize, the same method answers with tool_list alone.
    EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":4,"result":)" +
                            tool_list.substr(0, tool_list.size() - 1) +
                            R"(,"resultType":"complete","ttlMs":0,"cacheScope":"private",)" +
                            server_meta + "}}");
    // The ping that was answered during the handshake is an unknown method once the service runs
    // this way; the message is just the method's name.
    EXPECT_EQ(lines[5], R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"ping"}})");
}

TEST(McpProgram, FramingOfInput) {
    std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    // 16,777,215 bytes before the LF are decoded; one more byte and the line is dropped.
    std::string head = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")";
    // The 3 subtracted is the length of the closing "}} and the filler takes up the rest. The line
    // is 2^24 - 1 = 16,777,215 bytes long, and the next one, with one more filler byte, is 2^24.
    std::string fits = head + std::string((1u << 24) - 1 - head.size() - 3, 'a') + "\"}}";
    std::string over = head + std::string((1u << 24) - head.size() - 3, 'a') + "\"}}";
    // Guards the arithmetic: with a wrong length the test would no longer sit on the limit.
    ASSERT_EQ(fits.size(), (1u << 24) - 1);
    // In order: an empty line, a line with only CR, a ping ended by CR LF, a ping behind a UTF-8
    // byte order mark, the line that is too long, the longest that fits, text that isn't JSON, an
    // array, 2000 open brackets and a last ping. That ping shows that reading went on after
    // everything before it.
    auto r = run_server(init_line + "\n\r\n" + ping + "\r\n\xEF\xBB\xBF" + ping + "\n" + over +
                        "\n" + fits + "\n" + "not json\n" + "[1,2]\n" + std::string(2000, '[') +
                        "\n" + ping + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = lines_of(r.out);
    const std::string pong = R"({"jsonrpc":"2.0","id":9,"result":{}})";
    // Skipped lines leave no trace, not even an error answer. Exactly one answer has id 7,
    // although two lines carried that id.
    EXPECT_EQ(lines, (std::vector<std::string>{init_answer, pong, pong,
                                               R"({"jsonrpc":"2.0","id":7,"result":{}})", pong}));
}

// ---- Against the stand-in application ----

// Runs the server with `input` after the handshake and reads `count` answer lines (calls
// still waiting at the end of input are not answered, so the input stays open until then).
std::vector<std::string> run_session(const Path& data, const std::string& input,
                                     std::size_t count) {
    ChildSpec spec{server_program(), {}, {}, {}, {}};
    spec.env["KIV_DATA_DIR"] = data.string();
    auto child = testkit::Child::start(spec);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child)
        return {};
    // Handshake and calls are written in one go, without waiting for the answer to initialize.
    EXPECT_TRUE(child->write_stdin(init_line + initialized_line + input));
    // The handshake answer is checked and taken off here, so callers get only the answers to their
    // own input.
    EXPECT_EQ(child->read_line(10s), init_answer);
    std::vector<std::string> lines;
    // A line that doesn't come within 10 seconds is left out. The caller then sees too few answers
    // and its comparison fails, instead of the test hanging.
    for (std::size_t i = 0; i < count; ++i)
        if (auto line = child->read_line(10s))
            lines.push_back(*line);
    // Closing only after the last expected line matters: an earlier end of input would throw away
    // answers still on their way.
    child->close_stdin();
    // Every session thereby also checks that the server ends normally and writes nothing to
    // stderr.
    EXPECT_EQ(child->wait(10s), 0);
    EXPECT_EQ(child->take_stderr(), "");
    return lines;
}

struct WithApp : ::testing::Test {
    testkit::TempDir dir;
    std::optional<testkit::Standin> app;

    void SetUp() override {
        // The automation API and the list are set up before the application starts. A failed
        // ASSERT in SetUp keeps the test body from running without an application.
        ASSERT_TRUE(testkit::set_api(dir.path(), true));
        // Three rows that differ where the tests look: only the second has a speed, so the total
        // is 3; only the third has an error; the first has neither size nor date; and categories
        // are missing from two of them.
        ASSERT_TRUE(testkit::write_downloads(
            dir.path(),
            R"([{"id":1,"file":"a.zip","url":"http://h/a.zip","path":"/d/a.zip","status":"Queued","size":null,"downloaded":0,"speed":0,"added":null},)"
            R"({"id":2,"file":"b.iso","url":"http://h/B.ISO","path":"/d/b.iso","status":"Downloading","size":10,"downloaded":4,"speed":3,"added":"today","category":"c"},)"
            R"({"id":3,"file":"c.bin","url":"ftp://h/c.bin","path":"/d/c.bin","status":"Error","size":5,"downloaded":1,"speed":0,"added":"now","error":"gone"}])"));
        testkit::StandinSpec spec;
        spec.data = dir.path();
        auto started = testkit::Standin::start(spec);
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
    }

    // The start of each request line, with the token of this start of the application. It already
    // ends with the comma that request_line needs before its first key, and it works only once
    // SetUp has filled `app`.
    std::string token_prefix() const { return R"({"token":)" + quote(app->endpoint().token) + ","; }

    std::vector<std::string> session(const std::string& input, std::size_t count) {
        return run_session(dir.path(), input, count);
    }

    // Reads the record from the data folder each time it is called, so a test can poll it while
    // the server is still running.
    std::vector<std::string> requests() const { return testkit::recorded_requests(dir.path()); }
};

// A request line as the exchange writes it, with the given keys changed.
std::string request_line(const std::string& prefix, std::map<std::string, std::string> set) {
    // A vector of pairs and not a map, because the order here is the order of the keys in the
    // request and whole lines are compared. The values are raw JSON, so callers pass texts through
    // quote(). A key in `set` that this table lacks changes nothing.
    static const std::vector<std::pair<std::string, std::string>> defaults = {
        {"url", "null"},
        {"dir", "null"},
        {"name", "null"},
        {"later", "false"},
        {"silent", "false"},
        {"start_queue", "false"},
        {"referer", "null"},
        {"cookies", "null"},
        {"user_agent", "null"},
        {"final_url", "null"},
        {"size", "null"},
        {"mime", "null"},
        {"post", "null"},
        {"post_type", "null"},
        {"private", "false"},
        {"proxy", "null"},
        {"proxy_pac", "null"},
        {"proxy_login", "false"},
        {"query", "null"},
        {"api", "null"},
        {"action", "null"},
        {"ids", "[]"},
        {"category", "null"},
        {"queue", "null"},
        {"pair", "false"},
        {"exit", "false"},
        {"startup", "false"},
        {"show", "null"},
        {"video_page", "null"},
        {"video_title", "null"},
        {"panel_hide_site", "null"},
        {"links", "[]"},
        {"exclude_site", "null"}};
    std::string out = prefix;
    bool first = true;
    for (const auto& [key, value] : defaults) {
        if (!first)
            out += ',';
        first = false;
        auto it = set.find(key);
        // Takes the caller's value where there is one: {"ids", "[1]"} replaces the empty list, and
        // the other keys keep their defaults.
        out += quote(key) + ":" + (it == set.end() ? value : it->second);
    }
    return out + "}";
}

TEST_F(WithApp, ActionToolsTextsAndRequests) {
    // The input covers the cleaning of arguments. The address loses its surrounding blanks but
    // keeps its case, a folder or file name of blanks alone counts as not given, and an argument
    // start_queue doesn't know is ignored.
    auto answers = session(
        call(1, "add_download", R"({"url":"  http://host/a.zip  "})") +
            call(
                2, "add_download",
                R"({"url":"HTTP://Host/X","later":true,"folder":" Downloads ","file_name":"   "})") +
            call(3, "add_download",
                 R"({"url":"MAGNET:?xt=urn:btih:0","file_name":"f.iso","folder":"   "})") +
            call(4, "start_queue", R"({"x":1})") +
            call(5, "pause_downloads", R"({"ids":[5,5,3]})") +
            call(6, "resume_downloads", R"({"ids":[1]})") +
            call(7, "remove_downloads", R"({"ids":[2],"delete_files":true})") +
            call(8, "remove_downloads", R"({"ids":[1]})"),
        8);
    // The calls run concurrently: match answers by id.
    std::map<int, std::string> by_id;
    // Takes the number behind the first "id": which is five characters long; stoi stops at the
    // comma after it. The first one is the id of the message itself, as it stands before the
    // result.
    for (const auto& line : answers)
        by_id[std::stoi(line.substr(line.find("\"id\":") + 5))] = line;
    // A missing answer makes operator[] return an empty string, so it fails the comparison and
    // doesn't stop the test.
    EXPECT_EQ(by_id[1], tool_answer(1,
                                    quote("Added http://host/a.zip and started it. "
                                          "list_downloads shows its progress."),
                                    false));
    EXPECT_EQ(by_id[2], tool_answer(2,
                                    quote("Added HTTP://Host/X to the main queue (not started). "
                                          "list_downloads shows it."),
                                    false));
    EXPECT_EQ(by_id[4], tool_answer(4, quote("Started the main download queue."), false));
    // For the id actions the requests below are what counts; of this answer only the flag is
    // checked.
    EXPECT_TRUE(by_id[5].find(R"("isError":false)") != std::string::npos) << by_id[5];

    auto seen = requests();
    auto p = token_prefix();
    // Requests arrive in no fixed order, since the calls run side by side. Eight recorded lines
    // and eight different expected ones, each found, still mean that nothing else was sent.
    auto contains = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    EXPECT_EQ(seen.size(), 8u);
    // Shows how the tools map to the application's words: resume sends "start", and remove sends
    // "delete" with delete_files and "remove" without it. Ids go out as given, repeats included.
    // The folder " Downloads " keeps its blanks, although one of blanks alone becomes null. Each
    // added address is sent with `silent` set.
    for (const auto& expected :
         {request_line(p, {{"url", quote("http://host/a.zip")}, {"silent", "true"}}),
          request_line(p, {{"url", quote("HTTP://Host/X")},
                           {"dir", quote(" Downloads ")},
                           {"later", "true"},
                           {"silent", "true"}}),
          request_line(p, {{"url", quote("MAGNET:?xt=urn:btih:0")},
                           {"name", quote("f.iso")},
                           {"silent", "true"}}),
          request_line(p, {{"start_queue", "true"}}),
          request_line(p, {{"action", quote("pause")}, {"ids", "[5,5,3]"}}),
          request_line(p, {{"action", quote("start")}, {"ids", "[1]"}}),
          request_line(p, {{"action", quote("delete")}, {"ids", "[2]"}}),
          request_line(p, {{"action", quote("remove")}, {"ids", "[1]"}})})
        EXPECT_TRUE(contains(expected)) << expected;
}

TEST_F(WithApp, RefusalsSendNothing) {
    const std::string tail = " isn't an address Ostrel Tessaro Download Manager downloads: it "
                             "takes http, https, ftp and ftps addresses and magnet links.";
    // Some of these fail on their types and others on their values, such as an address without a
    // scheme, ftps with a single slash or an empty id list. In call 6 both arguments have the
    // wrong type, and the message names `later`, which stands first.
    auto answers = session(call(1, "add_download", R"({"url":"  "})") +
                               call(2, "add_download", R"({"url":"x\"y"})") +
                               call(3, "add_download", R"({"url":"a\u200bb"})") +
                               call(4, "add_download", R"({"url":"ftps:/file"})") +
                               call(5, "pause_downloads", R"({"ids":[]})") +
                               call(6, "add_download", R"({"later":"yes","url":5})") +
                               call(7, "remove_downloads", R"({"ids":[3,-1]})") +
                               call(8, "list_downloads", R"({"limit":-5})"),
                           8);
    // Wrong parameters are tool results with isError and not JSON-RPC errors. A refused address is
    // shown trimmed, with the quote and the invisible character U+200B written as escapes.
    EXPECT_EQ(answers,
              (std::vector<std::string>{
                  tool_answer(1, quote("\"\"" + tail), true),
                  tool_answer(2, quote("\"x\\\"y\"" + tail), true),
                  tool_answer(3, quote("\"a\\u{200b}b\"" + tail), true),
                  tool_answer(4, quote("\"ftps:/file\"" + tail), true),
                  tool_answer(5, quote("No download ids given (list_downloads shows them)."), true),
                  tool_answer(6,
                              quote("failed to deserialize parameters: invalid type: string "
                                    "\"yes\", expected a boolean"),
                              true),
                  tool_answer(7,
                              quote("failed to deserialize parameters: invalid value: integer "
                                    "`-1`, expected u64"),
                              true),
                  tool_answer(8,
                              quote("failed to deserialize parameters: invalid value: integer "
                                    "`-5`, expected usize"),
                              true),
              }));
    // The point of the test: each call was refused before the application was asked, so its record
    // stays empty.
    EXPECT_TRUE(requests().empty());
}

TEST_F(WithApp, ListingFiltersOrderAndLimit) {
    // Covers no arguments, a status with blanks and in lower case, a search with limit 0, and an
    // unknown status.
    auto answers = session(call(1, "list_downloads", "{}") +
                               call(2, "list_downloads", R"({"status":" error ","limit":5})") +
                               call(3, "list_downloads", R"({"search":"ISO","limit":0})") +
                               call(4, "list_downloads", R"({"status":"Paused"})"),
                           4);
    std::map<int, std::string> by_id;
    for (const auto& line : answers)
        by_id[std::stoi(line.substr(line.find("\"id\":") + 5))] = line;
    // The expected rows, named after their ids. The keys are sorted, so `error` stands between
    // `downloaded` and `file` in the one row that has it.
    const std::string d1 =
        R"({"added":null,"category":"","downloaded":0,"file":"a.zip","id":1,"path":"/d/a.zip","size":null,"speed":0,"status":"Queued","url":"http://h/a.zip"})";
    const std::string d2 =
        R"({"added":"today","category":"c","downloaded":4,"file":"b.iso","id":2,"path":"/d/b.iso","size":10,"speed":3,"status":"Downloading","url":"http://h/B.ISO"})";
    const std::string d3 =
        R"({"added":"now","category":"","downloaded":1,"error":"gone","file":"c.bin","id":3,"path":"/d/c.bin","size":5,"speed":0,"status":"Error","url":"ftp://h/c.bin"})";
    // Newest first means the highest id first: 3, 2, 1.
    EXPECT_EQ(by_id[1], tool_answer(1,
                                    quote(R"({"downloads":[)" + d3 + "," + d2 + "," + d1 +
                                          R"(],"matching":3,"speed":3})"),
                                    false));
    // The one matching row has speed 0, yet the answer says 3: the speed is that of the whole
    // list, not of the rows shown.
    EXPECT_EQ(
        by_id[2],
        tool_answer(2, quote(R"({"downloads":[)" + d3 + R"(],"matching":1,"speed":3})"), false));
    // Limit 0 removes the row but not the count, so a client can ask how many match without
    // getting them.
    EXPECT_EQ(by_id[3], tool_answer(3, quote(R"({"downloads":[],"matching":1,"speed":3})"), false));
    EXPECT_EQ(by_id[4],
              tool_answer(4,
                          quote("Unknown status \"Paused\": use one of [\"Queued\", "
                                "\"Downloading\", \"Stopped\", \"Complete\", \"Error\"]."),
                          true));
    // The four requests are the same line: filters and limit are not sent, as the selection
    // happens in the server. The call with the unknown status is among them, since its status is
    // judged only after the answer.
    auto seen = requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& line : seen)
        EXPECT_EQ(line, request_line(token_prefix(), {{"query", quote("list")}}));
}

TEST_F(WithApp, AskAppSentences) {
    // Followed by the reason in parentheses, which the case adds.
    const std::string not_running = "Ostrel Tessaro Download Manager isn't running. Ask the "
                                    "user to start it, then try again. (";
    struct Case {
        std::string step;
        std::string tool, arguments;
        std::string text;
        bool error;
    } cases[] = {
        {"denied", "start_queue", "{}",
         "Ostrel Tessaro Download Manager refused the request: its channel file (ipc.json) is "
         "from another start. Ask the user to restart the app.",
         true},
        {"timeout", "pause_downloads", R"({"ids":[1]})",
         "Ostrel Tessaro Download Manager didn't answer in time (a dialog may be open in it); try "
         "again.",
         true},
        {"api-off", "list_downloads", R"({"status":"Paused"})",
         "Ostrel Tessaro Download Manager's automation API is off. Ask the user to turn it on once "
         "with `ostreltessarodownloadmanager-cli api on` (it stays on), then try again.",
         true},
        {"error disk \"full\"", "add_download", R"({"url":"http://h/x"})",
         "Ostrel Tessaro Download Manager: disk \"full\"", true},
        {"answer \\xff", "start_queue", "{}",
         not_running + "refused: stream did not contain valid UTF-8)", true},
        {"answer ", "resume_downloads", R"({"ids":[2]})", "", false},
        {"close", "pause_downloads", R"({"ids":[2]})", "", false},
        {"answer garbage", "list_downloads", "{}",
         "unreadable answer: expected value at line 1 column 1", true},
        {"answer {\"downloads\":[],\"speed\":0,\"error\":\"busy\"}", "list_downloads", "{}",
         "Ostrel Tessaro Download Manager: busy", true},
        {"answer {\"downloads\":[]}", "list_downloads", "{}",
         "unreadable answer: missing field `speed` at line 1 column 16", true},
        {"answer {\"downloads\":[],\"speed\":0} x", "list_downloads", "{}",
         "unreadable answer: trailing characters at line 1 column 28", true},
    };
    for (const auto& c : cases) {
        // A new script and a new server process for each case, against the same running
        // application.
        ASSERT_TRUE(testkit::write_script(dir.path(), c.step));
        auto answers = session(call(1, c.tool, c.arguments), 1);
        EXPECT_EQ(answers, (std::vector<std::string>{tool_answer(1, quote(c.text), c.error)}))
            << c.step;
    }
}

TEST_F(WithApp, EchoedRequestShowsNoToken) {
    // Under this script the application answers each request with the request itself, token
    // included, the one case in which the secret would come back in an answer.
    ASSERT_TRUE(testkit::write_script(dir.path(), "always echo\n"));
    auto answers =
        session(call(1, "pause_downloads", R"({"ids":[1]})") + call(2, "list_downloads", "{}") +
                    call(3, "add_download", R"({"url":"http://h/x"})"),
                3);
    ASSERT_EQ(answers.size(), 3u);
    const auto& token = app->endpoint().token;
    // Searches the whole line and not just the text, for an action, the list and an added address
    // alike.
    for (const auto& line : answers)
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    std::map<int, std::string> by_id;
    for (const auto& line : answers)
        by_id[std::stoi(line.substr(line.find("\"id\":") + 5))] = line;
    // The action tools pass an answer they cannot read on as it is: hidden there too.
    EXPECT_NE(by_id[1].find(R"("text":"{\"token\":\"<hidden>\",\"url\":null,)"), std::string::npos)
        << by_id[1];
}

TEST(McpProgram, ApplicationNotRunning) {
    testkit::TempDir dir;
    auto lines = run_session(dir.path(), call(1, "list_downloads", R"({"status":"Paused"})"), 1);
    ASSERT_EQ(lines.size(), 1u);
    // The reason in the parentheses depends on the machine, so only the text before and after it
    // is compared. The raw strings use the delimiter x because the second one contains )" itself.
    EXPECT_TRUE(lines[0].starts_with(
        R"x({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Ostrel Tessaro Download Manager isn't running. Ask the user to start it, then try again. (not running: )x"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(R"x()"}],"isError":true}})x")) << lines[0];
}

// For tests about timing and order, which have to send, wait and close at chosen moments;
// run_session fixes that order.
struct Interactive {
    testkit::Child child;

    static Interactive start(const Path& data) {
        ChildSpec spec{server_program(), {}, {}, {}, {}};
        spec.env["KIV_DATA_DIR"] = data.string();
        auto c = testkit::Child::start(spec);
        EXPECT_TRUE(c) << (c ? "" : c.error());
        return Interactive{std::move(*c)};
    }
    void send(const std::string& line) { EXPECT_TRUE(child.write_stdin(line)); }
    std::string next(std::chrono::milliseconds wait = 10s) {
        return child.read_line(wait).value_or("<none>");
    }
};

TEST_F(WithApp, ConcurrentCallsAnswerFastestFirst) {
    // The steps are used up in the order requests arrive: the first call waits longest and the
    // third shortest.
    ASSERT_TRUE(testkit::write_script(dir.path(), "delay 1800\ndelay 1100\ndelay 400\n"));
    auto server = Interactive::start(dir.path());
    server.send(init_line + initialized_line);
    EXPECT_EQ(server.next(), init_answer);
    auto start = std::chrono::steady_clock::now();
    // Each call reaches the application before the next is sent, so it gets its own delay.
    for (int id = 1; id <= 3; ++id) {
        server.send(call(id, "start_queue", "{}"));
        // Waits up to 500 times 2 ms, about a second, for the request to show up in the record.
        // Without this the calls could overtake each other and take each other's delays, and the
        // expected order would be down to chance.
        for (int i = 0; i < 500 && requests().size() < static_cast<std::size_t>(id); ++i)
            std::this_thread::sleep_for(2ms);
    }
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i)
        order.push_back(server.next());
    auto took = std::chrono::steady_clock::now() - start;
    // The answers come in reverse order of the calls. A server that handled one call after another
    // would give 1, 2, 3.
    EXPECT_EQ(order, (std::vector<std::string>{
                         tool_answer(3, quote("Started the main download queue."), false),
                         tool_answer(2, quote("Started the main download queue."), false),
                         tool_answer(1, quote("Started the main download queue."), false)}));
    // About the slowest (1.8 s), well under the sum (3.3 s).
    EXPECT_LT(took, 3000ms);
    server.child.close_stdin();
    EXPECT_EQ(server.child.wait(10s), 0);
}

TEST_F(WithApp, CancelledCallGetsNoAnswerAndTheServerGoesOn) {
    ASSERT_TRUE(testkit::write_script(dir.path(), "delay 800\n"));
    auto server = Interactive::start(dir.path());
    server.send(init_line + initialized_line);
    EXPECT_EQ(server.next(), init_answer);
    // The call, its cancellation and a ping go out back to back, well within the 800 ms for which
    // the application holds its answer.
    server.send(call(1, "start_queue", "{}"));
    server.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"t"}})"
        "\n");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                "\n");
    // The ping's answer comes first, so neither the waiting call nor its cancellation holds up
    // other requests.
    EXPECT_EQ(server.next(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    // Two seconds are longer than the 800 ms delay, so an answer sent late in spite of the
    // cancellation would be seen here.
    EXPECT_EQ(server.child.read_line(2000ms), std::nullopt);
    // The exchange itself ran to its end.
    EXPECT_EQ(requests().size(), 1u);
    server.child.close_stdin();
    EXPECT_EQ(server.child.wait(10s), 0);
}

TEST_F(WithApp, SilentApplicationAndEndOfInputDoNotHang) {
    ASSERT_TRUE(testkit::write_script(dir.path(), "always silent\n"));
    auto server = Interactive::start(dir.path());
    server.send(init_line + initialized_line);
    EXPECT_EQ(server.next(), init_answer);
    server.send(call(1, "start_queue", "{}"));
    // The exchange gives up by itself within these 10 seconds and reports the silence as a
    // refusal.
    auto answer = server.next(10s);
    EXPECT_TRUE(answer.find("(refused: ") != std::string::npos) << answer;
    // A call still waiting at the end of input holds the exit for a bounded time only.
    server.send(call(2, "start_queue", "{}"));
    // Gives the second call time to reach the application, so that an exchange is really open when
    // the input ends.
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    server.child.close_stdin();
    EXPECT_EQ(server.child.wait(10s), 0);
    // The limit runs from the end of input. The application stays silent, so an exit that waited
    // for the answer itself would take longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST_F(WithApp, EndOfInputWaitsForTheExchangesStarted) {
    ASSERT_TRUE(testkit::write_script(dir.path(), "delay 1500\n"));
    auto server = Interactive::start(dir.path());
    server.send(init_line + initialized_line);
    EXPECT_EQ(server.next(), init_answer);
    // The input ends right behind the call: its exchange still starts, and is waited for.
    const auto sent = std::chrono::steady_clock::now();
    server.send(call(1, "add_download", R"({"url":"http://h/late.zip"})"));
    server.child.close_stdin();
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(server.child.wait(10s), 0);
    const auto ended = std::chrono::steady_clock::now();
    // An exit sooner than 1500 ms after sending would mean that the exchange was cut off. The
    // upper bound is the same as for a silent application, so the wait at the end has to lie
    // between the two.
    EXPECT_GE(ended - sent, 1500ms);
    EXPECT_LT(ended - closed, 2000ms);
    // The address did reach the application although the input was closed at once: the download is
    // added even if the assistant is gone.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_NE(requests()[0].find(R"("url":"http://h/late.zip")"), std::string::npos);
    // The result is thrown away.
    EXPECT_EQ(server.child.read_line(100ms), std::nullopt);
}

TEST_F(WithApp, BadInputNeverEndsTheServer) {
    // 500 nested arrays inside otherwise valid arguments. The line has a readable id, yet nothing
    // is answered to it.
    std::string deep =
        R"({"jsonrpc":"2.0","id":50,"method":"tools/call","params":{"name":"start_queue","arguments":{"a":)" +
        std::string(500, '[') + std::string(500, ']') + "}}}\n";
    // Ten bad or odd lines and a final ping, of which five get an answer: 40 to 43 and 45. Broken
    // JSON, bytes that aren't UTF-8, the deep line, a response nobody asked for and a cancellation
    // with an unusable id pass in silence. The std::string around one literal is needed because
    // two literals cannot be added with +.
    auto answers = session(
        "{\n"
        "\xff\xfe\n"
        R"({"jsonrpc":"2.0","id":40,"method":"tools/call","params":5})"
        "\n" +
            std::string(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":7}})") +
            "\n" +
            R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"list_downloads","arguments":[1]}})"
            "\n" +
            R"({"jsonrpc":"2.0","id":43,"method":"initialize"})"
            "\n" +
            deep +
            R"({"jsonrpc":"2.0","id":44,"result":{}})"
            "\n" +
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{"x":[]}}})"
            "\n" +
            R"({"jsonrpc":"2.0","id":45,"method":"ping"})"
            "\n",
        5);
    std::map<int, std::string> by_id;
    for (const auto& line : answers)
        by_id[std::stoi(line.substr(line.find("\"id\":") + 5))] = line;
    // Params that are not an object spoil the request as a whole, code -32600. In the next two the
    // message is sound and only the tool's name or arguments have the wrong type, which gives
    // -32602, invalid params.
    EXPECT_EQ(by_id[40],
              R"({"jsonrpc":"2.0","id":40,"error":{"code":-32600,"message":"Invalid request"}})");
    EXPECT_TRUE(by_id[41].find("-32602") != std::string::npos) << by_id[41];
    EXPECT_TRUE(by_id[42].find("-32602") != std::string::npos) << by_id[42];
    // A second initialize, here without params, is answered and doesn't end the session.
    EXPECT_TRUE(by_id[43].find(R"("protocolVersion":"2025-11-25")") != std::string::npos);
    // The ping came last, so its answer shows that the server got through everything before it.
    EXPECT_EQ(by_id[45], R"({"jsonrpc":"2.0","id":45,"result":{}})");
    // Uses count because operator[] would insert the missing entry. The session reads five lines,
    // so an extra answer to 44 or 50 would also have taken the place of an expected one.
    EXPECT_EQ(by_id.count(44), 0u);
    EXPECT_EQ(by_id.count(50), 0u); // past the nesting limit: not a message
}

} // namespace
