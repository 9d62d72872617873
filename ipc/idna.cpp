#include "ipc/idna.hpp"

#include "ipc/idna_tables.hpp"
#include "ipc/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace ipc::idna {

namespace {

std::string code_text(char32_t c) {
    std::string hex;
    for (auto v = static_cast<std::uint32_t>(c); v != 0 || hex.size() < 4; v >>= 4)
        hex.insert(hex.begin(), "0123456789ABCDEF"[v & 0xF]);
    return "U+" + hex;
}

bool is_ascii(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_xn(std::u32string_view label) {
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// ---- Table lookups ----

template <class Entry> const Entry& covering(std::span<const Entry> table, char32_t c) {
    auto it = std::upper_bound(table.begin(), table.end(), c,
                               [](char32_t v, const Entry& e) { return v < e.first; });
    return *(it - 1);
}

std::uint8_t combining_class(char32_t c) {
    if (c < 0x300)
        return 0;
    auto it = std::lower_bound(combining_class_table.begin(), combining_class_table.end(), c,
                               [](const ValueRange& r, char32_t v) { return r.last < v; });
    return it != combining_class_table.end() && it->first <= c ? it->value : 0;
}

BidiClass bidi_class(char32_t c) {
    return covering(bidi_table, c).bidi;
}

JoiningType joining_type(char32_t c) {
    auto it = std::lower_bound(joining_table.begin(), joining_table.end(), c,
                               [](const JoiningRange& r, char32_t v) { return r.last < v; });
    return it != joining_table.end() && it->first <= c ? it->type : JoiningType::U;
}

// The mapping of one code point: its kind, with shifted_alternate resolved.
struct Mapping {
    MapKind kind;
    const MapEntry* entry;
};

Mapping mapping(char32_t c) {
    const auto& e = covering(map_table, c);
    auto kind = e.kind;
    if (kind == MapKind::shifted_alternate)
        kind = (c - e.first) % 2 == 0 ? MapKind::shifted : MapKind::valid;
    return {kind, &e};
}

bool valid_code(char32_t c) {
    if (c < 0x80)
        return !(c >= 'A' && c <= 'Z');
    return mapping(c).kind == MapKind::valid;
}

// ---- Normalisation form C ----

constexpr char32_t s_base = 0xAC00, l_base = 0x1100, v_base = 0x1161, t_base = 0x11A7;
constexpr char32_t l_count = 19, v_count = 21, t_count = 28, n_count = v_count * t_count,
                   s_count = l_count * n_count;

void decompose(char32_t c, std::u32string& out) {
    if (c >= s_base && c < s_base + s_count) {
        const char32_t index = c - s_base;
        out.push_back(l_base + index / n_count);
        out.push_back(v_base + (index % n_count) / t_count);
        if (index % t_count != 0)
            out.push_back(t_base + index % t_count);
        return;
    }
    if (c >= 0xC0) {
        auto it = std::lower_bound(decomposition_table.begin(), decomposition_table.end(), c,
                                   [](const Decomposition& d, char32_t v) { return d.code < v; });
        if (it != decomposition_table.end() && it->code == c) {
            decompose(it->first, out);
            if (it->second != 0)
                decompose(it->second, out);
            return;
        }
    }
    out.push_back(c);
}

std::optional<char32_t> compose(char32_t a, char32_t b) {
    if (a >= l_base && a < l_base + l_count && b >= v_base && b < v_base + v_count)
        return s_base + ((a - l_base) * v_count + (b - v_base)) * t_count;
    if (a >= s_base && a < s_base + s_count && (a - s_base) % t_count == 0 && b > t_base &&
        b < t_base + t_count)
        return a + (b - t_base);
    auto it = std::lower_bound(composition_table.begin(), composition_table.end(), std::pair{a, b},
                               [](const Composition& c, std::pair<char32_t, char32_t> v) {
                                   return c.first < v.first ||
                                          (c.first == v.first && c.second < v.second);
                               });
    if (it != composition_table.end() && it->first == a && it->second == b)
        return it->composed;
    return std::nullopt;
}

// ---- Validity of one label ----

// ZERO WIDTH NON-JOINER and JOINER at label[i]: after a virama, or (the non-joiner only)
// between a left- or dual-joining and a right- or dual-joining letter, transparent ones aside.
bool joiner_allowed(std::u32string_view label, std::size_t i) {
    if (i > 0 && combining_class(label[i - 1]) == 9)
        return true;
    if (label[i] != 0x200C)
        return false;
    std::size_t j = i;
    while (j > 0 && joining_type(label[j - 1]) == JoiningType::T)
        --j;
    if (j == 0)
        return false;
    const auto before = joining_type(label[j - 1]);
    if (before != JoiningType::L && before != JoiningType::D)
        return false;
    std::size_t k = i + 1;
    while (k < label.size() && joining_type(label[k]) == JoiningType::T)
        ++k;
    if (k == label.size())
        return false;
    const auto after = joining_type(label[k]);
    return after == JoiningType::R || after == JoiningType::D;
}

std::optional<std::string> invalid_label(std::u32string_view label, bool decoded) {
    if (label.empty())
        return std::nullopt;
    if (decoded && nfc(label) != label)
        return "is not in normalisation form C";
    if (unicode::in_ranges(mark_table, label[0]))
        return "starts with the combining mark " + code_text(label[0]);
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c == '.' || !valid_code(c))
            return "holds " + code_text(c) + ", which is not valid";
        if ((c == 0x200C || c == 0x200D) && !joiner_allowed(label, i))
            return "holds a joiner " + code_text(c) + " out of its context";
    }
    return std::nullopt;
}

// The bidi rule for one label of a domain that has right-to-left or Arabic-number characters.
bool bidi_label_ok(std::u32string_view label) {
    using enum BidiClass;
    const auto first = bidi_class(label[0]);
    if (first != L && first != R && first != AL)
        return false;
    const bool rtl = first != L;
    std::size_t end = label.size();
    while (end > 0 && bidi_class(label[end - 1]) == NSM)
        --end;
    if (end == 0)
        return false;
    const auto last = bidi_class(label[end - 1]);
    bool en = false, an = false;
    for (char32_t c : label) {
        const auto b = bidi_class(c);
        en = en || b == EN;
        an = an || b == AN;
        const bool common =
            b == EN || b == ES || b == CS || b == ET || b == ON || b == BN || b == NSM;
        if (rtl ? !(common || b == R || b == AL || b == AN) : !(common || b == L))
            return false;
    }
    if (rtl)
        return (last == R || last == AL || last == EN || last == AN) && !(en && an);
    return last == L || last == EN;
}

} // namespace

