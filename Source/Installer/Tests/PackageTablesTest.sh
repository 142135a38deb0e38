#!/usr/bin/env bash
# Reads the build's package back with msitools and checks what Windows Installer would act on but Wine
# does not enforce: where each action sits in the sequence, the action types, the product identity,
# and that MakePackage.sh refuses versions Windows Installer cannot compare.
# Environment (set by CTest): VYRA_PACKAGE, VYRA_PACKAGE_VERSION, VYRA_PACKAGE_ARCH, VYRA_BIN, VYRA_TEST_WORK.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
make_package="$here/../MakePackage.sh"
: "${VYRA_PACKAGE:?}" "${VYRA_PACKAGE_VERSION:?}" "${VYRA_PACKAGE_ARCH:?}" "${VYRA_BIN:?}" "${VYRA_TEST_WORK:?}"
work="$VYRA_TEST_WORK/tables"
rm -rf "$work"
mkdir -p "$work"

failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
seq_of() { awk -F'\t' -v a="$2" '$1 == a { print $3 }' <<<"$1"; }
cond_of() { awk -F'\t' -v a="$2" '$1 == a { print $2 }' <<<"$1"; }
type_of() { awk -F'\t' -v a="$2" '$1 == a { print $2 }' <<<"$1"; }
property() { table "$1" Property | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }

sequence=$(table "$VYRA_PACKAGE" InstallExecuteSequence)
actions=$(table "$VYRA_PACKAGE" CustomAction)
initialize=$(seq_of "$sequence" InstallInitialize)
finalize=$(seq_of "$sequence" InstallFinalize)
remove_files=$(seq_of "$sequence" RemoveFiles)
install_files=$(seq_of "$sequence" InstallFiles)
write_registry=$(seq_of "$sequence" WriteRegistryValues)
remove_existing=$(seq_of "$sequence" RemoveExistingProducts)
validate=$(seq_of "$sequence" InstallValidate)

# action | program | command | condition | rollback action | rollback command | its condition | phase
# A rollback of a step that a repair runs again only undoes a first install: a failed repair must not
# take away a service the machine had before.
while IFS='|' read -r action file command condition rollback rollback_command rollback_condition phase; do
  s=$(seq_of "$sequence" "$action")
  r=$(seq_of "$sequence" "$rollback")
  check "$action runs $file $command, deferred, checked, as the system account" \
    test "$(awk -F'\t' -v a="$action" '$1 == a { print $2 "|" $3 "|" $4 }' <<<"$actions")" = "3090|$file|$command"
  check "$rollback runs $file $rollback_command as a rollback action" \
    test "$(awk -F'\t' -v a="$rollback" '$1 == a { print $2 "|" $3 "|" $4 }' <<<"$actions")" = "3410|$file|$rollback_command"
  check "$action is scheduled inside the install script ($initialize < $s < $finalize)" \
    test -n "$s" -a "${s:-0}" -gt "$initialize" -a "${s:-0}" -lt "$finalize"
  check "$rollback is scheduled just before $action ($r < $s)" test -n "$r" -a "${r:-0}" -lt "${s:-0}"
  check "$action runs when $condition, $rollback when $rollback_condition" \
    test "$(cond_of "$sequence" "$action")|$(cond_of "$sequence" "$rollback")" = "$condition|$rollback_condition"
  case "$phase" in
    uninstall)
      check "$action runs while the files are there ($s < RemoveFiles $remove_files)" \
        test "${s:-0}" -lt "$remove_files" ;;
    install)
      check "$action runs after the files and the location value ($s > $install_files, $write_registry)" \
        test "${s:-0}" -gt "$install_files" -a "${s:-0}" -gt "$write_registry" ;;
  esac
