#!/bin/sh
# Runs every libFuzzer target of build/fuzz for a set time each (FUZZ_SECONDS, default
# 60), starting from the committed corpus, and prints runs and findings. Inputs that
# break a target are saved to fuzz/findings/<target>/: commit them, and `make test`
# replays them from then on. Exits 1 when anything was found.
set -u
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
total=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  work="$build/fuzz-corpus/$name"
  findings="$here/findings/$name"
  mkdir -p "$work" "$findings"
  before=$(ls "$findings" | wc -l)
  log="$build/fuzz-$name.log"
  # New coverage goes to the scratch corpus; the committed one stays as it is.
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$work" "$here/corpus/$name" >"$log" 2>&1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(( $(ls "$findings" | wc -l) - before ))
  total=$((total + found))
  printf '%-16s %10s runs  %s findings\n' "$name" "${runs:-?}" "$found"
  [ "$found" -eq 0 ] || grep -m1 -E 'ERROR|property broken|Sanitizer' "$log" | sed 's/^/    /'
done
echo "fuzz: $total findings in all (saved under fuzz/findings/)"
[ "$total" -eq 0 ]
