#include "ipc/channel.hpp"
#include "ipc/data_dir.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "testing/child.hpp"
#include "testing/env_restore.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The line for a request with nothing set. Unset optionals are written as null and empty lists as
// [], but an empty cookie_jar leaves no key at all: in the full request it stands between
// "cookies" and "user_agent", and here it is absent. Key order counts, since the test compares the
// text and not parsed JSON.
constexpr std::string_view default_line =
    R"({"token":"tok","url":null,"dir":null,"name":null,"later":false,"silent":false,)"
    R"("start_queue":false,"referer":null,"cookies":null,"user_agent":null,"final_url":null,)"
    R"("size":null,"mime":null,"post":null,"post_type":null,"private":false,"proxy":null,)"
    R"("proxy_pac":null,"proxy_login":false,"query":null,"api":null,"action":null,"ids":[],)"
    R"("category":null,"queue":null,"pair":false,"exit":false,"startup":false,"show":null,)"
    R"("video_page":null,"video_title":null,"panel_hide_site":null,"links":[],)"
    R"("exclude_site":null})"
    "\n";

TEST(RequestLine, DefaultRequest) {
    EXPECT_EQ(ipc::request_line("tok", {}), default_line);
}

// Gives cookies that differ only in name and expiry, so the expected text can share one middle
// part for all of them.
ipc::BrowserCookie cookie(std::string name, std::optional<double> expires) {
    return {.name = std::move(name),
            .value = "v",
            .domain = ".d",
            .host_only = true,
            .path = "/",
            .secure = false,
            .expires = expires};
}

TEST(RequestLine, EveryFieldSet) {
    ipc::AppRequest r;
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // joined, the next letter e would turn it into \x01e. The value mixes a quote, a backslash, a
    // tab, a control byte and a two-byte UTF-8 letter, each with its own escaping rule.
    r.url = "http://h/a\"b\\c\td\x01"
            "e/\xC3\xA9";
    r.dir = "C:\\dl";
    r.name = "n";
    r.later = r.silent = r.start_queue = true;
    r.referer = "r";
    r.cookies = "a=b";
    // The expiry values cover a whole number, which must keep its ".0" (1.0), a fraction
    // (1700000000.5), and NaN, minus infinity and none. JSON has no form for the non-finite ones,
    // so these last three all come out as null.
    r.cookie_jar = {cookie("c1", 1.0), cookie("c2", 1700000000.5),
                    cookie("c3", std::numeric_limits<double>::quiet_NaN()),
                    cookie("c4", -std::numeric_limits<double>::infinity()),
                    cookie("c5", std::nullopt)};
    r.cookie_jar[0].secure = true;
    r.user_agent = "UA";
    r.final_url = "f";
    // The largest 64-bit unsigned value, 2^64 - 1. A detour through double would round it to
    // 18446744073709551616 and change the digits.
    r.size = 18446744073709551615u;
    r.mime = "m";
    r.post = "\b\f\n\r\x1f\x7f/";
    r.post_type = "p";
    r.private_window = true;
    r.proxy = "px";
    r.proxy_pac = "pac";
    r.proxy_login = true;
    r.query = "list";
    // Set to false and not true, because unset gives null: the test thereby tells an explicit
    // false from no value.
    r.api = false;
    r.action = "pause";
    r.ids = {3, 12};
    r.category = "c";
    r.queue = "q";
    r.pair = r.exit = r.startup = true;
    r.show = "options:general";
    r.video_page = "vp";
    r.video_title = "vt";
    r.panel_hide_site = "s";
    r.links = {"l1", "l2"};
    r.exclude_site = "e";

    // The part every cookie object shares, from the end of its name up to the value of "secure";
    // the pieces below add that value and the expiry.
    const std::string c = R"(,"value":"v","domain":".d","host_only":true,"path":"/","secure":)";
    // Raw literals hold the JSON escapes as they appear on the wire. The bytes \xC3\xA9 and \x7f
    // sit in ordinary literals between them, since a raw literal would keep the backslashes as
    // text.
    const std::string expected =
        R"({"token":"t\"k","url":"http://h/a\"b\\c\td\u0001e/)"
        "\xC3\xA9"
        R"(","dir":"C:\\dl",)"
        R"("name":"n","later":true,"silent":true,"start_queue":true,"referer":"r",)"
        R"("cookies":"a=b","cookie_jar":[)"
        R"({"name":"c1")" +
        c +
        R"(true,"expires":1.0},)"
        R"({"name":"c2")" +
        c +
        R"(false,"expires":1700000000.5},)"
        R"({"name":"c3")" +
        c +
        R"(false,"expires":null},)"
        R"({"name":"c4")" +
        c +
        R"(false,"expires":null},)"
        R"({"name":"c5")" +
        c +
        R"(false,"expires":null}],)"
        R"("user_agent":"UA","final_url":"f","size":18446744073709551615,"mime":"m",)"
        R"("post":"\b\f\n\r\u001f)"
        "\x7f"
        R"(/","post_type":"p","private":true,"proxy":"px",)"
        R"("proxy_pac":"pac","proxy_login":true,"query":"list","api":false,"action":"pause",)"
        R"("ids":[3,12],"category":"c","queue":"q","pair":true,"exit":true,"startup":true,)"
        R"("show":"options:general","video_page":"vp","video_title":"vt",)"
        R"("panel_hide_site":"s","links":["l1","l2"],"exclude_site":"e"})"
        "\n";
    EXPECT_EQ(ipc::request_line("t\"k", r), expected);
}

