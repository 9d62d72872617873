#!/usr/bin/env python3
"""Writes ipc/unicode_tables.cpp and ipc/idna_tables.cpp from the Unicode Character Database
and the IDNA mapping table.

Usage: python3 tools/gen_unicode.py [--ucd DIR] [--out FILE] [--idna TABLE] [--idna-out FILE]
                                    [--check]

Reads UnicodeData.txt, DerivedCoreProperties.txt, PropList.txt and SpecialCasing.txt (and
DerivedGeneralCategory.txt when present, as a cross-check) from DIR, /usr/share/unicode by
default; for the IDNA tables also CompositionExclusions.txt, extracted/DerivedBidiClass.txt,
extracted/DerivedJoiningType.txt and TABLE (/usr/share/unicode/idna/IdnaMappingTable.txt),
which must be of version 15.0.0, the version of the database. The output depends only on those
files, so running it again gives the same bytes. With --check nothing is written: the exit code
is 0 when both files are what would be written, 1 when one is not or TABLE is of another
version, and 77 when the installed database or TABLE is missing or the database is of another
version than the committed files'.
"""

import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF
ESCAPED_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    """The version in a UCD file's first line, e.g. "# PropList-15.0.0.txt"."""
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def code_range(field):
    if ".." in field:
        a, b = field.split("..")
        return int(a, 16), int(b, 16)
    return int(field, 16), int(field, 16)


def read_categories(ucd):
    """General category of every code point; Cn where UnicodeData lists nothing."""
    cat = ["Cn"] * (MAX_CP + 1)
    simple_lower = {}
    first = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name, gc = fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                cat[c] = gc
            first = None
            continue
        cat[cp] = gc
        if fields[13]:
            simple_lower[cp] = int(fields[13], 16)
    return cat, simple_lower


def read_property(path, wanted):
    found = set()
    for fields in data_lines(path):
        if fields[1] == wanted:
            a, b = code_range(fields[0])
            found.update(range(a, b + 1))
    if not found:
        sys.exit(f"gen_unicode: no {wanted} in {path}")
    return found


def read_full_lower(ucd):
    """Unconditional full lower-case mappings of SpecialCasing.txt."""
    full = {}
    for fields in data_lines(os.path.join(ucd, "SpecialCasing.txt")):
        # code; lower; title; upper; [conditions;] -- a fifth non-empty field is a condition
        if len(fields) > 4 and fields[4]:
            continue
        full[int(fields[0], 16)] = [int(x, 16) for x in fields[1].split()]
    return full


def ranges(members):
    out = []
    for c in sorted(members):
        if out and out[-1][1] + 1 == c:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def lower_runs(single):
    """Groups code point -> lower-case code point into runs of one offset, each taking every
    code point (stride 1) or every other one (stride 2) between its ends."""
    runs = []
    for c in sorted(single):
        delta = single[c] - c
        if runs:
            run = runs[-1]
            first, last, d, stride = run
            if d == delta:
                if first == last and c - last in (1, 2):
                    run[1], run[3] = c, c - last
                    continue
                if c - last == stride:
                    run[1] = c
                    continue
        runs.append([c, c, delta, 1])
    return runs


def emit_rows(out, items, per_row):
    """Appends the initialisers `items`, `per_row` to a line, and closes the array."""
    for at in range(0, len(items), per_row):
        out.append("    " + " ".join(items[at : at + per_row]))
    out.append("};")
    out.append("")


def emit_ranges(out, name, rs, what):
    out.append(f"// {what}: {len(rs)} ranges.")
    out.append(f"constexpr Range {name}_data[] = {{")
    emit_rows(out, [f"{{0x{a:X}, 0x{b:X}}}," for a, b in rs], 6)


# ---- IDNA: the mapping table, normalisation form C, bidi classes and joining types ----

IDNA_VERSION = "15.0.0"
BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
BIDI_LONG = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
             "European_Terminator": "ET", "Boundary_Neutral": "BN"}
JOINING_TYPES = ["U", "C", "D", "L", "R", "T"]


