/*
 * Reads the capture settings out of downloads.json under one rule for failure: the caller gets
 * what the file says, with defaults for absent keys, or else the complete defaults, and no error.
 * load_capture_rules picks the folder, load_capture_rules_from reads the file, and
 * capture_rules_from_bytes checks the encoding, parses through one json::Reader and then renews an
 * outdated type list. The parse functions do report errors, which capture_rules_from_bytes drops.
 */
#include "ipc/capture_settings.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/json_fields.hpp"
#include "ipc/text.hpp"

#include <algorithm>
#include <experimental/simd>

namespace ipc {

namespace {

// The order is a contract: read_field switches on a name's position here, and the array form of
// the settings gives its values in the same order. Move or insert a name only together with its
// case.
constexpr std::array<std::string_view, 9> rules_fields = {
    "advanced_integration", "browsers",           "auto_types",
    "excluded_sites",       "excluded_addresses", "video_panel",
    "video_panel_sites",    "capture_opened",     "capture_min_kb",
};

constexpr std::array<std::string_view, 1> stored_fields = {"settings"};

constexpr json::Shape rules_shape{"CaptureRules", rules_fields, 0, 0};
constexpr json::Shape stored_shape{"Stored", stored_fields, 0, 0};

// Each browser is a two-element array [name, ticked]; an object per browser is refused.
json::Result<void> read_browser(std::vector<BrowserTick>& out, json::Reader& reader) {
    BrowserTick tick{std::string(), false};
    std::size_t count = 0;
    auto done = reader.read_items([&]() -> json::Result<void> {
        switch (count++) {
        case 0:
            return json::read_into(reader, tick.first);
        case 1:
            return json::read_into(reader, tick.second);
        default:
            return std::unexpected(reader.error("invalid length 3, expected a tuple of size 2"));
        }
    });
    if (!done)
        return done;
    // Only 0 or 1 can be the wrong count here, as a third element has already failed inside the
    // callback: ["x"] leaves count at 1 and is refused.
    if (count != 2)
        return std::unexpected(reader.error("invalid length " + std::to_string(count) +
                                            ", expected a tuple of size 2"));
    out.push_back(std::move(tick));
    return {};
}

json::Result<void> read_field(CaptureRules& rules, std::size_t index, json::Reader& reader) {
    switch (index) {
    case 0:
        return json::read_into(reader, rules.advanced_integration);
    case 1:
        rules.browsers.clear();
        return reader.read_items([&] { return read_browser(rules.browsers, reader); });
    case 2:
        return json::read_into(reader, rules.auto_types);
    case 3:
        return json::read_into(reader, rules.excluded_sites);
    case 4:
        return json::read_into(reader, rules.excluded_addresses);
    case 5:
        return json::read_into(reader, rules.video_panel);
    case 6:
        return json::read_into(reader, rules.video_panel_sites);
    case 7:
        return json::read_into(reader, rules.capture_opened);
    case 8:
        return json::read_into(reader, rules.capture_min_kb);
    default:
        return reader.skip_value();
    }
}

// Makes word lists comparable as sets: {ZIP, RAR, ZIP} becomes {RAR, ZIP}. The sort has to come
// first, since std::unique drops only neighbouring equals.
std::vector<std::string> sorted_unique(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The state file is read for every browser message and is mostly ASCII: runs of ASCII are
// passed 64 bytes at a time, each other character is checked on its own.
bool valid_utf8(std::string_view s) {
    namespace stdx = std::experimental;
    using Bytes = stdx::native_simd<signed char>;
    constexpr std::size_t width = Bytes::size();
    const auto* bytes = reinterpret_cast<const signed char*>(s.data());
    const Bytes zero(static_cast<signed char>(0));
    std::size_t i = 0;
    while (i < s.size()) {
        // Taken only while four whole vectors fit, so no load runs past the end; a shorter tail
        // goes through the loop below.
        if (i + 4 * width <= s.size()) {
            const Bytes a(bytes + i, stdx::element_aligned);
            const Bytes b(bytes + i + width, stdx::element_aligned);
            const Bytes c(bytes + i + 2 * width, stdx::element_aligned);
            const Bytes d(bytes + i + 3 * width, stdx::element_aligned);
            // Bytes from 0x80 up are negative as signed char and OR keeps the sign bit, so one
            // comparison finds a non-ASCII byte in any of the four vectors.
            if (!stdx::any_of((a | b | c | d) < zero)) {
                i += 4 * width;
                continue;
            }
        }
        for (const auto limit = std::min(s.size(), i + 4 * width); i < limit;) {
            const auto lead = static_cast<unsigned char>(s[i]);
            if (lead < 0x80) {
                ++i;
                continue;
            }
            // The lead byte only picks the slice length; is_valid_utf8 decides. A stray 0x80 gets
            // length 2 and is refused there, and a character cut off by the end of the text gives
            // a slice too short to be valid.
            const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (!text::is_valid_utf8(s.substr(i, size)))
                return false;
            i += size;
        }
    }
    return true;
}

} // namespace

CaptureRules default_capture_rules() {
    CaptureRules rules;
    rules.auto_types = std::string(default_auto_types);
    rules.excluded_sites = std::string(default_excluded_sites);
    return rules;
}

json::Result<CaptureRules> parse_capture_rules(json::Reader& reader) {
    // Starting from the defaults lets a key absent from the input keep its default value.
    CaptureRules rules = default_capture_rules();
    if (auto done = reader.read_fields(
            rules_shape, [&](std::size_t index) { return read_field(rules, index, reader); });
        !done)
        return std::unexpected(std::move(done.error()));
    return rules;
}

json::Result<Stored> parse_stored(std::string_view bytes) {
    json::Reader reader(bytes);
    Stored stored{default_capture_rules()};
    auto done = reader.read_fields(stored_shape, [&](std::size_t) -> json::Result<void> {
        auto rules = parse_capture_rules(reader);
        if (!rules)
            return std::unexpected(std::move(rules.error()));
        stored.settings = std::move(*rules);
        return {};
    });
    // Without this step, text after the value, as in `{} x`, would be accepted.
    if (done)
        done = reader.end();
    if (!done)
        return std::unexpected(std::move(done.error()));
    return stored;
}

std::vector<std::string> type_words(std::string_view text) {
    std::vector<std::string> words;
    for (auto word : text::split_white_space(text))
        words.push_back(text::ascii_upper(word));
    return words;
}

std::string replace_former_default_types(std::string auto_types) {
    // Built on the first call and kept, so later calls normalise only their own list.
    static const auto former = [] {
        std::array<std::vector<std::string>, former_default_auto_types.size()> lists;
        for (std::size_t i = 0; i < lists.size(); ++i)
            lists[i] = sorted_unique(type_words(former_default_auto_types[i]));
        return lists;
    }();
    // Whole sets are compared: one word more or less makes the list a custom one, which is
    // returned with its spacing and case untouched.
    const auto words = sorted_unique(type_words(auto_types));
    for (const auto& list : former)
        if (words == list)
            return std::string(default_auto_types);
    return auto_types;
}

CaptureRules capture_rules_from_bytes(std::string_view bytes) {
    // Covers the whole file, so a bad byte inside a value the parser would skip also gives the
    // defaults.
    if (!valid_utf8(bytes))
        return default_capture_rules();
    auto stored = parse_stored(bytes);
    if (!stored)
        return default_capture_rules();
    CaptureRules rules = std::move(stored->settings);
    // Done after parsing, so parse_stored still returns the list exactly as stored.
    rules.auto_types = replace_former_default_types(std::move(rules.auto_types));
    return rules;
}

CaptureRules load_capture_rules_from(const std::optional<plat::Path>& data_folder) {
    if (!data_folder)
        return default_capture_rules();
    auto bytes = plat::read_file(*data_folder / "downloads.json");
    if (!bytes)
        return default_capture_rules();
    return capture_rules_from_bytes(*bytes);
}

CaptureRules load_capture_rules() {
    return load_capture_rules_from(data_dir());
}

} // namespace ipc
