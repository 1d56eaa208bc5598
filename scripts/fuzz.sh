#!/usr/bin/env bash
# Fuzzes what quarn reads from users and terminals with libFuzzer (clang, ASan + UBSan): each
# harness in fuzz/ runs first over its seeds and the inputs of past findings, then for
# FUZZ_SECONDS (default 10) on inputs of its own. Any finding fails the run; its input is
# printed (hex) and kept under FUZZ_FINDINGS, to be added to fuzz/regressions/<harness>/ with
# the fix, where every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
# libFuzzer takes 0 as no limit: each harness would run into the time limit below, a finding.
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_SECONDS is a whole number of seconds from 1 up" >&2; exit 2; }
findings=${FUZZ_FINDINGS:-$build/fuzz-findings}
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE=fuzz -DQUARN_WERROR=ON \
  >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers >/dev/null

# Longer inputs only slow these down: a key stream is played in virtual time, a file is made
# from its input's pattern.
declare -A max_len=([loader]=512 [program_keys]=512)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for harness in key_decoder key_script host_options dos_names loader program_keys; do
  corpus=$work/corpus-$harness
  artifacts=$findings/$harness
  mkdir -p "$corpus" "$artifacts"
  # The seeds and past findings start the corpus; what the fuzzer adds stays out of the tree.
  for dir in fuzz/corpus/$harness fuzz/regressions/$harness; do
    [[ -d $dir ]] && cp -- "$dir"/* "$corpus"/ 2>/dev/null || true
  done
  log=$work/$harness.log
  if timeout $((seconds + 120)) "$build/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len="${max_len[$harness]:-4096}" -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$harness: $runs inputs in ${seconds} s, no finding"
  else
    status=1
    echo "fuzz_$harness: FINDING"
    grep -v '^#[0-9]' "$log" | tail -40
    for input in "$artifacts"/*; do
      [[ -f $input ]] || continue
      echo "-- input $input ($(stat -c %s "$input") bytes):"
      od -An -tx1 -v "$input" | head -20
    done
  fi
done
exit $status