std::u32string nfc(std::u32string_view text) {
    std::u32string d;
    d.reserve(text.size());
    for (char32_t c : text)
        decompose(c, d);
    // Canonical order: a stable sort of each run of non-starters by combining class (a merge
    // sort, since a run may be as long as the text).
    std::vector<std::pair<std::uint8_t, char32_t>> run; // class, code point
    auto order = [&](std::size_t end) {
        const auto by_class = [](const auto& x, const auto& y) { return x.first < y.first; };
        if (run.size() > 1 && !std::is_sorted(run.begin(), run.end(), by_class)) {
            std::stable_sort(run.begin(), run.end(), by_class);
            for (std::size_t k = 0; k < run.size(); ++k)
                d[end - run.size() + k] = run[k].second;
        }
        run.clear();
    };
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (const auto cc = combining_class(d[i]); cc != 0)
            run.emplace_back(cc, d[i]);
        else
            order(i);
    }
    order(d.size());
    std::u32string out;
    out.reserve(d.size());
    std::size_t starter = std::u32string::npos;
    int last_class = 0;
    for (char32_t c : d) {
        const int cc = combining_class(c);
        if (starter != std::u32string::npos && (last_class < cc || last_class == 0)) {
            if (auto composed = compose(out[starter], c)) {
                out[starter] = *composed;
                continue;
            }
        }
        if (cc == 0)
            starter = out.size();
        last_class = starter == std::u32string::npos ? 256 : cc;
        out.push_back(c);
    }
    return out;
}

