#!/usr/bin/env bash
# The soak's checks can fail: with a teardown whose DNS change does not take
# while the tool says it did (what a restore that skips DNS leaves), a short
# soak stops with a violation and names its seed, and that seed finds it
# again at the same step.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the sandbox needs root" >&2
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# soak RUN-NAME ARGS...: runs a planted soak; sets STEP and SEED from its report.
soak() {
  local name=$1 rc=0 line
  shift
  "$here/run" -- --plant restore-skips-dns --seconds 60 "$@" >"$out" 2>&1 || rc=$?
  if [ "$rc" -ne 1 ] || ! line=$(grep -m1 '^VIOLATION at step' "$out"); then
    cat "$out"
    echo "FAIL: the $name run did not stop on the planted fault (exit $rc)" >&2
    exit 1
  fi
  case "$line" in
    *"differs from the baseline"*) ;;
    *) cat "$out"; echo "FAIL: the $name run stopped on something else: $line" >&2; exit 1 ;;
  esac
  grep -A20 'differs from the baseline' "$out" | grep -q '^+ service (1) "Wi-Fi" device en0 dns \[10.8.0.1\]' || {
    cat "$out"; echo "FAIL: the $name run's report does not show the tunnel's DNS left behind" >&2; exit 1; }
  grep -q '^| violations | 1 |' "$out" || { cat "$out"; echo "FAIL: no table with the violation" >&2; exit 1; }
  STEP=$(sed -n 's/^VIOLATION at step \([0-9]*\) of seed \([0-9]*\):.*/\1/p' <<<"$line")
  SEED=$(sed -n 's/^VIOLATION at step \([0-9]*\) of seed \([0-9]*\):.*/\2/p' <<<"$line")
  echo "$name: violation at step $STEP of seed $SEED"
}

soak first --seed 31
first_step=$STEP
grep -q "^SOAK_SEED=$SEED " "$out" || { cat "$out"; echo "FAIL: the seed was not printed at the start" >&2; exit 1; }
soak replay --seed "$SEED"
[ "$STEP" = "$first_step" ] || { echo "FAIL: the replay stopped at step $STEP, not $first_step" >&2; exit 1; }
