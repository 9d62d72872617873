// A small program for the child-runner's own tests. Its arguments are steps run in order:
//   echo          copy standard input to standard output until it ends
//   lines         answer each input line "got <line>" at once, until input ends
//   out TEXT      write TEXT to standard output;  err TEXT  the same to standard error
//   env NAME      write the variable's value, or "<unset>", and a LF
//   cwd           write the working folder and a LF
//   sleep MS      pause
//   exit N        end with code N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes through unchanged, as the programs under test keep them.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string arg = i + 1 < argc ? argv[i + 1] : "";
        if (step == "echo") {
            std::cout << std::cin.rdbuf() << std::flush;
        } else if (step == "lines") {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::cout << "got " << line << "\n" << std::flush;
            }
        } else if (step == "out") {
            std::cout << arg << std::flush;
            ++i;
        } else if (step == "err") {
            std::cerr << arg << std::flush;
            ++i;
        } else if (step == "env") {
            const char* value = std::getenv(arg.c_str());
            std::cout << (value ? value : "<unset>") << "\n" << std::flush;
            ++i;
        } else if (step == "cwd") {
            std::cout << std::filesystem::current_path().string() << "\n" << std::flush;
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
            ++i;
        } else if (step == "exit") {
            std::exit(static_cast<int>(std::stoul(arg)));
        }
    }
    return 0;
}
