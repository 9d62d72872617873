#!/usr/bin/env python3
"""Writes ipc/unicode_tables.cpp from the Unicode Character Database.

Usage: python3 tools/gen_unicode.py [--ucd DIR] [--out FILE] [--check]

Reads UnicodeData.txt, DerivedCoreProperties.txt, PropList.txt and SpecialCasing.txt (and
DerivedGeneralCategory.txt when present, as a cross-check) from DIR, /usr/share/unicode by
default. The output depends only on those files, so running it again gives the same bytes.
With --check nothing is written: the exit code is 0 when FILE is what would be written, 1 when
it is not, and 77 when the installed database is missing or of another version than FILE's.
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(here, "..", "ipc", "unicode_tables.cpp"))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    ucd = args.ucd
    if args.check and not os.path.exists(os.path.join(ucd, "UnicodeData.txt")):
        print(f"gen_unicode: no Unicode Character Database in {ucd}")
        sys.exit(77)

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
    if args.check:
        with open(args.out, encoding="utf-8", newline="") as f:
            current = f.read()
        m = re.search(r"Unicode Character Database (\S+);", current.split("\n", 1)[0])
        if not m or m.group(1) != version:
            print(f"gen_unicode: {args.out} is not from UCD {version}; not compared")
            sys.exit(77)
        if current != text:
            print(f"gen_unicode: {args.out} is not what the generator writes; run it again")
            sys.exit(1)
        print(f"gen_unicode: {args.out} is current (UCD {version})")
        return
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
