#!/usr/bin/env bash
# Makes a delay-load import library for a DLL from its export table:
#   MakeDelayLib.sh OBJDUMP DLLTOOL DLL OUTPUT
# Only code is listed: data (vtables, type information) cannot be reached through a delay-load thunk,
# so a program that would import data from the DLL fails to link instead of failing at run time.
set -euo pipefail
objdump=$1 dlltool=$2 dll=$3 out=$4
def="$out.def"
{
  echo "LIBRARY $(basename "$dll")"
  echo "EXPORTS"
  "$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | grep -v -E '^_ZT[VIS]'
} >"$def"
"$dlltool" -d "$def" -D "$(basename "$dll")" -y "$out"
