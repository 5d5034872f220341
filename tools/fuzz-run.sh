#!/usr/bin/env bash
# Runs each fuzzer for a bounded time (make fuzz). A crash, a hang (an input that runs longer
# than FUZZ_TIMEOUT seconds), a leak or runaway output fails the run; the input that did it is
# left in BUILD/artifacts/ and named in the summary.
#
#     tools/fuzz-run.sh BUILD SECONDS
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:?seconds per fuzzer}
timeout=${FUZZ_TIMEOUT:-10}
fuzzers=${FUZZERS:-receive params modem dialer macro}

tools/fuzz-seeds.py "$build/seeds/receive" || exit 1
mkdir -p "$build/artifacts"
status=0
summary=()
for f in $fuzzers; do
    bin="$build/tests/fuzz/${f}_fuzzer"
    work="$build/corpus/$f"
    log="$build/fuzz-$f.log"
    mkdir -p "$work"
    dirs=("$work" "tests/fuzz/corpus/$f")
    [ -d "$build/seeds/$f" ] && dirs+=("$build/seeds/$f")
    echo "== $f: ${seconds}s (log in $log)"
    before=$(ls "$build/artifacts" | wc -l)
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$bin" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$f-" "${dirs[@]}" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    after=$(ls "$build/artifacts" | wc -l)
    if [ "$rc" -ne 0 ] || [ "$after" -ne "$before" ]; then
        status=1
        grep -E 'ERROR|SUMMARY|runaway|Test unit written' "$log" | head -5
        summary+=("$f: FAILED (exit $rc), ${runs:-0} runs; see $log and $build/artifacts/")
    else
        summary+=("$f: ok, ${runs:-?} runs, ${rate:-?} exec/s, ${cov:-cov: ?}")
    fi
done
echo "== fuzz summary"
printf '   %s\n' "${summary[@]}"
exit $status
