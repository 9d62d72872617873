#pragma once
// The one JSON reader and writer of the programs.
//
// The reader is a pull reader over bytes that tracks line and column, so that every message a
// peer sees ends with " at line L column C". Records (Endpoint, Message, the tool arguments...)
// are read with read_record, from an object or from an array of their values.
// The writer escapes strings the way the application and the browser expect and writes doubles
// in their shortest round-trip form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ipc::json {

struct Error {
    std::string message;
    // Lines count from 1; 0 means the error has no position (a value decoded from a parsed
    // object). The column is the number of bytes of the current line read when it was found.
    std::size_t line = 0;
    std::size_t column = 0;

    // message + " at line L column C" when positioned.
    std::string text() const;
};

template <class T> using Result = std::expected<T, Error>;

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>; // keys in ascending byte order

// A parsed JSON value. Integers keep their kind: unsigned when they fit 64 bits, signed when
// negative and they fit, double otherwise (and for every number with a fraction or exponent).
struct Value {
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        data = nullptr;

    Value() = default;
    template <class T>
    requires std::is_constructible_v<decltype(data), T> Value(T&& v) : data(std::forward<T>(v)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string_view s) : data(std::string(s)) {}
    // Same kinds as the reader gives: unsigned when not negative, signed otherwise.
    Value(int v) {
        if (v >= 0)
            data = static_cast<std::uint64_t>(v);
        else
            data = static_cast<std::int64_t>(v);
    }

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const Object* as_object() const { return std::get_if<Object>(&data); }
    Object* as_object() { return std::get_if<Object>(&data); }
    const Array* as_array() const { return std::get_if<Array>(&data); }
    const bool* as_bool() const { return std::get_if<bool>(&data); }
    // Member of an object, none when absent or when this is not an object.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

class Reader;

// Texts that must outlive the reader's scratch: each copy stays where it is while the store
// lives (moving the store keeps them), and most cost no allocation of their own.
class TextStore {
  public:
    std::string_view keep(std::string_view text);

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// What read_fields needs of a record: its name ("Endpoint": "struct Endpoint" in texts), its
// fields in declaration order (= array order) and, bit i for field i, which must be given in
// each form.
struct Shape {
    std::string_view name;
    std::span<const std::string_view> fields;
    std::uint64_t required_in_object = 0;
    std::uint64_t required_in_array = 0;
};

inline constexpr std::size_t unknown_field = static_cast<std::size_t>(-1);

// The index of the field named `key`, or unknown_field.
inline std::size_t field_named(std::span<const std::string_view> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key)
            return i;
    return unknown_field;
}

// A record read from an object (keys matched exactly, unknown keys skipped, a key given twice
// refused with "duplicate field `k`") or from an array of its values in declaration order.
struct Record {
    std::string_view name;                    // "Endpoint": named "struct Endpoint" in texts
    std::span<const std::string_view> fields; // declaration order = array order
    std::uint64_t required = 0;               // bit i set: field i has no default
    // Maps a key to its field; the default matches `fields` exactly. Lets two spellings be one
    // field (a duplicate is reported under fields[i]).
    std::function<std::optional<std::size_t>(std::string_view key)> index_of;
    // Reads field i's value at the reader's position. A refusal of its own may be an Error
    // without a position: the record then places it where it ends (past its closing bracket).
    std::function<Result<void>(std::size_t index, Reader& reader)> read;
};

class Reader {
  public:
    // `positioned` false: errors carry no position (values decoded from a parsed object).
    explicit Reader(std::string_view input, bool positioned = true);

    // Only JSON white space (space, tab, line feed, carriage return) may follow;
    // anything else is "trailing characters".
    Result<void> end();

