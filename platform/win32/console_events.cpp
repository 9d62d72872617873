#include "platform/console.hpp"
#include "platform/error.hpp"

#include <mutex>
#include <thread>
#include <windows.h>

namespace plat {

namespace {

HANDLE console_event = nullptr;

// Every event counts as handled; the waiting thread is only told that one came.
BOOL WINAPI swallow(DWORD) {
    if (console_event != nullptr) {
        SetEvent(console_event);
    }
    return TRUE;
}

void wait_for_events() {
    for (;;) {
        if (WaitForSingleObject(console_event, INFINITE) == WAIT_FAILED) {
            (void)write_stderr("waiting for console events failed: " + last_error_text() + "\n");
            return;
        }
    }
}

} // namespace

void swallow_console_events() {
    static std::once_flag once;
    std::call_once(once, [] {
        console_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (console_event != nullptr) {
            std::thread(wait_for_events).detach();
        }
        // A failure is ignored: the launcher goes on without the handler.
        SetConsoleCtrlHandler(swallow, TRUE);
    });
}

} // namespace plat
