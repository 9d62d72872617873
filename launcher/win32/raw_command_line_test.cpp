// The launcher started with a raw UTF-16 command line hands the application the very same
// UTF-16 arguments, lone surrogates included: both ends are read without any conversion.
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
    std::vector<std::wstring> out(args, args + count);
    LocalFree(args);
    return out;
}

std::wstring read_utf16(const testkit::Path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return L"<missing>";
    std::wstring text(32768, L'\0');
    DWORD n = 0;
    ReadFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &n, nullptr);
    CloseHandle(h);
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
    ASSERT_TRUE(SetEnvironmentVariableW(L"OT_RAW_RECORD", record.c_str()));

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
    line += L" a\xD800"
            L"b \xDC00 \xDC00\xD800 \"with \xDBFF blank\" \xD83D\xDE00 \"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(launcher->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    SetEnvironmentVariableW(L"OT_RAW_RECORD", nullptr);
    EXPECT_EQ(code, 0u);

    auto got = split(read_utf16(record));
    ASSERT_FALSE(got.empty());
    std::vector<std::wstring> expected{L"--cli=" + std::to_wstring(pi.dwProcessId)};
    expected.insert(expected.end(), user_args.begin(), user_args.end());
    EXPECT_EQ(std::vector<std::wstring>(got.begin() + 1, got.end()), expected);
}

} // namespace
