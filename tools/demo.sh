#!/usr/bin/env bash
# The Keyward demo: the box in a real X window, a password typed into it as
# key presses, the encrypted "TextData" page script reads (mode 4, then
# mode 6 with a time stamp), the machine identifier, and the server-side
# reader (keyward-decrypt) turning them back into text. Called by
# `./run demo` after both flavours are built.
#
#   tools/demo.sh [--flavour i386|x86_64] [--interactive] [--build-dir DIR]
#                 [--site]
#
#   --flavour      which build to show (default i386, the product)
#   --interactive  needs a DISPLAY: a window where you type and press Enter
#                  or Read; keyward-host prints the texts and their reading
#   --build-dir    the flavour's build directory (default build/<flavour>)
#   --site         the example login endpoint serves examples/login.html to
#                  the page runner, end to end (tools/site_demo.sh)
#
# Without a DISPLAY a private Xvfb is started and stopped on exit. Exit
# status 0 only when the typed text came back from both reads.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

flavour=i386
interactive=0
site=0
build_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --flavour) flavour=${2:?--flavour needs i386 or x86_64}; shift 2 ;;
    --flavour=*) flavour=${1#*=}; shift ;;
    --interactive) interactive=1; shift ;;
    --site) site=1; shift ;;
    --build-dir) build_dir=${2:?--build-dir needs a directory}; shift 2 ;;
    --build-dir=*) build_dir=${1#*=}; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$flavour" in
  i386) bits=32 ;;
  x86_64) bits=64 ;;
  *) echo "demo: --flavour must be i386 or x86_64, not '$flavour'" >&2; exit 2 ;;
esac
build_dir=${build_dir:-$ROOT/build/$flavour}
HOST=$build_dir/host/keyward-host
PLUGIN=$build_dir/plugin/libkeyward$bits.so
DECRYPT=$build_dir/server/keyward-decrypt
for f in "$HOST" "$PLUGIN" "$DECRYPT"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (./run build)" >&2; exit 1; }
done

if [ "$interactive" = 1 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "demo: --interactive needs a DISPLAY (a desktop or ssh -X); run without it for the headless demo" >&2
    exit 2
  fi
  echo "== interactive: type into the box, press Enter or Read; close the window to end"
  exec "$HOST" --plugin "$PLUGIN" --foreign-socket --decrypt "$DECRYPT" --interactive \
    --timestamp "$(date +%s)"
fi

# A private X server when there is none, the same way ./run does it.
XVFB_PID=
stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u /tmp/kwxvfb.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap stop_xvfb EXIT
  if ! read -r -t 20 num <"$fifo"; then
    rm -f "$fifo"
    echo "demo: Xvfb did not start" >&2
    exit 1
  fi
  rm -f "$fifo"
  export DISPLAY=":$num"
  echo "== private X server $DISPLAY"
fi

if [ "$site" = 1 ]; then
  bash tools/site_demo.sh "$build_dir" "$bits"
  exit $?
fi

PASSWORD='Tr0ub4dor&3'
STAMP=$(date +%s)
OUT_DIR=$ROOT/build/demo
mkdir -p "$OUT_DIR"
PNG=$OUT_DIR/keyward-box-$flavour.png

# One command per line, so answer N belongs to command N.
session=(
  "type \"$PASSWORD\""
  "get TextData"
  "set cm5ts \"$STAMP\""
  "set CryptoMode 6"
  "get TextData"
  "call ci1"
  "call keywardVersion"
  "screenshot \"$PNG\""
  "quit"
)
echo "== $flavour: $(basename "$PLUGIN") in keyward-host"
# The box's window belongs to a socket process of its own, as in browsers
# that run plug-ins out of process.
answers=$(printf '%s\n' "${session[@]}" | "$HOST" --plugin "$PLUGIN" --foreign-socket 2>"$OUT_DIR/host-$flavour.err") || {
  echo "demo: keyward-host failed:" >&2
  cat "$OUT_DIR/host-$flavour.err" >&2
  exit 1
}
mapfile -t lines <<<"$answers"
for i in "${!session[@]}"; do
  printf '  > %-32s %s\n' "${session[$i]}" "${lines[$i]:-<no answer>}"
done

# `ok string "..."` -> the text (these strings are plain hex and digits).
string_of() {
  case "$1" in
    'ok string "'*'"') local s=${1#ok string \"}; printf '%s' "${s%\"}" ;;
    *) return 1 ;;
  esac
}
text4=$(string_of "${lines[1]:-}") || text4=
text6=$(string_of "${lines[4]:-}") || text6=
ci1=$(string_of "${lines[5]:-}") || ci1=
version=$(string_of "${lines[6]:-}") || version=

echo
echo "typed:             $PASSWORD"
echo "TextData (mode 4): $text4"
echo "TextData (mode 6): $text6   (cm5ts $STAMP)"
echo "ci1:               $ci1"
echo "keywardVersion:    $version"
echo
echo "== keyward-decrypt (server side)"
read4=$("$DECRYPT" -- "$text4" 2>&1 | head -n1) || true
read6=$("$DECRYPT" -- "$text6" 2>&1 | head -n1) || true
readid=$("$DECRYPT" -- "$ci1" 2>&1 | head -n1) || true
echo "  mode 4: $read4"
echo "  mode 6: $read6"
echo "  ci1:    $readid"

# The reader escapes \ and control bytes; the sample has neither.
back=yes
[ "$read4" = "4 text=$PASSWORD" ] || back=no
[ "$read6" = "6 timestamp=$STAMP text=$PASSWORD" ] || back=no
echo
echo "text came back: $back"
if [ "${lines[7]:-}" = ok ] && [ -s "$PNG" ]; then
  echo "screenshot of the box: $PNG"
else
  echo "screenshot failed: ${lines[7]:-<no answer>}" >&2
fi
[ "$back" = yes ]
