#!/usr/bin/env bash
# Runs the preview's browser tests: run.sh RAYCURTAIN WORK-DIR (skipped, exit
# 77, without Chromium, Node.js or `npm ci` in this folder).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAYCURTAIN="$1" WORK="$2" exec bash "$here/../../browser_test.sh" "$here" preview.test.mjs
