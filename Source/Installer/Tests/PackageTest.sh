#!/usr/bin/env bash
# Installs the build's Windows Installer package with Wine's real msiexec, in a Wine prefix of the
# tests' own (made fresh by the "prefix" step), and checks what an administrator would.
#   PackageTest.sh prefix | stop | install | service | rollback | rollback-late | upgrade | repair
#                  | repair-switch
# Environment (set by CTest): VYRA_WINEPREFIX, VYRA_PACKAGE (the .msi), VYRA_PACKAGE_VERSION,
# VYRA_PACKAGE_ARCH (x86 or x64), VYRA_BIN (the build's bin folder), VYRA_TEST_WORK (scratch folder).
# Every case starts from and leaves a machine with nothing of the package on it. Exit 77 is a skip.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
run="$root/cmake/wine-run"
case_name=${1:?usage: PackageTest.sh CASE}

: "${VYRA_WINEPREFIX:?}" "${VYRA_PACKAGE:?}" "${VYRA_PACKAGE_VERSION:?}" "${VYRA_PACKAGE_ARCH:?}" "${VYRA_BIN:?}" "${VYRA_TEST_WORK:?}"
export VYRA_WINEPREFIX
# The helpers these tests start post their analytics to a closed loopback port, never to the network.
export VYRA_ANALYTICS_HOST=127.0.0.1:1
work="$VYRA_TEST_WORK/$case_name"
rm -rf "$work"
mkdir -p "$work"

c="$VYRA_WINEPREFIX/drive_c"
if [ "$VYRA_PACKAGE_ARCH" = x64 ]; then
  program_files="Program Files"; view=/reg:64
else
  program_files="Program Files (x86)"; view=/reg:32
fi
install="$c/$program_files/Tand/Vyra"
winstall="C:\\$program_files\\Tand\\Vyra"
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...: passes when the command succeeds
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  if (( failures )); then echo "$case_name: $failures check(s) failed"; exit 1; fi
  echo "$case_name: all checks passed"
  exit 0
}

wine_in() { "$run" "$@" </dev/null; }
# msi ARGS...: runs msiexec and prints its whole exit code.
msi() { bash "$root/Source/Installer/RunMsiexec.sh" "$@"; }

# snapshot FILE: what the machine holds of the package, in one Wine run: the two services' keys, the
# link handler, the main service location, the installed products and the services' states.
snapshot() {
  cat > "$c/windows/temp/vyra-snapshot.cmd" <<EOF
@echo off
echo [service Vyra]
reg query "HKLM\\System\\CurrentControlSet\\Services\\Vyra"
echo [service TandUpdater]
reg query "HKLM\\System\\CurrentControlSet\\Services\\TandUpdater"
echo [link handler]
reg query "HKLM\\SOFTWARE\\classes\\com.tand.vyra\\shell\\open\\command"
echo [main service location]
reg query "HKLM\\SOFTWARE\\Tand\\Vyra\\MainService" /v Path $view
echo [products]
reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s /reg:64
echo [state Vyra]
sc query Vyra
echo [state TandUpdater]
sc query TandUpdater
echo [end]
EOF
  sed -i 's/$/\r/' "$c/windows/temp/vyra-snapshot.cmd"
  # cmd's exit code is the last query's: a missing service is no failure here.
  { wine_in cmd /c 'C:\windows\temp\vyra-snapshot.cmd' 2>/dev/null || true; } | tr -d '\r' > "$1"
}
# section FILE NAME: the lines of one section of a snapshot.
section() { sed -n "/^\[$2\]\$/,/^\[/p" "$1" | sed '1d;$d'; }
# value FILE SECTION NAME: the data of a registry value listed in that section.
value() { section "$1" "$2" | sed -n "s/^ *$3 *REG_[A-Z_]* *//p" | head -1; }
products() { section "$1" products | grep -c '^ *DisplayName *REG_SZ *Vyra$' || true; }
has_key() { section "$1" "$2" | grep -q '^HKEY_'; }
state() { section "$1" "state $2" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }

