// The launcher's own message on a console shows a non-ASCII path as it is, whatever the
// console's code page: run inside a console (console_wine_test.sh gives it one under wine),
// the screen is read back as UTF-16.
#include "launcher/win32/run_raw.hpp"
#include "testing/child.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

TEST(LauncherConsole, NonAsciiPathShowsAsItIsOnTheScreen) {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        GTEST_SKIP() << "needs a console (console_wine_test.sh)";
    testkit::TempDir dir;
    const auto folder = dir / L"J\xF6rg \x2713";
    std::filesystem::create_directories(folder);
    auto launcher = testkit::copy_program(testkit::native_path(OT_LAUNCHER_EXE), folder,
                                          "ostreltessarodownloadmanager-cli.exe");
    ASSERT_TRUE(launcher) << launcher.error();
    // Present but no program: the start fails and the message names the path.
    std::ofstream(folder / "ostreltessarodownloadmanager.exe") << "not a program";

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &sa, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    auto run = testkit::run_raw(*launcher, L"\"" + launcher->native() + L"\"", screen);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 1u);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    std::wstring shown(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L'\0');
    DWORD n = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &n));
    CloseHandle(screen);
    shown.resize(n);
    const std::wstring want = L"J\xF6rg \x2713\\ostreltessarodownloadmanager.exe (";
    EXPECT_EQ(shown.rfind(L"Error: can't start ", 0), 0u);
    EXPECT_NE(shown.find(want), std::wstring::npos);
    EXPECT_NE(shown.find(L" (os error "), std::wstring::npos);
}

} // namespace
