#include "ipc/data_dir.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "testing/child.hpp"
#include "testing/env_restore.hpp"

#include <gtest/gtest.h>

namespace {

using plat::Path;

using EnvSaved = testkit::EnvRestore;

// Starts each test without KIV_DATA_DIR, which would otherwise win over every other candidate. The
// two savers are members, so they are constructed before SetUp touches the variables.
class DataDir : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::unset_env("KIV_DATA_DIR");
        // POSIX finds the roaming folder here; Windows asks the shell, so there it is the real one.
        ASSERT_TRUE(plat::create_directories(tmp / "roaming"));
        plat::set_env("XDG_CONFIG_HOME", plat::path_text(tmp / "roaming"));
        // Asks the platform for the folder instead of assuming the one just created, so that
        // expectations also hold where the variable has no effect.
        auto found = plat::roaming_app_data();
        ASSERT_TRUE(found.has_value());
        roaming = *found;
    }

    EnvSaved kiv{"KIV_DATA_DIR"};
    EnvSaved xdg{"XDG_CONFIG_HOME"};
    testkit::TempDir tmp;
    Path roaming;
};

TEST_F(DataDir, TakesKivDataDirUnchanged) {
    // A path that does not exist and an empty value: set is all that counts, and neither falls
    // through to the next candidate.
    for (const auto& value : {plat::path_text(tmp / "not" / "there"), std::string()}) {
        SCOPED_TRACE(value);
        plat::set_env("KIV_DATA_DIR", value);
        EXPECT_EQ(ipc::data_dir(), Path(value));
        EXPECT_EQ(ipc::detail::data_dir_of(tmp / "app" / "prog"), Path(value));
        EXPECT_EQ(ipc::channel_file_path(), Path(value) / "ipc.json");
    }
    // The variable is still empty from the last round, and joining an empty path with a name gives
    // the bare relative name.
    EXPECT_EQ(ipc::channel_file_path(), Path("ipc.json"));
    // Looking up the folder must not create it.
    EXPECT_FALSE(plat::metadata_readable(tmp / "not"));
}

TEST_F(DataDir, PortableFolderOnlyWhenWritable) {
    const auto app = tmp / "app";
    const auto data = app / "data";
    struct Case {
        const char* name;
        // Receives the path of the `data` entry and creates whatever the case needs there. The
        // lambdas capture nothing, so they convert to plain function pointers.
        void (*prepare)(const Path& data);
        bool portable;
    };
    const Case cases[] = {
        {"writable folder", [](const Path& d) { (void)plat::create_directories(d); }, true},
        // Stands for a read-only folder also when the tests run as root.
        {"probe cannot be written",
         [](const Path& d) { (void)plat::create_directories(d / ".write-test"); }, false},
        {"a file named data", [](const Path& d) { (void)plat::write_file(d, "x"); }, false},
        {"nothing there", [](const Path&) {}, false},
    };
    // Where data_dir_of must end up whenever the portable folder is refused.
    const auto fallback = roaming / "ostreltessarodownloadmanager";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears the previous case, whose `data` entry would otherwise decide this one.
        std::filesystem::remove_all(app, ignored);
        ASSERT_TRUE(plat::create_directories(app));
        c.prepare(data);
        const auto program = app / "prog";
        const auto expected = c.portable ? std::optional<Path>(data) : std::nullopt;
        EXPECT_EQ(ipc::detail::portable_data_dir_of(program), expected);
        EXPECT_EQ(ipc::detail::data_dir_of(program), c.portable ? data : fallback);
        if (c.portable) {
            // A successful check must have removed its probe file.
            EXPECT_FALSE(plat::metadata_readable(data / ".write-test"));
        }
    }
    // No program path, and a bare file name without a parent folder, both leave nothing to look
    // beside.
    EXPECT_EQ(ipc::detail::portable_data_dir_of(std::nullopt), std::nullopt);
    EXPECT_EQ(ipc::detail::portable_data_dir_of(Path("prog")), std::nullopt);
}

