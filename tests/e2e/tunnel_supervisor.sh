#!/usr/bin/env bash
# The tunnel's utun vanishes while the user wants the tunnel: the supervisor
# tears down and reconnects, 1, 2 and 4 s apart, and gives up after the
# third failed attempt.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
connect_ok
endpoint_route_delete='^-n delete -inet -host 203\.0\.113\.10 192\.168\.1\.1$'
connected() { q status; [ "$(json_get status)" = connected ]; }
engines_started() { [ "$(engine_starts)" -eq "$1" ]; }

# A repair that works: within a supervisor cycle the tunnel is torn down
# and back, on a new engine.
simmac-ctl interface-delete utun4 >/dev/null
wait_for 30 engines_started 2
wait_for 20 connected
expect_eq "teardown before the repair" "$(count_calls route "$endpoint_route_delete")" 1
expect_eq "interface after the repair" "$(json_get interface)" utun4

# Every attempt now fails: awg refuses the configuration.
simmac-ctl fault awg --match '^setconf ' --count -1 >/dev/null
netstat_reads=$(count_calls netstat)
from=$(sandbox calls | jq length)
simmac-ctl interface-delete utun4 >/dev/null
# The routing table is read by the teardown, then by each attempt's checks
# and by its rollback: 7 reads when the third attempt is over.
attempts_over() { [ "$(count_calls netstat)" -ge $((netstat_reads + 7)) ]; }
wait_for 60 attempts_over
gave_up=$(wc -l </run/simmac/calls.jsonl)

# One more supervisor period: no further attempt.
sleep 6
expect_eq "engine starts after giving up" "$(engine_starts)" 5
expect_eq "calls after giving up" \
  "$(tail -n "+$((gave_up + 1))" /run/simmac/calls.jsonl | jq -s -c '[.[] | select(.tool != "amneziawg-go")]')" "[]"

# The wait before each attempt: from the end of the last call before it (the
# teardown or the previous attempt's rollback) to the end of its first look
# at the network.
# Engine end notes are left out: an engine logs its end when it gets there.
gaps=$(sandbox calls | jq -c --argjson from "$from" --arg teardown "$endpoint_route_delete" '
  [.[$from:][] | select(.tool != "amneziawg-go")] as $c
  | [range(0; $c | length) | select($c[.].tool == "route" and ($c[.].argv | join(" ") | test($teardown)))] as $down
  | [range(1; $c | length) | select($c[.].tool == "route" and $c[.].argv == ["-n", "get", "-inet", "203.0.113.10"])] as $up
  | {down: $down, first: $up[0], waits: [$up[] | ($c[.].time_ms - $c[. - 1].time_ms) / 1000]}')
echo "calls in the repair window: $gaps" >&2
expect_eq "teardowns" "$(jq '.down | length' <<<"$gaps")" 1
(( $(jq '.down[0]' <<<"$gaps") < $(jq .first <<<"$gaps") )) || fail "the teardown did not come first: $gaps"
expect_eq "attempts" "$(jq '.waits | length' <<<"$gaps")" 3
i=0
for bounds in "0.99 4" "1.99 5" "3.99 7"; do
  expect_between "wait before attempt $i" "$(jq ".waits[$i]" <<<"$gaps")" $bounds
  i=$((i + 1))
done

q status
expect_eq "status after giving up" "$(json_get status)" disconnected
expect_restored
sandbox stop-service
BODY
