# Sourced by the project's scripts: which Windows architecture the tests run on this machine.
# The modules ship as 32-bit Windows programs. Wine runs those only where the kernel can execute
# i386 programs (its 32-bit loader is one); some kernels have that switched off. There the tests run
# a 64-bit build of the same sources, and the 32-bit modules are still built.
vyra_can_run_32bit() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

vyra_test_preset() {
  if vyra_can_run_32bit; then echo win32; else echo win64; fi
}
