#!/usr/bin/env bash
# window_smoke.sh <caption prefix> <command...>: starts a program with a fresh INI
# file under the test X server, waits for its visible window, checks the caption,
# asks the window manager to close the window, as its close button does, and checks that the program ended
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
# A port of its own, so that a server elsewhere on the machine cannot stop this one:
# below the kernel's range for outgoing connections (the other tests' sockets, side
# by side with this one, take their ports from there), and nothing listening on it.
low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)"
if (( low > 12000 )); then first=10000 span=$(( low - 10000 )); else first=40000 span=20000; fi
for i in $(seq 0 49); do
  port=$(( first + ($$ + i * 7919) % span ))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '[Server]\nPort=%d\n' "$port" >"$ini"

"$@" "$ini" >"$dir/out.log" 2>&1 &
pid=$!

wid=""
for _ in $(seq 1 600); do
  wid="$(xdotool search --onlyvisible --name "smoke-$$\.ini" 2>/dev/null | head -n 1 || true)"
  [[ -n "$wid" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$wid" ]]; then
  echo "no window appeared (port $port)"
  wmctrl -l || true
  cat "$dir/out.log"
  exit 1
fi
title="$(xdotool getwindowname "$wid")"
expected="${prefix}smoke-$$.ini]"
if [[ "$title" != "$expected" ]]; then
  echo "caption '$title', expected '$expected'"
  exit 1
fi

# A close request through the window manager, as the title bar's close button sends it.
wmctrl -i -c "$wid"
for _ in $(seq 1 300); do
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
