#!/usr/bin/env bash
# fuzz.sh BINARY SECONDS SEED_DIR WORK_DIR [libFuzzer flags...]
# Runs one libFuzzer target for SECONDS: every seed first (past crashes are
# seeds too, so they stay fixed), then new inputs. New inputs are kept in
# WORK_DIR/corpus/<name>, a crashing input in WORK_DIR/crashes/<name>/.
# Prints one summary line; exits non-zero on any finding.
set -u
bin=$1 secs=$2 seeds=$3 work=$4
shift 4
mkdir -p "$work"
work=$(cd "$work" && pwd)
name=$(basename "$bin")
name=${name#fuzz_}
corpus=$work/corpus/$name
crashes=$work/crashes/$name
log=$work/$name.log
mkdir -p "$corpus" "$crashes"
before=$(find "$crashes" -type f | wc -l)
started=$SECONDS

flags=()
export KW_FUZZ_PLUGIN_LOG=$work/$name.keyward.log
# Each page-script input makes windows whose GTK caches look like a leak to
# libFuzzer's per-input check, which then runs LeakSanitizer almost every
# time (5 times slower). LeakSanitizer's check at exit still fails the run
# on any leak; rerun the corpus with -detect_leaks=1 to find the input.
[ "$name" = page_script ] && flags+=(-detect_leaks=0)
"$bin" -max_total_time="$secs" -print_final_stats=1 -timeout=30 -max_len=12000 \
  -artifact_prefix="$crashes/" "${flags[@]}" "$@" "$corpus" "$seeds" >"$log" 2>&1
rc=$?
took=$((SECONDS - started))

stat() { sed -n "s/^stat::$1: *//p" "$log"; }
runs=$(stat number_of_executed_units)
rate=$(stat average_exec_per_sec)
seedcount=$(find "$seeds" -type f | wc -l)
kept=$(find "$corpus" -type f | wc -l)
found=$(($(find "$crashes" -type f | wc -l) - before))
[ "$found" -eq 0 ] && [ "$rc" -ne 0 ] && found=1
echo "fuzz $name: ${runs:-0} runs in ${took} s (${rate:-0}/s), ${seedcount} seeds, ${kept} new inputs kept, findings ${found}"
if [ "$rc" -ne 0 ]; then
  echo "--- $log (tail)"
  tail -n 60 "$log"
  for f in "$crashes"/*; do
    [ -f "$f" ] && echo "reproduce: $bin $f"
  done
  exit 1
fi
