#!/bin/sh
# Runs a Windows console program under wine: wine-run.sh WINE PREFIX PROGRAM [ARGS...]
# The prefix is made on first use (headless, no mono or gecko install
# prompts); its server stays up between runs and ends by itself when idle.
wine="$1"; prefix="$2"; shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64 DISPLAY=
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  # Tests start in parallel: one of them makes the prefix, the others wait.
  flock "$prefix/.init.lock" sh -c '[ -f "$WINEPREFIX/.ready" ] || { "$1" wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }' sh "$wine" ||
    { echo "wine-run: cannot create the wine prefix $prefix" >&2; exit 125; }
fi
exec "$wine" "$@"
