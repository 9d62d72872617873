#pragma once
// Console and standard streams.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace plat {

// Swallows every console control event (Ctrl-C, Ctrl-Break, close...) for the rest of the
// run, so that only the child decides what they mean. On POSIX: SIGINT, SIGQUIT, SIGHUP and
// SIGTERM caught by a handler that does nothing, so a child after exec has default dispositions.
void swallow_console_events();

// A write to a closed pipe fails with an error instead of ending the process.
void ignore_broken_pipe();

// Every thread allocates from the one heap: a heap of its own costs a thread's first allocation
// a large mapping, and the programs' threads allocate little.
void share_one_heap();

// Standard streams carry bytes unchanged (no newline translation, no end-of-file character).
void set_binary_stdio();

// Raw, unbuffered standard streams. A read of 0 bytes is the end of input; interrupted calls
// are retried. Errors are the system error text.
std::expected<std::size_t, std::string> read_stdin(char* data, std::size_t size);
std::expected<void, std::string> write_stdout(std::string_view bytes);
std::expected<void, std::string> write_stderr(std::string_view bytes);

} // namespace plat
