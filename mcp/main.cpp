/*
 * Runs the server and turns an exception that escapes it into a stderr line and exit code 101.
 */
#include "mcp/server.hpp"
#include "platform/console.hpp"

#include <exception>

int main(int argc, char** argv) {
    try {
        return mcp::runtime_main(argc, argv);
    } catch (const std::exception& e) {
        (void)plat::write_stderr(std::string("internal fault: ") + e.what() + "\n");
    } catch (...) {
        (void)plat::write_stderr("internal fault\n");
    }
    return 101;
}
