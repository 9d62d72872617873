/*
 * Answers the list_downloads tool: it asks the application for its list, reads the JSON reply into
 * a ListAnswer, then filters, sorts and cuts the downloads and writes them as new JSON. Control
 * runs from list_downloads() through list_result() to read_list_answer(), where AnswerReader holds
 * the field tables and the result being filled. Queues, categories and free space are read and
 * checked too, but do not reach the output. Errors come back as values at each stage and end the
 * work there.
 */
#include "mcp/listing.hpp"

#include "ipc/json_fields.hpp"
#include "ipc/text.hpp"

#include <algorithm>
#include <array>

namespace mcp {

namespace json = ipc::json;

namespace {

// The next value is an array: the record is in its array form.
bool array_next(std::string_view input, const json::Reader& reader) {
    // The reader may stand before white space, so that is skipped first. At the end of the input
    // the result is false, and the object form is left to report the error.
    auto at = input.find_first_not_of(" \t\r\n", reader.offset());
    return at != std::string_view::npos && input[at] == '[';
}

// The position in this list is the field's index: it selects the case in the read callback and the
// bit in the required masks. A reordering must change all three together.
constexpr std::array<std::string_view, 11> download_fields{
    "id",         "file",  "url",   "path",     "status", "size",
    "downloaded", "speed", "added", "category", "error"};
// Object form: size and added may be missing; in the array form they must stand (as null).
constexpr std::uint64_t download_required_object = 0b0011011111;
// Bits count from the right, starting at id. The object mask leaves out bits 5 (size) and 8
// (added); this one sets bits 0 to 8, so an array needs at least nine values. Category and error
// are bits 9 and 10, clear in both masks.
constexpr std::uint64_t download_required_array = 0b0111111111;
constexpr std::array<std::string_view, 3> queue_fields{"name", "running", "ids"};
constexpr std::array<std::string_view, 2> category_fields{"key", "name"};
constexpr std::array<std::string_view, 5> answer_fields{"downloads", "speed", "queues",
                                                        "categories", "free"};

// State for reading one answer. The callbacks capture this and write through the three pointers,
// so the object must stay where it is while parsing runs. The pointers are null until an element
// of their list has begun.
struct AnswerReader {
    std::string_view input;
    ListAnswer answer;
    DownloadInfo* download = nullptr;
    QueueInfo* queue = nullptr;
    CategoryInfo* category = nullptr;

    json::Record download_record{
        .name = "DownloadInfo",
        .fields = download_fields,
        .required = download_required_object,
        .index_of = {},
        .read = [this](std::size_t i, json::Reader& r) -> json::Result<void> {
            DownloadInfo& d = *download;
            switch (i) {
            case 0:
                return json::read_into(r, d.id);
            case 1:
                return json::read_into(r, d.file);
            case 2:
                return json::read_into(r, d.url);
            case 3:
                return json::read_into(r, d.path);
            case 4:
                return json::read_into(r, d.status);
            case 5:
                return json::read_into(r, d.size);
            case 6:
                return json::read_into(r, d.downloaded);
            case 7:
                return json::read_into(r, d.speed);
            case 8:
                return json::read_into(r, d.added);
            case 9:
                return json::read_into(r, d.category);
            default:
                return json::read_into(r, d.error);
            }
        }};
    // Initialised from download_record, so it must be declared after it.
    json::Record download_array_record = with_required(download_record, download_required_array);

    json::Record queue_record{.name = "QueueInfo",
                              .fields = queue_fields,
                              .required = 0b111,
                              .index_of = {},
                              .read = [this](std::size_t i, json::Reader& r) -> json::Result<void> {
                                  QueueInfo& q = *queue;
                                  if (i == 0)
                                      return json::read_into(r, q.name);
                                  if (i == 1)
                                      return json::read_into(r, q.running);
                                  return json::read_into(r, q.ids);
                              }};

    json::Record category_record{
        .name = "CategoryInfo",
        .fields = category_fields,
        .required = 0b11,
        .index_of = {},
        .read = [this](std::size_t i, json::Reader& r) -> json::Result<void> {
            return json::read_into(r, i == 0 ? category->key : category->name);
        }};

