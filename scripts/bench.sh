#!/usr/bin/env bash
# Builds the release tree (build-bench: g++ -O3, no sanitizers, no tests) and
# runs every benchmark, then prints one table: job, ours, reference, the ratio
# ours / reference (median, min, max over interleaved rounds), the goal and
# whether it is met. Each bench's full output is kept in build-bench/logs/.
#
#   bash scripts/bench.sh [NAME...]    only the named benches (e.g. kernels_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLARK_TESTS=OFF >/dev/null
ninja -C build-bench
mkdir -p build-bench/logs
export QUENLARK_TRACE=0 QUENLARK_WINDOW=headless

benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
  while read -r b; do [ -n "$b" ] && benches+=("$b"); done < build-bench/bench_targets.txt
fi

rows=build-bench/logs/table.tsv
: > "$rows"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for b in "${benches[@]}"; do
  log="build-bench/logs/$b.log"
  echo "== $b"
  status=0
  "build-bench/bin/$b" > "$log" 2>&1 || status=$?
  grep -v '^table' "$log" | sed 's/^/  /' || true
  if grep -q '^table' "$log"; then
    grep '^table' "$log" | cut -f2- >> "$rows"
  fi
  # Ratios a bench prints without a table row still get one.
  sed -n 's/^ratio \([^ ]*\) = \([^ ]*\).*/\1 \2/p' "$log" | while read -r name value; do
    grep -q "^$name	" "$rows" || printf '%s\t-\t-\t%s\t-\t-\t-\t-\n' "$name" "$value" >> "$rows"
  done
  [ "$status" -eq 0 ] || printf '%s\t-\t-\t-\t-\t-\t-\tfailed (exit %s)\n' "$b" "$status" >> "$rows"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "load average before: $load_before, after: $load_after ($(nproc) cores)"
{
  printf 'job\tours\treference\tratio\tmin\tmax\tgoal\tmet\n'
  cat "$rows"
} | column -t -s $'\t'
