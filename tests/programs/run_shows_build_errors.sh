#!/usr/bin/env bash
# run_shows_build_errors.sh <source folder>: scripts/run, copied beside a scratch
# project of one source file, prints the compiler's error and fails when that file
# does not compile, and prints nothing of a good build but what the program prints.
set -euo pipefail
src="$1"
dir="$(mktemp -d /tmp/lumora-runcheck.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts" "$dir/src" "$dir/tests" "$dir/bench"
cp "$src"/scripts/{run,build,setup} "$src"/scripts/packages*.txt "$dir/scripts/"
cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(RunCheck CXX)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_executable(LumoraServer src/main.cpp)
CMAKE

fail() { echo "FAIL: $*"; echo "--- scripts/run printed:"; cat "$dir/out.log"; exit 1; }

printf '#include <cstdio>\nint main() { std::puts("started") }\n' >"$dir/src/main.cpp"
if "$dir/scripts/run" server >"$dir/out.log" 2>&1; then
  fail "scripts/run succeeded on a file that does not compile"
fi
grep -qE 'src/main\.cpp:2:[0-9]+: error: expected' "$dir/out.log" || fail "the compiler's error is not shown"

sed -i 's/("started") }/("started"); }/' "$dir/src/main.cpp"
"$dir/scripts/run" server >"$dir/out.log" 2>&1 || fail "scripts/run failed on a good file"
[[ "$(cat "$dir/out.log")" == started ]] || fail "a good build is not quiet"
echo "scripts/run shows a failed build's errors and is quiet on success"
