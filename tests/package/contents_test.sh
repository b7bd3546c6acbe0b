#!/usr/bin/env bash
# The packages of one tree as a packager and dpkg see them: names, fields,
# files, dependencies against the libraries really linked (and none of a
# desktop in the server's), stripped binaries that still export only the
# plug-in's entry points, no build-tree path in any file, man pages.
#   contents_test.sh PACKAGE_DIR BITS DEVELOPMENT_KEYS(0|1) SOURCE_DIR BUILD_DIR
set -uo pipefail
dir=$1 bits=$2 devkeys=$3 srcdir=$4 builddir=$5
version=1.0.3.20
case "$bits" in 32) arch=i386 ;; 64) arch=amd64 ;; *) echo "bad BITS" >&2; exit 2 ;; esac
plugin_deb=$dir/browser-plugin-keyward_${version}_$arch.deb
tools_deb=$dir/keyward-tools_${version}_$arch.deb
server_deb=$dir/keyward-server_${version}_$arch.deb
all_debs=("$plugin_deb" "$tools_deb" "$server_deb")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }

for deb in "${all_debs[@]}"; do
  [ -f "$deb" ] || { echo "FAIL: $deb was not built" >&2; exit 1; }
done

# Files (paths only), exactly.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expect_eq "plug-in package files" "$(files_of "$plugin_deb")" "$(printf '%s\n' \
  ./usr/lib/mozilla/plugins/libkeyward$bits.so \
  ./usr/share/doc/browser-plugin-keyward/changelog.gz \
  ./usr/share/doc/browser-plugin-keyward/copyright | sort)"
expect_eq "tools package files" "$(files_of "$tools_deb")" "$(printf '%s\n' \
  ./usr/bin/keyward-host ./usr/libexec/keyward/keyward-socket \
  ./usr/share/doc/keyward-tools/changelog.gz ./usr/share/doc/keyward-tools/copyright \
  ./usr/share/doc/keyward-tools/examples/login.html ./usr/share/doc/keyward-tools/page-script.md \
  ./usr/share/doc/keyward-tools/security.md ./usr/share/man/man1/keyward-host.1.gz | sort)"
# The example endpoint: every module and note of examples/server/, not its tests.
server_examples=$(cd "$srcdir/examples/server" && ls -- *.py *.md | grep -v '^test_' |
  sed 's|^|./usr/share/doc/keyward-server/examples/|')
expect_eq "server package files" "$(files_of "$server_deb")" "$(printf '%s\n' \
  ./usr/bin/keyward-decrypt ./usr/share/man/man1/keyward-decrypt.1.gz \
  ./usr/share/doc/keyward-server/README.md ./usr/share/doc/keyward-server/security.md \
  ./usr/share/doc/keyward-server/changelog.gz \
  ./usr/share/doc/keyward-server/copyright $server_examples | sort)"
# Owned by root, modes as installed.
plugin_list=$(dpkg-deb -c "$plugin_deb")
tools_list=$(dpkg-deb -c "$tools_deb")
server_list=$(dpkg-deb -c "$server_deb")
printf '%s\n%s\n%s\n' "$plugin_list" "$tools_list" "$server_list" | grep -v ' root/root ' &&
  fail "files not owned by root"
grep -q '^-rw-r--r-- .*libkeyward'"$bits"'\.so$' <<<"$plugin_list" || fail "plug-in mode"
grep -q '^-rwxr-xr-x .*usr/bin/keyward-host$' <<<"$tools_list" || fail "host mode"
grep -q '^-rwxr-xr-x .*usr/bin/keyward-decrypt$' <<<"$server_list" || fail "decrypt mode"

# Control fields.
for deb in "${all_debs[@]}"; do
  expect_eq "$deb Version" "$(dpkg-deb -f "$deb" Version)" "$version"
  expect_eq "$deb Architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
  desc=$(dpkg-deb -f "$deb" Description)
  if [ "$devkeys" = 1 ]; then
    case "$desc" in *"(development keys)"*"development keys of lua/encode: they"*"protect nothing"*) ;;
      *) fail "$deb: description does not say it has the development keys" ;; esac
  else
    case "$desc" in *"development keys"*) fail "$deb: claims development keys" ;; esac
  fi
done
expect_eq "plug-in package name" "$(dpkg-deb -f "$plugin_deb" Package)" browser-plugin-keyward
expect_eq "tools package name" "$(dpkg-deb -f "$tools_deb" Package)" keyward-tools
expect_eq "server package name" "$(dpkg-deb -f "$server_deb" Package)" keyward-server

# Every library a packaged binary needs is in Depends, through the package
# that really ships it on this system (and nothing hand-written).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "${all_debs[@]}"; do
  rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$deb" "$work/x"
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || fail "$deb has no Depends"
  while read -r elf; do
    for lib in $(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}'); do
      path=$(ldconfig -p | awk -v l="$lib" -v a="$([ "$bits" = 32 ] && echo '(libc6)' || echo '(libc6,x86-64)')" \
             '$1 == l && index($0, a) {print $NF; exit}')
      [ -n "$path" ] || { fail "$elf: $lib not found on this system"; continue; }
      owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
      [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
      case ", $depends" in *", $owner "*|*", $owner,"*|*", $owner") ;;
        *) fail "$(basename "$elf"): needs $lib from $owner, Depends is '$depends'" ;; esac
    done
  done < <(find "$work/x" -type f \( -name '*.so' -o -path '*/usr/bin/*' -o -path '*/usr/libexec/*' \))
