#!/bin/sh
# Runs the launcher's console test in a console: under wine a program gets one when its
# standard streams are a terminal, so the test runs inside a pseudo-terminal. The screen
# drawing makes that output unreadable; the verdict is read from the test's XML report.
# Usage: console_wine_test.sh EMULATOR TEST_PROGRAM
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
report="Z:$(printf %s "$dir/report.xml" | tr / '\\')"
script -qec "\"$1\" \"$2\" --gtest_filter=LauncherConsole.* --gtest_color=no \
    --gtest_output=xml:'$report'" /dev/null </dev/null >/dev/null 2>&1
cat "$dir/report.xml" 2>/dev/null || { echo "no report"; exit 1; }
grep -q 'tests="1" failures="0" disabled="0" errors="0"' "$dir/report.xml" &&
    ! grep -q '<skipped' "$dir/report.xml"