expected_files() {
  printf '%s\n' Vyra.exe VyraIPC.dll VyraHost/VyraHost.exe VyraHost/Engine/Binaries/Win32/VyraKV4.dll \
    VyraUserHelper/VyraUserHelper.exe VyraUserHelper/VyraIPC.dll \
    VyraUserHelper/Engine/Binaries/Win32/VyraKV4.dll Updater/TandUpdater.exe | sort
}
# The installed files: exactly the package's, each the same bytes as the build's program.
files_in_place() {
  [ -d "$install" ] || { echo "  $install is missing"; return 1; }
  diff <(cd "$install" && find . -type f | sed 's|^\./||' | grep -vxF "$main_log_name" | sort) <(expected_files) || return 1
  local f src
  while read -r f; do
    src="$VYRA_BIN/$f"
    case "$f" in
      */VyraKV4.dll) src="$VYRA_BIN/Engine/Binaries/Win32/VyraKV4.dll" ;;
      */*) src="$VYRA_BIN/${f##*/}" ;;
    esac
    cmp -s "$install/$f" "$src" || { echo "  $f differs from $src"; return 1; }
  done < <(expected_files)
}
# The files left in the install folder, but the main service's own log beside it: that is the
# program's file, not the package's, and it stays.
files_left() {
  [ -e "$install" ] || return 0
  (cd "$install" && find . -type f | sed 's|^\./||' | { grep -vxF "$main_log_name" || true; } | sort | head -20 | tr '\n' ' ')
}
nothing_left() { # nothing_left SNAPSHOT: no file, service, key or product of the package remains
  local s=$1 ok=0
  local left
  left=$(files_left)
  [ -z "$left" ] || { echo "  left: $left"; ok=1; }
  ! has_key "$s" "service Vyra" || { echo "  left: the service Vyra"; ok=1; }
  ! has_key "$s" "service TandUpdater" || { echo "  left: the service TandUpdater"; ok=1; }
  ! has_key "$s" "link handler" || { echo "  left: the link handler"; ok=1; }
  ! has_key "$s" "main service location" || { echo "  left: the main service location"; ok=1; }
  [ "$(products "$s")" = 0 ] || { echo "  left: an installed product Vyra"; ok=1; }
  return $ok
}

# What `VyraHost install`, `VyraUserHelper --setup` and `TandUpdater install` register, and the value
# the package writes.
check_installed() { # check_installed SNAPSHOT
  local s=$1
  check "service Vyra runs the installed host" \
    test "$(value "$s" "service Vyra" ImagePath)" = "\"$winstall\\VyraHost\\VyraHost.exe\""
  check "service Vyra: display name, manual start, own process" \
    test "$(value "$s" "service Vyra" DisplayName)|$(value "$s" "service Vyra" Start)|$(value "$s" "service Vyra" Type)" = "Vyra|0x3|0x10"
  check "service Vyra: description" \
    test "$(value "$s" "service Vyra" Description)" = "Runs background processes for applications using Tand services"
  check "service TandUpdater runs the installed updater as LocalSystem" \
    test "$(value "$s" "service TandUpdater" ImagePath)|$(value "$s" "service TandUpdater" ObjectName)" = "\"$winstall\\Updater\\TandUpdater.exe\"|LocalSystem"
  check "link handler starts the installed helper" \
    test "$(value "$s" "link handler" '(Default)')" = "\"$winstall\\VyraUserHelper\\VyraUserHelper.exe\" \"%1\""
  check "main service location names the installed host" \
    test "$(value "$s" "main service location" Path)" = "$winstall\\VyraHost\\VyraHost.exe"
  check "one installed product Vyra" test "$(products "$s")" = 1
}

# make_package VERSION OUT: the same programs packaged with another version.
make_package() {
  bash "$root/Source/Installer/MakePackage.sh" --arch "$VYRA_PACKAGE_ARCH" --version "$1" --bin "$VYRA_BIN" \
    --main-service "$VYRA_BIN/Vyra.exe" --out "$2" >/dev/null
}
# break_action ACTION OUT: a copy of the package whose ACTION runs an operation its program refuses.
break_action() {
  cp "$VYRA_PACKAGE" "$2"
  msibuild "$2" -q "UPDATE CustomAction SET Target = 'no-such-operation' WHERE Action = '$1'"
}

