#!/usr/bin/env bash
# Sets everything up, builds, and renders the built-in demo: a video and a
# contact sheet of every shape in both directions, in ./raycurtain-demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/tools/raycurtain/raycurtain demo "$@"
