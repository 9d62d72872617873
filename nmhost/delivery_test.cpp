#include "nmhost/delivery.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

TEST(FailedReply, TooLargeOnlyByItsFullPrefix) {
    EXPECT_EQ(encode_reply(failed_reply("too-large: 5 GB")),
              R"({"ok":false,"error":"too-large: 5 GB","why":"too-large"})");
    // One character short of the prefix falls back to "refused", and so does a different case; the
    // text itself is passed on unchanged either way.
    EXPECT_EQ(encode_reply(failed_reply("too-larg")),
              R"({"ok":false,"error":"too-larg","why":"refused"})");
    EXPECT_EQ(encode_reply(failed_reply("Too-large")),
              R"({"ok":false,"error":"Too-large","why":"refused"})");
}

TEST(EnclosingApp, NearestBundleWithTheExactExtension) {
    using P = plat::Path;
    // When bundles are nested the innermost wins, and the path itself may be the match. A name
    // that is just ".app" has no extension, and "APP" or "apps" is not "app".
    const std::pair<P, std::optional<P>> cases[] = {
        {"/Applications/T.app/Contents/MacOS/host", P("/Applications/T.app")},
        {"/A.app/B.app/host", P("/A.app/B.app")},
        {"/x/host.app", P("/x/host.app")},
        {"/x/.app/host", std::nullopt},
        {"/x/T.APP/host", std::nullopt},
        {"/x/T.apps/host", std::nullopt},
        {"/x/y/host", std::nullopt},
    };
    for (const auto& [path, app] : cases)
        EXPECT_EQ(enclosing_app(path), app) << path;
}

TEST(ChooseProgram, AppPathWhenItNamesOne) {
    testkit::TempDir dir;
    const auto beside =
        dir / ("ostreltessarodownloadmanager" + std::string(plat::program_suffix()));
    const std::pair<std::optional<std::string>, plat::Path> cases[] = {
        {std::nullopt, beside},
        {" \t\n", beside},
        {"\xff\xfe", beside},
        {"  /opt/T/app \r\n", "/opt/T/app"},
        {"relative/app", "relative/app"},
        {"\xEF\xBB\xBF/opt/T/app\n", "/opt/T/app"},
        {"\xEF\xBB\xBF \"/opt/T/a b\" \r\n", "/opt/T/a b"},
        {"\" /opt/T/app \"", "/opt/T/app"},
        {"\"\"", beside},
        {"\xEF\xBB\xBF", beside},
        {"\xEF\xBB\xBF\xEF\xBB\xBF/x", plat::path_from_utf8("\xEF\xBB\xBF/x")},
        {"\"", "\""},
        {"\"/opt/T/app", "\"/opt/T/app"},
        {"\"\"/x\"\"", "\"/x\""},
    };
    for (const auto& [content, program] : cases) {
        if (content)
            ASSERT_TRUE(plat::write_file(dir / "app-path", *content));
        else
            (void)plat::remove_file(dir / "app-path");
        EXPECT_EQ(choose_program(dir.path()), program) << content.value_or("<none>");
    }
}

} // namespace
} // namespace nmhost
