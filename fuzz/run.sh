#!/usr/bin/env bash
# Build the fuzzers (make fuzz: clang, sanitizers, build-fuzz/) and run each one
# for SECONDS on a copy of its seed corpus, all at once. Any crash, leak,
# timeout or broken invariant fails the run; the input that caused it is kept
# in fuzz/out/ and can be replayed with `build-fuzz/fuzz/fuzz_NAME FILE`.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz/fuzz
out=$root/fuzz/out

make -C "$root" --no-print-directory fuzz
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export UBSAN_OPTIONS=print_stacktrace=1
# Each target's dictionary of tokens: the GBNF notation, or JSON with the schema keywords.
# (apply's input is binary: no dictionary.)
declare -A dict=([grammar]=grammar.dict [schema]=json.dict [json]=json.dict [engine]=grammar.dict
                 [schema_ext]=json.dict [tokens]=grammar.dict [vocab]=json.dict [apply]=)
declare -A pid
for name in grammar schema json engine schema_ext tokens vocab apply; do
  cp -r "$root/fuzz/corpus/$name" "$work/$name"
  dictarg=()
  if [ -n "${dict[$name]}" ]; then dictarg=(-dict="$root/fuzz/${dict[$name]}"); fi
  # One input may take at most 10 s; the seeds grow into new inputs of up
  # to 8 KiB, kept in the copy so the committed corpus stays small.
  "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 "${dictarg[@]}" -print_final_stats=1 -artifact_prefix="$out/$name-" \
    "$work/$name" >"$work/$name.log" 2>&1 &
  pid[$name]=$!
done

status=0
for name in grammar schema json engine schema_ext tokens vocab apply; do
  if wait "${pid[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name.log")
    echo "fuzz_$name: ok, $runs runs in ${seconds}s ($rate/s), corpus $(ls "$work/$name" | wc -l)"
  else
    status=1
    echo "fuzz_$name: FAILED"
    grep -v '^INFO:' "$work/$name.log" | tail -n 60
  fi
done
exit $status
