#!/usr/bin/env bash
# Runs one of the browser test files with node's test runner against Debian's
# Chromium: browser_test.sh TEST-FOLDER TEST-FILE (the caller sets the
# test's own variables). Exits 77 (skipped) when Chromium, Node.js or the
# folder's npm packages (npm ci there; the .ci scripts do it) are missing.
set -uo pipefail
folder="$1"
file="$2"
chromium="${CHROMIUM:-/usr/bin/chromium}"
for need in node "$chromium"; do
  command -v "$need" >/dev/null || { echo "skipped: $need is not installed"; exit 77; }
done
[ -d "$folder/node_modules/playwright-core" ] || { echo "skipped: run 'npm ci' in $folder first"; exit 77; }
cd "$folder" || exit 1
CHROMIUM="$chromium" exec node --test --test-concurrency=1 --test-reporter=tap "$file"
