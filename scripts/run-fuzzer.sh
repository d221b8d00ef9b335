#!/usr/bin/env bash
# run-fuzzer.sh <fuzzer> <seconds> <work corpus dir> [seed corpus dir...]
# Runs a libFuzzer target for a bounded time from a fresh copy of its seed corpus.
# Exits non-zero when the fuzzer reports a finding (crash, leak, sanitizer error, timeout).
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
for seed in "$@"; do
  if [ -d "$seed" ]; then
    cp -r "$seed"/. "$work"/
  fi
done
artifacts="$work.artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work"
