#!/usr/bin/env bash
# own_desktop.sh <test program> [args...]: runs a test that drives whole programs
# with real keys and clicks on an X server and window manager of its own. Keys
# sent to "the focused window" then reach only that test's windows, and nothing
# it presses or leaves pressed can reach the in-process window tests that share
# the test X server. Listing the tests needs no desktop; without a test X server
# the program runs as it is (its tests then skip themselves).
set -uo pipefail

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
if [[ -z "${DISPLAY:-}" ]] || ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null \
   || ! command -v xprop >/dev/null; then
  exec "$@"
fi

dir="$(mktemp -d /tmp/lumora-desktop.XXXXXX)"
xvfb=""
wm=""
cleanup() {
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  [[ -n "$wm" ]] && wait "$wm" 2>/dev/null
  [[ -n "$xvfb" ]] && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 400); do
  grep -q '[0-9]' "$dir/display" && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
number="$(tr -dc 0-9 <"$dir/display")"
if [[ -z "$number" ]]; then
  echo "own_desktop: Xvfb named no display" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"

# A busy machine now and then leaves the window manager's first start unfinished: start it again.
managed=""
for attempt in 1 2 3; do
  openbox --sm-disable >>"$dir/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { managed=1; break; }
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n "$managed" ]] && break
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  wm=""
done
if [[ -z "$managed" ]]; then
  echo "own_desktop: openbox did not manage $DISPLAY" >&2
  cat "$dir/openbox.log" >&2
  exit 1
fi

"$@"
status=$?
exit "$status"
