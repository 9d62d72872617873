#include "nmhost/loop.hpp"

#include "ipc/capture_rules.hpp"
#include "ipc/capture_settings.hpp"
#include "nmhost/delivery.hpp"
#include "nmhost/dispatch.hpp"
#include "nmhost/log.hpp"
#include "nmhost/seen.hpp"
#include "platform/console.hpp"

namespace nmhost {

std::expected<void, std::string> serve_frames(const ByteSource& source, const ByteSink& sink,
                                              const MessageHandler& handle) {
    for (;;) {
        auto frame = read_frame(source);
        if (!frame)
            return std::unexpected(frame.error());
        Reply reply;
        if (std::holds_alternative<EndOfInput>(*frame))
            return {};
        if (auto* big = std::get_if<OversizedFrame>(&*frame)) {
            reply =
                error_reply("too-large", "a message of " + std::to_string(big->length) + " bytes");
        } else {
            auto message = decode_message(std::get<FrameBody>(*frame).bytes);
            reply = message ? handle(*message) : error_reply("refused", message.error().text());
        }
        auto bytes = encode_reply(reply);
        // Browsers drop the connection on a message over the limit, and past 4 GiB the length
        // field would wrap: say so in a reply they take instead.
        if (bytes.size() > max_frame_length)
            bytes = encode_reply(
                error_reply("too-large", "a reply of " + std::to_string(bytes.size()) + " bytes"));
        if (auto written = write_frame(sink, bytes); !written)
            return written;
    }
}

Reply handle_message(const Message& message) {
    auto browser = ipc::browser_display_name(message.user_agent.value_or(""), message.brands);
    record_extension_seen(browser, message.v.value_or(""));
    // Loaded for each message rather than once before the loop, since the host may serve many
    // messages in one run.
    auto rules = ipc::load_capture_rules();
    Services services{.deliver = deliver_to_app,
                      .log = [](const std::string& line) { append_log(line); }};
    return dispatch(message, rules, browser, services);
}

std::expected<void, std::string> run_message_loop() {
    return serve_frames(plat::read_stdin, plat::write_stdout, handle_message);
}

} // namespace nmhost
