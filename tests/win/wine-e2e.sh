#!/usr/bin/env bash
# wine-e2e.sh WORK_DIR TEST_EXE PROGRAM
# The end-to-end run under Wine: a fresh prefix in WORK_DIR (a folder of the
# build), VEXNOR_TIMER_SCALE set for the services of the session before it
# boots, one Xvfb display for the whole session (a Wine desktop binds to the
# display it boots with), a session kept up by wineserver -p and booted with
# the event log trace on (its services write the trace to trace.log), then
# TEST_EXE with PROGRAM (in VEXNOR_PROGRAM) as the program under test. Every
# Wine step is bounded; wineserver -k and the end of Xvfb happen whatever
# happens.
set -euo pipefail
work=$1
test_exe=$2
program=$3

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=

xvfb_pid=""
cleanup() {
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
  timeout -k 5 30 wineserver -w >/dev/null 2>&1 || true
  # The prefix is large (about 700 MB); the trace and the logs stay.
  rm -rf "$WINEPREFIX"
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

echo "== a fresh prefix"
timeout -k 5 120 wineboot -i </dev/null >/dev/null 2>&1
timeout -k 5 30 wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v VEXNOR_TIMER_SCALE /t REG_SZ /d 60 /f </dev/null >/dev/null 2>&1
# The next session boots with the variable.
timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
timeout -k 5 30 wineserver -w

echo "== a display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

echo "== the session, on $DISPLAY"
timeout -k 5 30 wineserver -p </dev/null >/dev/null 2>&1
WINEDEBUG=-all,+eventlog timeout -k 5 60 wineboot </dev/null >/dev/null 2>"$work/trace.log"

echo "== the run"
VEXNOR_PROGRAM=$(timeout -k 5 30 winepath -w "$program")
VEXNOR_TRACE_FILE=$(timeout -k 5 30 winepath -w "$work/trace.log")
export VEXNOR_PROGRAM VEXNOR_TRACE_FILE
timeout -k 5 420 wine "$test_exe"