    // Typed values; each reads one whole value. A value of another kind is refused with
    // "invalid type: <found>, expected <wanted>", positioned after the offending scalar (or at
    // an offending array or object).
    Result<bool> read_bool();          // wanted: "a boolean"
    Result<std::string> read_string(); // wanted: "a string"
    // The same, into `out` (its storage reused).
    Result<void> read_string_into(std::string& out);
    // The same, as a view: into the input when the string holds no escape, else into `store`.
    Result<std::string_view> read_text(TextStore& store);
    // An integer from 0 to `max`; `type_name` names the type in texts ("u16", "u32", "u64").
    Result<std::uint64_t> read_unsigned(std::string_view type_name = "u64",
                                        std::uint64_t max = UINT64_MAX);
    Result<double> read_double(); // any number; wanted: "f64"
    // When the next value is null, consumes it and gives true.
    Result<bool> read_null();
    // Checks the grammar of one value and drops it; number ranges and the contents of strings
    // are not judged, nesting is limited as in read_value, and nothing is allocated per value.
    Result<void> skip_value();
    Result<Value> read_value();
    // An array whose elements `element` reads one by one; wanted: "a sequence". As with
    // records, a refusal without a position is placed where the array ends; likewise for maps.
    Result<void> read_sequence(const std::function<Result<void>(Reader&)>& element);
    // read_sequence with the element step known at compile time: `element()` reads one.
    template <class Element> Result<void> read_items(Element&& element);
    // An object whose members `member` reads (the key given, the reader at the value);
    // wanted: `wanted` (e.g. "a map").
    Result<void> read_map(std::string_view wanted,
                          const std::function<Result<void>(std::string key, Reader&)>& member);
    Result<void> read_record(const Record& record);
    // read_record with the field steps known at compile time: `index_of(key)` gives a field's
    // index or unknown_field, `read(i)` reads field i's value at this reader.
    template <class IndexOf, class Read>
    Result<void> read_fields(const Shape& shape, IndexOf&& index_of, Read&& read);
    // The same with the keys looked up among the shape's field names.
    template <class Read> Result<void> read_fields(const Shape& shape, Read&& read) {
        return read_fields(
            shape, [&shape](std::string_view key) { return field_named(shape.fields, key); }, read);
    }

    // The error for a value of the wrong kind at the reader's position: reads a scalar to
    // describe it, leaves an array or object unread.
    Error invalid_type(std::string_view wanted);
    // An error with the reader's current position (or none when not positioned).
    Error error(std::string message) const;
    // An error placed just past the next byte: where a syntax error found by looking ahead is
    // reported.
    Error peek_error(std::string message) const;

    std::size_t offset() const { return pos_; }

  private:
    struct Number {
        enum Kind { Unsigned, Signed, Double } kind = Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
    };

    int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
    int skip_white_space();
    Error error_at(std::string message, std::size_t index) const;
    Error fix(Error e) const;
    Result<void> enter();
    Result<void> ident(std::string_view rest);
    Result<Number> number(bool positive);
    Result<void> skip_number();
    Result<void> open_string();
    Result<void> string_into(std::string& out);
    // The rest of a string: a view into the input when it holds no escape (`decoded` false),
    // else its decoded text in `scratch`.
    Result<std::string_view> text_view(std::string& scratch, bool& decoded);
    std::size_t plain_end(std::size_t from, bool& valid) const;
    static Error invalid_length(std::size_t found, const Shape& shape);
    static Error duplicate_field(std::string_view key);
    static Error missing_field(std::string_view key);
    template <class Read> Result<void> field_elements(const Shape& shape, Read& read);
    template <class IndexOf, class Read>
    Result<void> field_members(const Shape& shape, IndexOf& index_of, Read& read);
    Result<void> skip_string();
    Result<void> escape_into(std::string& out);
    Result<bool> next_element(bool& first);
    Result<bool> next_key(bool& first);
    Result<void> colon();
    Result<void> end_seq();
    Result<void> end_map();
    // Leaves an entered array or object whose opening bracket is `open`: the closing bracket is
    // looked for even after a failed visit (which moves where a record error is placed), and
    // the visit's error wins.
    Result<void> leave(Result<void> visit, char open);
    Result<void> value_into(Value& out);

    std::string_view in_;
    std::size_t pos_ = 0;
    int depth_ = 128; // levels of arrays and objects still allowed
    bool positioned_ = true;
    std::string scratch_; // open brackets while skipping; reused, so skipping does not allocate
    std::string key_;     // a key with escapes, decoded
    std::string text_;    // a text with escapes, decoded before it is kept
};

template <class Read> Result<void> Reader::field_elements(const Shape& shape, Read& read) {
    bool first = true;
    const std::size_t count = shape.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto more = next_element(first);
        if (!more)
            return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (i < 64 && ((shape.required_in_array >> i) & 1) != 0)
                return std::unexpected(invalid_length(i, shape));
            continue;
        }
        if (auto r = read(i); !r)
            return r;
    }
    return {};
}

