# Shared by the end-to-end scripts. Source it first:
#   . "$(dirname "$0")/lib.sh"
# then run a body in the sandbox with in_sandbox [--scenario NAME] <<'BODY' ... BODY
# The body runs under bash -euo pipefail inside the sandbox, with these
# helpers defined (this file is sourced there too).
set -euo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$E2E_DIR/../.." && pwd)

# Runs stdin as a bash script in a fresh sandbox. Extra arguments go to
# tests/sandbox/run (e.g. --scenario other-vpn). Skips without root.
in_sandbox() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the sandbox needs root" >&2
    exit 77
  fi
  local body
  body=$(cat)
  "$REPO_DIR/tests/sandbox/run" --quorvane "${QUORVANE_BIN:?}" --simmac "${SIMMAC_BIN:?}" "$@" -- \
    bash -euo pipefail -c ". '$E2E_DIR/lib.sh'; $body; check_service_log"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# q ARGS...: runs quorvane as the served user; sets OUT, ERR and RC.
q() {
  local o e
  o=$(mktemp) e=$(mktemp)
  RC=0
  sandbox as-user "$QUORVANE" "$@" >"$o" 2>"$e" || RC=$?
  OUT=$(cat "$o") ERR=$(cat "$e")
  rm -f "$o" "$e"
}

# json_get KEY: the value of a top-level key of $OUT (strings unquoted),
# empty when absent.
json_get() {
  local doc=${OUT:-}
  [ -n "$doc" ] || doc='{}'
  jq -r --arg k "$1" 'if has($k) then .[$k] else "" end | if type == "string" then . else tojson end' <<<"$doc"
}

expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"
}

expect_contains() {  # expect_contains WHAT TEXT NEEDLE
  case "$2" in *"$3"*) ;; *) fail "$1: [$2] does not contain [$3]" ;; esac
}

expect_not_contains() {  # expect_not_contains WHAT TEXT NEEDLE
  case "$2" in *"$3"*) fail "$1: [$2] contains [$3]" ;; *) ;; esac
}

# The simulated Mac is as the scenario started it.
expect_mac_untouched() {
  local d
  d=$(sandbox diff) || fail "the Mac differs from its starting state: $d"
}

# How many calls of TOOL the call log holds (optionally whose argv, joined
# by blanks, matches a grep -E pattern).
count_calls() {
  sandbox calls "$1" | jq --arg p "${2:-}" '[.[] | select(.argv | join(" ") | test($p))] | length'
}

# A sanitizer report in the service's output fails the test.
check_service_log() {
  if [ -f /run/simmac/service.log ] && grep -E "AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:" /run/simmac/service.log >&2; then
    fail "sanitizer report in the service log"
  fi
}

# wait_for SECONDS CMD...: runs CMD every 0.1 s until it succeeds; fails the
# test when SECONDS (whole seconds) pass first.
wait_for() {
  local limit=$1 start=${EPOCHREALTIME/[.,]/}
  shift
  until "$@"; do
    (( ${EPOCHREALTIME/[.,]/} - start < limit * 1000000 )) || fail "no success within ${limit} s: $*"
    sleep 0.1
  done
}
