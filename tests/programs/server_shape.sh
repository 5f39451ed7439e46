#!/usr/bin/env bash
# server_shape.sh <source root> <build dir>: the server's units include one
# another without a cycle, and src/server defines no mutable variable at
# namespace scope (its state belongs to objects the program owns).
set -uo pipefail
root="$1"
build="$2"
status=0

# Each file's unit is its name without the extension; an include of another
# server header is an edge. tsort reports a loop when the edges have one.
edges="$(cd "$root/src/server" && grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"server/' -- *.h *.cpp |
  sed -E 's|^([^.:]+)\.[a-z]+:.*"server/([^."]+)\.h".*|\1 \2|' | awk '$1 != $2')"
if ! loops="$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null)"; then
  echo "include cycle among the server's units:" >&2
  printf '%s\n' "$loops" >&2
  status=1
fi

if ! command -v clang-tidy >/dev/null; then
  echo "clang-tidy is not installed: the check for mutable globals is skipped" >&2
  exit 77
fi
report="$(cd "$root" && clang-tidy -p "$build" --quiet \
  --checks='-*,cppcoreguidelines-avoid-non-const-global-variables' --warnings-as-errors='*' \
  --header-filter='src/server/.*' src/server/*.cpp 2>&1)" || {
  echo "mutable variables at namespace scope in src/server:" >&2
  printf '%s\n' "$report" | grep -E 'warning:|error:' >&2
  status=1
}
exit "$status"