std::expected<std::string, std::string> to_ascii(std::string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        const auto d = unicode::decode_utf8(domain, i);
        i += d.size;
        const char32_t c = d.code;
        if (c < 0x80) {
            mapped.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            continue;
        }
        const auto m = mapping(c);
        switch (m.kind) {
        case MapKind::valid:
            mapped.push_back(c);
            break;
        case MapKind::ignored:
            break;
        case MapKind::disallowed:
            return std::unexpected("disallowed code point " + code_text(c));
        case MapKind::shifted:
        case MapKind::shifted_alternate:
            mapped.push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + m.entry->value));
            break;
        case MapKind::replaced:
            mapped.append(mapping_pool_table.data() + m.entry->value, m.entry->size);
            break;
        }
    }
    const auto normal = nfc(mapped);

    // Each label in its Unicode form; an xn-- label keeps its ASCII form for the result.
    struct Label {
        std::u32string text;
        bool decoded = false;
    };
    std::vector<Label> labels(1);
    for (char32_t c : normal) {
        if (c == '.')
            labels.emplace_back();
        else
            labels.back().text.push_back(c);
    }
    std::string ascii;
    bool bidi_domain = false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto& label = labels[i];
        if (i > 0)
            ascii += '.';
        if (starts_xn(label.text)) {
            if (!is_ascii(label.text))
                return std::unexpected("an xn-- label holds non-ASCII code points");
            std::string text(label.text.begin(), label.text.end());
            std::u32string unicode_form;
            if (!punycode_decode(std::string_view(text).substr(4), unicode_form))
                return std::unexpected("the label \"" + text + "\" is no Punycode");
            if (unicode_form.empty())
                return std::unexpected("the label \"" + text + "\" is empty once decoded");
            ascii += text;
            label = {std::move(unicode_form), true};
        } else if (is_ascii(label.text)) {
            for (char32_t c : label.text)
                ascii += static_cast<char>(c);
        } else {
            ascii += "xn--";
            if (!punycode_encode(label.text, ascii))
                return std::unexpected("a label is too long for Punycode");
        }
        if (auto why = invalid_label(label.text, label.decoded))
            return std::unexpected("a label " + *why);
        for (char32_t c : label.text) {
            const auto b = bidi_class(c);
            bidi_domain =
                bidi_domain || b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN;
        }
    }
    if (bidi_domain)
        for (const auto& label : labels)
            if (!label.text.empty() && !bidi_label_ok(label.text))
                return std::unexpected("a label breaks the bidi rule");
    return ascii;
}

// ---- Punycode (RFC 3492) ----

namespace {
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

char digit_char(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}

// A set of positions 0..size-1 that counts its members before a position, and finds its k-th
// member, in logarithmic time: a long label costs n log n, not n^2. One bit per position, and a
// binary indexed tree over the 64-bit words, which is small enough to stay in the cache.
struct PositionSet {
    std::vector<std::uint64_t> words;
    std::vector<std::uint32_t> tree; // tree[i - 1] counts the members of words (i - lowbit(i), i]
};

PositionSet empty_positions(std::size_t size) {
    const std::size_t words = (size + 63) / 64;
    return {std::vector<std::uint64_t>(words, 0), std::vector<std::uint32_t>(words, 0)};
}

PositionSet all_positions(std::size_t size) {
    auto set = empty_positions(size);
    for (std::size_t w = 0; w < set.words.size(); ++w) {
        const std::size_t bits = std::min<std::size_t>(64, size - w * 64);
        set.words[w] = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        set.tree[w] += static_cast<std::uint32_t>(bits);
        if (const auto up = (w + 1) + ((w + 1) & -(w + 1)); up <= set.tree.size())
            set.tree[up - 1] += set.tree[w];
    }
    return set;
}

void add_member(PositionSet& set, std::size_t position) {
    set.words[position / 64] |= std::uint64_t{1} << position % 64;
    for (std::size_t i = position / 64 + 1; i <= set.tree.size(); i += i & -i)
        ++set.tree[i - 1];
}

void remove_member(PositionSet& set, std::size_t position) {
    set.words[position / 64] &= ~(std::uint64_t{1} << position % 64);
    for (std::size_t i = position / 64 + 1; i <= set.tree.size(); i += i & -i)
        --set.tree[i - 1];
}

// Members below `end`.
std::size_t members_before(const PositionSet& set, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = end / 64; i > 0; i -= i & -i)
        count += set.tree[i - 1];
    if (end % 64 != 0)
        count += std::popcount(set.words[end / 64] & ((std::uint64_t{1} << end % 64) - 1));
    return count;
}

// The member with `k` members before it; k is below the number of members.
std::size_t nth_member(const PositionSet& set, std::size_t k) {
    std::size_t word = 0, step = std::bit_floor(set.tree.size());
    for (; step > 0; step /= 2)
        if (word + step <= set.tree.size() && set.tree[word + step - 1] <= k) {
            word += step;
            k -= set.tree[word - 1];
        }
    auto bits = set.words[word];
    for (; k > 0; --k)
        bits &= bits - 1;
    return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}
} // namespace

