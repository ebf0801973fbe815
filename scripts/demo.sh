#!/usr/bin/env bash
# Sets everything up, builds what the tool needs (no tests, no benchmarks),
# installs raycurtain with its effect module, image module, man page and
# shell completion for this user, and renders the built-in demo: a video and
# a contact sheet of every shape in both directions, in ./raycurtain-demo.
#
# Usage: scripts/demo.sh [--prefix DIR] [demo options...]
#   --prefix DIR  where to install (default: $PREFIX, else ~/.local; needs no
#                 root unless DIR does); the tool goes to DIR/bin.
# The rest is passed to 'raycurtain demo' (e.g. --output-dir DIR).
# JOBS sets the build's parallel jobs (default: every core). scripts/test.sh
# builds everything else and runs the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${PREFIX:-$HOME/.local}"
if [[ "${1:-}" == "--prefix" ]]; then
  [[ $# -ge 2 ]] || { echo "demo.sh: --prefix needs a folder" >&2; exit 2; }
  prefix="$2"
  shift 2
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
here="$PWD"

cd "$root"
bash scripts/setup.sh
cmake --preset user >/dev/null
cmake --build --preset user -j "${JOBS:-$(nproc)}"
cmake --install build/user --component tool --prefix "$prefix" >/dev/null

tool="$prefix/bin/raycurtain"
echo "demo.sh: installed $tool"
echo "demo.sh:   with its modules in $prefix/lib/zt-raycurtain, 'man raycurtain' in $prefix/share/man"
echo "demo.sh:   and completion in $prefix/share/bash-completion (bash) and $prefix/share/zsh/site-functions (zsh)"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "demo.sh: $prefix/bin is not on your PATH; add it, e.g.: echo 'export PATH=\"$prefix/bin:\$PATH\"' >> ~/.bashrc" ;;
esac

cd "$here"
# The installed tool finds its own module; one named in the environment
# would be another build's.
exec env -u ZT_RAYCURTAIN_MODULE "$tool" demo "$@"
