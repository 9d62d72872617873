/*
 * Feeds raw JSON lines to the dispatcher and mostly compares whole reply lines, so member order
 * and wording are part of what is tested. Dispatcher joins the decoder, a fake application, the
 * tool routes and a session; table cases each get a new one, so none sees another's initialize.
 * The last two tests leave dispatch aside and cover the sorting of argument errors and of incoming
 * lines.
 */
#include "mcp/dispatch.hpp"
#include "mcp/test_support.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// The least a request needs in order to be current and pass meta_error. It is a single member, so
// the cases put the braces of `params` around it.
const std::string current_meta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
// Closes serverInfo and _meta itself; the two braces that cases append close the result and the
// reply. The version has to equal what ipc::version() returns.
const std::string server_meta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"ostreltessarodownloadmanager","version":"0.5.1"}})";
// Has to list known_versions in the same order, since replies are compared as text.
const std::string supported =
    R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])";

struct Dispatcher {
    testing::FakeApp app;
    // Must stay below `app`: members are initialised in order of declaration, and this one needs
    // the fake's backend.
    ToolServer tools = tool_routes(app.backend());
    Session session;

    // Goes from line to line: decode, dispatch, encode. A line that doesn't decode as a Request
    // gives a fixed text that no expected reply equals, so a mistyped case fails visibly.
    std::string answer(std::string_view line) {
        auto message = decode_message(line);
        auto* request = std::get_if<Request>(&message);
        if (!request)
            return "not a request";
        auto a = testing::run_task(dispatch_request(tools, *request, session));
        return a ? result_line(request->id, *a) : error_line(request->id, a.error());
    }
};

// The version is inserted without escaping, so it mustn't contain quotes or backslashes.
std::string initialize(std::string_view version) {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
           std::string(version) +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

// A known version older than the newest is echoed. The newest itself, a later date and a word that
// is no date all get 2025-11-25, the latest version that initialize hands out.
TEST(Dispatch, InitializeNegotiates) {
    struct Case {
        std::string requested, answered;
    } cases[] = {{"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"},
                 {"2026-07-28", "2025-11-25"}, {"2027-01-01", "2025-11-25"},
                 {"banana", "2025-11-25"},     {"2025-11-25", "2025-11-25"}};
    for (const auto& c : cases) {
        Dispatcher d;
        // The whole description is compared, so a change to the instructions, the capabilities or
        // the program version must be repeated here.
        EXPECT_EQ(
            d.answer(initialize(c.requested)),
            R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + c.answered +
                R"(","capabilities":{"tools":{}},"serverInfo":{"name":"ostreltessarodownloadmanager","version":"0.5.1"},"instructions":"Controls Ostrel Tessaro Download Manager, the download manager running on this computer. list_downloads shows its downloads with their ids; pause_downloads, resume_downloads and remove_downloads act on those ids; add_download adds an address (http, https, ftp, ftps or a magnet link); start_queue starts the main download queue. Listing and acting on downloads needs the app's automation API, which the user turns on with `ostreltessarodownloadmanager-cli api on`. Sizes and speeds are in bytes and bytes per second."}})")
            << c.requested;
    }
}

// Besides the plain replies, the table fixes some finer rules. Tool names are case-sensitive, so
// Start_queue isn't found. The tool `nope` is reported as unknown although its `ids` is a string.
// A missing `url` comes back as a result with isError true, not as a protocol error, while
// start_queue ignores an argument it doesn't know.
TEST(Dispatch, MethodTable) {
    struct Case {
        // Two cases set this: after 2025-06-18 ping still works, and after 2026-07-28 it doesn't,
        // although that initialize was answered with 2025-11-25.
        std::string before; // an initialize first, when set
        // In the _meta cases, 2026-07-28 without capabilities gives -32602 naming that key, and
        // server/discover with empty params names both keys. 2099-x gives -32022, because the
        // version is judged before the capabilities it also lacks. server/discover under
        // 2025-11-25 succeeds without resultType, as that request isn't current.
        std::string request;
        // The full reply line; the id returns with the type and value it was sent with, be it 1,
        // -4 or "a".
        std::string answer;
    } cases[] = {
        {"2025-06-18", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"", R"({"jsonrpc":"2.0","id":"a","method":"prompts/list","params":{"cursor":"x"}})",
         R"({"jsonrpc":"2.0","id":"a","result":{"prompts":[]}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"resources/templates/list"})",
         R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[]}}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"prompts/get"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"prompts/get"}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"tasks/get"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"tasks/get"}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"info"}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"logging/setLevel"}})"},
        {"", R"({"jsonrpc":"2.0","id":-4,"method":"no/such"})",
         R"({"jsonrpc":"2.0","id":-4,"error":{"code":-32601,"message":"no/such"}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"Start_queue"}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool not found"}})"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope","arguments":{"ids":"x"}}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool not found"}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_download"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"failed to deserialize parameters: missing field `url`"}],"isError":true}})"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"start_queue","arguments":{"a":[1]}}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Started the main download queue."}],"isError":false}})"},
        // Current requests: ping is gone, results carry what the revision requires.
        {"", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + current_meta + "}}",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"}})"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}})"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"}})"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-x"}}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2099-x","supported":)" +
             supported + "}}}"},
        {"", R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{)" + current_meta + "}}",
         R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[],"resultType":"complete","ttlMs":0,"cacheScope":"private",)" +
             server_meta + "}}"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{)" + current_meta +
             "}}",
         R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[]},"resultType":"complete",)" +
             server_meta + "}}"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":)" + supported +
             R"(,"capabilities":{"tools":{}},"instructions":)" +
             json_string(std::string(
                 "Controls Ostrel Tessaro Download Manager, the download manager running on this "
                 "computer. list_downloads shows its downloads with their ids; pause_downloads, "
                 "resume_downloads and remove_downloads act on those ids; add_download adds an "
                 "address (http, https, ftp, ftps or a magnet link); start_queue starts the main "
                 "download queue. Listing and acting on downloads needs the app's automation API, "
                 "which the user turns on with `ostreltessarodownloadmanager-cli api on`. Sizes "
                 "and speeds are in bytes and bytes per second.")) +
             "," + server_meta + "}}"},
        {"",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"start_queue",)" +
             current_meta + "}}",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Started the main download queue."}],"isError":false,"resultType":"complete",)" +
             server_meta + "}}"},
        // A client that asked for the newest version in initialize is current from then on.
        {"2026-07-28", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})"},
    };
    for (const auto& c : cases) {
        Dispatcher d;
        if (!c.before.empty()) {
            // Only the session this leaves behind matters, so the reply is ignored.
            d.answer(initialize(c.before));
        }
        EXPECT_EQ(d.answer(c.request), c.answer) << c.request;
    }
}

