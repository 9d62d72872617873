/*
 * Passes the process arguments to launcher_main, which does all the work.
 */
#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    launcher::launcher_main(argc, argv);
}
