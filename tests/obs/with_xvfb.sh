#!/usr/bin/env bash
# Runs a command on a private Xvfb display, chosen free by Xvfb itself, and
# stops that server (by its PID) when the command ends.
# Usage: with_xvfb.sh [--skip-without-obs] [--size WxHxD] command args...
# --skip-without-obs: exit 77 (a skipped test) when Xvfb or OBS's plug-ins
# are not installed (bash .ci/obs.sh installs them).
set -euo pipefail
size=1280x800x24
if [[ "${1:-}" == "--skip-without-obs" ]]; then
  shift
  for need in /usr/bin/Xvfb /usr/lib/x86_64-linux-gnu/obs-plugins/image-source.so; do
    if [[ ! -e "$need" ]]; then
      echo "skipped: $need is not installed (bash .ci/obs.sh installs what the OBS tests need)"
      # Where the tests must run (.ci/obs.sh), missing is a failure.
      [[ -n "${ZT_OBS_REQUIRED:-}" ]] && exit 1
      exit 77
    fi
  done
fi
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 30 display <"$fifo"
export DISPLAY=":$display"
# Mesa's software renderer takes every core unless told.
export LP_NUM_THREADS="${LP_NUM_THREADS:-4}"
"$@"
