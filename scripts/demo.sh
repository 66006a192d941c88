#!/usr/bin/env bash
# Runs Vexnor Cron end to end on this machine, in a platform root of its own:
# builds the programs it runs (not the tests), starts a stand-in web site on
# the loopback interface, installs the service through its dialogue (answered
# in line mode), starts the service control manager, which starts the
# service, and shows the event log as the visits come in. Ctrl-C (or the end
# of --seconds) shuts it all down the way a machine shuts down: the manager
# sends the service a shutdown request and waits for it.
#
# usage: scripts/demo.sh [--seconds N] [--scale N] [--no-build] [--root DIR]

# The shutdown functions run from the traps only.
# shellcheck disable=SC2317
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--seconds N] [--scale N] [--no-build] [--root DIR]

  --seconds N  run for N seconds, then shut down (default: until Ctrl-C)
  --scale N    run the platform's timers N times faster (default 20: the
               one-minute interval then passes every 3 seconds)
  --no-build   build nothing: use the programs built in $VEXNOR_BIN_DIR
               (default build/default)
  --root DIR   the demo's platform root (default <build dir>/demo-root); it is
               made afresh on each run and kept afterwards
EOF
}

die() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

step() {
  printf '==> %s\n' "$*"
}

src="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=""
scale=20
build=1
root=""

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      [ $# -ge 2 ] || die "--seconds needs a number"
      [[ $2 =~ ^[1-9][0-9]{0,6}$ ]] || die "--seconds: '$2' is not a positive whole number"
      seconds="$2"
      shift 2
      ;;
    --scale)
      [ $# -ge 2 ] || die "--scale needs a number"
      [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] || die "--scale: '$2' is not a positive whole number"
      scale="$2"
      shift 2
      ;;
    --no-build)
      build=0
      shift
      ;;
    --root)
      if [ $# -lt 2 ] || [ -z "$2" ]; then die "--root needs a folder"; fi
      root="$2"
      shift 2
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      usage >&2
      die "unknown argument '$1'"
      ;;
  esac
done

if [ "$build" -eq 1 ]; then
  step "Installing the Debian packages that are missing"
  "$src/scripts/install-deps.sh" --demo
  # Only what the demo runs: the tests and benchmarks are built by scripts/test.sh.
  step "Configuring the default preset and building the programs the demo runs"
  (cd -- "$src" && cmake --preset default && cmake --build --preset default --target vexnor-demo)
  bin="$src/build/default"
else
  bin="${VEXNOR_BIN_DIR:-$src/build/default}"
fi
[ -d "$bin" ] || die "no build folder '$bin'"
bin="$(cd -- "$bin" && pwd)"

vexnorcron="$bin/vexnorcron"
scm="$bin/tools/vexnor-scm/vexnor-scm"
sc="$bin/tools/vexnor-sc/vexnor-sc"
reg="$bin/tools/vexnor-reg/vexnor-reg"
eventlog="$bin/tools/vexnor-eventlog/vexnor-eventlog"
site="$bin/demo/vexnor-demo-site"
for program in "$vexnorcron" "$scm" "$sc" "$reg" "$eventlog" "$site"; do
  [ -x "$program" ] || die "$program is not built (run without --no-build, or build the default preset)"
done

# A platform root of our own, made afresh. Only a folder this script made
# (it carries the marker file) is ever removed.
marker=".vexnor-demo-root"
umask 077
root="$(realpath -m -- "${root:-$bin/demo-root}")"
if [ -e "$root" ]; then
  [ -f "$root/$marker" ] || die "$root exists and is not a demo root: not touching it"
  rm -rf -- "$root"
fi
mkdir -p -- "$(dirname -- "$root")"
mkdir -m 0700 -- "$root"
: >"$root/$marker"
export VEXNOR_ROOT="$root"
unset VEXNOR_TIMER_SCALE

site_pid=""
scm_pid=""
follow_pid=""
timer_pid=""
work="$(mktemp -d)"

# Starts a program in the background in a process group of its own, so that
# Ctrl-C on the terminal reaches only this script, which then shuts the others
# down in order (the service must get the manager's shutdown request, not the
# terminal's signal).
start_background() {
  set -m
  "$@" &
  set +m
}

# Waits for process $1 to end, at most $2 seconds; then kills it.
wait_bounded() {
  local pid="$1" limit="$2" guard ended=""
  sleep "$limit" &
  guard=$!
  wait -n -p ended "$pid" "$guard" || true
  if [ "${ended:-}" != "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    printf 'demo: process %s did not end within %s s: killing it\n' "$pid" "$limit" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # SIGKILL: while shutting down this script ignores SIGTERM, and so does the
  # guard it started.
  kill -KILL "$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Processes still running in the demo's root (the service is the manager's
# child, not ours).
processes_in_root() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    if [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ]; then continue; fi
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF -- "VEXNOR_ROOT=$root"; then
      printf '%s\n' "$pid"
    fi
  done
}

shutdown_demo() {
  local rc=$? pid strays
  trap '' INT TERM HUP
  trap - EXIT
  if [ -n "$scm_pid" ]; then
    step "Shutting down: the service control manager sends the service a shutdown request"
    kill -TERM "$scm_pid" 2>/dev/null || true
    wait_bounded "$scm_pid" 60
  fi
  if [ -n "$follow_pid" ]; then
    kill -TERM "$follow_pid" 2>/dev/null || true
    wait_bounded "$follow_pid" 10
  fi
  if [ -n "$timer_pid" ]; then
    kill -TERM "$timer_pid" 2>/dev/null || true
    wait "$timer_pid" 2>/dev/null || true
  fi
  if [ -n "$site_pid" ]; then
    step "Stopping the demo site"
    kill -TERM "$site_pid" 2>/dev/null || true
    wait_bounded "$site_pid" 10
  fi
  exec 3<&- 2>/dev/null || true
  mapfile -t strays < <(processes_in_root)
  for pid in "${strays[@]}"; do
    printf 'demo: process %s is still running in %s: killing it\n' "$pid" "$root" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf -- "$work"
  step "The demo's platform root is kept in $root"
  printf '    read its event log with: VEXNOR_ROOT=%q %q query\n' "$root" "$eventlog"
  printf '    with the logs of the site, the manager and the installation: demo-site.log, vexnor-scm.log, install.log\n'
  exit "$rc"
}
trap shutdown_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

step "Starting the demo site on a free loopback port"
mkfifo -m 0600 "$work/site"
# (Started here rather than through start_background: the redirection to the
# pipe must happen in the child, or this shell would block opening it.)
set -m
"$site" --port 0 >"$work/site" 2>"$root/demo-site.log" &
site_pid=$!
set +m
exec 3<"$work/site"
line=""
read -r -t 20 line <&3 || die "the demo site did not start (see $root/demo-site.log)"
[[ $line =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || die "unexpected answer from the demo site: '$line'"
url="http://127.0.0.1:${BASH_REMATCH[1]}/vexnor/admin/cron.php"
printf '    %s\n' "$url"

step "Installing the service with vexnorcron /install (the dialogue answered in line mode)"
# One line per box: welcome, logging yes, every minute, the demo site, no
# other site, the licence notice, the success box.
printf '%s\n' ok yes 'ok 1' "ok $url" no ok ok | "$vexnorcron" /install >"$root/install.log" 2>&1 ||
  { cat -- "$root/install.log" >&2; die "the installation failed"; }
grep -q 'Service installed successfully' "$root/install.log" ||
  { cat -- "$root/install.log" >&2; die "the installation failed"; }

step "The settings it wrote"
"$reg" query 'HKLM\Software\VexnorCron' /s
step "The service's registration"
"$sc" qc Vexnor_Cron

step "Starting the service control manager (timers $scale times faster); it starts the service"
start_background env VEXNOR_TIMER_SCALE="$scale" "$scm" >"$root/vexnor-scm.log" 2>&1
scm_pid=$!

if [ -n "$seconds" ]; then
  step "The event log as it grows, for $seconds seconds"
else
  step "The event log as it grows (Ctrl-C to stop)"
fi
start_background "$eventlog" query --follow
follow_pid=$!

ended=""
if [ -n "$seconds" ]; then
  start_background sleep "$seconds"
  timer_pid=$!
  wait -n -p ended "$scm_pid" "$timer_pid" || true
else
  wait -n -p ended "$scm_pid" || true
fi
if [ "$ended" = "$scm_pid" ]; then
  scm_pid=""
  cat -- "$root/vexnor-scm.log" >&2
  die "the service control manager ended on its own (its output is above)"
fi
if [ "$ended" = "$timer_pid" ]; then
  timer_pid=""
fi
exit 0
