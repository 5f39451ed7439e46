# Sourced by scripts/test and scripts/bench: a private X server with a window
# manager, and a private PulseAudio server with null devices that ALSA's
# "default" and "pulse" devices reach. stop_services ends what start_services began.
# tests/support/own_desktop.sh uses start_desktop alone.

LUMORA_SERVICES_DIR=""
LUMORA_SERVICE_PIDS=()
LUMORA_PULSE_PID=""

# start_desktop <folder for its logs>: an X server on a free display of its own,
# and the window manager managing it. Sets DISPLAY; their pids go to LUMORA_SERVICE_PIDS.
start_desktop() {
  local d="$1" i n
  # The server picks a free display number itself and writes it to fd 3, so
  # that two test runs on one machine never share a display (and its keyboard).
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$d/display" >"$d/xvfb.log" 2>&1 &
  LUMORA_SERVICE_PIDS+=($!)
  local xvfb=$! start=$SECONDS
  while ! grep -q '[0-9]' "$d/display" 2>/dev/null && kill -0 "$xvfb" 2>/dev/null && (( SECONDS - start < 60 )); do
    sleep 0.05
  done
  n="$(tr -dc 0-9 <"$d/display")"
  [[ -n "$n" ]] || { echo "services: Xvfb named no display" >&2; cat "$d/xvfb.log" >&2; return 1; }
  export DISPLAY=":$n"
  # The window manager is ready once it names itself on the root window. A
  # loaded machine (the suite runs its tests side by side) may take many seconds
  # to get there, so it is waited for, not timed: it is started again only when
  # it has exited, or when it has sat for 20 s without managing the display.
  local wm attempt=0
  while (( attempt < 3 )); do
    attempt=$((attempt + 1))
    openbox --sm-disable >>"$d/openbox.log" 2>&1 &
    wm=$!
    start=$SECONDS
    while kill -0 "$wm" 2>/dev/null && (( SECONDS - start < 20 )); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { LUMORA_SERVICE_PIDS+=($wm); return 0; }
      sleep 0.05
    done
    echo "services: openbox attempt $attempt on $DISPLAY ended or stalled after $((SECONDS - start)) s" >>"$d/openbox.log"
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
  done
  echo "services: openbox did not manage $DISPLAY" >&2
  cat "$d/xvfb.log" "$d/openbox.log" >&2
  return 1
}

start_services() {
  LUMORA_SERVICES_DIR="$(mktemp -d /tmp/lumora-services.XXXXXX)"
  local d="$LUMORA_SERVICES_DIR" i

  start_desktop "$d" || return 1

  # Sound: null sink and source, paced in real time. Blocks travel over the
  # socket, not shared memory: with memfd transport, PulseAudio 16 aborts in its
  # block import when many clients come and go (seen in the sanitizer passes).
  mkdir -p "$d/pulse" "$d/home"
  cat >"$d/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$d/pulse/native
load-module module-null-sink sink_name=fakesink rate=44100 channels=1
load-module module-null-source source_name=fakesource rate=22050 channels=1
set-default-sink fakesink
set-default-source fakesource
PA
  PULSE_RUNTIME_PATH="$d/pulse" XDG_RUNTIME_DIR="$d/pulse" HOME="$d/home" \
    pulseaudio -n -F "$d/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes \
    --log-target=file:"$d/pulse.log" >/dev/null 2>&1 &
  LUMORA_PULSE_PID=$!
  LUMORA_SERVICE_PIDS+=($!)
  export PULSE_SERVER="unix:$d/pulse/native"
  export PULSE_RUNTIME_PATH="$d/pulse"
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || { echo "services: PulseAudio did not start" >&2; cat "$d/pulse.log" >&2; return 1; }
  # Keep the monitor running so that tones played into the sink reach it on time.
  parec -d fakesink.monitor --latency-msec=20 >/dev/null 2>&1 &
  LUMORA_SERVICE_PIDS+=($!)
  export LUMORA_TEST_SERVICES=1
}

# Says so, with the sound server's errors, when it is no longer running:
# the tests that failed after that point failed for want of it.
check_services() {
  [[ -z "$LUMORA_PULSE_PID" ]] && return 0
  kill -0 "$LUMORA_PULSE_PID" 2>/dev/null && return 0
  echo "services: the PulseAudio test server has stopped; its last errors:" >&2
  grep '^E:' "$LUMORA_SERVICES_DIR/pulse.log" | tail -n 20 >&2 || true
  return 1
}

stop_services() {
  local pid
  for pid in "${LUMORA_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${LUMORA_SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  LUMORA_SERVICE_PIDS=()
  [[ -n "$LUMORA_SERVICES_DIR" ]] && rm -rf "$LUMORA_SERVICES_DIR"
  LUMORA_SERVICES_DIR=""
}