# The service passes the main service no log switch: it writes its log beside itself.
main_log_name=VyraMainService.log
start_service() {
  rm -f "$install/$main_log_name"
  wine_in "$winstall\\VyraHost\\VyraHost.exe" start >/dev/null 2>&1
}
wait_for() { # wait_for FILE TEXT SECONDS
  local deadline=$((SECONDS + $3))
  while (( SECONDS < deadline )); do
    grep -qsF -- "$2" "$1" && return 0
    sleep 0.5
  done
  return 1
}
# Leaves the machine clean whatever a failed case left: the package and anything it registered.
force_clean() {
  [ -f "$work/installed.msi" ] && msi /x "$(winpath "$work/installed.msi")" /qn >/dev/null 2>&1 || true
  wine_in sc stop Vyra >/dev/null 2>&1 || true
  wine_in sc delete Vyra >/dev/null 2>&1 || true
  wine_in sc delete TandUpdater >/dev/null 2>&1 || true
  wine_in reg delete 'HKLM\SOFTWARE\classes\com.tand.vyra' /f >/dev/null 2>&1 || true
  rm -rf "$install"
}

case "$case_name" in
prefix)
  # A new prefix for the package tests alone: nothing installed, no service registered.
  "$run" --stop >/dev/null 2>&1 || true
  rm -rf "$VYRA_WINEPREFIX" "$VYRA_WINEPREFIX.lock"
  "$run" --start
  exit 0 ;;
stop)
  "$run" --stop
  exit 0 ;;

install)
  # Silent install: exit code 0, the files, the services, the link handler, the location value.
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /i /qn exits with 0 (got $rc)" test "$rc" = 0
  cp "$VYRA_PACKAGE" "$work/installed.msi"
  check "every file of the package in place" files_in_place
  snapshot "$work/installed.txt"
  check_installed "$work/installed.txt"
  check "the services are installed stopped" \
    test "$(state "$work/installed.txt" Vyra)|$(state "$work/installed.txt" TandUpdater)" = "STOPPED|STOPPED"
  set +e
  wine_in "$winstall\\Updater\\TandUpdater.exe" queryinstallation strict >/dev/null 2>&1
  query=$?
  set -e
  check "TandUpdater queryinstallation strict finds its service installed correctly (got $query)" test "$query" = 0

  rc=$(msi /x "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /x /qn exits with 0 (got $rc)" test "$rc" = 0
  snapshot "$work/removed.txt"
  check "nothing of the package left after uninstalling" nothing_left "$work/removed.txt"
  (( failures )) && force_clean
  finish ;;

service)
  # Installed, the service running the main service and a user's Singleton linked to it; uninstalling
  # stops and deletes both services, which ends the Singleton, and leaves nothing.
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /i /qn exits with 0 (got $rc)" test "$rc" = 0
  cp "$VYRA_PACKAGE" "$work/installed.msi"
  start_service && pass "VyraHost start exits with 0" || fail "VyraHost start"
  main_log="$install/$main_log_name"
  check "the service started the installed main service" wait_for "$main_log" "Global\\VyraMainServiceMain" 60
  "$run" "$winstall\\VyraUserHelper\\VyraUserHelper.exe" --singleton </dev/null >/dev/null 2>&1 &
  singleton=$!
  check "the Singleton registered with the main service" wait_for "$main_log" "Dedicated channel " 60
  snapshot "$work/running.txt"
  check "service Vyra running" test "$(state "$work/running.txt" Vyra)" = RUNNING

  rc=$(msi /x "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /x /qn exits with 0 with the service running (got $rc)" test "$rc" = 0
  check "the main service was stopped by a console interrupt and ended with 0" \
    wait_for "$main_log" "Exiting with code 0 (console interrupt)" 5
  deadline=$((SECONDS + 60))
  while kill -0 "$singleton" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.5; done
  if kill -0 "$singleton" 2>/dev/null; then
    fail "the Singleton did not end after the service went"
    kill "$singleton" 2>/dev/null || true
  else
    set +e; wait "$singleton"; singleton_rc=$?; set -e
    check "the Singleton ended with 0 when the service went (got $singleton_rc)" test "$singleton_rc" = 0
  fi
  # The Singleton ends after its service, once it has posted (or, within 10 s, given up) its last
  # analytics events: the files it runs from may still be in use when msiexec removes the files. Windows
  # then finishes the removal at the next restart (3010); Wine leaves them. Exactly those may be left.
  in_use="VyraUserHelper/Engine/Binaries/Win32/VyraKV4.dll VyraUserHelper/VyraIPC.dll VyraUserHelper/VyraUserHelper.exe"
  if [ -d "$install" ]; then
    left=$(files_left)
    if [ -n "$left" ] && [ "$left" = "$in_use " ]; then
      echo "note: the running Singleton's own files were in use at removal and were left: $left"
      rm -f "$install/VyraUserHelper/VyraUserHelper.exe" "$install/VyraUserHelper/VyraIPC.dll" \
            "$install/VyraUserHelper/Engine/Binaries/Win32/VyraKV4.dll"
      find "$install" -depth -type d -empty -delete
    fi
  fi
  snapshot "$work/removed.txt"
  check "nothing of the package left after uninstalling" nothing_left "$work/removed.txt"
  (( failures )) && force_clean
  finish ;;

rollback)
  # The service host fails its install (it is given an operation it refuses): the whole install is
  # rolled back, and the failure is the host's, not a program that could not be found.
  break_action HostInstall "$work/broken.msi"
  rm -rf "$c/ProgramData/Tand/Vyra/VyraHost/Logs"
  rc=$(msi /i "$(winpath "$work/broken.msi")" /qn)
  check "msiexec /i fails (got $rc)" test "$rc" != 0 -a "$rc" != 3010
  check "the host ran and refused the operation" \
    grep -rqsF "unknown operation argument no-such-operation" "$c/ProgramData/Tand/Vyra/VyraHost/Logs"
  snapshot "$work/after.txt"
  check "nothing of the package left after the failed install" nothing_left "$work/after.txt"
  (( failures )) && force_clean
  finish ;;