// On Windows this is the real roaming folder, which other tests of this program may look at
// meanwhile: the steps are ordered so that such a look never changes the outcome.
TEST_F(DataDir, RoamingFolderTakesOverTheFormerName) {
    const auto current = roaming / "ostreltessarodownloadmanager";
    const auto former = roaming / "brasswick";
    // Skips before anything is created, because the clean-up below deletes both folders and must
    // never reach real data.
    if (plat::metadata_readable(current) || plat::metadata_readable(former))
        GTEST_SKIP() << "the roaming folder already holds the application's folders";
    enum class Former { none, folder, file };
    struct Case {
        const char* name;
        Former former;
        bool current;
        bool moved;
    };
    // Only a former folder with no current one is moved. With both present the former stays where
    // it is, and a plain file under the former name is not taken over.
    const Case cases[] = {
        {"former name only", Former::folder, false, true},
        {"both names", Former::folder, true, false},
        {"neither", Former::none, false, false},
        {"former name is a file", Former::file, false, false},
    };
    const auto program = tmp / "app" / "prog";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current folder is created before the former one: in the other order, a lookup in
        // between would already move the former folder.
        if (c.current) {
            ASSERT_TRUE(plat::create_directories(current));
        }
        if (c.former == Former::folder) {
            ASSERT_TRUE(plat::create_directories(former) &&
                        plat::write_file(former / "marker", "old"));
        } else if (c.former == Former::file) {
            ASSERT_TRUE(plat::write_file(former, "not a folder"));
        }

        // The answer is the same path in all four cases; only what happens on disk differs.
        EXPECT_EQ(ipc::detail::data_dir_of(program), current);

        // The marker file tells a real move from a folder that merely exists. For "both names",
        // current exists without the marker and former is still there.
        EXPECT_EQ(plat::metadata_readable(current / "marker"), c.moved);
        EXPECT_EQ(plat::metadata_readable(former), c.former != Former::none && !c.moved);
        EXPECT_EQ(plat::metadata_readable(current), c.moved || c.current);
        std::error_code ignored;
        // The former folder goes first. If current were removed first, a lookup in between would
        // rename the former folder into its place.
        std::filesystem::remove_all(former, ignored);
        std::filesystem::remove_all(current, ignored);
    }
}

TEST(ParseEndpoint, ReadsBothForms) {
    struct Case {
        std::string_view json;
        std::uint16_t port;
        std::string_view token;
        std::uint32_t pid;
    };
    const Case cases[] = {
        {R"({"port":41000,"token":"abc"})", 41000, "abc", 0},
        {R"( {"token":"a\"b\u00e9","x":[1,{"y":[]}],"pid":1234,"port":65535} )"
         "\r\n",
         65535, "a\"b\xC3\xA9", 1234},
        {R"([41000,"abc"])", 41000, "abc", 0},
        {R"([0,"",4294967295])", 0, "", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto endpoint = ipc::parse_endpoint(c.json);
        ASSERT_TRUE(endpoint.has_value()) << endpoint.error().text();
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->token, c.token);
        EXPECT_EQ(endpoint->pid, c.pid);
    }
}

TEST(ParseEndpoint, ErrorsNameTheFaultAndItsPlace) {
    struct Case {
        std::string_view json;
        std::string_view text;
    };
    const Case cases[] = {
        {"[41000]",
         "invalid length 1, expected struct Endpoint with 3 elements at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Endpoint with 3 elements at line 1 column 2"},
        {R"({"token":"t"})", "missing field `port` at line 1 column 13"},
        {R"({"port":1})", "missing field `token` at line 1 column 10"},
        {R"({"port":1,"port":2,"token":"t"})", "duplicate field `port` at line 1 column 16"},
        {R"({"port":70000,"token":"t"})",
         "invalid value: integer `70000`, expected u16 at line 1 column 13"},
        {R"({"port":"41000","token":"t"})",
         "invalid type: string \"41000\", expected u16 at line 1 column 15"},
        {R"({"port":1,"token":"t","pid":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 30"},
        {R"({"port":1,"token":"t"} {})", "trailing characters at line 1 column 24"},
        {R"({"port":1,"token":"t","pid":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        {R"([1,"t",2,3])", "trailing characters at line 1 column 10"},
        {"\n5", "invalid type: integer `5`, expected struct Endpoint at line 2 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto endpoint = ipc::parse_endpoint(c.json);
        // The assertion stops at the first input that is wrongly accepted, since error() may only
        // be read when there is no value.
        ASSERT_FALSE(endpoint.has_value()) << c.json;
        EXPECT_EQ(endpoint.error().text(), c.text) << c.json;
    }
}

TEST(ParseEndpoint, NestingInSkippedValuesIsLimited) {
    auto under_x = [](std::size_t depth) {
        return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') +
               ",\"port\":1,\"token\":\"t\"}";
    };
    EXPECT_TRUE(ipc::parse_endpoint(under_x(127)).has_value());
    for (std::size_t depth : {128, 100000}) {
        auto endpoint = ipc::parse_endpoint(under_x(depth));
        ASSERT_FALSE(endpoint.has_value()) << depth;
        EXPECT_EQ(endpoint.error().text(), "recursion limit exceeded at line 1 column 132");
    }
}

} // namespace
