#!/usr/bin/env bash
# The installed tool as a user gets it: 'cmake --install --component tool'
# into a fresh prefix gives a raycurtain that runs from the PATH with its own
# modules (no build tree, no environment naming a module), a man page that
# man reads and that says what --help says, and bash completion that
# bash-completion loads from the prefix by itself.
# Usage: install_test.sh BUILD_DIR WORKDIR
set -euo pipefail
BUILD=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$WORK/prefix"
cmake --install "$BUILD" --component tool --prefix "$prefix" >/dev/null
for f in bin/raycurtain lib/zt-raycurtain/ZTRaycurtain.so share/man/man1/raycurtain.1 \
  share/bash-completion/completions/raycurtain share/zsh/site-functions/_raycurtain; do
  [ -e "$prefix/$f" ] || fail "the installation lacks $f"
done
ls "$prefix"/lib/zt-raycurtain/raycurtain-images* >/dev/null 2>&1 || fail "the installation lacks the image module"

# From the PATH, in a folder of its own, with nothing pointing at the build.
export PATH="$prefix/bin:/usr/bin:/bin"
unset ZT_RAYCURTAIN_MODULE
cd "$WORK"
info=$(raycurtain info) || fail "raycurtain info failed"
[[ $info == *"Module:       $prefix/bin/../lib/zt-raycurtain/ZTRaycurtain.so"* ||
   $info == *"Module:       $prefix/lib/zt-raycurtain/ZTRaycurtain.so"* ]] || fail "info names another module: $info"
raycurtain demo --output-dir demo -q >/dev/null || fail "the installed demo failed"
[ -s demo/contact_sheet.png ] || fail "the installed demo wrote no contact sheet"

# man finds the page through the PATH (bin -> share/man) and renders it
# without warnings; it lists what --help lists.
[ "$(man -w raycurtain)" = "$prefix/share/man/man1/raycurtain.1" ] || fail "man finds $(man -w raycurtain 2>&1)"
page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/raycurtain.1" 2>"$WORK/man.err")
[ ! -s "$WORK/man.err" ] || fail "man warns: $(cat "$WORK/man.err")"
for command in info render transition batch demo preview; do
  [[ $page == *"RAYCURTAIN $command"* ]] || fail "the man page has no section for $command"
  for option in $(raycurtain "$command" --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
    [[ $page == *"$option"* ]] || fail "the man page lacks $command $option"
  done
done
description=$(raycurtain transition --help | grep -- '--direction' | sed 's/.*--direction TEXT *//')
[[ ${page//$'\n'/ } == *"${description:0:40}"* ]] || fail "the man page describes --direction otherwise than --help"

# bash-completion loads the script from the prefix when the command is first
# completed (XDG_DATA_HOME is where it looks for a user's completions).
XDG_DATA_HOME="$prefix/share" bash --norc -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader raycurtain
  complete -p raycurtain | grep -q _raycurtain || { echo "no completion for raycurtain"; exit 1; }
  t() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _raycurtain; echo "${COMPREPLY[*]}"; }
  [ "$(t raycurtain tran)" = transition ] || { echo "command: $(t raycurtain tran)"; exit 1; }
  [ "$(t raycurtain transition --sha)" = --shape ] || { echo "option: $(t raycurtain transition --sha)"; exit 1; }
  [ "$(t raycurtain transition --shape r)" = round ] || { echo "choice: $(t raycurtain transition --shape r)"; exit 1; }
  [ "$(t raycurtain render --ed)" = "" ] || { echo "render offers $(t raycurtain render --ed)"; exit 1; }
  [ "$(t raycurtain help ba)" = batch ] || { echo "help: $(t raycurtain help ba)"; exit 1; }
' || fail "bash completion"
if command -v zsh >/dev/null; then
  zsh -fc "autoload -U compinit && compinit -u -d '$WORK/zcompdump' && source '$prefix/share/zsh/site-functions/_raycurtain' &&
    whence -w _raycurtain >/dev/null" || fail "the zsh completion does not load"
fi
echo "install: ok"
