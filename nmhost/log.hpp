#pragma once
// The host's log of downloads left to the browser: logs/kiv.log in the data folder.

#include <cstddef>
#include <string>
#include <string_view>

namespace nmhost {

// At most the first `n` characters, with U+0000..U+001F and U+007F..U+009F turned into blanks.
std::string sanitize_text(std::string_view text, std::size_t n);

// "browser integration: <browser> keeps <download>: <reason>"
std::string kept_download_line(std::string_view browser, std::string_view site,
                               std::string_view name, std::string_view reason, bool private_window);

// "<UTC time>  INFO nmhost kiv_nmhost: <message>\n"
std::string log_line(std::string_view message);

// Appends one line; every failure drops the line silently.
void append_log(std::string_view message);
void log_kept_download(std::string_view browser, std::string_view site, std::string_view name,
                       std::string_view reason, bool private_window);

} // namespace nmhost
