#pragma once
// extension-seen in the data folder: one "browser<TAB>version" line per browser.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nmhost {

using SeenEntry = std::pair<std::string, std::string>; // browser, version

// Entries in file order; blank lines skipped, CR before LF dropped, split at the first tab.
std::vector<SeenEntry> seen_lines(std::string_view text);

// The file's new text, or none when nothing needs writing. `current` is none when the file
// could not be read. Line breaks in the version are written as blanks.
std::optional<std::string> updated_seen_text(const std::optional<std::string>& current,
                                             std::string_view browser, std::string_view version);

// Never fails; every failure is silent.
void record_extension_seen(std::string_view browser, std::string_view version);

} // namespace nmhost
