# Sourced by the project's scripts: which Windows architecture the tests run on this machine.
# The modules ship as 32-bit Windows programs. Wine runs those only where the kernel can execute i386
# programs (its 32-bit loader is one); some kernels have that switched off. There the tests run a 64-bit
# build of the same sources, and the 32-bit modules are still built.
#
# The answer comes from the kernel itself: a minimal static i386 program (written below, byte by byte)
# that exits with 42. Ask only after the set-up has run, so that what is installed does not matter.

# vyra_i386_probe FILE: writes the probe program, an ELF32 header, one loadable segment and the code
#   mov ebx, 42 ; mov eax, 1 (exit) ; int 0x80
vyra_i386_probe() {
  local hex=(
    # ELF header: magic, 32-bit, little-endian, version 1; executable, i386, version 1
    7f 45 4c 46 01 01 01 00 00 00 00 00 00 00 00 00
    02 00 03 00 01 00 00 00
    54 80 04 08  34 00 00 00  00 00 00 00  00 00 00 00  # entry 0x08048054, program headers at 52
    34 00 20 00 01 00  00 00 00 00 00 00                # header sizes, one program header
    # program header: loadable, from file offset 0 to 0x08048000, 96 bytes, read + execute
    01 00 00 00  00 00 00 00  00 80 04 08  00 80 04 08
    60 00 00 00  60 00 00 00  05 00 00 00  00 10 00 00
    # code at offset 84 (0x54)
    bb 2a 00 00 00  b8 01 00 00 00  cd 80
  )
  local bytes='' b
  for b in "${hex[@]}"; do
    [[ $b == \#* ]] && continue
    bytes+="\\x$b"
  done
  printf '%b' "$bytes" > "$1"
}

vyra_can_run_32bit() {
  # Written inside the work tree's build folder: a temporary folder may be mounted without exec rights.
  local base="${root:-.}/build" dir probe status=0
  mkdir -p "$base" && dir=$(mktemp -d "$base/.arch-probe.XXXXXX") || return 1
  probe="$dir/exit42-i386"
  vyra_i386_probe "$probe" && chmod +x "$probe" && { "$probe" 2>/dev/null; status=$?; } || status=1
  rm -rf "$dir"
  [ "$status" -eq 42 ]
}

vyra_test_preset() {
  if vyra_can_run_32bit; then echo win32; else echo win64; fi
}
