/*
 * Joins arguments into a Windows command line and splits one again by the same rules. The two
 * directions must stay in step, so that splitting a joined line returns the original arguments.
 * The first argument, the program name, follows simpler rules than the rest in both.
 */
#include "platform/process.hpp"

#include <string_view>

namespace plat {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void append_quoted_argument(std::string& line, std::string_view arg) {
    // An empty argument needs quotes or it would vanish between the blanks. A double quote alone
    // needs none, since escaping it is enough.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote) {
        line += '"';
    }
    // Length of the backslash run just before the current character. These backslashes are already
    // in `line`, so later appends add only the extra ones.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes before a double quote are escapes: double them, then escape the quote.
            if (c == '"') {
                // For two backslashes and a quote, two are already written and three more are
                // added, giving five: two escaped pairs and one that escapes the quote.
                line.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        // Trailing backslashes would escape the closing quote.
        line.append(backslashes, '\\');
        line += '"';
    }
}

} // namespace

std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i == 0) {
            // The program name is read up to the next double quote, with no escapes, and a
            // Windows path cannot hold one.
            line += '"';
            line += args[0];
            line += '"';
        } else {
            line += ' ';
            append_quoted_argument(line, args[i]);
        }
    }
    return line;
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> args;
    if (line.empty()) {
        return args;
    }
    std::size_t i = 0;
    std::string program;
    if (line[0] == '"') {
        auto end = line.find('"', 1);
        // `end` is an index in `line` while the text starts at 1, so the length is `end - 1`.
        // Without a closing quote the whole rest is the name.
        program = line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && !is_blank(line[i])) {
            program += line[i++];
        }
    }
    args.push_back(std::move(program));

    while (true) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string arg;
        bool in_quotes = false;
        // Quotes can open and close in the middle of an argument, so c"d e"f is the single
        // argument cd ef. Only a blank outside quotes ends it.
        while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
            char c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                // Backslashes are special only before a quote. Three of them give one backslash
                // and a literal quote; four give two backslashes and leave the quote for the next
                // pass, where it opens or closes a quoted part.
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"'; // "" inside quotes is one literal quote
                    i += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        // Pushed even when empty, because a pair of quotes on its own is a real, empty argument.
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace plat