rollback-late)
  # The last action fails (the updater refuses its operation) after the service "Vyra" and the link
  # handler were made: the rollback must undo those too.
  break_action UpdaterInstall "$work/broken.msi"
  rc=$(msi /i "$(winpath "$work/broken.msi")" /qn)
  check "msiexec /i fails (got $rc)" test "$rc" != 0 -a "$rc" != 3010
  snapshot "$work/after.txt"
  # A main service that ran during the failed install may write its log after the files went.
  left=$(files_left)
  [ -z "$left" ] || echo "  left: $left"
  check "no file, location value or product left" test -z "$left" -a "$(products "$work/after.txt")" = 0
  check "no main service location left" eval '! has_key "$work/after.txt" "main service location"'
  check "no service TandUpdater" eval '! has_key "$work/after.txt" "service TandUpdater"'
  if has_key "$work/after.txt" "service Vyra" || has_key "$work/after.txt" "link handler"; then
    force_clean
    (( failures )) && finish
    echo "SKIP: Wine 8's msiexec runs the rollback actions only after its rollback has removed the" \
         "installed files, so the host's uninstall and the helper's teardown that undo the earlier" \
         "steps cannot be started (Windows runs them in reverse order, before the files go); the" \
         "service \"Vyra\" and the link handler were left and have been removed by the test"
    exit 77
  fi
  pass "the service Vyra and the link handler were rolled back"
  finish ;;