template <class IndexOf, class Read>
Result<void> Reader::field_members(const Shape& shape, IndexOf& index_of, Read& read) {
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more)
            return std::unexpected(std::move(more.error()));
        if (!*more)
            break;
        ++pos_;
        bool decoded = false;
        auto key = text_view(key_, decoded);
        if (!key)
            return std::unexpected(std::move(key.error()));
        const std::size_t index = index_of(*key);
        if (index < shape.fields.size() && index < 64) {
            const std::uint64_t bit = std::uint64_t{1} << index;
            if (seen & bit)
                return std::unexpected(duplicate_field(shape.fields[index]));
            seen |= bit;
            if (auto r = colon(); !r)
                return r;
            if (auto r = read(index); !r)
                return r;
        } else {
            if (auto r = colon(); !r)
                return r;
            if (auto r = skip_value(); !r)
                return r;
        }
    }
    if (const std::uint64_t missing = shape.required_in_object & ~seen) {
        for (std::size_t i = 0; i < shape.fields.size() && i < 64; ++i)
            if ((missing >> i) & 1)
                return std::unexpected(missing_field(shape.fields[i]));
    }
    return {};
}

template <class Element> Result<void> Reader::read_items(Element&& element) {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '[')
        return std::unexpected(invalid_type("a sequence"));
    if (auto r = enter(); !r)
        return r;
    ++pos_;
    Result<void> visit;
    bool first = true;
    for (;;) {
        auto more = next_element(first);
        if (!more) {
            visit = std::unexpected(std::move(more.error()));
            break;
        }
        if (!*more)
            break;
        if (auto r = element(); !r) {
            visit = std::move(r);
            break;
        }
    }
    return leave(std::move(visit), '[');
}

template <class IndexOf, class Read>
Result<void> Reader::read_fields(const Shape& shape, IndexOf&& index_of, Read&& read) {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '[' && c != '{')
        return std::unexpected(invalid_type("struct " + std::string(shape.name)));
    if (auto r = enter(); !r)
        return r;
    ++pos_;
    Result<void> visit =
        c == '[' ? field_elements(shape, read) : field_members(shape, index_of, read);
    return leave(std::move(visit), static_cast<char>(c));
}

// Reads exactly one value (white space around it allowed) from `input`.
Result<Value> parse(std::string_view input);

// Decodes a record from an already parsed value: errors carry no position.
Result<void> read_record_from(const Value& value, const Record& record);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map": what "invalid type" texts say was found.
std::string describe(const Value& value);

// ---- Writing ----

// Appends `s` as a JSON string: \" \\ \b \t \n \f \r, other controls below U+0020 as \u00xx,
// everything else (slash, U+007F, non-ASCII) as raw UTF-8. Usable at compile time, where the
// tool descriptions are written.
constexpr void write_string(std::string& out, std::string_view s) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + start, s.size() - start);
    out += '"';
}
// Shortest text that reads back as the same double; positional for ordinary magnitudes with
// ".0" after a whole number ("1.0", "1.5", "1700000000.0"). Not for NaN or infinities.
std::string format_double(double d);
// Positional notation always (never an exponent), with ".0" after a whole number: the form
// used where a double is shown to people ("1000.0", "18446744073709552000.0", "-0.0").
std::string format_double_positional(double d);

// Streaming writer for records with declared key order; compact, or pretty with two-space
// indents and ": " after keys.
class Writer {
  public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);
    Writer& string(std::string_view s);
    Writer& boolean(bool b);
    Writer& null();
    Writer& unsigned_int(std::uint64_t n);
    Writer& signed_int(std::int64_t n);
    Writer& number(double d); // null when not finite
    Writer& value(const Value& v);
    // Convenience: key then value.
    Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }

  private:
    void before_value();
    Writer& open(char bracket, bool object);
    Writer& close(char bracket);
    std::string& out_;
    bool pretty_;
    struct Level {
        bool object;
        bool empty;
    };
    std::vector<Level> stack_;
    bool after_key_ = false;
};

std::string to_string(const Value& value, bool pretty = false);

} // namespace ipc::json
