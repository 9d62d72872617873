/*
 * Turns script text into steps and uses a script file up line by line. `take_step` finds the first
 * line that counts, writes the rest of the file back unless the step is an `always` one, and hands
 * the line to `parse_step`, which decodes escapes where a step carries text. The file itself is
 * the only state, so a test can replace the script between requests. Failures to parse come back
 * as values, which `take_step` turns into an answer the client can see.
 */
#include "testing/standin/script.hpp"

#include <charconv>

namespace standin {

namespace {

// Also drops a trailing CR, so scripts with CRLF line ends work.
std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `word` only names the step in the message: "delay 1s" gives "delay needs a number", as the
// digits must fill the whole text.
std::expected<unsigned long, std::string> number_of(std::string_view word, std::string_view text) {
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected(std::string(word) + " needs a number");
    return n;
}

Step answer(std::string text) {
    return Step{StepKind::answer, 0, std::move(text)};
}

bool skipped(std::string_view line) {
    return line.empty() || line.front() == '#';
}

} // namespace

std::string decode_escapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[i + 1];
        if (c == '\\' || c == 'n' || c == 'r' || c == 't') {
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\\';
            ++i;
        } else if (c == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 &&
                   hex_digit(text[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            // Only the backslash is written; the next character takes its own turn in the loop, so
            // `\q` and an incomplete `\x4` come out unchanged.
            out += '\\';
        }
    }
    return out;
}

std::expected<Step, std::string> parse_step(std::string_view line) {
    line = strip(line);
    const auto blank = line.find(' ');
    const auto word = line.substr(0, blank);
    // Split at the first space only, so further spaces belong to the text of `answer`, `raw` and
    // `error`. Number steps strip them.
    const auto rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (word == "normal")
        return Step{};
    if (word == "delay" || word == "exit") {
        auto n = number_of(word, strip(rest));
        if (!n)
            return std::unexpected(n.error());
        return Step{word == "delay" ? StepKind::delay : StepKind::exit, *n, {}};
    }
    if (word == "silent")
        return Step{StepKind::silent, 0, {}};
    if (word == "close")
        return Step{StepKind::close, 0, {}};
    if (word == "echo")
        return Step{StepKind::echo, 0, {}};
    if (word == "answer")
        return answer(decode_escapes(rest));
    if (word == "raw")
        return Step{StepKind::raw, 0, decode_escapes(rest)};
    if (word == "denied" || word == "timeout")
        return answer(std::string(word));
    if (word == "too-large")
        return answer(rest.empty() ? "too-large" : "too-large " + std::string(rest));
    if (word == "api-off")
        return answer(R"({"error":"The automation API is off.","code":"api-off"})");
    if (word == "error") {
        std::string text = R"({"error":")";
        // Decoding comes first, then quotes and backslashes are escaped again for JSON: `say "hi"`
        // becomes `say \"hi\"`.
        for (char c : decode_escapes(rest)) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        return answer(text + "\"}");
    }
    return std::unexpected("unknown step `" + std::string(word) + "`");
}

Step take_step(const plat::Path& file, std::mutex& lock) {
    std::lock_guard guard(lock);
    auto content = plat::read_file(file);
    if (!content)
        return Step{};
    std::string_view all = *content;
    std::size_t at = 0;
    while (at < all.size()) {
        const auto lf = all.find('\n', at);
        const auto next = lf == std::string_view::npos ? all.size() : lf + 1;
        // Leaves out the LF when there is one: in "close\n" the LF is at 5 and `next` is 6, so the
        // length is 6 - 0 - 1 = 5.
        auto line = strip(all.substr(at, next - at - (lf == std::string_view::npos ? 0 : 1)));
        if (skipped(line)) {
            at = next;
            continue;
        }
        const bool always = line.starts_with("always ");
        // Done before parsing, so a bad step is used up as well and cannot block the script.
        // Comments and empty lines above the step go with it.
        if (!always)
            (void)plat::write_file(file, all.substr(next));
        // 7 is the length of "always " with its space.
        auto step = parse_step(always ? line.substr(7) : line);
        if (!step)
            return answer("bad script step: " + step.error());
        return *step;
    }
    return Step{};
}

} // namespace standin
