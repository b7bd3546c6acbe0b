#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12, for both
# i386 (the product) and amd64. Idempotent: does nothing when all is there.
set -euo pipefail

ARCH_PKGS=(
  liblua5.1-0-dev liblua5.1-0 libmbedtls-dev libgtk2.0-dev libx11-dev
  libxtst-dev libgtest-dev libbenchmark-dev libgumbo-dev libduktape207
  libgail-common
)
HOST_PKGS=(
  build-essential cmake pkg-config gcc-multilib g++-multilib
  # duktape-dev cannot be installed for both architectures at once; its
  # headers serve both and the i386 flavour links libduktape207 by soname.
  duktape-dev:amd64
  xvfb xauth xclip valgrind libc6-dbg:amd64 libc6-dbg:i386 openssl clang-format clang-tidy file binutils
  dpkg-dev lintian help2man man-db bsdextrautils python3
  clang-14 libclang-rt-14-dev llvm-14
  # The example endpoint's shared replay store, and the server README's
  # Python recipes.
  redis-server python3-redis python3-cryptography python3-pycryptodome
)

want=("${HOST_PKGS[@]}")
for p in "${ARCH_PKGS[@]}"; do want+=("$p:amd64" "$p:i386"); done

missing=()
for p in "${want[@]}"; do
  # A package installed for several architectures answers once per each.
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
