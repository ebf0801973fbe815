#!/usr/bin/env bash
# Runs the web page's browser tests: run.sh RAYCURTAIN PAGE-DIR WORK-DIR
# (skipped, exit 77, without Chromium, Node.js or `npm ci` in this folder).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAYCURTAIN="$1" PAGE="$2" WORK="$3" exec bash "$here/../browser_test.sh" "$here" web.test.mjs
