#!/usr/bin/env bash
# A real dpkg -i / dpkg -r round trip of one tree's packages, with a typing
# session through the installed plug-in and tools in between. Needs root
# (CI runs as root on a throwaway machine) and a DISPLAY with XTest.
#   install_test.sh PACKAGE_DIR BITS
set -uo pipefail
dir=$1 bits=$2
version=1.0.3.20
case "$bits" in 32) arch=i386 ;; 64) arch=amd64 ;; *) echo "bad BITS" >&2; exit 2 ;; esac
plugin_deb=$dir/browser-plugin-keyward_${version}_$arch.deb
tools_deb=$dir/keyward-tools_${version}_$arch.deb
server_deb=$dir/keyward-server_${version}_$arch.deb
packages=(browser-plugin-keyward keyward-tools keyward-server)
SKIP=77
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i needs root (CI runs as root)"
  exit $SKIP
fi
[ -n "${DISPLAY:-}" ] || { echo "FAIL: needs a DISPLAY" >&2; exit 1; }

# One round trip at a time on this machine, whatever tree it comes from.
exec 9>/tmp/keyward-package-install.lock
flock -w 600 9 || { echo "FAIL: another package round trip holds the lock" >&2; exit 1; }
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -qx installed; then
    echo "skipped: $pkg is installed on this machine; not touching it"
    exit $SKIP
  fi
done

# dpkg refuses at once while apt runs elsewhere; wait for its lock.
dpkg_retry() {
  local i out
  for i in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    case "$out" in *lock*) sleep 2 ;; *) echo "$out" >&2; return 1 ;; esac
  done
  echo "$out" >&2
  return 1
}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cleanup() {
  dpkg_retry -r "keyward-tools:$arch" "keyward-server:$arch" "browser-plugin-keyward:$arch" \
    >/dev/null 2>&1 || true
}
trap cleanup EXIT

# The tools without the plug-in package: keyward-host looks for the plug-in
# where it is installed and nowhere else (never in the tree it was built in).
dpkg_retry -i "$tools_deb" "$server_deb" || { echo "FAIL: dpkg -i tools and server" >&2; exit 1; }
out=$(printf 'get TextData\n' | LD_DEBUG=files /usr/bin/keyward-host 2>&1)
status=$?
[ $status -eq 4 ] || fail "keyward-host without the plug-in package: exit $status, want 4"
grep -q "cannot open plug-in /usr/.*lib/mozilla/plugins/libkeyward$bits.so" <<<"$out" ||
  fail "keyward-host without the plug-in package does not name the installed place"
# The dynamic loader names every library it is asked to open.
elsewhere=$(grep -o 'file=[^ ]*libkeyward[^ ]*' <<<"$out" | grep -v '^file=/usr/\(bin/\.\./\)\{0,1\}lib/mozilla/plugins/')
[ -z "$elsewhere" ] || fail "keyward-host looked for a plug-in outside the installed place: $elsewhere"

dpkg_retry -i "$plugin_deb" || { echo "FAIL: dpkg -i" >&2; exit 1; }
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$pkg:$arch" | grep -qx "installed $version" ||
    fail "$pkg:$arch is not installed at $version"
done
dpkg -V "${packages[@]}" || fail "dpkg -V finds changed files"
lib=/usr/lib/mozilla/plugins/libkeyward$bits.so
[ -f "$lib" ] || fail "$lib missing"
# (Unless this machine's dpkg is told to leave man pages out.)
if ! grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d; then
  man -w keyward-decrypt >/dev/null 2>&1 || fail "man keyward-decrypt not found"
fi

# Type through the installed box (keyward-host finds the installed plug-in
# by itself; the second session names it), read back with the installed reader.
password='Inst4lled pw\'
stamp=$(date +%s)
session=$(printf '%s\n' 'type "Inst4lled pw\\"' 'get TextData' "set cm5ts \"$stamp\"" \
  'set CryptoMode 6' 'get TextData' 'call keywardVersion')
for args in "" "--plugin $lib" "--foreign-socket"; do
  # shellcheck disable=SC2086
  out=$(printf '%s\n' "$session" | LD_DEBUG=files /usr/bin/keyward-host $args 2>/tmp/keyward-install-host.err)
  # The dynamic loader names every library it opens, the plug-in too.
  grep -q "file=/usr/bin/../lib/mozilla/plugins/libkeyward$bits.so \|file=$lib " /tmp/keyward-install-host.err ||
    fail "keyward-host ($args) did not load the installed plug-in"
  if [ "$args" = --foreign-socket ]; then
    grep -q "needed by /usr/bin/../libexec/keyward/keyward-socket " /tmp/keyward-install-host.err ||
      fail "keyward-host ($args) did not run the installed socket process"
  fi
  mapfile -t answers <<<"$out"
  [ "${answers[0]:-}" = ok ] || fail "type ($args): ${answers[0]:-} $(cat /tmp/keyward-install-host.err)"
  [ "${answers[5]:-}" = 'ok string "1.0.3.20"' ] || fail "keywardVersion ($args): ${answers[5]:-}"
  text4=${answers[1]#ok string \"}; text4=${text4%\"}
  text6=${answers[4]#ok string \"}; text6=${text6%\"}
  read=$(/usr/bin/keyward-decrypt -- "$text4" "$text6")
  want=$(printf '4 text=%s\n6 timestamp=%s text=%s' 'Inst4lled pw\\' "$stamp" 'Inst4lled pw\\')
  [ "$read" = "$want" ] || fail "installed reader ($args): got '$read', want '$want' for '$password'"
done
rm -f /tmp/keyward-install-host.err

dpkg_retry -r "keyward-tools:$arch" "keyward-server:$arch" "browser-plugin-keyward:$arch" ||
  fail "dpkg -r"
trap - EXIT
for f in "$lib" /usr/bin/keyward-decrypt /usr/bin/keyward-host /usr/share/man/man1/keyward-host.1.gz \
         /usr/share/doc/keyward-tools /usr/share/doc/keyward-server; do
  [ -e "$f" ] && fail "$f left behind after dpkg -r"
done
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$pkg:$arch" 2>/dev/null | grep -qx installed &&
    fail "$pkg still installed"
done
[ $failures -eq 0 ] && echo "package round trip: ok ($arch)"
[ $failures -eq 0 ]