upgrade)
  # The build's package, then a newer one over it: one installed product, one copy of the files,
  # services registered by the newer one and working; an older package is refused over the newer.
  IFS=. read -r major minor build <<<"$VYRA_PACKAGE_VERSION"
  newer="$major.$minor.$((build + 1))"
  make_package "$newer" "$work/Vyra-$newer.msi"
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /i of $VYRA_PACKAGE_VERSION exits with 0 (got $rc)" test "$rc" = 0
  cp "$VYRA_PACKAGE" "$work/installed.msi"
  start_service && pass "service started before the upgrade" || fail "service start before the upgrade"

  rc=$(msi /i "$(winpath "$work/Vyra-$newer.msi")" /qn)
  check "msiexec /i of $newer over $VYRA_PACKAGE_VERSION exits with 0 (got $rc)" test "$rc" = 0
  cp "$work/Vyra-$newer.msi" "$work/installed.msi"
  check "one copy of every file" files_in_place
  snapshot "$work/upgraded.txt"
  check_installed "$work/upgraded.txt"
  check "the installed product is $newer" \
    eval 'section "$work/upgraded.txt" products | grep -q "^ *DisplayVersion *REG_SZ *$newer\$"'
  check "the upgrade left the services stopped" \
    test "$(state "$work/upgraded.txt" Vyra)|$(state "$work/upgraded.txt" TandUpdater)" = "STOPPED|STOPPED"
  start_service && pass "service Vyra starts after the upgrade" || fail "service Vyra start after the upgrade"
  check "the service started the main service after the upgrade" \
    wait_for "$install/$main_log_name" "Global\\VyraMainServiceMain" 60
  wine_in "$winstall\\VyraHost\\VyraHost.exe" stop >/dev/null 2>&1 && pass "service Vyra stops" || fail "service Vyra stop"

  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "the older package is refused over the newer one (got $rc)" test "$rc" != 0
  snapshot "$work/downgrade.txt"
  check "the newer version stays installed" \
    eval 'section "$work/downgrade.txt" products | grep -q "^ *DisplayVersion *REG_SZ *$newer\$"'

  rc=$(msi /x "$(winpath "$work/Vyra-$newer.msi")" /qn)
  check "msiexec /x of $newer exits with 0 (got $rc)" test "$rc" = 0
  snapshot "$work/removed.txt"
  check "nothing of the package left after uninstalling" nothing_left "$work/removed.txt"
  (( failures )) && force_clean
  finish ;;

repair)
  # A repair puts back a deleted file and the deleted service: msiexec /i with REINSTALL=ALL, what
  # /fa asks for.
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /i exits with 0 (got $rc)" test "$rc" = 0
  cp "$VYRA_PACKAGE" "$work/installed.msi"
  rm -f "$install/VyraHost/Engine/Binaries/Win32/VyraKV4.dll"
  wine_in sc delete Vyra >/dev/null 2>&1 || true
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" REINSTALL=ALL REINSTALLMODE=amus /qn)
  check "msiexec /i REINSTALL=ALL REINSTALLMODE=amus exits with 0 (got $rc)" test "$rc" = 0
  check "the deleted file is back" files_in_place
  snapshot "$work/repaired.txt"
  check_installed "$work/repaired.txt"
  rc=$(msi /x "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /x exits with 0 (got $rc)" test "$rc" = 0
  snapshot "$work/removed.txt"
  check "nothing of the package left after uninstalling" nothing_left "$work/removed.txt"
  (( failures )) && force_clean
  finish ;;

repair-switch)
  # The same repair through the switch an administrator types: msiexec /fa <package>.
  rc=$(msi /i "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /i exits with 0 (got $rc)" test "$rc" = 0
  cp "$VYRA_PACKAGE" "$work/installed.msi"
  rm -f "$install/VyraHost/Engine/Binaries/Win32/VyraKV4.dll"
  rc=$(msi /fa "$(winpath "$VYRA_PACKAGE")" /qn)
  if [ "$rc" = 1605 ] && (( failures == 0 )); then
    force_clean
    echo "SKIP: Wine 8's msiexec answers /fa with a package path with 1605 (unknown product) where" \
         "Windows repairs the product the package belongs to; the same repair by REINSTALL=ALL is" \
         "checked by Installer.repair"
    exit 77
  fi
  check "msiexec /fa exits with 0 (got $rc)" test "$rc" = 0
  check "the deleted file is back" files_in_place
  rc=$(msi /x "$(winpath "$VYRA_PACKAGE")" /qn)
  check "msiexec /x exits with 0 (got $rc)" test "$rc" = 0
  (( failures )) && force_clean
  finish ;;

*)
  echo "PackageTest: unknown case '$case_name'" >&2
  exit 2 ;;
esac
