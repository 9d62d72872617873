#include "nmhost/seen.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <algorithm>

namespace nmhost {

std::vector<SeenEntry> seen_lines(std::string_view text) {
    std::vector<SeenEntry> entries;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a line break `end` is npos, so `substr` takes the whole rest and the next line
        // empties `text`, which ends the loop.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // Trimming serves this test alone; stored names and versions keep their blanks.
        if (ipc::text::trim(line).empty())
            continue;
        auto tab = line.find('\t');
        if (tab == std::string_view::npos)
            entries.emplace_back(std::string(line), std::string());
        else
            entries.emplace_back(std::string(line.substr(0, tab)),
                                 std::string(line.substr(tab + 1)));
    }
    return entries;
}

std::optional<std::string> updated_seen_text(const std::optional<std::string>& current,
                                             std::string_view browser,
                                             std::string_view reported_version) {
    // A line break inside the version would split its line, and forge an entry on the next read.
    std::string version(reported_version);
    // Done before the comparison below, so the cleaned version is matched against the stored one.
    // Otherwise a version with a line break would look new on each report.
    std::ranges::replace(version, '\n', ' ');
    std::ranges::replace(version, '\r', ' ');
    std::vector<SeenEntry> entries;
    if (current) {
        entries = seen_lines(*current);
        if (browser.empty())
            return std::nullopt;
        for (const auto& [b, v] : entries)
            if (b == browser && v == version)
                return std::nullopt;
    }
    // Removes every line of this browser, duplicates included, then appends one, so the updated
    // browser moves to the end while the others keep their order.
    std::erase_if(entries, [&](const SeenEntry& e) { return e.first == browser; });
    entries.emplace_back(std::string(browser), std::string(version));
    std::string text;
    for (const auto& [b, v] : entries) {
        text += b;
        text += '\t';
        text += v;
        text += '\n';
    }
    return text;
}

void record_extension_seen(std::string_view browser, std::string_view version) {
    auto dir = ipc::data_dir();
    if (!dir)
        return;
    auto path = *dir / "extension-seen";
    std::optional<std::string> current;
    if (auto bytes = plat::read_file(path); bytes && ipc::text::is_valid_utf8(*bytes))
        current = std::move(*bytes);
    auto text = updated_seen_text(current, browser, version);
    if (!text)
        return;
    if (!dir->empty())
        (void)plat::create_directories(*dir);
    // Written aside and renamed over the old file, so that a full disk or another host never
    // leaves it empty or cut: a failed write is dropped and the old text stays.
    auto aside = *dir / ("extension-seen." + std::to_string(plat::current_pid()) + ".tmp");
    if (!plat::write_file(aside, *text)) {
        (void)plat::remove_file(aside);
        return;
    }
    (void)plat::copy_attributes(path, aside);
    if (!plat::rename_path(aside, path))
        (void)plat::remove_file(aside);
}

} // namespace nmhost
