#!/usr/bin/env bash
# Runs a command on a private Xvfb display, chosen free by Xvfb itself, and
# stops that server (by its PID) when the command ends.
# Usage: with_xvfb.sh [--size WxHxD] command args...
set -euo pipefail
size=1280x800x24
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