    json::Record answer_record{
        .name = "ListAnswer",
        .fields = answer_fields,
        .required = 0b11,
        .index_of = {},
        .read = [this](std::size_t i, json::Reader& r) -> json::Result<void> {
            switch (i) {
            case 0:
                return r.read_sequence([&](json::Reader& e) -> json::Result<void> {
                    // The new element's address is stored before its record is read, because the
                    // callback writes through it. The next emplace_back may move the vector's
                    // storage, but by then this record is finished and the pointer is set anew.
                    download = &answer.downloads.emplace_back();
                    return e.read_record(array_next(input, e) ? download_array_record
                                                              : download_record);
                });
            case 1:
                return json::read_into(r, answer.speed);
            case 2:
                return r.read_sequence([&](json::Reader& e) {
                    queue = &answer.queues.emplace_back();
                    return e.read_record(queue_record);
                });
            case 3:
                return r.read_sequence([&](json::Reader& e) {
                    category = &answer.categories.emplace_back();
                    return e.read_record(category_record);
                });
            default:
                return json::read_into(r, answer.free);
            }
        }};

    // Copies a record with another mask, so both forms share the field names and the callback.
    static json::Record with_required(const json::Record& record, std::uint64_t required) {
        json::Record copy = record;
        copy.required = required;
        return copy;
    }
};

bool matches_status(std::string_view given, std::string_view name) {
    return ipc::text::ascii_iequals(given, name);
}

// Keys are written in alphabetical order. A missing size or added is written as null, while a
// missing error leaves its key out.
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
    AnswerReader state{input, {}};
    if (auto r = json::parse_record(input, state.answer_record); !r)
        return std::unexpected(r.error());
    // A member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(state.answer);
}

std::expected<std::string, std::string> list_result(std::string_view text, const ListArgs& args) {
    auto answer = read_list_answer(text);
    if (!answer)
        return std::unexpected("unreadable answer: " + answer.error().text());

    // Holds the listed spelling of the wanted status. It stays empty, which means no filter, when
    // the argument is absent or blank.
    std::optional<std::string_view> status;
    if (args.status) {
        auto given = ipc::text::trim(*args.status);
        if (!given.empty()) {
            for (auto name : status_filter_names)
                if (matches_status(given, name)) {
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
    if (args.search)
        search = ipc::text::to_lower(ipc::text::trim(*args.search));

    // These point into answer->downloads, which must not change until the output is written.
    std::vector<const DownloadInfo*> kept;
    kept.reserve(answer->downloads.size());
    for (const auto& d : answer->downloads) {
        // The argument was matched without regard to case, but this comparison is exact: " queued"
        // selects "Queued" downloads and not one whose status reads "queued".
        if (status && d.status != *status)
            continue;
        if (!search.empty() && ipc::text::to_lower(d.file).find(search) == std::string::npos &&
            ipc::text::to_lower(d.url).find(search) == std::string::npos)
            continue;
        kept.push_back(&d);
    }
    // Counted before the cut, so the caller can tell that more downloads matched than are shown.
    std::size_t matching = kept.size();
    // Highest id first; equal ids keep the order of the answer.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const DownloadInfo* a, const DownloadInfo* b) { return a->id > b->id; });
    std::uint64_t limit = args.limit.value_or(100);
    // Comparing before the cast means the value cast is never above kept.size(), however large the
    // limit. With 150 kept and the default, 100 remain; a limit of 0 gives an empty list but still
    // reports the matches.
    if (kept.size() >= limit)
        kept.resize(static_cast<std::size_t>(limit));

    std::string out;
    out.reserve(kept.size() * 256 + 64);
    json::Writer w(out);
    w.begin_object().key("downloads").begin_array();
    for (const auto* d : kept)
        write_download(w, *d);
    w.end_array();
    w.key("matching").unsigned_int(matching);
    w.key("speed").unsigned_int(answer->speed);
    w.end_object();
    return out;
}

// The arguments are taken by value so that the coroutine keeps its own copy across the wait. The
// server is held by reference and must outlive the operation.
ToolOperation list_downloads(const ToolServer& server, ListArgs args) {
    ipc::AppRequest request;
    request.query = "list";
    auto answer = co_await ask_app(server.backend, std::move(request));
    if (!answer)
        co_return answer;
    co_return list_result(*answer, args);
}

} // namespace mcp
