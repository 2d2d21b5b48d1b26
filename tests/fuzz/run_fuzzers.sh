#!/usr/bin/env bash
# Runs fuzz targets side by side, one process each, and prints per target the
# executions and the crashes found. Fails when any target crashed.
#
#   run_fuzzers.sh SECONDS FINDINGS BINARY:CORPUS...
#   run_fuzzers.sh --all FINDINGS BINDIR CORPUSDIR    (for $FUZZ_SECONDS, default 600)
#
# Each target works on a scratch copy of its seed corpus, so the corpus kept
# in the repository never grows. Crashing inputs and each target's log stay
# in a folder of this run under FINDINGS.
set -euo pipefail

keep_logs=0
if [ "${1:-}" = "--all" ]; then
  keep_logs=1
  seconds=${FUZZ_SECONDS:-600}
  findings=$2
  targets=()
  for binary in "$3"/fuzz_*; do
    [ -x "$binary" ] || continue
    name=${binary##*/fuzz_}
    targets+=("$binary:$4/$name")
  done
else
  seconds=$1
  findings=$2
  shift 2
  targets=("$@")
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "run_fuzzers: the run time must be a whole number of seconds, not \"$seconds\"" >&2
  exit 2
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "run_fuzzers: no fuzz target to run" >&2
  exit 2
fi

mkdir -p "$findings"
run=$(mktemp -d "$(realpath "$findings")/run.XXXXXX")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A leak check after every input would report Qt's lazily built caches.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

pids=()
names=()
for target in "${targets[@]}"; do
  # The fuzzer runs in its own folder: every path must hold from there.
  binary=$(realpath -m "${target%%:*}")
  corpus=$(realpath -m "${target#*:}")
  name=${binary##*/fuzz_}
  if [ ! -x "$binary" ]; then
    echo "run_fuzzers: $binary is missing; build the fuzzers first" >&2
    exit 2
  fi
  mkdir -p "$scratch/$name" "$run/$name"
  if [ -d "$corpus" ]; then
    cp -R "$corpus/." "$scratch/$name/"
  fi
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$run/$name/")
  # Tokens of the input's own language, where the target has them.
  if [ -f "$corpus.dict" ]; then
    options+=(-dict="$corpus.dict")
  fi
  # -timeout makes an input that hangs a finding instead of a stuck run.
  (cd "$run/$name" && exec "$binary" "$scratch/$name" "${options[@]}") >"$run/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
printf '%-14s %8s %14s %10s %8s\n' target seconds executions execs/s crashes
for i in "${!pids[@]}"; do
  name=${names[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log=$run/$name.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1 || true)
  if [ -z "$executions" ]; then
    # A run cut short by a crash may end without its final stats.
    executions=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  fi
  crashes=$(find "$run/$name" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  rate=$(( ${executions:-0} / seconds ))
  printf '%-14s %8s %14s %10s %8s\n' "$name" "$seconds" "${executions:-?}" "$rate" "$crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    echo "  $name stopped with status $status; its log is $log" >&2
    find "$run/$name" -maxdepth 1 -type f -printf '  finding: %p\n' >&2
    tail -n 40 "$log" >&2
  fi
done
if [ "$failed" -eq 0 ] && [ "$keep_logs" -eq 0 ]; then
  rm -rf "$run"
else
  echo "logs and findings: $run"
fi
exit "$failed"
