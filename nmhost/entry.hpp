#pragma once
// The program's entry: one mode per run, every failure one line on standard error.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

// "ostreltessarodownloadmanager-nmhost: <text>\n" on standard error.
void print_error_line(std::string_view text);

// Accepted: a Chromium origin of one of `ids` first, or a Firefox add-on id second. Otherwise
// the refusal text, the arguments shown as quoted texts.
std::expected<void, std::string> check_caller(const std::vector<std::string>& args,
                                              const std::vector<std::string>& ids,
                                              std::string_view addon_id);

// The arguments after the program name; returns the exit code.
int host_main(const std::vector<std::string>& args);

} // namespace nmhost
