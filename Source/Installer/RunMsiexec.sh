#!/usr/bin/env bash
# Runs msiexec with the given arguments in the Wine prefix that cmake/wine-run picks ($VYRA_WINEPREFIX,
# else the build tree's) and prints its exit code on stdout: the whole code (1603, 3010, ...), which a
# Unix exit status would cut to its low byte. Its own exit status is 0 when msiexec ran at all.
#   RunMsiexec.sh /i 'Z:\path\Vyra-1.4.10.msi' /qn
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run="$root/cmake/wine-run"
# The prefix's C: drive, as wine-run picks the prefix.
prefix=$("$run" winepath -u 'C:\' </dev/null 2>/dev/null | tr -d '\r')
[ -n "$prefix" ] && [ -d "$prefix" ] || { echo "RunMsiexec: cannot find the Wine prefix's C: drive" >&2; exit 2; }
tag=$$-$RANDOM
script="windows/temp/vyra-msiexec-$tag.cmd"
rc="windows/temp/vyra-msiexec-$tag.rc"
trap 'rm -f "$prefix/$script" "$prefix/$rc"' EXIT
printf '@msiexec %%*\r\n@echo %%ERRORLEVEL%%>"%%VYRA_MSIEXEC_RC%%"\r\n' > "$prefix/$script"
VYRA_MSIEXEC_RC="C:\\${rc//\//\\}" "$run" cmd /c "C:\\${script//\//\\}" "$@" </dev/null >/dev/null 2>&1 || true
[ -s "$prefix/$rc" ] || { echo "RunMsiexec: msiexec did not report an exit code" >&2; exit 1; }
tr -d '\r\n ' < "$prefix/$rc"
echo
