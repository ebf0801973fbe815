#!/usr/bin/env bash
# Runs the web page's browser tests: run.sh RAYCURTAIN PAGE-DIR WORK-DIR.
# Exits 77 (skipped) when Chromium, Node.js or the npm packages (npm ci in
# this folder; .ci/web.sh does it) are missing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
chromium="${CHROMIUM:-/usr/bin/chromium}"
for need in node "$chromium"; do
  command -v "$need" >/dev/null || { echo "skipped: $need is not installed"; exit 77; }
done
[ -d "$here/node_modules/playwright-core" ] || { echo "skipped: run 'npm ci' in $here first"; exit 77; }
cd "$here" || exit 1
RAYCURTAIN="$1" PAGE="$2" WORK="$3" CHROMIUM="$chromium" exec node --test --test-concurrency=1 --test-reporter=tap web.test.mjs
