#pragma once
// The message loop: one reply frame for every frame read.

#include "nmhost/frame.hpp"
#include "nmhost/message.hpp"
#include "nmhost/reply.hpp"

#include <expected>
#include <functional>
#include <string>

namespace nmhost {

using MessageHandler = std::function<Reply(const Message&)>;

// Returns at the end of input where a length is due; input and output errors end it.
std::expected<void, std::string> serve_frames(const ByteSource& source, const ByteSink& sink,
                                              const MessageHandler& handle);

// What the host does with each decoded message: browser name, extension-seen, settings, dispatch.
Reply handle_message(const Message& message);

// serve_frames on standard input and output with handle_message.
std::expected<void, std::string> run_message_loop();

} // namespace nmhost
