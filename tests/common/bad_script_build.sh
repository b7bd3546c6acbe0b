#!/usr/bin/env bash
# bad_script_build.sh SOURCE_DIR: configures the tree with an encode script
# whose key piece holds 4.7 and builds the plug-in's chunk; the build must
# fail and say which group and piece.
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/kwbadbuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
sed 's/key4_2 = { 160, 25,/key4_2 = { 160, 4.7,/' "$src/lua/encode" >"$work/encode"
grep -q '4\.7' "$work/encode" || { echo "fixture: no piece changed"; exit 1; }
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DKEYWARD_TESTS=OFF \
  -DKEYWARD_BENCH=OFF -DKEYWARD_ENCODE_SCRIPT="$work/encode" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
if cmake --build "$work/build" --target kwchunk -j2 >"$work/build.log" 2>&1; then
  echo "the build of a bad script succeeded"
  exit 1
fi
want="luachunk: $work/encode: script: keys.key4.key4_2[2] is not an integer"
grep -qF "$want" "$work/build.log" || { cat "$work/build.log"; echo "missing: $want"; exit 1; }
echo "refused: $want"
