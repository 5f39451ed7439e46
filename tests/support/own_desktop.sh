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

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/services.sh"
LUMORA_SERVICES_DIR="$(mktemp -d /tmp/lumora-desktop.XXXXXX)"
trap stop_services EXIT
start_desktop "$LUMORA_SERVICES_DIR" || exit 1

"$@"
