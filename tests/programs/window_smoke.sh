#!/usr/bin/env bash
# window_smoke.sh <caption prefix> <command...>: starts a program with a fresh INI
# file under the test X server, waits for its visible window, checks the caption,
# closes the window the way a user does (Alt+F4) and checks that the program ended
# and wrote its window geometry. Exit 77 (skipped) without an X server.
set -euo pipefail
prefix="$1"
shift
[[ -n "${DISPLAY:-}" ]] && command -v xdotool >/dev/null || exit 77

dir="$(mktemp -d /tmp/lumora-smoke.XXXXXX)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
ini="$dir/smoke-$$.ini"

"$@" "$ini" >"$dir/out.log" 2>&1 &
pid=$!

wid="$(timeout 60 xdotool search --sync --onlyvisible --name "smoke-$$\.ini" | head -n 1)" || {
  echo "no window appeared"; cat "$dir/out.log"; exit 1; }
title="$(xdotool getwindowname "$wid")"
expected="${prefix}smoke-$$.ini]"
if [[ "$title" != "$expected" ]]; then
  echo "caption '$title', expected '$expected'"
  exit 1
fi

xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not end after its window was closed"
  exit 1
fi
wait "$pid" || { echo "exit status $?"; cat "$dir/out.log"; exit 1; }
pid=""
grep -q '^Left=' "$ini" || { echo "no geometry written"; cat "$ini"; exit 1; }
echo "window smoke passed: $title"
