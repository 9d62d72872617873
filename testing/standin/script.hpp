#pragma once
// What the stand-in does with one request, or at one start, as a test has scripted it.
//
// A script file holds one step per line, used up one per request (or per start); `always
// <step>` is never used up, so it holds for every later request. An empty or missing file means
// `normal`. Lines that are empty or start with # are skipped.
//
//   normal              answer as the application would
//   delay <ms>          wait, then answer normally (at start: listen late)
//   silent              read the request, then never answer (the connection stays open)
//   close               read the request, then close without answering
//   answer <text>       answer <text> and a LF; \\ \n \r \t \xHH are decoded
//   raw <text>          write <text> exactly (escapes decoded, no LF added), then close
//   echo                answer the request line itself, as another program on a stale port may
//   denied | timeout    answer that word
//   too-large [text]    answer "too-large" and the text
//   api-off             answer the ErrorAnswer of a switched-off automation API
//   error <text>        answer {"error":<text>}
//   exit <code>         at start: exit at once with that code

#include "platform/fs.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

enum class StepKind { normal, delay, silent, close, answer, raw, echo, exit };

struct Step {
    StepKind kind = StepKind::normal;
    unsigned long number = 0; // delay in ms, or exit code
    std::string bytes;        // for answer and raw
};

// Decodes \\ \n \r \t and \xHH; an unknown escape stays as written.
std::string decode_escapes(std::string_view text);

std::expected<Step, std::string> parse_step(std::string_view line);

// The next step of the script in `file`, using it up unless it is an `always` step. `lock`
// serialises the connections of one process. A step that does not parse is answered as
// "bad script step: <why>".
Step take_step(const plat::Path& file, std::mutex& lock);

} // namespace standin
