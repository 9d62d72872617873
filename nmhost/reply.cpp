/*
 * Builds replies and encodes them as compact JSON by appending to one string. The "ok" member is
 * written first in every reply, which lets each later member put its own comma in front. Optional
 * fields that hold no value are skipped, so the output shows just what was set.
 */
#include "nmhost/reply.hpp"

#include "ipc/json.hpp"

namespace nmhost {

Reply ok_reply() {
    Reply r;
    r.ok = true;
    return r;
}

// The arguments come as reason first, message second, the reverse of their order in the JSON. Both
// have the same type, so the compiler won't notice a swap.
Reply error_reply(std::string_view why, std::string_view error) {
    Reply r;
    r.error = std::string(error);
    r.why = std::string(why);
    return r;
}

namespace {

// The leading comma is valid only because `encode_reply` has already written "ok". The caller must
// append a value straight after the colon.
void member(std::string& out, std::string_view key) {
    out.push_back(',');
    ipc::json::write_string(out, key);
    out.push_back(':');
}

// Presence decides, not content: an empty string is still written as "".
void text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (!value)
        return;
    member(out, key);
    ipc::json::write_string(out, *value);
}

void flag(std::string& out, std::string_view key, const std::optional<bool>& value) {
    if (!value)
        return;
    member(out, key);
    out += *value ? "true" : "false";
}

} // namespace

std::string encode_reply(const Reply& reply) {
    std::string out = reply.ok ? "{\"ok\":true" : "{\"ok\":false";
    text(out, "error", reply.error);
    text(out, "why", reply.why);
    text(out, "version", reply.version);
    text(out, "types", reply.types);
    flag(out, "capture", reply.capture);
    text(out, "excludedSites", reply.excluded_sites);
    // A list that is present but empty gives [], which differs from an absent list that gives no
    // member at all.
    if (reply.excluded_addresses) {
        member(out, "excludedAddresses");
        out.push_back('[');
        for (std::size_t i = 0; i < reply.excluded_addresses->size(); ++i) {
            if (i > 0)
                out.push_back(',');
            ipc::json::write_string(out, (*reply.excluded_addresses)[i]);
        }
        out.push_back(']');
    }
    flag(out, "opened", reply.opened);
    if (reply.min_kb) {
        member(out, "minKb");
        out += std::to_string(*reply.min_kb);
    }
    text(out, "captureOff", reply.capture_off);
    text(out, "declined", reply.declined);
    out.push_back('}');
    return out;
}

} // namespace nmhost
