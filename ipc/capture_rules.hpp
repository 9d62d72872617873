#pragma once
// Whether the capture settings take a browser download or leave it to the browser, and why.
// Pure functions; none fails.

#include "ipc/capture_settings.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ipc {

// Why a download is left to the browser; none (an empty optional) means it is taken.
enum class SkipReason : std::size_t { IntegrationOff, Browser, FileType, Site, Address, Small };

inline constexpr std::size_t skip_reason_count = 6;

// Indexed by the reason: its name in the host's error texts, its code for the extension, and
// the sentence of the log line.
extern const std::array<std::string_view, skip_reason_count> skip_reason_names;
extern const std::array<std::string_view, skip_reason_count> skip_reason_codes;
extern const std::array<std::string_view, skip_reason_count> skip_reason_sentences;

std::string_view skip_reason_name(SkipReason reason);
std::string_view skip_reason_code(SkipReason reason);
std::string_view skip_reason_sentence(SkipReason reason);

// The reason whose code is exactly `code`; none for any other text.
std::optional<SkipReason> reason_from_name(std::string_view code);

// Integration switched off, or the browser (a display name) unticked.
std::optional<SkipReason> browser_gate(const CaptureRules& rules, std::string_view browser);

// The gate, then file type, excluded sites and excluded addresses; the first reason wins.
std::optional<SkipReason> skip_reason(const CaptureRules& rules, std::string_view url,
                                      std::string_view file_name, std::string_view browser);

// Whether the extension of `file_name` is one of the white-space separated `auto_types`.
bool file_type_taken(std::string_view auto_types, std::string_view file_name);

// Whether `url` matches one entry of "addresses left to the browser".
bool address_matches(std::string_view url, std::string_view entry);

// The host of an address, ASCII lower-case; possibly empty.
std::string host_of(std::string_view url);

// `host` (from host_of) against one site pattern: "*.domain", a host, or an address.
bool site_matches(std::string_view host, std::string_view word);

bool video_panel_shown(const CaptureRules& rules, std::string_view url, std::string_view browser);

// The browser's name as the settings list it, from the agent text and the reported brands;
// empty when unknown.
std::string browser_display_name(std::string_view user_agent, std::span<const std::string> brands);

} // namespace ipc