TEST(HideToken, EveryOccurrenceOfEitherFormLeftToRight) {
    struct Case {
        std::string_view token, text, hidden;
    };
    const Case cases[] = {
        {"12345678", "x12345678y12345678", "x<hidden>y<hidden>"},
        {"12345678", "1234567 12345678", "1234567 <hidden>"},
        {"abababab", "ababababab", "<hidden>ab"},
        {"abababab", "abababababababab", "<hidden><hidden>"},
        {"ab\"cd\\ef", R"({"token":"ab\"cd\\ef","x":"ab"cd\ef"})",
         R"({"token":"<hidden>","x":"<hidden>"})"},
        {"abcdefg\x01", "abcdefg\\u0001 abcdefg\x01", "<hidden> <hidden>"},
        // The plain form is a prefix of the escaped one: the whole escaped form goes.
        {"abcdefg\\", "abcdefg\\\\ abcdefg\\", "<hidden> <hidden>"},
        {"12345678", "ok", "ok"},
        {"12345678", "", ""},
        {"1234567", "1234567 \"1234567\"", "1234567 \"1234567\""},
        {"", "anything", "anything"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipc::hide_token(std::string(c.text), c.token), c.hidden) << c.text;
}

// A loopback peer in place of the application: for each of `connections` connections it reads
// the request line, writes `answer`, then closes or holds the connection until the other side
// closes it.
class Peer {
  public:
    enum class Then { close, hold };

    // The listener is opened here and not in the thread, so the port is known and connections can
    // queue as soon as the constructor returns. `connections` has to match the number of exchanges
    // the test makes: with fewer, the thread stays in accept_connection and join keeps waiting for
    // it.
    Peer(std::string answer, Then then, int connections = 1) {
        auto listener = plat::listen_loopback(0);
        EXPECT_TRUE(listener.has_value());
        port_ = listener->port;
        // The thread captures this and fills requests_ without a lock. That holds because the
        // other side reads requests_ only after join, and because the destructor joins before the
        // members go away.
        thread_ = std::thread([this, l = std::move(*listener), answer = std::move(answer), then,
                               connections]() mutable {
            for (int i = 0; i < connections; ++i) {
                auto socket = plat::accept_connection(l);
                if (!socket)
                    return;
                // The whole request is read before answering, so a client always gets to finish
                // sending before the connection closes.
                requests_.push_back(read_request(*socket));
                (void)plat::send_all(*socket, answer);
                if (then == Then::hold)
                    drain(*socket);
            }
        });
    }
    ~Peer() { join(); }

    std::uint16_t port() const { return port_; }
    // The request lines received, each with its LF; waits for the peer to finish.
    const std::vector<std::string>& requests() {
        join();
        return requests_;
    }

  private:
    // Reads byte by byte to stop exactly at the LF. If the client closes early or an error occurs,
    // the partial line is returned without its LF, and a comparison with a full request line then
    // fails.
    static std::string read_request(plat::Socket& socket) {
        std::string line;
        char c;
        while (!line.ends_with('\n')) {
            auto got = plat::receive_some(socket, &c, 1);
            if (!got || *got == 0)
                break;
            line += c;
        }
        return line;
    }
    // Discards input until the client closes or the connection fails; until then the client sees
    // neither more data nor an end of stream.
    static void drain(plat::Socket& socket) {
        char buffer[512];
        for (;;) {
            auto got = plat::receive_some(socket, buffer, sizeof buffer);
            if (!got || *got == 0)
                return;
        }
    }
    // Can be called repeatedly: requests() and then the destructor both come here, and joining a
    // thread twice would throw. Destroying one that is still joinable would end the program.
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    std::uint16_t port_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Gives each test its own data folder, so that a running application's ipc.json is never
// consulted. `saved` is declared first, so it is constructed before SetUp changes the variable and
// destroyed after the temporary folder.
class Exchange : public ::testing::Test {
  protected:
    void SetUp() override { plat::set_env("KIV_DATA_DIR", plat::path_text(tmp.path())); }
    void write_channel(std::string_view content) {
        ASSERT_TRUE(plat::write_file(tmp / "ipc.json", content));
    }
    // The token has to stay "tok", since the tests build the expected request line with that same
    // token.
    void point_at(std::uint16_t port) {
        write_channel(R"({"port":)" + std::to_string(port) + R"(,"token":"tok","pid":7})");
    }

    testkit::EnvRestore saved{"KIV_DATA_DIR"};
    testkit::TempDir tmp;
};

// Gives the text of alternative T, or a marker with the index of the one actually held. A wrong
// kind of outcome thus shows up as a readable mismatch and not as an exception.
template <class T> std::string text_of(const ipc::RequestOutcome& outcome) {
    if (auto* v = std::get_if<T>(&outcome)) {
        if constexpr (std::is_same_v<T, ipc::Answer>)
            return v->line;
        else
            return v->text;
    }
    return "<another outcome, index " + std::to_string(outcome.index()) + ">";
}

// Folds the result into one string, so a table row can state both kind and text, such as "failed:
// OK".
std::string describe(const ipc::SendResult& result) {
    if (std::holds_alternative<ipc::Delivered>(result))
        return "delivered";
    if (auto* u = std::get_if<ipc::Unreachable>(&result))
        return "unreachable: " + u->text;
    return "failed: " + std::get<ipc::Failed>(result).text;
}

TEST_F(Exchange, ReadsOneAnswerLine) {
    const std::string long_answer(100000, 'x');
    struct Case {
        std::string sent;
        std::string answer;
        std::string delivery;
    };
    // Only the first line counts, and white space is cut from its end but not its start: "\tok"
    // followed by U+3000 gives "\tok". Delivery ignores the leading space too, yet compares case,
    // so "OK" is a failure carrying that text. An answer left empty becomes "no answer". The \xFF
    // after the LF does no harm, because bytes beyond the first line are not judged.
    const Case cases[] = {
        {"ok\r\n", "ok", "delivered"},
        {" ok", " ok", "delivered"},
        {"\tok\xE3\x80\x80\n", "\tok", "delivered"},
        {"OK\n", "OK", "failed: OK"},
        {"", "", "failed: no answer"},
        {" \r\n", "", "failed: no answer"},
        {"ok\nmore", "ok", "delivered"},
        {"ok\xC2\xA0\xE2\x80\xA8\nmore\xFF", "ok", "delivered"},
        {"too-large: 3 MB\n", "too-large: 3 MB", "failed: too-large: 3 MB"},
        {long_answer + "\nrest", long_answer, "failed: " + long_answer},
    };
    ipc::AppRequest request;
    request.url = "https://example.com/f.zip";
    for (const auto& c : cases) {
        // Shortened so that the 100000-byte answer does not flood the failure output.
        SCOPED_TRACE(c.sent.substr(0, 20));
        // Two connections, because exchange_line and send_request below each open their own. Both
        // must send the same line.
        Peer peer(c.sent, Peer::Then::close, 2);
        point_at(peer.port());
        EXPECT_EQ(text_of<ipc::Answer>(ipc::exchange_line(request)), c.answer);
        EXPECT_EQ(describe(ipc::send_request(request)), c.delivery);
        const auto line = ipc::request_line("tok", request);
        EXPECT_EQ(peer.requests(), (std::vector<std::string>{line, line}));
    }
}

TEST_F(Exchange, EchoedTokenIsHidden) {
    ipc::AppRequest request;
    request.url = "https://example.com/f.zip";
    struct Case {
        std::string token;
        std::string answer; // trailing LF removed
    };
    const std::string rest = ipc::request_line("", request).substr(12);
    const Case cases[] = {
        {"0123456789abcdef", R"({"token":"<hidden>",)" + rest},
        {"tok\"en\\\x01/x", R"({"token":"<hidden>",)" + rest},
        {"short", ipc::request_line("short", request)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto echo = ipc::request_line(c.token, request);
        Peer peer(echo, Peer::Then::close, 2);
        std::string token_json;
        ipc::json::write_string(token_json, c.token);
        write_channel(R"({"port":)" + std::to_string(peer.port()) + R"(,"token":)" + token_json +
                      "}");
        auto expect = c.answer;
        if (expect.ends_with('\n'))
            expect.pop_back();
        EXPECT_EQ(text_of<ipc::Answer>(ipc::exchange_line(request)), expect);
        EXPECT_EQ(describe(ipc::send_request(request)), "failed: " + expect);
        EXPECT_EQ(peer.requests(), (std::vector<std::string>{echo, echo}));
    }
    // An ordinary answer passes unchanged under a token long enough to be hidden.
    Peer peer("ok, see 0123456789abcde\n", Peer::Then::close);
    write_channel(R"({"port":)" + std::to_string(peer.port()) + R"(,"token":"0123456789abcdef"})");
    EXPECT_EQ(text_of<ipc::Answer>(ipc::exchange_line(request)), "ok, see 0123456789abcde");
}

TEST_F(Exchange, InvalidUtf8Fails) {
    // A byte that never occurs in UTF-8, a two-byte sequence cut short by the LF, and an encoded
    // surrogate (U+D800). The last has no LF, so the check must also run when the stream ends the
    // line.
    for (const std::string sent : {"\xFF\n", "ok\xC3\n", "\xED\xA0\x80"}) {
        Peer peer(sent, Peer::Then::close);
        point_at(peer.port());
        EXPECT_EQ(text_of<ipc::Failed>(ipc::exchange_line({})),
                  "stream did not contain valid UTF-8");
    }
}

TEST_F(Exchange, AnswerLongerThanTheBoundFails) {
    struct Case {
        std::string sent;
        Peer::Then then;
        bool fits;
    };
    // With a bound of 16, the 16 digits fit whether an LF or the end of the stream follows, so the
    // LF is not counted. One byte more, the added g, is refused in both forms.
    const Case cases[] = {
        {"0123456789abcdef\n", Peer::Then::close, true},
        {"0123456789abcdef", Peer::Then::close, true},
        {"0123456789abcdefg\n", Peer::Then::close, false},
        {"0123456789abcdefg", Peer::Then::close, false},
        // Reading stops at the bound: the peer never ends this one.
        {std::string(20000, 'x'), Peer::Then::hold, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 20));
        Peer peer(c.sent, c.then);
        point_at(peer.port());
        auto outcome = ipc::detail::exchange_line({}, 16);
        if (c.fits) {
            EXPECT_EQ(text_of<ipc::Answer>(outcome), "0123456789abcdef");
        } else {
            EXPECT_EQ(text_of<ipc::Failed>(outcome), "answer longer than 16 bytes");
        }
    }
    // The production bound must leave room for at least 512,000,000 bytes.
    EXPECT_GE(ipc::max_answer_bytes, std::size_t{500000} * 1024);
}

TEST_F(Exchange, SilentApplicationTimesOut) {
    // The peer holds the connection: closing it would give an empty answer at once instead of a
    // timeout.
    Peer peer("", Peer::Then::hold);
    point_at(peer.port());
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = ipc::exchange_line({});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(text_of<ipc::Failed>(outcome).find("(os error "), std::string::npos)
        << text_of<ipc::Failed>(outcome);
    // The lower limit proves that the call really waited; the upper one is wide so that a loaded
    // machine does not fail the test.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 15s);
}

TEST_F(Exchange, NobodyListening) {
    std::uint16_t port = 0;
    {
        // Borrows a free port from the system and closes the listener at the end of the block, so
        // the port written to ipc.json very likely has nobody behind it.
        auto listener = plat::listen_loopback(0);
        ASSERT_TRUE(listener.has_value());
        port = listener->port;
    }
    point_at(port);
    const auto text = text_of<ipc::Unreachable>(ipc::exchange_line({}));
    // Systems differ in whether such a connection is refused or runs into the time limit, so
    // either text is accepted.
    EXPECT_TRUE(text == "connection timed out" || text.find("(os error ") != std::string::npos)
        << text;
}

TEST_F(Exchange, UnusableChannelFile) {
    struct Case {
        std::optional<std::string_view> content;
        std::string_view text;
    };
    // Each fault must come out as Unreachable with the parser's own text. In the last row the
    // object ends at column 26, so the stray x is reported at 27. A missing file gives a system
    // message, of which only the "(os error " part is fixed.
    const Case cases[] = {
        {std::nullopt, "(os error "},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"port":41000})", "missing field `token` at line 1 column 14"},
        {R"({"port":41000,"token":"t"}x)", "trailing characters at line 1 column 27"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        (void)plat::remove_file(tmp / "ipc.json");
        if (c.content) {
            write_channel(*c.content);
        }
        const auto text = text_of<ipc::Unreachable>(ipc::exchange_line({}));
        if (c.content) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
}

TEST_F(Exchange, NoDataFolder) {
    plat::unset_env("KIV_DATA_DIR");
    // The fixture saves only KIV_DATA_DIR, so these two are put back by hand, before any check or
    // skip can leave the test.
    const auto home = plat::get_env("HOME");
    const auto xdg = plat::get_env("XDG_CONFIG_HOME");
    plat::unset_env("HOME");
    plat::unset_env("XDG_CONFIG_HOME");
    // Where the system knows the roaming folder without these variables, the case cannot be
    // produced and the test is skipped.
    const bool none = !ipc::data_dir().has_value();
    const auto outcome = ipc::exchange_line({});
    if (home)
        plat::set_env("HOME", *home);
    if (xdg)
        plat::set_env("XDG_CONFIG_HOME", *xdg);
    if (!none)
        GTEST_SKIP() << "the roaming folder is known to the system here";
    EXPECT_EQ(text_of<ipc::Unreachable>(outcome), "no data dir");
}

} // namespace
