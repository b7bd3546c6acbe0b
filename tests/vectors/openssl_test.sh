#!/bin/bash
# A second reader of vectors/keyward-vectors.txt with nothing of Keyward in
# it: bash, od and the OpenSSL command line (des-ede3 is in OpenSSL 3's
# default provider). Keys come from the file's header, so a header that does
# not match what the plug-in encrypted with fails here.
# Usage: openssl_test.sh OPENSSL FILE
set -euo pipefail
openssl=$1
file=$2

prefix4=3DES_2_000000000000000000000000000000_
prefix6=Encode_6_00000000000000000000000000000_
separator=70617373776F7264 # "password"

header_key() {
  local strKeys
  strKeys=$(sed -n "s/^# $1=\([0-9A-F]\{48\}\)\$/\1/p" "$file")
  # Exactly one well-formed key line, or the key is not known.
  [ -n "$strKeys" ] && [ "$(printf '%s\n' "$strKeys" | wc -l)" -eq 1 ] || return 1
  printf '%s' "$strKeys"
}
key4=$(header_key KEY4) || { echo "FAIL: no single KEY4 line in $file"; exit 1; }
key6=$(header_key KEY6) || { echo "FAIL: no single KEY6 line in $file"; exit 1; }

# Upper-case hex of the bytes an openssl run writes; sed keeps it from
# choking on NUL bytes that a shell variable could not hold.
decrypt() {
  printf '%b' "$(printf '%s' "$2" | sed 's/../\\x&/g')" |
    "$openssl" enc -d -des-ede3 -nopad -K "$1" | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F
}

fail() { echo "FAIL line $line_no: $*"; failures=$((failures + 1)); }

count=0
failures=0
line_no=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  case $line in '#'*) continue ;; esac
  count=$((count + 1))
  IFS=$'\t' read -r mode stamp_hex text_hex text_data extra <<<"$line"
  if [ -n "${extra:-}" ] || [ -z "${text_data:-}" ]; then fail "not 4 fields"; continue; fi
  case $mode in
    4) key=$key4 prefix=$prefix4 ;;
    6) key=$key6 prefix=$prefix6 ;;
    *) fail "mode '$mode'"; continue ;;
  esac
  if [ "${text_data#"$prefix"}" = "$text_data" ]; then fail "no mode $mode prefix"; continue; fi
  body=${text_data#"$prefix"}
  if ! [[ $body =~ ^[0-9A-F]+$ ]] || ((${#body} % 16 != 0)); then
    fail "body is not upper-case hex in whole 8-byte blocks"
    continue
  fi
  plain=$(decrypt "$key" "$body") || { fail "openssl failed"; continue; }
  if [ "${#plain}" -ne "${#body}" ]; then fail "openssl gave ${#plain} hex digits"; continue; fi
  # Zero padding: 0..7 trailing zero bytes, none inside the text.
  padding=0
  while [ -n "$plain" ] && [ "${plain: -2}" = 00 ]; do
    plain=${plain:0:${#plain}-2}
    padding=$((padding + 1))
  done
  if ((padding > 7)); then fail "$padding zero bytes of padding"; continue; fi
  for ((i = 0; i < ${#plain}; i += 2)); do
    [ "${plain:i:2}" = 00 ] && { fail "zero byte inside the text"; continue 2; }
  done
  if [ "$mode" = 4 ]; then
    [ "$stamp_hex" = - ] || fail "mode 4 with a time stamp"
    [ "$plain" = "$text_hex" ] || fail "text $plain, expected $text_hex"
    continue
  fi
  # Mode 6: split at the first "password" that starts on a byte.
  split=-1
  for ((i = 0; i + 16 <= ${#plain}; i += 2)); do
    if [ "${plain:i:16}" = "$separator" ]; then split=$i; break; fi
  done
  if ((split < 0)); then fail "no \"password\" separator"; continue; fi
  [ "${plain:0:split}" = "$stamp_hex" ] || fail "time stamp ${plain:0:split}, expected $stamp_hex"
  [ "${plain:split+16}" = "$text_hex" ] || fail "text ${plain:split+16}, expected $text_hex"
done <"$file"

if ((count == 0)); then echo "FAIL: no vectors in $file"; exit 1; fi
echo "$count vectors, $failures failed"
((failures == 0))
