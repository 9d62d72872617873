/*
 * Runs the file and path functions against the real file system and checks each result by reading
 * the state back. Tests that touch the disk use a fixture that gives them a folder of their own,
 * made before the body and deleted after it, so they can use fixed file names. One set of tests
 * serves both platforms: the program suffix picks the branch at run time, and the character type
 * of a path picks the test data at compile time. The configuration folder test changes
 * process-wide environment variables, so it must not run beside other threads that read them.
 */
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "testing/env_restore.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using plat::Path;
using namespace std::string_literals;

// The `$` ties the match to the end of the text, so "gone (os error 2)" passes and the same text
// with anything after the bracket does not. Negative codes are accepted too.
bool has_os_error_suffix(const std::string& text) {
    return std::regex_search(text, std::regex(R"( \(os error -?[0-9]+\)$)"));
}

// Drops the content of a read, so that its outcome fits into one table with the calls that return
// no value.
std::expected<void, std::string> status(const std::expected<std::string, std::string>& read) {
    if (read)
        return {};
    return std::unexpected(read.error());
}

// A run-time question instead of a preprocessor switch, so both branches of a test are compiled on
// each platform.
bool on_windows() {
    return plat::program_suffix() == ".exe";
}

// A fresh folder for one test, removed afterwards.
struct TempDir : ::testing::Test {
    Path dir;
    void SetUp() override {
        // Shared by the tests of this process, so a test repeated in one run gets a new number;
        // the process id in the name keeps parallel runs apart.
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("ot-fs-" + std::to_string(plat::current_pid()) + "-" + info->name() + "-" +
               std::to_string(counter++));
        // Process ids are reused, so a run that died could have left a folder of exactly this
        // name. Removing a path that does not exist is not an error.
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(plat::create_directories(dir));
    }
    void TearDown() override {
        // This overload reports through the code instead of throwing, so a failed clean-up does
        // not fail a test that passed.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

using EnvGuard = testkit::EnvRestore;

using Files = TempDir;

TEST_F(Files, AreWrittenAndReadWholeAndUnchanged) {
    const auto file = dir / "bytes.bin";
    // The `s` suffix keeps the full length; built from a plain literal, the string would stop at
    // the \0. CR LF and \x1A are bytes that a text-mode stream on Windows would alter or take as
    // the end, and \xFF\xFE is not valid UTF-8.
    const std::string bytes = "line\r\nnul\0ctrl-z\x1A\xFF\xFE end"s;
    ASSERT_TRUE(plat::write_file(file, bytes));
    EXPECT_EQ(plat::read_file(file), bytes);

    // Shorter than the content before it, so bytes left over from a missing truncation would show
    // up in the read.
    ASSERT_TRUE(plat::write_file(file, "short"));
    EXPECT_EQ(plat::read_file(file), "short");

    // 3 * 65536 + 17 is 196625 bytes, which is no multiple of 65536, so reading in blocks of that
    // size would end on a partial one.
    const std::string big(3 * 65536 + 17, 'x');
    ASSERT_TRUE(plat::write_file(file, big));
    EXPECT_EQ(plat::read_file(file), big);

    // With no bytes to write, opening the file must still cut it from 196625 bytes to none.
    ASSERT_TRUE(plat::write_file(file, ""));
    EXPECT_EQ(plat::read_file(file), "");
}

TEST_F(Files, FailuresCarryTheSystemErrorText) {
    const auto missing = dir / "missing";
    // The parent folder does not exist, so even the calls that create their file have to fail.
    const auto in_missing = missing / "file";
    ASSERT_TRUE(plat::write_file(dir / "plain", "x"));
    // The calls run while the array is being built, from top to bottom. The last one relies on
    // "plain" already being a file, which cannot hold a folder.
    const std::pair<const char*, std::expected<void, std::string>> cases[] = {
        {"read", status(plat::read_file(missing))},
        {"write", plat::write_file(in_missing, "x")},
        {"append", plat::append_file(in_missing, "x")},
        {"rename", plat::rename_path(missing, dir / "other")},
        {"remove", plat::remove_file(missing)},
        {"mkdir under a file", plat::create_directories(dir / "plain" / "sub")},
    };
    for (const auto& [what, result] : cases) {
        // Stops at an unexpected success, because a result that holds no error must not be asked
        // for one.
        ASSERT_FALSE(result) << what;
        EXPECT_TRUE(has_os_error_suffix(result.error())) << what << ": " << result.error();
    }
}

TEST_F(Files, AppendsFromTwoWritersKeepEveryLineWhole) {
    const auto log = dir / "logs" / "kiv.log";
    ASSERT_TRUE(plat::create_directories(log.parent_path()));
    constexpr int lines = 200;
    // Every line is its own open, write and close, and is 61 bytes long with its newline. A failed
    // assertion leaves only this lambda, not the test; the counts at the end then come out short.
    auto writer = [&](char mark) {
        const std::string line = std::string(60, mark) + "\n";
        for (int i = 0; i < lines; ++i)
            ASSERT_TRUE(plat::append_file(log, line));
    };
    if (on_windows()) {
        // Wine appends through append-only handles by writing at the size it last saw, so
        // concurrent writers can overwrite each other there (Windows itself appends atomically).
        // Writers taking turns still show that every open appends and never truncates.
        for (int round = 0; round < 2; ++round)
            writer(round == 0 ? 'a' : 'b');
    } else {
        std::thread first(writer, 'a'), second(writer, 'b');
        first.join();
        second.join();
    }

    auto text = plat::read_file(log);
    ASSERT_TRUE(text) << text.error();
    std::istringstream in(*text);
    int count_a = 0, count_b = 0;
    // Two kinds of damage are told apart: a mixed line lands in the last branch, while a line that
    // was cleanly overwritten leaves no torn text and shows only as a count below 200.
    for (std::string line; std::getline(in, line);) {
        if (line == std::string(60, 'a'))
            ++count_a;
        else if (line == std::string(60, 'b'))
            ++count_b;
        else
            ADD_FAILURE() << "torn line: " << line;
    }
    EXPECT_EQ(count_a, lines);
    EXPECT_EQ(count_b, lines);
}

TEST_F(Files, RenameReplacesAnExistingFileAndMovesFolders) {
    ASSERT_TRUE(plat::write_file(dir / "new", "new"));
    ASSERT_TRUE(plat::write_file(dir / "old", "old"));
    ASSERT_TRUE(plat::rename_path(dir / "new", dir / "old"));
    EXPECT_EQ(plat::read_file(dir / "old"), "new");
    EXPECT_FALSE(plat::metadata_readable(dir / "new"));

    // The folder has a child, so the check after the rename proves that the content moved along
    // with it.
    ASSERT_TRUE(plat::create_directories(dir / "brasswick" / "logs"));
    ASSERT_TRUE(plat::rename_path(dir / "brasswick", dir / "moved"));
    EXPECT_TRUE(plat::is_directory(dir / "moved" / "logs"));
    EXPECT_FALSE(plat::metadata_readable(dir / "brasswick"));

    ASSERT_TRUE(plat::remove_file(dir / "old"));
    EXPECT_FALSE(plat::metadata_readable(dir / "old"));
}

TEST_F(Files, KindsOfPaths) {
    ASSERT_TRUE(plat::create_directories(dir / "a" / "b" / "c"));
    ASSERT_TRUE(plat::create_directories(dir / "a" / "b" / "c")); // already there
    ASSERT_TRUE(plat::write_file(dir / "a" / "f", "x"));
    // In the last row a file stands where a folder is needed, so the lookup fails for another
    // reason than a missing name. Both failures must simply give false.
    struct Case {
        Path path;
        bool readable, directory, regular;
    } cases[] = {
        {dir / "a" / "b" / "c", true, true, false},
        {dir / "a" / "f", true, false, true},
        {dir / "nothing", false, false, false},
        {dir / "a" / "f" / "under-a-file", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::metadata_readable(c.path), c.readable) << c.path;
        EXPECT_EQ(plat::is_directory(c.path), c.directory) << c.path;
        EXPECT_EQ(plat::is_regular_file(c.path), c.regular) << c.path;
    }
}

// Wine cannot make links, so on Windows they are made from outside and named by OT_LINK_DIR.
TEST_F(Files, LinksAreFollowed) {
    // A folder named from outside must hold the same names that the other branch creates: "target"
    // with "f" in it, "dir-link", "file-link" and "broken-link".
    Path links = dir;
    if (on_windows()) {
        const auto outside = plat::get_env("OT_LINK_DIR");
        if (!outside)
            GTEST_SKIP() << "needs links made outside wine (OT_LINK_DIR)";
        links = plat::path_from_utf8(*outside);
    } else {
        ASSERT_TRUE(plat::create_directories(dir / "target"));
        ASSERT_TRUE(plat::write_file(dir / "target" / "f", "x"));
        std::filesystem::create_directory_symlink(dir / "target", dir / "dir-link");
        std::filesystem::create_symlink(dir / "target" / "f", dir / "file-link");
        // "gone" is never created; a symbolic link can be made without its target.
        std::filesystem::create_symlink(dir / "gone", dir / "broken-link");
    }

    EXPECT_TRUE(plat::is_directory(links / "dir-link"));
    EXPECT_FALSE(plat::is_regular_file(links / "dir-link"));
    EXPECT_TRUE(plat::is_regular_file(links / "file-link"));
    // The link itself exists, so false here shows that the target was looked up and not the link.
    EXPECT_FALSE(plat::metadata_readable(links / "broken-link"));
    EXPECT_FALSE(plat::is_directory(links / "broken-link"));

    // The expected paths are built on the resolved target, because the temporary folder may itself
    // be reached through a link, and then `links / "target" / "f"` would not be the final path.
    const auto real = plat::final_path(links / "target");
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(plat::final_path(links / "dir-link" / "f"), *real / "f");
    EXPECT_EQ(plat::final_path(links / "file-link"), *real / "f");
    const auto broken = plat::final_path(links / "broken-link");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(has_os_error_suffix(broken.error())) << broken.error();
}

TEST(Paths, ThisProgramAndItsFinalPath) {
    const auto exe = plat::current_exe();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(plat::is_regular_file(*exe)) << *exe;
    // Where the suffix is empty this also requires that the test program's own name has no dot in
    // it.
    EXPECT_EQ(exe->extension().string(), plat::program_suffix());
    EXPECT_TRUE(exe->has_parent_path());

    const auto real = plat::final_path(*exe);
    ASSERT_TRUE(real) << real.error();
    EXPECT_TRUE(plat::is_regular_file(*real)) << *real;
    EXPECT_EQ(real->filename(), exe->filename());
    if (on_windows()) {
        EXPECT_TRUE(plat::path_text(*real).starts_with("\\\\?\\")) << plat::path_text(*real);
    }

    // The folder exists and only the last name is missing, which must be enough to make resolving
    // fail.
    EXPECT_FALSE(plat::final_path(exe->parent_path() / "no-such-file"));
}

// Native path texts with parts that are not Unicode, and how they are shown.
[[maybe_unused]] std::vector<std::pair<std::string, const char*>> invalid_parts(char) {
    // Literals are split before "b" because it is a hex digit and would otherwise be read as part
    // of the escape. The last row is valid and must come through unchanged.
    return {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // cut short
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
}
// Each unpaired surrogate gives one U+FFFD, so a pair in the wrong order gives two. In the right
// order, D83D DE00 is U+1F600 and becomes the four bytes F0 9F 98 80.
[[maybe_unused]] std::vector<std::pair<std::wstring, const char*>> invalid_parts(wchar_t) {
    return {
        {L"a\xD800"
         L"b",
         "a\xEF\xBF\xBD"
         "b"},
        {L"\xDC00", "\xEF\xBF\xBD"},
        {L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
}

TEST(Paths, TextReplacesInvalidPartsAndRoundTrips) {
    const std::string unicode = "Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x9C\x93 \xF0\x9F\x98\x80";
    EXPECT_EQ(plat::path_text(plat::path_from_utf8(unicode)), unicode);
    EXPECT_EQ(plat::path_text(plat::path_from_utf8("")), "");

    for (const auto& [native, text] : invalid_parts(Path::value_type{}))
        EXPECT_EQ(plat::path_text(Path(native)), text);
}

TEST(Paths, InvalidUtf8TextBecomesReplacementInPathsOnWindows) {
    if (!on_windows())
        GTEST_SKIP() << "paths are bytes here";
    EXPECT_EQ(plat::path_text(plat::path_from_utf8("a\xFF"
                                                   "b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(RoamingAppData, FollowsTheConfigurationFolder) {
    if (on_windows()) {
        const auto roaming = plat::roaming_app_data();
        ASSERT_TRUE(roaming);
        EXPECT_TRUE(plat::is_directory(*roaming)) << *roaming;
        EXPECT_TRUE(plat::path_text(*roaming).ends_with("\\AppData\\Roaming"))
            << plat::path_text(*roaming);
        return;
    }
    // Both guards come before the loop changes either variable, so they are constructed while the
    // outside values are still in place.
    EnvGuard xdg{"XDG_CONFIG_HOME"};
    EnvGuard home{"HOME"};
    // `nullopt` stands for an unset variable and "" for one that is set but empty. The rows expect
    // both to count as absent: an empty first variable falls through to HOME, and with neither
    // usable there is no folder.
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<Path> expected;
    } cases[] = {
        {"/cfg", "/home/u", Path("/cfg")},
        {"", "/home/u", Path("/home/u/.config")},
        {std::nullopt, "/home/u", Path("/home/u/.config")},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        c.xdg ? plat::set_env("XDG_CONFIG_HOME", *c.xdg) : plat::unset_env("XDG_CONFIG_HOME");
        c.home ? plat::set_env("HOME", *c.home) : plat::unset_env("HOME");
        EXPECT_EQ(plat::roaming_app_data(), c.expected)
            << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

} // namespace