TEST(Dispatch, CurrentServerDiscoverCarriesCacheHints) {
    Dispatcher d;
    auto a = d.answer(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" +
                      current_meta + "}}");
    // The text searched for runs to the closing braces, so it also proves that the _meta
    // server/discover makes for itself was moved behind the cache fields.
    EXPECT_NE(
        a.find(R"("resultType":"complete","ttlMs":0,"cacheScope":"private",)" + server_meta + "}}"),
        std::string::npos)
        << a;
}

TEST(Dispatch, ToolsListIsSortedAndMarkedForCurrentRequests) {
    Dispatcher d;
    // The list request below has no _meta and is current only because of this call.
    d.answer(initialize("2026-07-28"));
    auto a = d.answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    // Holds where each tool's description begins, with the names in alphabetical order, so rising
    // offsets prove that the list is sorted.
    std::vector<std::size_t> at;
    for (auto name : {"add_download", "list_downloads", "pause_downloads", "remove_downloads",
                      "resume_downloads", "start_queue"})
        at.push_back(a.find("{\"name\":\"" + std::string(name) + "\""));
    for (std::size_t i = 0; i < at.size(); ++i) {
        // A missing tool gives npos, the largest offset, which could pass the order check below;
        // the assertion ends the test first.
        ASSERT_NE(at[i], std::string::npos);
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]);
        }
    }
    EXPECT_NE(a.find(R"(],"resultType":"complete","ttlMs":0,"cacheScope":"private",)"),
              std::string::npos);
}

// The colon is part of the prefix, and the code must be -32602 too. The second error lacks the
// colon and the third has another code, so both stay errors.
TEST(ArgumentErrorToResult, OnlyDecoderErrors) {
    EXPECT_TRUE(argument_error_to_result({-32602, "failed to deserialize parameters:", {}}));
    EXPECT_FALSE(argument_error_to_result({-32602, "failed to deserialize parameters", {}}));
    EXPECT_FALSE(argument_error_to_result({-32600, "failed to deserialize parameters: x", {}}));
    // The data `{}` must not show up in the result, which is built from the message alone.
    auto r = argument_error_to_result({-32602, "failed to deserialize parameters: x", "{}"});
    ASSERT_TRUE(r);
    EXPECT_EQ(
        r->text(),
        R"({"content":[{"type":"text","text":"failed to deserialize parameters: x"}],"isError":true})");
}

// A method with an id is a Request, without one a Notification, and an id with a result but no
// method is a Response. The first line also shows that 0 is a valid id and that member order is
// free.
TEST(DecodeMessage, Kinds) {
    EXPECT_TRUE(std::holds_alternative<Request>(
        decode_message(R"({"method":"tools/list","id":0,"jsonrpc":"2.0"})")));
    EXPECT_TRUE(std::holds_alternative<Notification>(
        decode_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")));
    EXPECT_TRUE(std::holds_alternative<Response>(
        decode_message(R"({"jsonrpc":"2.0","id":3,"result":{}})")));
    struct Case {
        std::string_view line;
        // Whether the Invalid keeps an id. An id in the line isn't enough: a null one, or 1 on a
        // notifications/ method, gives none. A wrong jsonrpc value, a numeric method, array params
        // or a missing method keeps it.
        bool answered;
    } invalid[] = {
        {"not json", false},
        {"[1]", false},
        {R"({"jsonrpc":"2.0","method":"no/such"})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"notifications/bogus"})", false},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", false},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", true},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", true},
        {R"({"jsonrpc":"2.0","id":"x"})", true},
    };
    for (const auto& c : invalid) {
        auto m = decode_message(c.line);
        // An assertion, because std::get below throws if the line was decoded as another kind.
        ASSERT_TRUE(std::holds_alternative<Invalid>(m)) << c.line;
        EXPECT_EQ(std::get<Invalid>(m).id.has_value(), c.answered) << c.line;
    }
}

} // namespace
} // namespace mcp
