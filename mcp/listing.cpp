#include "mcp/listing.hpp"

#include "ipc/text.hpp"

#include <algorithm>
#include <array>

namespace mcp {

namespace json = ipc::json;

namespace {

using Fields = std::span<const std::string_view>;

std::optional<std::size_t> index_in(Fields fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key)
            return i;
    return std::nullopt;
}

json::Result<void> into(json::Result<std::string> r, std::string& out) {
    if (!r)
        return std::unexpected(r.error());
    out = std::move(*r);
    return {};
}

json::Result<void> into(json::Result<std::uint64_t> r, std::uint64_t& out) {
    if (!r)
        return std::unexpected(r.error());
    out = *r;
    return {};
}

json::Result<void> optional_unsigned(json::Reader& reader, std::optional<std::uint64_t>& out) {
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null)
        return {};
    auto n = reader.read_unsigned();
    if (!n)
        return std::unexpected(n.error());
    out = *n;
    return {};
}

json::Result<void> optional_string(json::Reader& reader, std::optional<std::string>& out) {
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null)
        return {};
    auto s = reader.read_string();
    if (!s)
        return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

json::Result<void> unsigned_list(json::Reader& reader, std::vector<std::uint64_t>& out) {
    return reader.read_sequence([&](json::Reader& r) -> json::Result<void> {
        auto n = r.read_unsigned();
        if (!n)
            return std::unexpected(n.error());
        out.push_back(*n);
        return {};
    });
}

// The next value is an array: the record is in its array form.
bool array_next(std::string_view input, const json::Reader& reader) {
    auto at = input.find_first_not_of(" \t\r\n", reader.offset());
    return at != std::string_view::npos && input[at] == '[';
}

constexpr std::array<std::string_view, 11> download_fields{
    "id",         "file",  "url",   "path",     "status", "size",
    "downloaded", "speed", "added", "category", "error"};
// Object form: size and added may be missing; in the array form they must stand (as null).
constexpr std::uint64_t download_required_object = 0b0011011111;
constexpr std::uint64_t download_required_array = 0b0111111111;
constexpr std::array<std::string_view, 3> queue_fields{"name", "running", "ids"};
constexpr std::array<std::string_view, 2> category_fields{"key", "name"};
constexpr std::array<std::string_view, 5> answer_fields{"downloads", "speed", "queues",
                                                        "categories", "free"};

struct AnswerReader {
    std::string_view input;
    ListAnswer answer;
    DownloadInfo* download = nullptr;
    QueueInfo* queue = nullptr;
    CategoryInfo* category = nullptr;

    json::Record download_record{"DownloadInfo", download_fields, download_required_object,
                                 [](std::string_view k) { return index_in(download_fields, k); },
                                 [this](std::size_t i, json::Reader& r) -> json::Result<void> {
                                     DownloadInfo& d = *download;
                                     switch (i) {
                                     case 0:
                                         return into(r.read_unsigned(), d.id);
                                     case 1:
                                         return into(r.read_string(), d.file);
                                     case 2:
                                         return into(r.read_string(), d.url);
                                     case 3:
                                         return into(r.read_string(), d.path);
                                     case 4:
                                         return into(r.read_string(), d.status);
                                     case 5:
                                         return optional_unsigned(r, d.size);
                                     case 6:
                                         return into(r.read_unsigned(), d.downloaded);
                                     case 7:
                                         return into(r.read_unsigned(), d.speed);
                                     case 8:
                                         return optional_string(r, d.added);
                                     case 9:
                                         return into(r.read_string(), d.category);
                                     default:
                                         return optional_string(r, d.error);
                                     }
                                 }};
    json::Record download_array_record = with_required(download_record, download_required_array);

    json::Record queue_record{"QueueInfo", queue_fields, 0b111,
                              [](std::string_view k) { return index_in(queue_fields, k); },
                              [this](std::size_t i, json::Reader& r) -> json::Result<void> {
                                  QueueInfo& q = *queue;
                                  if (i == 0)
                                      return into(r.read_string(), q.name);
                                  if (i == 1) {
                                      auto b = r.read_bool();
                                      if (!b)
                                          return std::unexpected(b.error());
                                      q.running = *b;
                                      return {};
                                  }
                                  return unsigned_list(r, q.ids);
                              }};

    json::Record category_record{"CategoryInfo", category_fields, 0b11,
                                 [](std::string_view k) { return index_in(category_fields, k); },
                                 [this](std::size_t i, json::Reader& r) -> json::Result<void> {
                                     return into(r.read_string(),
                                                 i == 0 ? category->key : category->name);
                                 }};

    json::Record answer_record{
        "ListAnswer", answer_fields, 0b11,
        [](std::string_view k) { return index_in(answer_fields, k); },
        [this](std::size_t i, json::Reader& r) -> json::Result<void> {
            switch (i) {
            case 0:
                return r.read_sequence([&](json::Reader& e) -> json::Result<void> {
                    download = &answer.downloads.emplace_back();
                    return e.read_record(array_next(input, e) ? download_array_record
                                                              : download_record);
                });
            case 1:
                return into(r.read_unsigned(), answer.speed);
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
                return optional_unsigned(r, answer.free);
            }
        }};

    static json::Record with_required(const json::Record& record, std::uint64_t required) {
        json::Record copy = record;
        copy.required = required;
        return copy;
    }
};

bool matches_status(std::string_view given, std::string_view name) {
    return ipc::text::ascii_iequals(given, name);
}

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
    json::Reader reader(input);
    if (auto r = reader.read_record(state.answer_record); !r)
        return std::unexpected(r.error());
    if (auto r = reader.end(); !r)
        return std::unexpected(r.error());
    return std::move(state.answer);
}

std::expected<std::string, std::string> list_result(std::string_view text, const ListArgs& args) {
    auto answer = read_list_answer(text);
    if (!answer)
        return std::unexpected("unreadable answer: " + answer.error().text());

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

    std::vector<const DownloadInfo*> kept;
    kept.reserve(answer->downloads.size());
    for (const auto& d : answer->downloads) {
        if (status && d.status != *status)
            continue;
        if (!search.empty() && ipc::text::to_lower(d.file).find(search) == std::string::npos &&
            ipc::text::to_lower(d.url).find(search) == std::string::npos)
            continue;
        kept.push_back(&d);
    }
    std::size_t matching = kept.size();
    std::stable_sort(kept.begin(), kept.end(),
                     [](const DownloadInfo* a, const DownloadInfo* b) { return a->id > b->id; });
    std::uint64_t limit = args.limit.value_or(100);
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

ToolOperation list_downloads(const ToolServer& server, ListArgs args) {
    ipc::AppRequest request;
    request.query = "list";
    auto answer = co_await ask_app(server.backend, std::move(request));
    if (!answer)
        co_return answer;
    co_return list_result(*answer, args);
}

} // namespace mcp