bool punycode_encode(std::u32string_view input, std::string& out) {
    // Each round encodes the next larger code point at each of its positions in turn; the delta
    // between two of them counts the smaller code points between, which the set of positions
    // already encoded answers. The delta is held in 64 bits so that a step past 32 bits, where
    // the text cannot be encoded, is seen.
    std::uint32_t n = initial_n, bias = initial_bias;
    std::uint64_t delta = 0;
    auto encoded = empty_positions(input.size());
    std::vector<std::uint64_t> rest; // code point << 32 | position, in the order encoded
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] < 0x80) {
            out += static_cast<char>(input[i]);
            add_member(encoded, i);
        } else {
            rest.push_back(std::uint64_t{input[i]} << 32 | i);
        }
    }
    const std::size_t basic = input.size() - rest.size();
    std::size_t h = basic;
    if (basic > 0)
        out += '-';
    std::stable_sort(rest.begin(), rest.end()); // a merge sort: steadier here than std::sort
    for (std::size_t r = 0; r < rest.size();) {
        const auto m = static_cast<std::uint32_t>(rest[r] >> 32);
        if ((m - n) > (UINT32_MAX - delta) / (h + 1))
            return false;
        delta += std::uint64_t{m - n} * (h + 1);
        n = m;
        const std::size_t round = r, members = h;
        std::size_t before = 0; // members before the position last encoded
        for (; r < rest.size() && rest[r] >> 32 == m; ++r) {
            const std::size_t now = members_before(encoded, rest[r] & UINT32_MAX);
            delta += now - before;
            before = now;
            if (delta > UINT32_MAX)
                return false;
            auto q = static_cast<std::uint32_t>(delta);
            for (std::uint32_t k = base;; k += base) {
                std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t)
                    break;
                out += digit_char(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit_char(q);
            bias = adapt(static_cast<std::uint32_t>(delta), static_cast<std::uint32_t>(h + 1),
                         h == basic);
            delta = 0;
            ++h;
        }
        delta += members - before;
        for (std::size_t k = round; k < r; ++k)
            add_member(encoded, rest[k] & UINT32_MAX);
        ++delta;
        ++n;
    }
    return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    auto dash = input.rfind('-');
    std::size_t p = 0;
    if (dash != std::string_view::npos) {
        for (std::size_t k = 0; k < dash; ++k) {
            if (static_cast<unsigned char>(input[k]) >= 0x80)
                return false;
            out.push_back(static_cast<unsigned char>(input[k]));
        }
        p = dash + 1;
    }
    // The insertions are noted first and placed once the text is known to be good.
    const std::size_t initial = out.size();
    std::vector<std::pair<std::uint32_t, char32_t>> inserted; // index when inserted, code point
    while (p < input.size()) {
        std::uint32_t old = i, w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (p >= input.size())
                return false;
            char c = input[p++];
            std::uint32_t digit;
            if (c >= 'a' && c <= 'z')
                digit = c - 'a';
            else if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else if (c >= '0' && c <= '9')
                digit = c - '0' + 26;
            else
                return false;
            if (digit > (UINT32_MAX - i) / w)
                return false;
            i += digit * w;
            std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t)
                break;
            if (w > UINT32_MAX / (base - t))
                return false;
            w *= base - t;
        }
        auto count = static_cast<std::uint32_t>(initial + inserted.size() + 1);
        bias = adapt(i - old, count, old == 0);
        if (i / count > 0x10FFFF - n)
            return false;
        n += i / count;
        i %= count;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        inserted.emplace_back(i, n);
        ++i;
    }
    // Backwards, each insertion takes the free place that has as many free places before it as
    // its index had code points before it; the code points there from the start fill the rest.
    const std::size_t size = initial + inserted.size();
    std::u32string text(size, 0);
    std::vector<bool> taken(size, false);
    auto free = all_positions(size);
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        const auto at = nth_member(free, it->first);
        text[at] = it->second;
        taken[at] = true;
        remove_member(free, at);
    }
    for (std::size_t at = 0, k = 0; at < size; ++at)
        if (!taken[at])
            text[at] = out[k++];
    out = std::move(text);
    return true;
}

} // namespace ipc::idna
