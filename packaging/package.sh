#!/usr/bin/env bash
# Builds the Debian packages of one built tree with Debian's own tools:
# dpkg-shlibdeps (dependencies from the libraries really linked),
# dpkg-gencontrol (control file from packaging/control and the changelog)
# and dpkg-deb. Nothing is compiled here.
#
#   packaging/package.sh --tree BUILD_DIR [--out DIR]
#
#   --tree  a configured and built tree (build/i386 or build/x86_64)
#   --out   where the .deb files go (default BUILD_DIR/packages)
#
# Makes browser-plugin-keyward_<version>_<arch>.deb (the plug-in, in
# /usr/lib/mozilla/plugins/), keyward-tools_<version>_<arch>.deb
# (keyward-host and its socket process) and keyward-server_<version>_<arch>.deb
# (keyward-decrypt, the format's description, the example endpoint; no
# graphical library). A tree built with the development keys of lua/encode
# says so in every description.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
tree=
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree=${2:?--tree needs a directory}; shift 2 ;;
    --out) out=${2:?--out needs a directory}; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$tree" ] || { echo "package: --tree is required" >&2; exit 2; }
tree=$(cd "$tree" && pwd)
out=${out:-$tree/packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cache=$tree/CMakeCache.txt
[ -f "$cache" ] || { echo "package: $tree is not a configured tree" >&2; exit 1; }
plugin=
for bits in 32 64; do
  [ -f "$tree/plugin/libkeyward$bits.so" ] && plugin=$tree/plugin/libkeyward$bits.so && break
done
decrypt=$tree/server/keyward-decrypt
host=$tree/host/keyward-host
socket=$tree/browser/keyward-socket
for f in "$plugin" "$decrypt" "$host"; do
  [ -n "$f" ] && [ -f "$f" ] || { echo "package: ${f:-the plug-in} is missing in $tree; build it first" >&2; exit 1; }
done
case "$(file -b "$plugin")" in
  *"ELF 32-bit"*"Intel 80386"*) arch=i386 bits=32 ;;
  *"ELF 64-bit"*"x86-64"*) arch=amd64 bits=64 ;;
  *) echo "package: $plugin is neither i386 nor x86-64" >&2; exit 1 ;;
esac
export DEB_HOST_ARCH=$arch

# Which keys the tree carries, asked of its own reader (built with the same
# script as the plug-in): does it read text made with the published
# development keys of lua/encode, in mode 4 or mode 6?
dev4=3DES_2_000000000000000000000000000000_BDC7F6958C8BC5CF
dev6=Encode_6_00000000000000000000000000000_58F6F4D2B8A478F8FC48B76032BC48B6CC5FBC9FF8D945B3E798E93D85A62708
reads=$("$decrypt" -- "$dev4" "$dev6" 2>/dev/null || true)
if grep -qx -e '4 text=a' -e '6 timestamp=1700000000123 text=s3cret pw' <<<"$reads"; then
  keys_tag=" (development keys)"
  keys_note1="Built with the published development keys of lua/encode: they"
  keys_note2="protect nothing. A deployment builds its own with KEYWARD_ENCODE_SCRIPT."
else
  keys_tag=
  keys_note1="Built with the deploying site's own encode script, whose keys are"
  keys_note2="not those of the published sources."
fi

version=$(dpkg-parsechangelog -l "$ROOT/packaging/changelog" -S Version)
stage=$tree/package-stage
rm -rf "$stage"
mkdir -p "$stage/debian"
cp "$ROOT/packaging/control" "$ROOT/packaging/changelog" "$stage/debian/"
cd "$stage"

# dh_strip's way: debug data and notes out, exported symbols kept.
install_stripped() {
  install -D -m "$1" "$2" "$3"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$3"
}

install_docs() {
  local doc=debian/$1/usr/share/doc/$1
  install -D -m 644 "$ROOT/packaging/copyright" "$doc/copyright"
  gzip -9n <"$ROOT/packaging/changelog" >"$doc/changelog.gz"
  chmod 644 "$doc/changelog.gz"
}

