#include "platform/console.hpp"

#include <csignal>
#include <mutex>

namespace plat {

namespace {

// Caught, not ignored: an ignored signal would stay ignored in a child after exec, while a
// caught one goes back to its default there.
void do_nothing(int) {}

} // namespace

void swallow_console_events() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = do_nothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
            // A failure leaves that signal as it was; the launcher goes on without it.
            ::sigaction(sig, &action, nullptr);
        }
    });
}

} // namespace plat
