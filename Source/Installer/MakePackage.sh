#!/usr/bin/env bash
# Builds the runtime's Windows Installer package from Vyra.wxs with wixl (msitools).
#   MakePackage.sh --arch x86|x64 --version X.Y.Z --bin DIR --main-service FILE --out FILE.msi
# DIR is a build's bin folder; FILE is the main service application installed as Vyra.exe (the
# reference one in this repository's builds; any other can be given). The package is written to a
# temporary file beside the output and moved into place only when it is complete and checked.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

arch= version= bin= main= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --main-service) main=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "MakePackage: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$arch" ] && [ -n "$version" ] && [ -n "$bin" ] && [ -n "$main" ] && [ -n "$out" ] || {
  sed -n '3p' "$0" | sed 's/^# *//' >&2; exit 2; }

case "$arch" in
  x86) win64=no; program_files=ProgramFilesFolder ;;
  x64) win64=yes; program_files=ProgramFiles64Folder ;;
  *) echo "MakePackage: --arch must be x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
# Windows Installer compares three numbers: major and minor up to 255, build up to 65535.
if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || (( BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 65535 )); then
  echo "MakePackage: version '$version' is not major.minor.build within 255.255.65535" >&2
  exit 2
fi
for f in "$main" "$bin/VyraHost.exe" "$bin/VyraUserHelper.exe" "$bin/TandUpdater.exe" "$bin/VyraIPC.dll" \
         "$bin/Engine/Binaries/Win32/VyraKV4.dll"; do
  [ -f "$f" ] || { echo "MakePackage: $f is missing" >&2; exit 1; }
done
command -v wixl >/dev/null && command -v msibuild >/dev/null && command -v msiinfo >/dev/null || {
  echo "MakePackage: wixl and msitools are needed (tools/setup.sh installs them)" >&2; exit 1; }

# One product code per version and architecture, derived from the upgrade code: a rebuild of the same
# version is the same product, a new version is a new product that replaces the old one (major upgrade).
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-Fa-f-]*\)".*/\1/p' "$here/Vyra.wxs" | head -1)
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
               "$upgrade_code" "Vyra $arch $version")

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
tmp="$out.tmp.$$"
# wixl takes file sources relative to the folder it runs in: a staging folder links the inputs there.
stage=$(mktemp -d "${TMPDIR:-/tmp}/vyra-package.XXXXXX")
trap 'rm -f "$tmp"; rm -rf "$stage"' EXIT
ln -s "$(cd "$bin" && pwd)" "$stage/bin"
mkdir "$stage/main"
ln -s "$(cd "$(dirname "$main")" && pwd)/$(basename "$main")" "$stage/main/Vyra.exe"
(cd "$stage" && wixl -a "$arch" -o "$tmp" \
  -D Version="$version" -D ProductCode="$product_code" -D BinDir=bin -D MainService=main/Vyra.exe \
  -D Win64="$win64" -D ProgramFiles="$program_files" \
  "$here/Vyra.wxs")

# wixl writes Execute="rollback" actions as plain immediate ones; make them what they are: an exe from
# an installed file (18), return ignored (64), rollback (256), in the script (1024), not impersonated (2048).
rollback_type=$((18 + 64 + 256 + 1024 + 2048))
deferred_type=$((18 + 1024 + 2048))
rollbacks=$(grep -o 'CustomAction Id="[A-Za-z]*Rollback"' "$here/Vyra.wxs" | sed 's/.*Id="\(.*\)"/\1/')
for action in $rollbacks; do
  msibuild "$tmp" -q "UPDATE CustomAction SET Type = $rollback_type WHERE Action = '$action'"
done

# Check the actions as written: every rollback action marked, every other one deferred, checked and
# run as the system account. A wixl that wrote them differently must not make a package that installs
# without its services.
actions=$(msiinfo export "$tmp" CustomAction | tail -n +4)
bad=$(awk -F'\t' -v r="$rollback_type" -v d="$deferred_type" \
  '($1 ~ /Rollback$/ && $2 != r) || ($1 !~ /Rollback$/ && $2 != d) { print $1 " " $2 }' <<<"$actions")
if [ -n "$bad" ] || [ "$(wc -l <<<"$actions")" -ne 13 ]; then
  echo "MakePackage: unexpected custom actions in the package:" >&2
  echo "$actions" >&2
  exit 1
fi
mv -f "$tmp" "$out"
echo "MakePackage: $out ($arch, version $version, product $product_code)"