# help2man runs the program for --help and --version.
make_man() {
  local prog=$1 name=$2 dest=$3
  help2man --no-info --no-discard-stderr --name="$name" --section=1 \
    --include="$ROOT/packaging/$(basename "$prog").h2m" "$prog" | gzip -9n >"$dest"
  chmod 644 "$dest"
}

# The md5sums file that dpkg -V and debsums check.
finish_package() {
  local pkg=$1
  (cd "debian/$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"debian/$pkg.md5sums"
  mkdir -p "debian/$pkg/DEBIAN"
  dpkg-gencontrol -p"$pkg" -T"debian/$pkg.substvars" -P"debian/$pkg" \
    -V"keyward:KeysTag=$keys_tag" -V"keyward:KeysNote1=$keys_note1" \
    -V"keyward:KeysNote2=$keys_note2" -Vmisc:Depends=
  install -m 644 "debian/$pkg.md5sums" "debian/$pkg/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "debian/$pkg" "$out" >/dev/null
  echo "$out/${pkg}_${version}_$arch.deb"
}

pkg=browser-plugin-keyward
install_stripped 644 "$plugin" "debian/$pkg/usr/lib/mozilla/plugins/libkeyward$bits.so"
install_docs $pkg
dpkg-shlibdeps -T"debian/$pkg.substvars" "debian/$pkg/usr/lib/mozilla/plugins/libkeyward$bits.so" 2>&1 |
  { grep -v 'binaries to analyze should already be installed' >&2 || true; }
finish_package $pkg

pkg=keyward-tools
install_stripped 755 "$host" "debian/$pkg/usr/bin/keyward-host"
install_stripped 755 "$socket" "debian/$pkg/usr/libexec/keyward/keyward-socket"
mkdir -p "debian/$pkg/usr/share/man/man1"
make_man "$host" "a one-page browser host for the Keyward plug-in" \
  "debian/$pkg/usr/share/man/man1/keyward-host.1.gz"
install_docs $pkg
# The kit for page authors, to start from.
install -D -m 644 "$ROOT/examples/login.html" "debian/$pkg/usr/share/doc/$pkg/examples/login.html"
install -m 644 "$ROOT/docs/page-script.md" "debian/$pkg/usr/share/doc/$pkg/page-script.md"
install -m 644 "$ROOT/docs/security.md" "debian/$pkg/usr/share/doc/$pkg/security.md"
dpkg-shlibdeps -T"debian/$pkg.substvars" "debian/$pkg/usr/bin/keyward-host" \
  "debian/$pkg/usr/libexec/keyward/keyward-socket" 2>&1 |
  { grep -v 'binaries to analyze should already be installed' >&2 || true; }
finish_package $pkg

pkg=keyward-server
install_stripped 755 "$decrypt" "debian/$pkg/usr/bin/keyward-decrypt"
mkdir -p "debian/$pkg/usr/share/man/man1"
make_man "$decrypt" "read the Keyward plug-in's encrypted text on the server side" \
  "debian/$pkg/usr/share/man/man1/keyward-decrypt.1.gz"
install_docs $pkg
install -m 644 "$ROOT/server/README.md" "debian/$pkg/usr/share/doc/$pkg/README.md"
install -m 644 "$ROOT/docs/security.md" "debian/$pkg/usr/share/doc/$pkg/security.md"
# The kit for server teams, to start from: the endpoint and its modules,
# not its tests.
for f in "$ROOT"/examples/server/*.py "$ROOT"/examples/server/*.md; do
  case "$(basename "$f")" in test_*) continue ;; esac
  install -D -m 644 "$f" "debian/$pkg/usr/share/doc/$pkg/examples/$(basename "$f")"
done
dpkg-shlibdeps -T"debian/$pkg.substvars" "debian/$pkg/usr/bin/keyward-decrypt" 2>&1 |
  { grep -v 'binaries to analyze should already be installed' >&2 || true; }
finish_package $pkg
