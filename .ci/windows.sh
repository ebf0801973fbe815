#!/usr/bin/env bash
# The Windows x64 module: cross-builds it with MinGW-w64 (preset "windows"),
# checks with Linux tools that the DLL exports MainEntry only, imports system
# DLLs only and carries the property list as resource "PIPL" 16000 (language
# 1033) with exactly the bytes the Linux build generates, then runs the module
# runner under wine, which loads the DLL as a host does and compares
# everything it answers and renders with the Linux module's transcript.
#
# Input: a finished Linux build (scripts/test.sh makes build/ci), or the one
# named by ZT_LINUX_BUILD_DIR; it provides resources/ZTRaycurtain.pipl and
# tests/windows/module_transcript.txt.
# Output: build/windows/module/ZTRaycurtain.dll (wine prefix in
# build/windows/wineprefix).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS
step() { echo "windows: $* ($((SECONDS - start)) s)"; }
fail() { echo "windows: FAILED: $*" >&2; exit 1; }

linux="${ZT_LINUX_BUILD_DIR:-$root/build/ci}"
pipl="$linux/resources/ZTRaycurtain.pipl"
transcript="$linux/tests/windows/module_transcript.txt"
for file in "$pipl" "$transcript"; do
  [[ -s "$file" ]] || fail "$file is missing: build the Linux tree first (scripts/test.sh)"
done

step "packages"
bash scripts/setup.sh .ci/windows-packages.txt

step "configure and build (preset windows)"
cmake --preset windows -DZT_LINUX_BUILD_DIR="$linux" >/dev/null
cmake --build --preset windows -j "$(nproc)"
dll=build/windows/module/ZTRaycurtain.dll
[[ -f "$dll" ]] || fail "$dll was not built"

step "export table"
headers="$(x86_64-w64-mingw32-objdump -p "$dll")"
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk '/\[ *[0-9]+\]/ {print $NF}')"
addresses="$(sed -n '/^Export Address Table -- /,/^$/p' <<<"$headers" | grep -c 'Export RVA' || true)"
echo "  exports: $exports (address table entries: $addresses)"
[[ "$exports" == "MainEntry" && "$addresses" == 1 ]] || fail "the DLL must export exactly MainEntry"

step "imports"
imports="$(awk '/DLL Name:/ {print $3}' <<<"$headers")"
echo "  imports:" $imports
while read -r dll_name; do
  case "${dll_name,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | api-ms-win-crt-*.dll) ;;
    *) fail "the DLL imports $dll_name, which is not a system DLL" ;;
  esac
done <<<"$imports"

step "resource \"PIPL\" 16000"
resources="$(wrestool -l "$dll")"
echo "  $resources"
[[ "$(wc -l <<<"$resources")" == 1 && "$resources" == "--type='PIPL' --name=16000 --language=1033 "* ]] ||
  fail "the DLL must carry one resource, \"PIPL\" 16000 in language 1033"
wrestool -x --raw --type=PIPL --name=16000 --language=1033 "$dll" | cmp - "$pipl" ||
  fail "the DLL's \"PIPL\" resource differs from $pipl"
echo "  326 bytes, the same as $pipl"

step "module runner under wine"
ctest --preset windows
# The prefix's server ends by itself once idle; wait so nothing outlives CI.
WINEPREFIX="$root/build/windows/wineprefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
step "done"
