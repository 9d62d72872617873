#!/bin/sh
# Ctrl-C for the Windows build: a SIGINT sent from here reaches a wine program as a console
# Ctrl-C event, which a test running under wine cannot raise itself.
# Usage: interrupt_wine_test.sh EMULATOR LAUNCHER RECORDER
emulator=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$2" "$dir/ostreltessarodownloadmanager-cli.exe" &&
    cp "$3" "$dir/ostreltessarodownloadmanager.exe" || exit 1
win() { printf 'Z:%s' "$1" | tr / '\\'; }
OT_RECORDER_FILE=$(win "$dir/record") OT_RECORDER_HOLD=$(win "$dir/release") OT_RECORDER_EXIT=9 \
    "$emulator" "$dir/ostreltessarodownloadmanager-cli.exe" api on </dev/null >"$dir/out" 2>&1 &
pid=$!
tries=0
while [ ! -e "$dir/record" ]; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || { echo "the application's program did not start"; exit 1; }
    sleep 0.1
done
kill -INT $pid
sleep 1
if ! kill -0 $pid 2>/dev/null; then
    echo "the launcher ended on Ctrl-C"
    exit 1
fi
touch "$dir/release"
wait $pid
code=$?
if [ $code -ne 9 ]; then
    echo "exit code $code, expected 9"
    cat "$dir/out"
    exit 1
fi
echo "passed: Ctrl-C swallowed, exit code passed on"
