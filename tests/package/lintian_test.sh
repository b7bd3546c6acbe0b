#!/usr/bin/env bash
# lintian on one tree's packages: no errors. Warnings are printed for the
# record; each one that stays is explained in packaging/lintian-notes.md.
#   lintian_test.sh PACKAGE_DIR BITS
set -uo pipefail
dir=$1 bits=$2
case "$bits" in 32) arch=i386 ;; 64) arch=amd64 ;; *) echo "bad BITS" >&2; exit 2 ;; esac
debs=("$dir"/browser-plugin-keyward_1.0.3.20_$arch.deb "$dir"/keyward-tools_1.0.3.20_$arch.deb
      "$dir"/keyward-server_1.0.3.20_$arch.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "FAIL: $deb was not built" >&2; exit 1; }
done
out=$(lintian --tag-display-limit 0 --display-info "${debs[@]}" 2>&1)
status=$?
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q '^E: '; then
  echo "FAIL: lintian reports errors" >&2
  exit 1
fi
# Any other failure of lintian itself (not tags) counts too.
[ $status -eq 0 ] || printf '%s\n' "$out" | grep -q '^[WIP]: ' || { echo "FAIL: lintian exit $status" >&2; exit 1; }
# Only the warnings we know and accept.
unknown=$(printf '%s\n' "$out" | grep '^W: ' | awk '{print $3}' | sort -u |
  grep -vxF -f <(sed -n 's/^- `\([a-z0-9-]*\)`.*/\1/p' "$(dirname "$0")/../../packaging/lintian-notes.md") || true)
if [ -n "$unknown" ]; then
  echo "FAIL: lintian warnings without a reason in packaging/lintian-notes.md: $unknown" >&2
  exit 1
fi
echo "lintian: no errors ($arch)"