done <<'EOF'
HostInstall|HostExe|install|NOT REMOVE|HostInstallRollback|uninstall|NOT Installed AND NOT REMOVE|install
HelperSetup|HelperExe|--setup|NOT REMOVE|HelperSetupRollback|--teardown|NOT Installed AND NOT REMOVE|install
UpdaterInstall|UpdaterExe|install|NOT Installed AND NOT REMOVE|UpdaterInstallRollback|uninstall|NOT Installed AND NOT REMOVE|install
UpdaterUninstall|UpdaterExe|uninstall|REMOVE="ALL"|UpdaterUninstallRollback|fixconfig|REMOVE="ALL"|uninstall
HelperTeardown|HelperExe|--teardown|REMOVE="ALL"|HelperTeardownRollback|--setup|REMOVE="ALL"|uninstall
HostUninstall|HostExe|uninstall|REMOVE="ALL"|HostUninstallRollback|install|REMOVE="ALL"|uninstall
EOF
check "UpdaterRepair runs fixconfig on a repair only" \
  test "$(awk -F'\t' '$1 == "UpdaterRepair" { print $2 "|" $4 }' <<<"$actions")|$(cond_of "$sequence" UpdaterRepair)" \
       = "3090|fixconfig|Installed AND NOT REMOVE"
check "the install order is host, helper, updater" \
  test "$(seq_of "$sequence" HostInstall)" -lt "$(seq_of "$sequence" HelperSetup)" \
       -a "$(seq_of "$sequence" HelperSetup)" -lt "$(seq_of "$sequence" UpdaterInstall)"
check "an older version is removed whole before anything is installed ($validate < $remove_existing < $initialize)" \
  test -n "$remove_existing" -a "${remove_existing:-0}" -gt "$validate" -a "${remove_existing:-0}" -lt "$initialize"

check "the main service location value names the installed host" \
  test "$(table "$VYRA_PACKAGE" Registry | awk -F'\t' '{ print $2 "|" $3 "|" $4 "|" $5 }')" \
       = '2|SOFTWARE\Tand\Vyra\MainService|Path|[#HostExe]'
check "per-machine, version $VYRA_PACKAGE_VERSION" \
  test "$(property "$VYRA_PACKAGE" ALLUSERS)|$(property "$VYRA_PACKAGE" ProductVersion)" = "1|$VYRA_PACKAGE_VERSION"
upgrade=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/{\1}/p' "$here/../Vyra.wxs" | head -1)
check "the upgrade code is the one fixed in the source" test "$(property "$VYRA_PACKAGE" UpgradeCode)" = "$upgrade"
bits=$([ "$VYRA_PACKAGE_ARCH" = x64 ] && echo 256 || echo 0)
check "every component has the package's bitness ($bits)" \
  test -z "$(table "$VYRA_PACKAGE" Component | awk -F'\t' -v b="$bits" '$4 != b')"

# One product code per version: the same version again is the same product, another is another.
main="$VYRA_BIN/Vyra.exe"
again="$work/again.msi" other="$work/other.msi"
bash "$make_package" --arch "$VYRA_PACKAGE_ARCH" --version "$VYRA_PACKAGE_VERSION" --bin "$VYRA_BIN" --main-service "$main" --out "$again" >/dev/null
bash "$make_package" --arch "$VYRA_PACKAGE_ARCH" --version 200.1.2 --bin "$VYRA_BIN" --main-service "$main" --out "$other" >/dev/null
check "a rebuild of the same version has the same product code" \
  test "$(property "$again" ProductCode)" = "$(property "$VYRA_PACKAGE" ProductCode)"
check "another version has another product code and the same upgrade code" \
  test "$(property "$other" ProductCode)" != "$(property "$VYRA_PACKAGE" ProductCode)" \
       -a "$(property "$other" UpgradeCode)" = "$upgrade"

# Versions Windows Installer cannot compare are refused, and no package file is left behind.
for version in 256.0.0 1.256.0 1.2.65536 1.2 1.2.3.4 1.2.x ""; do
  set +e
  bash "$make_package" --arch "$VYRA_PACKAGE_ARCH" --version "$version" --bin "$VYRA_BIN" --main-service "$main" \
    --out "$work/refused.msi" >/dev/null 2>&1
  rc=$?
  set -e
  check "version '$version' is refused (exit $rc)" test "$rc" = 2 -a ! -e "$work/refused.msi"
done
set +e
bash "$make_package" --arch "$VYRA_PACKAGE_ARCH" --version 1.2.3 --bin "$work/no-such-bin" --main-service "$main" \
  --out "$work/refused.msi" >/dev/null 2>&1
rc=$?
set -e
check "a missing program is refused (exit $rc)" test "$rc" = 1 -a ! -e "$work/refused.msi"

if (( failures )); then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