done
# Every packaged ELF: read-only relocations bound at start-up, no RPATH.
for deb in "${all_debs[@]}"; do
  rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$deb" "$work/x"
  while read -r elf; do
    readelf -lW "$elf" | grep -q GNU_RELRO || fail "$(basename "$elf"): no RELRO"
    readelf -dW "$elf" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "$(basename "$elf"): not bound now"
    readelf -dW "$elf" | grep -q 'RPATH\|RUNPATH' && fail "$(basename "$elf"): has an RPATH"
  done < <(find "$work/x" -type f \( -name '*.so' -o -path '*/usr/bin/*' -o -path '*/usr/libexec/*' \))
done
# The plug-in needs GTK 2, the C++ build of Lua 5.1 and mbed TLS.
for want in libgtk2.0-0 liblua5.1-0 libmbedcrypto7; do
  case "$(dpkg-deb -f "$plugin_deb" Depends)" in *"$want"*) ;; *) fail "plug-in Depends lacks $want" ;; esac
done

# A server takes no desktop: neither its Depends nor its reader name one.
gui='libgtk|libgdk|libx11|libxtst|libxext|libgumbo|libduktape|libcairo|libpango|libglib|libatk'
server_depends=$(dpkg-deb -f "$server_deb" Depends)
grep -Eiq "$gui" <<<"$server_depends" && fail "keyward-server depends on a GUI library: $server_depends"
rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$server_deb" "$work/x"
objdump -p "$work/x/usr/bin/keyward-decrypt" | awk '$1 == "NEEDED" {print $2}' | grep -Ei "$gui" &&
  fail "keyward-decrypt links a GUI library"

# No packaged file holds a path of this tree (an installed program must not
# reach into a build folder): binaries, documents, and the compressed ones.
for deb in "${all_debs[@]}"; do
  rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$deb" "$work/x"
  while read -r file; do
    case "$file" in *.gz) content() { gzip -dc "$file"; } ;; *) content() { cat "$file"; } ;; esac
    for path in "$builddir" "$(readlink -f "$builddir")" "$srcdir" "$(readlink -f "$srcdir")"; do
      content | grep -aqF -- "$path" && fail "${file#"$work/x"} holds the path $path"
    done
    content | grep -aqF CMakeFiles && fail "${file#"$work/x"} holds a CMakeFiles path"
  done < <(find "$work/x" -type f)
done

# Both tools say their version (help2man's --version too).
rm -rf "$work/x" && mkdir "$work/x"
for deb in "$tools_deb" "$server_deb"; do dpkg-deb -x "$deb" "$work/x"; done
for prog in keyward-decrypt keyward-host; do
  expect_eq "$prog --version" "$("$work/x/usr/bin/$prog" --version 2>&1)" "$prog $version"
done

# Stripped, and still exactly the five entry points under VERSION.
rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$plugin_deb" "$work/x"
lib=$work/x/usr/lib/mozilla/plugins/libkeyward$bits.so
readelf -S "$lib" | grep -q '\.debug_info' && fail "plug-in is not stripped"
expect_eq "exports" "$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')" \
  "NP_GetMIMEDescription@@VERSION NP_GetPluginVersion@@VERSION NP_GetValue@@VERSION NP_Initialize@@VERSION NP_Shutdown@@VERSION "

# Man pages that man can format, naming the program and its options, with
# the help's lists kept one item to a line (help2man joins plain lines).
rm -rf "$work/x" && mkdir "$work/x"
for deb in "$tools_deb" "$server_deb"; do dpkg-deb -x "$deb" "$work/x"; done
declare -A pages
for prog in keyward-decrypt keyward-host; do
  page=$(MANWIDTH=80 man -l "$work/x/usr/share/man/man1/$prog.1.gz" 2>"$work/man.err" | col -b)
  pages[$prog]=$page
  [ -s "$work/man.err" ] && fail "$prog man page: $(cat "$work/man.err")"
  case "$page" in *"$prog"*"--help"*"--version"*) ;; *) fail "$prog man page lacks its options" ;; esac
  case "$page" in *"/work/"*|*"/build/"*) fail "$prog man page names a build path" ;; esac
  case "$page" in *"$prog $version"*) ;; *) fail "$prog man page lacks the version" ;; esac
done
# Pairs of list items that must not share a line.
while IFS='|' read -r prog first second; do
  grep -qF -- "$first" <<<"${pages[$prog]}" || fail "$prog man page lacks '$first'"
  grep -F -- "$first" <<<"${pages[$prog]}" | grep -qF -- "$second" &&
    fail "$prog man page runs '$first' and '$second' together"
done <<'PAIRS'
keyward-decrypt|4 text=<text>|6 timestamp=
keyward-decrypt|xor1 id=|error <fault>
keyward-decrypt|empty input|unknown prefix
keyward-decrypt|odd number of hex digits|body is not
keyward-decrypt|decrypted text is not valid UTF-8|mode 6 text
keyward-host|ok int N|the plug-in answered
keyward-host|the plug-in answered false|error MESSAGE
PAIRS
# keyward-host(1) names the installed documentation, and it is there.
for doc in /usr/share/doc/keyward-tools/page-script.md /usr/share/doc/keyward-tools/examples/login.html \
           /usr/share/doc/keyward-server/README.md; do
  grep -qF -- "$doc" <<<"${pages[keyward-host]}" || fail "keyward-host man page does not name $doc"
  [ -f "$work/x$doc" ] || fail "$doc is named but not packaged"
done

[ $failures -eq 0 ] && echo "package contents: ok ($arch)"
[ $failures -eq 0 ]
