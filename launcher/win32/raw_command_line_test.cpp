// The launcher started with a raw UTF-16 command line hands the application the very same
// UTF-16 arguments, lone surrogates included: both ends are read without any conversion.
#include "launcher/win32/run_raw.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace {

std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
    // The strings are copied out first, because LocalFree releases the pointer array and the text
    // together.
    std::vector<std::wstring> out(args, args + count);
    LocalFree(args);
    return out;
}

std::wstring read_utf16(const testkit::Path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The placeholder splits into a single word, so a missing record fails the final comparison
    // with an empty argument list.
    if (h == INVALID_HANDLE_VALUE)
        return L"<missing>";
    std::wstring text(32768, L'\0');
    DWORD n = 0;
    ReadFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &n, nullptr);
    CloseHandle(h);
    // n counts bytes, and a wchar_t takes two of them on Windows.
    text.resize(n / sizeof(wchar_t));
    return text;
}

TEST(LauncherRawCommandLine, LoneSurrogatesReachTheApplicationUnchanged) {
    testkit::TempDir dir;
    auto launcher = testkit::copy_program(testkit::native_path(OT_LAUNCHER_EXE), dir.path(),
                                          "ostreltessarodownloadmanager-cli.exe");
    ASSERT_TRUE(launcher) << launcher.error();
    ASSERT_TRUE(testkit::copy_program(testkit::native_path(OT_RAW_RECORDER_EXE), dir.path(),
                                      "ostreltessarodownloadmanager.exe"));
    const auto record = dir / "record";
    // Set in the test's own environment, from which it reaches the recorder through the launcher.
    ASSERT_TRUE(SetEnvironmentVariableW(L"OT_RAW_RECORD", record.c_str()));

    // The first literal is split because the hex escape would otherwise take in the b as another
    // digit.
    const std::vector<std::wstring> user_args = {
        L"a\xD800"
        L"b",
        L"\xDC00",
        L"\xDC00\xD800",
        L"with \xDBFF blank",
        L"\xD83D\xDE00",
        L"",
    };
    std::wstring line = L"\"" + launcher->native() + L"\"";
    // The same arguments in the same order, quoted by hand: only the one with blanks and the empty
    // one need quotes.
    line += L" a\xD800"
            L"b \xDC00 \xDC00\xD800 \"with \xDBFF blank\" \xD83D\xDE00 \"\"";
    auto run = testkit::run_raw(*launcher, line);
    // Cleared before the assertion below, which could leave the test early with the variable still
    // set.
    SetEnvironmentVariableW(L"OT_RAW_RECORD", nullptr);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0u);

    auto got = split(read_utf16(record));
    // Guards begin() + 1, which skips the program name.
    ASSERT_FALSE(got.empty());
    std::vector<std::wstring> expected{L"--cli=" + std::to_wstring(run->pid)};
    expected.insert(expected.end(), user_args.begin(), user_args.end());
    EXPECT_EQ(std::vector<std::wstring>(got.begin() + 1, got.end()), expected);
}

} // namespace
