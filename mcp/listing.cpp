/*
 * Turns the application's list answer into the JSON text the tool returns. AnswerReader fills a
 * ListAnswer straight from the JSON reader, and selected() filters, sorts and cuts it through
 * pointers before writing the rest. Many texts are held as views, so the raw answer has to stay
 * alive until the output is written. list_downloads reads the raw answer directly when it can, and
 * falls back to map_answer and a second reading when the answer may be an error.
 */
#include "mcp/listing.hpp"

#include "ipc/json_fields.hpp"
#include "ipc/text.hpp"

#include <algorithm>
#include <array>

namespace mcp {

namespace json = ipc::json;

namespace {

using json::Result;

// A name's place is its index in AnswerReader's switch, so both must change together. In the shape
// masks below, bit i, counted from the right, belongs to field i: bits 5 and 8, size and added,
// are clear in the first mask of download_shape and set in the second, while bits 9 and 10,
// category and error, are clear in both.
constexpr std::array<std::string_view, 11> download_fields{
    "id",         "file",  "url",   "path",     "status", "size",
    "downloaded", "speed", "added", "category", "error"};
constexpr std::array<std::string_view, 3> queue_fields{"name", "running", "ids"};
constexpr std::array<std::string_view, 2> category_fields{"key", "name"};
constexpr std::array<std::string_view, 5> answer_fields{"downloads", "speed", "queues",
                                                        "categories", "free"};
// size and added may be left out of an object; in the array form they must stand (as null).
constexpr json::Shape download_shape{"DownloadInfo", download_fields, 0b0011011111, 0b0111111111};
constexpr json::Shape queue_shape{"QueueInfo", queue_fields, 0b111, 0b111};
constexpr json::Shape category_shape{"CategoryInfo", category_fields, 0b11, 0b11};
// Only downloads and speed, bits 0 and 1, are required; queues, categories and free may be
// missing.
constexpr json::Shape answer_shape{"ListAnswer", answer_fields, 0b11, 0b11};

// Each value straight into its field; the reader's own texts for the wrong kind.
struct AnswerReader {
    // Both are references, so the reader and the answer must outlive this object.
    json::Reader& r;
    ListAnswer& a;
    bool error_key = false; // the answer has a key "error" of its own

    template <class T> Result<void> read(T& out) { return json::read_into(r, out); }
    // This overload and the next are chosen over the template for views, and pass a.texts along as
    // the template does not.
    Result<void> read(std::string_view& out) { return json::read_into(r, out, a.texts); }
    Result<void> read(std::optional<std::string_view>& out) {
        return json::read_into(r, out, a.texts);
    }

    Result<void> download(DownloadInfo& d) {
        return r.read_fields(download_shape, [&](std::size_t i) -> Result<void> {
            switch (i) {
            case 0:
                return read(d.id);
            case 1:
                return read(d.file);
            case 2:
                return read(d.url);
            case 3:
                return read(d.path);
            case 4:
                return read(d.status);
            case 5:
                return read(d.size);
            case 6:
                return read(d.downloaded);
            case 7:
                return read(d.speed);
            case 8:
                return read(d.added);
            case 9:
                return read(d.category);
            default:
                return read(d.error);
            }
        });
    }

    Result<void> queue(QueueInfo& q) {
        return r.read_fields(queue_shape, [&](std::size_t i) -> Result<void> {
            if (i == 0)
                return read(q.name);
            if (i == 1)
                return read(q.running);
            return read(q.ids);
        });
    }

    Result<void> category(CategoryInfo& c) {
        // Both branches are fields of the same type, so the conditional yields the field itself
        // and read() writes into it, not into a copy.
        return r.read_fields(category_shape,
                             [&](std::size_t i) { return read(i == 0 ? c.key : c.name); });
    }

