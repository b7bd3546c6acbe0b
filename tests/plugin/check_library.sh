#!/usr/bin/env bash
# Checks the finished plug-in library as a packager and a browser see it:
# exactly five exports under VERSION, hardening, no GTK 3 anywhere.
set -u
lib=$1
fail=0
bad() { echo "FAIL: $*"; fail=1; }

exports=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ')
want="NP_GetMIMEDescription@@VERSION NP_GetPluginVersion@@VERSION NP_GetValue@@VERSION NP_Initialize@@VERSION NP_Shutdown@@VERSION "
[ "$exports" = "$want" ] || bad "exports are '$exports'"

dyn=$(readelf -dW "$lib")
grep -q 'BIND_NOW\|Flags: NOW' <<<"$dyn" || bad "not linked with -z now"
grep -q 'TEXTREL' <<<"$dyn" && bad "text relocations"
grep -q 'SONAME' <<<"$dyn" || true

segs=$(readelf -lW "$lib")
grep -q 'GNU_RELRO' <<<"$segs" || bad "no RELRO segment"
stack=$(awk '/GNU_STACK/ {print $(NF-1)}' <<<"$segs")
[ "$stack" = "RW" ] || bad "stack flags '$stack'"

syms=$(nm -D "$lib")
grep -q '__stack_chk_fail' <<<"$syms" || bad "no stack protector"
# The ASan flavour builds without _FORTIFY_SOURCE: its checked copies would
# bypass ASan's own checks.
if ! grep -q '__asan_init' <<<"$syms"; then
  grep -q '_chk@' <<<"$(grep -v __stack_chk_fail <<<"$syms")" || bad "no fortified calls"
fi

closure=$(ldd "$lib")
grep -q 'not found' <<<"$closure" && bad "unresolved dependency: $(grep 'not found' <<<"$closure")"
grep -Eq 'lib(gtk|gdk)-3' <<<"$closure" && bad "GTK 3 in the dependencies"
grep -q 'libgtk-x11-2.0' <<<"$closure" || bad "not linked to GTK 2"

[ $fail = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
