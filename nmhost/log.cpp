/*
 * Builds log lines about downloads the browser keeps and appends them to a file in the data
 * folder. Text passes through in stages: site and name are cut and cleaned, joined into a
 * sentence, then given a time stamp and a line break. Logging is best effort, so no caller learns
 * whether a line was written.
 */
#include "nmhost/log.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/text.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"

namespace nmhost {

namespace {

// Byte length of the UTF-8 sequence starting at s[i]; a stray byte counts alone.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // The top bits of the lead byte give the length: 0xc3 >> 5 is 0x6, so two bytes; 0xf0 >> 3 is
    // 0x1e, so four.
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xe  ? 3
                      : (b >> 3) == 0x1e ? 4
                                         : 1;
    // A sequence cut off by the end of the text counts as one byte, which keeps later reads in
    // range.
    if (i + len > s.size())
        return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return 1;
    return len;
}

bool blank_after_trim(std::string_view s) {
    return ipc::text::trim(s).empty();
}

} // namespace

std::string sanitize_text(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t count = 0;
    // The limit counts characters, not bytes, so a cut never splits a valid sequence.
    for (std::size_t i = 0; i < text.size() && count < n; ++count) {
        auto len = sequence_length(text, i);
        auto b = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are two bytes in UTF-8, 0xc2 and then 0x80 to 0x9f. So c2 85 becomes
        // one blank, while c2 a0 is kept.
        bool control = (len == 1 && (b < 0x20 || b == 0x7f)) ||
                       (len == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f);
        if (control)
            out.push_back(' ');
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string kept_download_line(std::string_view browser, std::string_view site,
                               std::string_view name, std::string_view reason,
                               bool private_window) {
    std::string description;
    // Site and name are not even looked at here, so neither can reach the log from a private
    // window.
    if (private_window) {
        description = "a download from a private window";
    } else {
        auto shown_name = sanitize_text(name, 200);
        auto shown_site = sanitize_text(site, 200);
        // Trimming only decides whether there is something to show; the text itself keeps its
        // outer blanks.
        bool has_name = !blank_after_trim(shown_name);
        bool has_site = !blank_after_trim(shown_site);
        if (has_name && has_site)
            description = shown_name + " from " + shown_site;
        else if (has_site)
            description = "a download from " + shown_site;
        else if (has_name)
            description = shown_name;
        else
            description = "a download";
    }
    std::string line = "browser integration: ";
    line += browser.empty() ? std::string_view("a browser") : browser;
    line += " keeps ";
    line += description;
    line += ": ";
    line += reason;
    return line;
}

std::string log_line(std::string_view message) {
    std::string line = plat::format_utc_micros(plat::utc_now_micros());
    line += "  INFO nmhost kiv_nmhost: ";
    line += message;
    line += '\n';
    return line;
}

void append_log(std::string_view message) {
    auto dir = ipc::data_dir();
    if (!dir)
        return;
    auto logs = *dir / "logs";
    if (!plat::create_directories(logs))
        return;
    (void)plat::append_file(logs / "kiv.log", log_line(message));
}

void log_kept_download(std::string_view browser, std::string_view site, std::string_view name,
                       std::string_view reason, bool private_window) {
    append_log(kept_download_line(browser, site, name, reason, private_window));
}

} // namespace nmhost
