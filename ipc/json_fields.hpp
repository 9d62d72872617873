#pragma once
// Field readers for json::Record::read: each reads one value at the reader into its target,
// with the reader's own texts for a value of the wrong kind.

#include "ipc/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc::json {

inline Result<void> read_into(Reader& reader, bool& out) {
    auto v = reader.read_bool();
    if (!v)
        return std::unexpected(v.error());
    out = *v;
    return {};
}

inline Result<void> read_into(Reader& reader, std::string& out) {
    return reader.read_string_into(out);
}

// A text as a view into the input, or into `store` when it had escapes.
inline Result<void> read_into(Reader& reader, std::string_view& out, TextStore& store) {
    auto v = reader.read_text(store);
    if (!v)
        return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
}

// Any unsigned 64-bit integer ("u64" in texts).
inline Result<void> read_into(Reader& reader, std::uint64_t& out) {
    auto v = reader.read_unsigned();
    if (!v)
        return std::unexpected(v.error());
    out = *v;
    return {};
}

// Any number ("f64" in texts).
inline Result<void> read_into(Reader& reader, double& out) {
    auto v = reader.read_double();
    if (!v)
        return std::unexpected(v.error());
    out = *v;
    return {};
}

// null leaves the target empty; `more` goes on to the value's reader.
template <class T, class... More>
Result<void> read_into(Reader& reader, std::optional<T>& out, More&... more) {
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto read = read_into(reader, value, more...); !read)
        return read;
    out = std::move(value);
    return {};
}

// An array ("a sequence" in texts) whose elements replace the target's.
template <class T> Result<void> read_into(Reader& reader, std::vector<T>& out) {
    out.clear();
    return reader.read_items([&] { return read_into(reader, out.emplace_back()); });
}

// `input` holds exactly one record (white space around it allowed).
inline Result<void> parse_record(std::string_view input, const Record& record) {
    Reader reader(input);
    if (auto read = reader.read_record(record); !read)
        return read;
    return reader.end();
}

} // namespace ipc::json
