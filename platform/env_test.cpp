/*
 * Checks environment access against the real process environment, and the argument list under the
 * rules of the platform it runs on.
 */
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Env, TellsSetButEmptyFromUnset) {
    const std::string name = "OT_PLATFORM_TEST_VARIABLE";
    // Clears any value inherited from outside, so the first check really sees an unset variable.
    ASSERT_TRUE(plat::unset_env(name));
    EXPECT_EQ(plat::get_env(name), std::nullopt);

    // The last value has UTF-8 characters of two, three and four bytes, to show that text beyond
    // ASCII survives the round trip.
    for (const std::string value :
         {"", "plain", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80"}) {
        ASSERT_TRUE(plat::set_env(name, value));
        EXPECT_EQ(plat::get_env(name), std::optional<std::string>(value));
    }
    ASSERT_TRUE(plat::unset_env(name));
    EXPECT_EQ(plat::get_env(name), std::nullopt);
}

TEST(Env, CommandLineNamesThisProgramFirst) {
    char program[] = "prog";
    char spaced[] = "a b";
    char quoted[] = "say \"hi\"";
    char* argv[] = {program, spaced, quoted, nullptr};
    const auto args = plat::command_line(3, argv);
    // An empty program suffix stands for a platform that takes `argv` as given.
    if (plat::program_suffix().empty()) {
        EXPECT_EQ(args, (std::vector<std::string>{"prog", "a b", "say \"hi\""}));
    } else {
        // Windows reads its own command line, which names the test program.
        ASSERT_FALSE(args.empty());
        auto exe = plat::current_exe();
        ASSERT_TRUE(exe) << exe.error();
        // Only the stems are compared, since the command line may name the program without its
        // folder or extension.
        EXPECT_EQ(plat::path_from_utf8(args[0]).stem(), exe->stem());
    }
}

} // namespace
