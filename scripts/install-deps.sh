#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the
# benchmarks need, but only those that are missing, so that a machine that
# has them all is left alone and needs no network.
#
# usage: scripts/install-deps.sh [--demo]
#   --demo  only what building the default preset and running the demo need
#
# A package lock held by another apt or dpkg (an unattended upgrade, the
# daily list update) is waited for, up to five minutes, instead of failing at
# once.
set -euo pipefail

# Building the default preset (its tests and benchmarks are built too).
build=(
  cmake ninja-build g++
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libboost-dev libncurses-dev
)
# Running every test and benchmark, the package's checks and the lint.
tests=(
  clang libclang-rt-14-dev clang-format clang-tidy
  tmux curl nginx-light wrk file sqlite3
  dpkg-dev man-db lintian bash-completion logrotate
  mingw-w64 wine wine64 xvfb
)

packages=("${build[@]}")
case "${1:-}" in
  --demo) ;;
  "") packages+=("${tests[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [--demo]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt waits for dpkg's lock itself (DPkg::Lock::Timeout); the lock of the
# package lists, which "update" takes, it does not wait for: try again while
# another apt holds it.
for attempt in $(seq 60); do
  if out="$($sudo apt-get update -qq 2>&1)"; then break; fi
  if [[ $out != *"Could not get lock"* ]] || [ "$attempt" -eq 60 ]; then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  [ "$attempt" -eq 1 ] && echo "Waiting for another apt to release the package lists' lock"
  sleep 5
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
