#!/usr/bin/env bash
# run_shows_build_errors.sh <source folder>: scripts/run, copied beside a scratch
# project of one source file, prints the compiler's error and fails when that file
# does not compile, and prints nothing of a good build but what the program prints;
# on a terminal it says that it builds, counts the steps and tells the time taken.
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

# scripts/run on a terminal of its own (script's pseudo-terminal).
on_terminal() { script -qec "$dir/scripts/run server" /dev/null >"$dir/out.log" 2>&1; }

printf '#include <cstdio>\nint main() { std::puts("started") }\n' >"$dir/src/main.cpp"
if "$dir/scripts/run" server >"$dir/out.log" 2>&1; then
  fail "scripts/run succeeded on a file that does not compile"
fi
grep -qE 'src/main\.cpp:2:[0-9]+: error: expected' "$dir/out.log" || fail "the compiler's error is not shown"
if on_terminal; then
  fail "scripts/run succeeded on a terminal on a file that does not compile"
fi
grep -qaE 'src/main\.cpp:2:[0-9]+: error: expected' "$dir/out.log" || fail "the compiler's error is not shown on a terminal"
grep -qa 'run: building LumoraServer for the first time' "$dir/out.log" || fail "a first build on a terminal is not announced"

sed -i 's/("started") }/("started"); }/' "$dir/src/main.cpp"
"$dir/scripts/run" server >"$dir/out.log" 2>&1 || fail "scripts/run failed on a good file"
[[ "$(cat "$dir/out.log")" == started ]] || fail "a good build is not quiet"

sed -i 's/"started"/"started again"/' "$dir/src/main.cpp"
on_terminal || fail "scripts/run failed on a terminal on a good file"
grep -qaE 'run: building LumoraServer: step [0-9]+ of [0-9]+, 0:[0-9]{2}' "$dir/out.log" || fail "the steps are not counted"
grep -qaE 'run: built LumoraServer in [0-9]+:[0-9]{2}' "$dir/out.log" || fail "the time taken is not told"
grep -qa 'started again' "$dir/out.log" || fail "the program did not start after the build"
if grep -qa 'first time' "$dir/out.log"; then fail "a later build is announced as a first one"; fi
echo "scripts/run shows a failed build's errors, its progress on a terminal, and is quiet otherwise"
