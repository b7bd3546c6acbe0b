#!/bin/bash
# The plug-in of this build makes exactly the checked-in vector file: any
# change in the road from the box to TextData shows as a diff. Needs DISPLAY.
# Usage: regenerate_test.sh KEYWARD-VECTORS PLUGIN FILE
set -euo pipefail
tool=$1
plugin=$2
file=$3

fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$tool" -o "$fresh" "$plugin"
if ! diff -u "$file" "$fresh"; then
  echo "FAIL: $plugin no longer makes $file (lines above: - checked in, + made now)."
  echo "If the change is intended: cmake --build <build dir> --target update-vectors"
  exit 1
fi
echo "$(grep -vc '^#' "$file") vectors made again, identical"