    Result<void> answer() {
        return r.read_fields(
            answer_shape,
            [&](std::string_view key) {
                auto i = json::field_named(answer_fields, key);
                // The key stays unknown to the shape and is only noted, so that list_downloads can
                // tell a plain list from what might be an error answer.
                if (i == json::unknown_field && key == "error")
                    error_key = true;
                return i;
            },
            [&](std::size_t i) -> Result<void> {
                switch (i) {
                case 0:
                    // Emptied first, so the list holds just the items of the value being read.
                    a.downloads.clear();
                    // The new element is filled completely before the next one is added, so growth
                    // of the list cannot leave download() with a dangling reference.
                    return r.read_items([&] { return download(a.downloads.emplace_back()); });
                case 1:
                    return read(a.speed);
                case 2:
                    a.queues.clear();
                    return r.read_items([&] { return queue(a.queues.emplace_back()); });
                case 3:
                    a.categories.clear();
                    return r.read_items([&] { return category(a.categories.emplace_back()); });
                default:
                    return read(a.free);
                }
            });
    }
};

struct ReadAnswer {
    std::expected<ListAnswer, json::Error> answer;
    bool error_key = false;
};

ReadAnswer read_answer(std::string_view input) {
    ReadAnswer out{ListAnswer{}, false};
    json::Reader reader(input);
    // Reads directly into out.answer. The error may replace the list only after reading has
    // finished, because `state` refers to that list until then.
    AnswerReader state{reader, *out.answer};
    auto r = state.answer();
    if (r)
        r = reader.end();
    // Taken over even when reading failed, so the flag says what was seen up to that point.
    out.error_key = state.error_key;
    if (!r)
        out.answer = std::unexpected(std::move(r.error()));
    return out;
}

// `s` in lower case, in `buffer` when that is needed: ASCII text byte by byte (the full
// mapping gives the same), any other text by the full mapping.
std::string_view lower(std::string_view s, std::string& buffer) {
    buffer.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // One byte outside ASCII is enough to start over with the whole text; what was lowered
            // so far is overwritten.
            buffer = ipc::text::to_lower(s);
            return buffer;
        }
        buffer[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    // The view points into `buffer` and is good only until the next call with the same buffer, so
    // a caller must finish with one result before asking for another.
    return buffer;
}

bool matches_status(std::string_view given, std::string_view name) {
    return ipc::text::ascii_iequals(given, name);
}

// The keys go out in alphabetical order. An unknown size or added time is written as null, whereas
// error is left out when there is none.
void write_download(json::Writer& w, const DownloadInfo& d) {
    w.begin_object();
    w.key("added");
    d.added ? w.string(*d.added) : w.null();
    w.field("category", d.category);
    w.key("downloaded").unsigned_int(d.downloaded);
    if (d.error)
        w.field("error", *d.error);
    w.field("file", d.file);
    w.key("id").unsigned_int(d.id);
    w.field("path", d.path);
    w.key("size");
    d.size ? w.unsigned_int(*d.size) : w.null();
    w.key("speed").unsigned_int(d.speed);
    w.field("status", d.status);
    w.field("url", d.url);
    w.end_object();
}

} // namespace

std::expected<ListAnswer, json::Error> read_list_answer(std::string_view input) {
    return std::move(read_answer(input).answer);
}

namespace {

std::expected<std::string, std::string> selected(const ListAnswer& answer, const ListArgs& args) {
    std::optional<std::string_view> status;
    if (args.status) {
        // A status of nothing but white space counts as no filter, not as an unknown status.
        auto given = ipc::text::trim(*args.status);
        if (!given.empty()) {
            for (auto name : status_filter_names)
                if (matches_status(given, name)) {
                    // Keeps the spelling from the table, not the caller's: the match here ignores
                    // ASCII case, but the comparison with d.status below is exact.
                    status = name;
                    break;
                }
            if (!status) {
                std::string list;
                for (auto name : status_filter_names)
                    list += (list.empty() ? "" : ", ") + ipc::text::quoted(name);
                return std::unexpected("Unknown status " + ipc::text::quoted(given) +
                                       ": use one of [" + list + "].");
            }
        }
    }
    std::string search;
    // Lowered once here; file and url are lowered for each download in turn. A blank search
    // becomes empty and filters nothing.
    if (args.search)
        search = ipc::text::to_lower(ipc::text::trim(*args.search));

    std::vector<const DownloadInfo*> kept;
    kept.reserve(answer.downloads.size());
    std::string buffer;
    for (const auto& d : answer.downloads) {
        if (status && d.status != *status)
            continue;
        // Both lower() calls share one buffer, which works because each search is finished before
        // the next call overwrites it.
        if (!search.empty() && lower(d.file, buffer).find(search) == std::string_view::npos &&
            lower(d.url, buffer).find(search) == std::string_view::npos)
            continue;
        kept.push_back(&d);
    }
    // Counted before the cut, so the reader of the output can see that more exist: with 250
    // matches and a limit of 100, 100 are written and matching is 250.
    const std::size_t matching = kept.size();
    // Largest id first; equal ids in the answer's order, which their places in it give.
    const auto first = [](const DownloadInfo* a, const DownloadInfo* b) {
        return a->id != b->id ? a->id > b->id : a < b;
    };
    const std::uint64_t limit = args.limit.value_or(100);
    if (kept.size() > limit) {
        const auto cut = kept.begin() + static_cast<std::ptrdiff_t>(limit);
        // Only the part that is kept gets sorted. With a limit of 0 that part is empty and the
        // erase below removes everything, so matching is still reported beside an empty list.
        std::partial_sort(kept.begin(), cut, kept.end(), first);
        kept.erase(cut, kept.end());
    } else {
        std::sort(kept.begin(), kept.end(), first);
    }

    std::string out;
    // A guess at the size to avoid repeated growth; longer entries simply make the string grow.
    out.reserve(kept.size() * 256 + 64);
    json::Writer w(out);
    w.begin_object().key("downloads").begin_array();
    for (const auto* d : kept)
        write_download(w, *d);
    w.end_array();
    w.key("matching").unsigned_int(matching);
    w.key("speed").unsigned_int(answer.speed);
    w.end_object();
    return out;
}

} // namespace

// The answer's views need `text` only during this call, as the output is a string of its own.
std::expected<std::string, std::string> list_result(std::string_view text, const ListArgs& args) {
    auto answer = read_list_answer(text);
    if (!answer)
        return std::unexpected("unreadable answer: " + answer.error().text());
    return selected(*answer, args);
}

// A coroutine that holds `server` by reference, so the server must outlive the operation; `args`
// is its own copy.
ToolOperation list_downloads(const ToolServer& server, ListArgs args) {
    ipc::AppRequest request;
    request.query = "list";
    // Takes the unmapped result instead of using ask_app, because the raw text is what the single
    // reading below needs.
    auto done = co_await call_backend(server.backend, std::move(request));
    if (!done)
        co_return std::unexpected(std::move(done.error()));
    // A list read whole without a key "error" of its own cannot be an error answer: it is
    // read once. Anything else goes the way of every answer.
    if (*done) {
        // Declared inside this block so that its views into the raw text are gone before
        // map_answer takes that text away.
        auto read = read_answer(**done);
        if (read.answer && !read.error_key)
            co_return selected(*read.answer, args);
    }
    auto answer = map_answer(std::move(*done));
    if (!answer)
        co_return answer;
    // Reached by text that is neither a plain list nor a recognised error. It is read again, and
    // the outcome is either the list after all or an "unreadable answer" message that gives the
    // reader's reason.
    co_return list_result(*answer, args);
}

} // namespace mcp