def idna_version(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#\s*Version:\s*(\S+)", line)
            if m:
                return m.group(1)
            if not line.startswith("#"):
                break
    return None


def read_idna_table(path):
    """Rows (first, last, status, mapping) with the statuses as the URL Standard's flags read
    them: deviation is valid (not transitional), disallowed_STD3_* count as valid and mapped
    (UseSTD3ASCIIRules false)."""
    fold = {"deviation": "valid", "disallowed_STD3_valid": "valid",
            "disallowed_STD3_mapped": "mapped"}
    rows = []
    for fields in data_lines(path):
        a, b = code_range(fields[0])
        status = fold.get(fields[1], fields[1])
        if status not in ("valid", "ignored", "mapped", "disallowed"):
            sys.exit(f"gen_unicode: unknown IDNA status {fields[1]} in {path}")
        mapping = None
        if status == "mapped":
            mapping = [int(x, 16) for x in fields[2].split()]
        if rows and rows[-1][1] + 1 != a:
            sys.exit(f"gen_unicode: {path} leaves a gap before U+{a:04X}")
        rows.append((a, b, status, mapping))
    if not rows or rows[0][0] != 0 or rows[-1][1] != MAX_CP:
        sys.exit(f"gen_unicode: {path} does not cover every code point")
    return rows


def idna_entries(rows):
    """Contiguous entries [first, kind, value, size]: each covers the code points up to the next
    entry's first. Kinds: valid, ignored, disallowed; shifted (every code point maps to itself +
    value), shifted_alternate (first, first + 2, ... shifted, the ones between valid), replaced
    (every code point maps to the size code points at pool[value])."""
    pool, at = [], {}
    entries = []
    for a, b, status, mapping in rows:
        if status != "mapped":
            entry = [a, status, 0, 0]
        elif a == b and len(mapping) == 1:
            entry = [a, "shifted", mapping[0] - a, 0]
        else:
            key = tuple(mapping)
            if key not in at:
                at[key] = len(pool)
                pool.extend(mapping)
            entry = [a, "replaced", at[key], len(mapping)]
        if entries:
            last = entries[-1]
            if last[1:] == entry[1:] and entry[1] in ("valid", "ignored", "disallowed", "replaced"):
                continue
        entries.append(entry)
    # Runs of one shift, every code point or every other one (upper and lower case in turn).
    merged = []
    i = 0
    while i < len(entries):
        e = entries[i]
        nxt = entries[i + 1][0] if i + 1 < len(entries) else MAX_CP + 1
        if e[1] == "shifted" and nxt == e[0] + 1:
            j = i
            while (j + 1 < len(entries) and entries[j + 1][1] == "shifted"
                   and entries[j + 1][2] == e[2] and entries[j + 1][0] == entries[j][0] + 1
                   and (j + 2 >= len(entries) or entries[j + 2][0] == entries[j + 1][0] + 1)):
                j += 1
            if j > i:
                merged.append(e)
                i = j + 1
                continue
            j = i
            while (j + 2 < len(entries) and entries[j + 1][1] == "valid"
                   and entries[j + 1][0] == entries[j][0] + 1
                   and entries[j + 2][0] == entries[j][0] + 2
                   and entries[j + 2][1] == "shifted" and entries[j + 2][2] == e[2]
                   and (j + 3 >= len(entries) or entries[j + 3][0] == entries[j][0] + 3)):
                j += 2
            if j > i:
                merged.append([e[0], "shifted_alternate", e[2], 0])
                i = j + 1
                continue
        merged.append(e)
        i += 1
    return merged, pool


def check_idna_entries(rows, entries, pool):
    """The entries give back every row's status and mapping."""
    firsts = [e[0] for e in entries]
    import bisect
    for a, b, status, mapping in rows:
        for c in (range(a, b + 1) if b - a < 5000 else (a, b)):
            e = entries[bisect.bisect_right(firsts, c) - 1]
            kind, value, size = e[1], e[2], e[3]
            if kind == "shifted_alternate":
                kind = "shifted" if (c - e[0]) % 2 == 0 else "valid"
            got_status = "mapped" if kind in ("shifted", "replaced") else kind
            got = None
            if kind == "shifted":
                got = [c + value]
            elif kind == "replaced":
                got = pool[value:value + size]
            if got_status != status or got != mapping:
                sys.exit(f"gen_unicode: the IDNA entries do not give back U+{c:04X}")


def read_normalisation(ucd):
    """Canonical combining classes, single-step canonical decompositions and the primary
    composites (pairs that compose back)."""
    ccc = {}
    decomp = {}
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        if fields[3] != "0":
            ccc[cp] = int(fields[3])
        if fields[5] and not fields[5].startswith("<"):
            decomp[cp] = [int(x, 16) for x in fields[5].split()]
    # Ranges such as CJK ideographs carry neither a class nor a decomposition.
    excluded = set()
    for fields in data_lines(os.path.join(ucd, "CompositionExclusions.txt")):
        a, b = code_range(fields[0])
        excluded.update(range(a, b + 1))
    compose = {}
    for cp, d in decomp.items():
        if len(d) == 2 and cp not in excluded and ccc.get(cp, 0) == 0 and ccc.get(d[0], 0) == 0:
            compose[(d[0], d[1])] = cp
    return ccc, decomp, compose


def read_bidi(ucd):
    path = os.path.join(ucd, "extracted", "DerivedBidiClass.txt")
    bidi = ["L"] * (MAX_CP + 1)
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#\s*@missing:\s*([0-9A-F.]+)\s*;\s*(\w+)", line)
            if m:
                a, b = code_range(m.group(1))
                bidi[a:b + 1] = [BIDI_LONG[m.group(2)]] * (b - a + 1)
    for fields in data_lines(path):
        a, b = code_range(fields[0])
        if fields[1] not in BIDI_CLASSES:
            sys.exit(f"gen_unicode: unknown bidi class {fields[1]} in {path}")
        bidi[a:b + 1] = [fields[1]] * (b - a + 1)
    runs = []
    for c in range(MAX_CP + 1):
        if not runs or runs[-1][1] != bidi[c]:
            runs.append([c, bidi[c]])
    return runs


def read_joining(ucd):
    path = os.path.join(ucd, "extracted", "DerivedJoiningType.txt")
    jt = {}
    for fields in data_lines(path):
        a, b = code_range(fields[0])
        if fields[1] not in JOINING_TYPES:
            sys.exit(f"gen_unicode: unknown joining type {fields[1]} in {path}")
        for c in range(a, b + 1):
            jt[c] = fields[1]
    return valued_ranges(jt)


def valued_ranges(values):
    out = []
    for c in sorted(values):
        if out and out[-1][1] + 1 == c and out[-1][2] == values[c]:
            out[-1][1] = c
        else:
            out.append([c, c, values[c]])
    return out


def idna_text(ucd, table, cat, version):
    rows = read_idna_table(table)
    entries, pool = idna_entries(rows)
    check_idna_entries(rows, entries, pool)
    ccc, decomp, compose = read_normalisation(ucd)
    marks = {c for c in range(MAX_CP + 1) if cat[c] in ("Mn", "Mc", "Me")}
    bidi = read_bidi(ucd)
    joining = read_joining(ucd)

    out = []
    out.append("// Generated by tools/gen_unicode.py from the IDNA mapping table and the Unicode "
               f"Character Database {version}; do not edit.")
    out.append("// Regenerate with: python3 tools/gen_unicode.py")
    out.append("// clang-format off")
    out.append('#include "ipc/idna_tables.hpp"')
    out.append("")
    out.append("namespace ipc::idna {")
    out.append("")
    out.append(f'constinit const std::string_view idna_version = "{version}";')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("using enum MapKind;")
    out.append("using unicode::Range;")
    out.append("using B = BidiClass;")
    out.append("using J = JoiningType;")
    out.append("")
    out.append(f"// The mapping table: {len(entries)} entries, each up to the next one's first.")
    out.append("constexpr MapEntry map_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, {k}, {v}, {n}}}," for a, k, v, n in entries], 4)
    out.append(f"// Code points of the longer mappings: {len(pool)}.")
    out.append("constexpr char32_t mapping_pool_data[] = {")
    emit_rows(out, [f"0x{c:X}," for c in pool], 10)
    out.append(f"// Canonical combining classes other than 0: {len(valued_ranges(ccc))} ranges.")
    out.append("constexpr ValueRange combining_class_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, 0x{b:X}, {v}}}," for a, b, v in valued_ranges(ccc)], 5)
    out.append(f"// Canonical decompositions, one step: {len(decomp)}.")
    out.append("constexpr Decomposition decomposition_data[] = {")
    emit_rows(out, [f"{{0x{c:X}, 0x{d[0]:X}, 0x{(d[1] if len(d) > 1 else 0):X}}},"
                    for c, d in sorted(decomp.items())], 5)
    out.append(f"// Primary composites by their two parts: {len(compose)}.")
    out.append("constexpr Composition composition_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, 0x{b:X}, 0x{c:X}}}," for (a, b), c in sorted(compose.items())],
              5)
    emit_ranges(out, "mark", ranges(marks), "General category M (Mn Mc Me)")
    out.append(f"// Bidi classes: {len(bidi)} entries, each up to the next one's first.")
    out.append("constexpr BidiEntry bidi_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, B::{b}}}," for a, b in bidi], 6)
    out.append(f"// Joining types other than U: {len(joining)} ranges.")
    out.append("constexpr JoiningRange joining_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, 0x{b:X}, J::{v}}}," for a, b, v in joining], 5)
    out.append("} // namespace")
    out.append("")
    for name, kind in (("map", "MapEntry"), ("mapping_pool", "char32_t"),
                       ("combining_class", "ValueRange"), ("decomposition", "Decomposition"),
                       ("composition", "Composition"), ("mark", "unicode::Range"),
                       ("bidi", "BidiEntry"), ("joining", "JoiningRange")):
        out.append(f"constinit const std::span<const {kind}> {name}_table{{{name}_data}};")
    out.append("")
    out.append("} // namespace ipc::idna")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(here, "..", "ipc", "unicode_tables.cpp"))
    ap.add_argument("--idna", default="/usr/share/unicode/idna/IdnaMappingTable.txt")
    ap.add_argument("--idna-out", default=os.path.join(here, "..", "ipc", "idna_tables.cpp"))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    ucd = args.ucd
    if args.check and not os.path.exists(os.path.join(ucd, "UnicodeData.txt")):
        print(f"gen_unicode: no Unicode Character Database in {ucd}")
        sys.exit(77)
    if not os.path.exists(args.idna):
        if args.check:
            print(f"gen_unicode: no IDNA mapping table {args.idna}")
            sys.exit(77)
        sys.exit(f"gen_unicode: no IDNA mapping table {args.idna}")
    table_version = idna_version(args.idna)
    if table_version != IDNA_VERSION:
        print(f"gen_unicode: {args.idna} is of version {table_version}, not {IDNA_VERSION}")
        sys.exit(1)

    core = os.path.join(ucd, "DerivedCoreProperties.txt")
    props = os.path.join(ucd, "PropList.txt")
    special = os.path.join(ucd, "SpecialCasing.txt")
    versions = {v for v in (file_version(core), file_version(props), file_version(special)) if v}
    if len(versions) != 1:
        sys.exit(f"gen_unicode: the files in {ucd} disagree on their version: {sorted(versions)}")
    version = versions.pop()

    cat, simple_lower = read_categories(ucd)
    derived = os.path.join(ucd, "DerivedGeneralCategory.txt")
    if os.path.exists(derived):
        for fields in data_lines(derived):
            a, b = code_range(fields[0])
            for c in range(a, b + 1):
                if cat[c] != fields[1]:
                    sys.exit(f"gen_unicode: U+{c:04X} is {cat[c]} but {fields[1]} in {derived}")

    grapheme_extend = read_property(core, "Grapheme_Extend")
    escaped = {c for c in range(MAX_CP + 1) if cat[c] in ESCAPED_CATEGORIES} | grapheme_extend
    escaped.discard(0x20)
    cased = read_property(core, "Cased")
    case_ignorable = read_property(core, "Case_Ignorable")
    white_space = read_property(props, "White_Space")

    full = read_full_lower(ucd)
    single = dict(simple_lower)
    multi = {}
    for c, lower in full.items():
        if len(lower) == 1:
            if lower[0] == c:
                single.pop(c, None)
            else:
                single[c] = lower[0]
        else:
            single.pop(c, None)
            multi[c] = lower
    if any(len(v) > 3 for v in multi.values()):
        sys.exit("gen_unicode: a full lower-case mapping longer than three code points")

    out = []
    out.append("// Generated by tools/gen_unicode.py from the Unicode Character Database "
               f"{version}; do not edit.")
    out.append("// Regenerate with: python3 tools/gen_unicode.py")
    out.append("// clang-format off")
    out.append('#include "ipc/unicode.hpp"')
    out.append("")
    out.append("namespace ipc::unicode {")
    out.append("")
    out.append(f'constinit const std::string_view ucd_version = "{version}";')
    out.append("")
    out.append("namespace {")
    out.append("")
    emit_ranges(out, "quote_escaped", ranges(escaped),
                "General categories Cc Cf Cs Co Cn Zl Zp Zs and Grapheme_Extend, less U+0020")
    emit_ranges(out, "white_space", ranges(white_space), "White_Space")
    emit_ranges(out, "cased", ranges(cased), "Cased")
    emit_ranges(out, "case_ignorable", ranges(case_ignorable), "Case_Ignorable")

    runs = lower_runs(single)
    expanded = {}
    for a, b, d, stride in runs:
        for c in range(a, b + 1, stride):
            expanded[c] = c + d
    if expanded != single:
        sys.exit("gen_unicode: the lower-case runs do not give back the mapping")
    out.append(f"// Single code point lower-case mappings: {len(runs)} runs.")
    out.append("constexpr LowerRun lower_run_data[] = {")
    emit_rows(out, [f"{{0x{a:X}, 0x{b:X}, {d}, {s}}}," for a, b, d, s in runs], 4)
    out.append(f"// Lower-case mappings to more than one code point: {len(multi)}.")
    out.append("constexpr LowerMulti lower_multi_data[] = {")
    for c in sorted(multi):
        lower = multi[c] + [0] * (3 - len(multi[c]))
        cps = ", ".join(f"0x{x:X}" for x in lower)
        out.append(f"    {{0x{c:X}, {{{cps}}}, {len(multi[c])}}},")
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    for name in ("quote_escaped", "white_space", "cased", "case_ignorable"):
        out.append(f"constinit const std::span<const Range> {name}_ranges{{{name}_data}};")
    out.append("constinit const std::span<const LowerRun> lower_runs{lower_run_data};")
    out.append("constinit const std::span<const LowerMulti> lower_multi{lower_multi_data};")
    out.append("")
    out.append("} // namespace ipc::unicode")

    text = "\n".join(out) + "\n"
    if version != IDNA_VERSION:
        print(f"gen_unicode: the database in {ucd} is of version {version}, not {IDNA_VERSION}")
        sys.exit(77 if args.check else 1)
    outputs = [(args.out, text), (args.idna_out, idna_text(ucd, args.idna, cat, version))]
    if args.check:
        stale = False
        for path, expected in outputs:
            with open(path, encoding="utf-8", newline="") as f:
                current = f.read()
            m = re.search(r"Unicode Character Database (\S+);", current.split("\n", 1)[0])
            if not m or m.group(1) != version:
                print(f"gen_unicode: {path} is not from UCD {version}; not compared")
                sys.exit(77)
            if current != expected:
                print(f"gen_unicode: {path} is not what the generator writes; run it again")
                stale = True
            else:
                print(f"gen_unicode: {path} is current (UCD {version})")
        sys.exit(1 if stale else 0)
    for path, expected in outputs:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(expected)

if __name__ == "__main__":
    main()
