#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang in their own build directory and runs them.
#   scripts/fuzz.sh short   every target for FUZZ_SHORT_SECONDS (5) from its seeds, after every
#                           input in its regressions folder; part of `make test`
#   scripts/fuzz.sh long    every target for FUZZ_SECONDS (300) into a scratch copy of its seeds
#                           (kept in the build directory); with FUZZ_MERGE=1 the new inputs are
#                           then merged, minimised, into fuzz/corpus/<name>/
#   scripts/fuzz.sh build   only builds them
# FUZZ_TARGETS="a b" runs only those; FUZZ_DIR is the build directory (build/fuzz); JOBS the
# build's jobs and how many targets run at once. A crash, a leak, undefined behaviour or an
# input running past FUZZ_TIMEOUT seconds (10) fails the run; the input is left under
# $FUZZ_DIR/artifacts/<name>/.
set -euo pipefail

mode=${1:-short}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_DIR:-$root/build/fuzz}
jobs=${JOBS:-$(nproc)}
timeout=${FUZZ_TIMEOUT:-10}
case $mode in
  short) seconds=${FUZZ_SHORT_SECONDS:-5} ;;
  long) seconds=${FUZZ_SECONDS:-300} ;;
  build) ;;
  *) echo "usage: scripts/fuzz.sh [short|long|build]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DQLMR_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_targets
[[ $mode == build ]] && exit 0

if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -ra targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets <"$dir/fuzz/targets.txt"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its regressions, then the fuzzing. Only a target that got to the end leaves
# $dir/logs/<name>.passed, so one whose shell stopped on an error counts as failed too.
run_target() {
  local name=$1
  local bin=$dir/fuzz/fuzz_$name
  local seeds=$root/fuzz/corpus/$name
  local regressions=$root/fuzz/regressions/$name
  local artifacts=$dir/artifacts/$name
  local log=$dir/logs/$name.log
  local corpus stats
  local flags=(-timeout="$timeout" -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1)

  if [[ -d $regressions ]] && compgen -G "$regressions/*" >/dev/null; then
    if ! "$bin" "${flags[@]}" "$regressions"/* >>"$log" 2>&1; then
      echo "fuzz $name: a regression input fails again (see $log)" >&2
      return
    fi
  fi

  if [[ $mode == short ]]; then
    # New inputs go to the first folder, a scratch one; the seeds are only read.
    corpus=$dir/scratch/$name
    rm -rf "$corpus"
    mkdir -p "$corpus"
  else
    corpus=$dir/corpus/$name
    mkdir -p "$corpus"
    [[ -d $seeds ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  fi
  local inputs=("$corpus")
  [[ $mode == short && -d $seeds ]] && inputs+=("$seeds")
  if "$bin" "${flags[@]}" -max_total_time="$seconds" "${inputs[@]}" >>"$log" 2>&1; then
    stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+cov: ([0-9]+) ft: ([0-9]+).*/\1 runs, cov \2, ft \3/')
    echo "fuzz $name: ${stats:-done}"
  else
    echo "fuzz $name: failed (see $log; the input is under $artifacts)" >&2
    grep -E 'ERROR: |SUMMARY: |runtime error' "$log" | head -5 >&2 || true
    return
  fi

  if [[ $mode == long && ${FUZZ_MERGE:-0} == 1 ]]; then
    mkdir -p "$seeds"
    "$bin" -merge=1 -timeout="$timeout" "$seeds" "$corpus" >>"$log" 2>&1
  fi
  : >"$dir/logs/$name.passed"
}

# Each fuzzer is one process on one core, so up to $jobs of them run side by side, each for its
# whole time; their reports are printed afterwards in the targets' order.
names=()
for name in "${targets[@]}"; do
  [[ -n $name ]] || continue
  names+=("$name")
  mkdir -p "$dir/artifacts/$name" "$dir/logs"
  : >"$dir/logs/$name.log"
  rm -f "$dir/logs/$name.passed"
  while (($(jobs -pr | wc -l) >= jobs)); do
    wait -n || true
  done
  run_target "$name" >"$dir/logs/$name.result" 2>&1 &
done
wait

failed=()
for name in "${names[@]}"; do
  if [[ -e $dir/logs/$name.passed ]]; then
    cat "$dir/logs/$name.result"
  else
    cat "$dir/logs/$name.result" >&2
    failed+=("$name")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
