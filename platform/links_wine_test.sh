#!/bin/sh
# Runs the Windows build's link test on links made here, since wine cannot make them itself.
# Usage: links_wine_test.sh EMULATOR TEST_PROGRAM
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/target" && printf x >"$dir/target/f" || exit 1
ln -s "$dir/target" "$dir/dir-link" && ln -s "$dir/target/f" "$dir/file-link" &&
    ln -s "$dir/gone" "$dir/broken-link" || exit 1
OT_LINK_DIR="Z:$(printf %s "$dir" | tr / '\\')" "$1" "$2" --gtest_filter=Files.LinksAreFollowed 2>&1 |
    tee "$dir/out"
grep -q '^\[  PASSED  \] 1 test' "$dir/out" && ! grep -q SKIPPED "$dir/out"
