#!/usr/bin/env python3
"""Writes bench/startup_order.txt: the functions the MCP server runs for a start-up session, in
the order the linker is to place them, so that they share as few pages as they can; and
bench/startup_rodata.ld, which places the read-only data they read before the rest, also what no
symbol names and so no order can place (switch tables, a C library object's constants).

Usage: python3 tools/gen_startup_order.py [--build DIR] [--out FILE] [--script FILE]

Runs DIR/bench/mcp_static (the static server of the bench build, build/bench by default) under
valgrind for the session that DIR/bench/startup_bench prints with --session, and lists every
function it ran (callgrind), then every constant and variable it read or wrote (lackey), by its
symbol. To those it adds what runs where callgrind cannot
see it: the C library's IFUNC resolvers (all run before main in a static program), the variants
those resolvers pick on x86-64 processors with AVX2 (all of them: callgrind
names a string function by its resolver), and the few start-up functions whose path
depends on the processor or the vDSO. The data without symbols is found through the link map
of that build. A symbol or section the linker does not find is passed over, so older files only
place less; run this again after changes to the start-up path.
"""

import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile

# Run natively but not under valgrind: the vDSO's link map, processor identification.
NATIVE_ONLY = [
    "_dl_new_object", "_dl_setup_hash", "_dl_add_to_namespace_list", "setup_vdso",
    "dl_vdso_vsym", "handle_amd", "handle_intel", "handle_zhaoxin", "intel_check_word",
    "init_cpu_features", "update_active", "get_common_indices", "get_extended_indices",
    "get_common_cache_info", "dl_init_cacheinfo", "intel_02_known", "_dl_lookup_symbol_x",
    "do_lookup_x", "check_match",
]
# What the resolvers pick on processors with AVX2 and without AVX-512 (about 23 KB in all).
PICKED = re.compile(r"^__\w+_(avx2|avx_unaligned_erms|avx2_unaligned_erms|avx2_movbe)$")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build", "bench"))
    parser.add_argument("--out", default=os.path.join(root, "bench", "startup_order.txt"))
    parser.add_argument("--script", default=os.path.join(root, "bench", "startup_rodata.ld"))
    args = parser.parse_args()
    server = os.path.join(args.build, "bench", "mcp_static")
    bench = os.path.join(args.build, "bench", "startup_bench")
    for path in (server, bench):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: build the bench preset first")
    if not os.path.exists(server + ".map"):
        sys.exit(f"{server}.map is missing: build the bench preset first")
    session = subprocess.run([bench, "--session"], check=True, capture_output=True).stdout

    def under_valgrind(tool, *options):
        subprocess.run(["valgrind", f"--tool={tool}", *options, server], input=session,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        under_valgrind("callgrind", "--demangle=no", "--dump-instr=no", "--compress-strings=no",
                       "--compress-pos=no", f"--callgrind-out-file={out}")
        with open(out, encoding="utf-8", errors="replace") as f:
            ran = [re.sub(r"'\d+$", "", line[3:].strip()) for line in f if line.startswith("fn=")]
        log = os.path.join(scratch, "lackey.out")
        under_valgrind("lackey", "--trace-mem=yes", f"--log-file={log}")
        with open(log, encoding="utf-8", errors="replace") as f:
            touched = [int(line[3:].split(",")[0], 16) for line in f
                       if line[:2] in (" L", " S", " M")]

    symbols, data = {}, []
    nm = subprocess.run(["nm", "-n", "-S", server], check=True, capture_output=True,
                        text=True).stdout
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            symbols.setdefault(parts[-1], parts[-2])
        if len(parts) == 4 and parts[2] in "rR":
            data.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    starts = [start for start, _, _ in data]

    order, seen = [], set()

    def add(name):
        if name in symbols and name not in seen:
            seen.add(name)
            order.append(name)

    for name in ran:
        if not name.startswith("0x"):
            add(name)
    for name in NATIVE_ONLY:
        add(name)
    for name, kind in sorted(symbols.items()):
        if kind == "i" or name.endswith("_ifunc"):
            add(name)
    for name in sorted(symbols):
        if PICKED.match(name):
            add(name)
    # Constants, in the order first read. (Ordering the variables too only moves which pages
    # the start-up writes.)
    for address in touched:
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < data[i][0] + max(data[i][1], 1):
            add(data[i][2])

    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(order) + "\n")
    print(f"{args.out}: {len(order)} symbols")

    patterns = startup_rodata(server + ".map", touched)
    with open(args.script, "w", encoding="utf-8") as f:
        f.write("/* Written by tools/gen_startup_order.py. */\nSECTIONS {\n  .rodata.startup : {\n")
        f.write("".join(f"    {p}\n" for p in patterns))
        f.write("  }\n}\nINSERT BEFORE .rodata;\n")
    print(f"{args.script}: {len(patterns)} sections")


# The input sections of .rodata that the start-up reads, as linker-script patterns, in the order
# first read; merged sections (strings, constants) cannot be named and stay where they are.
def startup_rodata(map_path, touched):
    line_re = re.compile(r"^\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+ (\s*)(\S.*)$")
    sections, out = [], None
    with open(map_path, encoding="utf-8") as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            start, size, indent, name = int(m[1], 16), int(m[2], 16), m[3], m[4]
            if indent == "":
                out = name
            elif len(indent) == 8 and out in (".rodata", ".rodata.startup") and size:
                sections.append((start, size, name))
    sections.sort()
    starts = [start for start, _, _ in sections]
    patterns, seen = [], set()
    for address in touched:
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= sections[i][0] + sections[i][1]:
            continue
        m = re.match(r"^(.*):\((\.rodata[^)]*)\)$", sections[i][2])
        if not m or m[1] == "<internal>":
            continue
        where, section = m[1], m[2]
        if section != ".rodata":
            pattern = f"*({section})"
        else:
            member = re.match(r"^.*/([^/(]+)\(([^)]+)\)$", where)
            pattern = (f"*{member[1]}:{member[2]}({section})" if member else
                       f"*{os.path.basename(where)}({section})")
        if pattern not in seen:
            seen.add(pattern)
            patterns.append(pattern)
    return patterns


if __name__ == "__main__":
    main()
