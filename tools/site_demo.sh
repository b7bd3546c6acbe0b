#!/usr/bin/env bash
# The site demo: the example login endpoint (examples/server/) serves
# examples/login.html with a fresh time stamp; the page runner
# (keyward-host --page) loads the served page, types a password into the
# box, fills in the user name and submits; the posted fields go to the
# endpoint, which reads the password with keyward-decrypt and answers. The
# same post is then replayed and refused. Called by `tools/demo.sh --site`
# with a DISPLAY.
#
#   tools/site_demo.sh BUILD_DIR BITS
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
build_dir=$1 bits=$2
HOST=$build_dir/host/keyward-host
PLUGIN=$build_dir/plugin/libkeyward$bits.so
DECRYPT=$build_dir/server/keyward-decrypt
USER_NAME=alice
PASSWORD='Tr0ub4dor&3'

work=$(mktemp -d /tmp/kwsite.XXXXXX)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== example login endpoint (examples/server/keyward_login.py)"
printf '%s\n' "$PASSWORD" |
  python3 examples/server/keyward_login.py --users "$work/users" --add-user "$USER_NAME"
mkfifo "$work/server.out"
python3 examples/server/keyward_login.py --users "$work/users" --port 0 \
  --decrypt "$DECRYPT" --page "$ROOT/examples/login.html" >"$work/server.out" 2>"$work/server.log" &
SERVER_PID=$!
exec 8<"$work/server.out"
read -r -t 20 banner <&8 || { echo "site demo: the endpoint did not start" >&2; cat "$work/server.log" >&2; exit 1; }
url=${banner##* }
base=${url%/login.html}
echo "  $banner (user $USER_NAME, password $PASSWORD)"

# Small HTTP helpers with Python's standard library.
fetch() { python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())' "$1"; }
post() {
  python3 - "$1" "$2" <<'EOF'
import sys, urllib.error, urllib.request
# The runner prints the post form-urlencoded, one name=value a line.
body = "&".join(line.rstrip("\n") for line in open(sys.argv[2], encoding="ascii"))
request = urllib.request.Request(sys.argv[1], body.encode("ascii"))
try:
    reply = urllib.request.urlopen(request)
except urllib.error.HTTPError as error:
    reply = error
print("HTTP %d %s" % (reply.status, reply.read().decode().strip()))
EOF
}

echo
echo "== GET $url"
fetch "$url" >"$work/login.html"
stamp=$(sed -n 's/.*id="timestamp"[^>]*value="\([0-9]*\)".*/\1/p' "$work/login.html" | head -n1)
echo "  saved as a file; hidden time stamp: ${stamp:-<none>}"

echo
echo "== keyward-host --page (the page runner) types, fills in and submits"
session=(
  "type \"$PASSWORD\""
  "js document.getElementById('username').value = '$USER_NAME'"
  "submit"
  "quit"
)
printf '%s\n' "${session[@]}" | sed 's/^/  > /'
printf '%s\n' "${session[@]}" |
  "$HOST" --plugin "$PLUGIN" --page "$work/login.html" >"$work/runner.out" 2>"$work/runner.err" || {
  echo "site demo: the page runner failed:" >&2
  cat "$work/runner.err" >&2
  exit 1
}
# The post: "submit METHOD "ACTION" N", then N name=value lines.
awk '/^submit /{n = $NF; next} n > 0 {print; n--}' "$work/runner.out" >"$work/posted"
sed -n '/^submit /p' "$work/runner.out" | sed 's/^/  /'
sed 's/^/  posted /' "$work/posted"

echo
echo "== POST $base/login"
verdict=$(post "$base/login" "$work/posted")
echo "  $verdict"
echo "== the same POST again (a replay)"
replay=$(post "$base/login" "$work/posted")
echo "  $replay"

echo
if [ "$verdict" = "HTTP 200 ok: signed in as $USER_NAME" ] && [ "${replay#HTTP 403 }" = "refused: replayed time stamp" ]; then
  echo "signed in, and the replay was refused"
else
  echo "site demo: unexpected verdicts; endpoint log:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
