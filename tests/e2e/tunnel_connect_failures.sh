#!/usr/bin/env bash
# Connects that fail after the engine has started: each ends with its own
# message, no engine, no journal, no secret shown, and the Mac as it was.
. "$(dirname "$0")/lib.sh"

# The engine never names its utun: given up after 40 polls of 100 ms.
in_sandbox --scenario silent-engine <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
q connect
answered=$EPOCHREALTIME
expect_eq "exit" "$RC" 1
expect_eq "error" "$(json_get error)" "движок не создал utun"
expect_eq "status" "$(json_get status)" disconnected
expect_eq "engine starts" "$(engine_starts)" 1
# The last look at the network comes right before the engine starts.
checked=$(call_time '.tool == "networksetup" and .argv[0] == "-getdnsservers"')
expect_between "seconds from the engine start to the answer" "$(elapsed "$checked" "$answered")" 3.9 7.5
expect_restored
expect_eq "configuration handed over" "$(count_calls awg)" 0
sandbox stop-service
BODY

# awg refuses the configuration (and prints it, private key included).
in_sandbox --scenario awg-refuses <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
secret=$(profile_secret)
[ -n "$secret" ] || fail "no PrivateKey in the profile"
q connect
shown="$OUT$ERR"
expect_eq "exit" "$RC" 1
expect_eq "error" "$(json_get error)" "AWG отклонил профиль; подробности без секретов отсутствуют"
expect_eq "awg refusals" "$(sandbox calls awg | jq '[.[] | select(.argv[0] == "setconf" and .status == 1)] | length')" 1
expect_restored
leftovers=$(find /var/run/ -maxdepth 1 -name 'quorvane-awg-*')
expect_eq "temporary configuration files" "$leftovers" ""
q status
expect_eq "status after" "$(json_get status)" disconnected
shown+="$OUT$ERR"
sandbox stop-service
shown+=$(sandbox service-log)
expect_not_contains "what the helper showed" "$shown" "$secret"
BODY

# Adding 128.0.0.0/1 fails, once as macOS does it (exit 0, the refusal in
# the output) and once with an exit status: the connect fails at once with
# that error, and the rollback removes exactly the endpoint route and 0/1
# and leaves DNS alone.
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
route_high='^-n add -inet 128\.0\.0\.0/1 '

# The journal while the refused add is under way: endpoint route, 0/1 and
# the add itself recorded before it runs, nothing after them.
journal_at_refusal() {
  jq -e '.Network | .RouteEndpoint and .RouteLow and .RouteHigh and (.DNSChanged | not)' "$JOURNAL" >/dev/null 2>&1
}

# name|fault options, as the shell reads them (held for 2 s so that the
# journal can be read meanwhile)|error, \n for a newline
while IFS='|' read -r name options message; do
  load_mac "$SCENARIOS/home-wifi.json"
  eval "simmac-ctl fault route --match '$route_high' --hang 2 $options" >/dev/null
  sandbox as-user "$QUORVANE" connect >/run/connect.out 2>/dev/null &
  client=$!
  wait_for 10 journal_at_refusal
  RC=0
  wait "$client" || RC=$?
  OUT=$(cat /run/connect.out)
  expect_eq "$name: exit" "$RC" 1
  expect_eq "$name: error" "$(json_get error)" "$(printf '%b' "$message")"
  expect_eq "$name: status" "$(json_get status)" disconnected
  expect_eq "$name: ping (no handshake wait)" "$(count_calls ping)" 0
  expect_restored
  expect_eq "$name: routes deleted" \
    "$(sandbox calls route | jq -c '[.[] | select(.argv[1] == "delete") | .argv | join(" ")]')" \
    '["-n delete -inet 0.0.0.0/1 -interface utun4","-n delete -inet -host 203.0.113.10 192.168.1.1"]'
  expect_eq "$name: DNS changes" "$(count_calls networksetup '^-setdnsservers')" 0
done <<'CASES'
refusal in the output|--status 0 --stderr $'route: writing to routing socket: File exists\n' --stdout $'add net 128.0.0.0/1: gateway utun4: File exists\n'|/sbin/route: File exists: route: writing to routing socket: File exists\nadd net 128.0.0.0/1: gateway utun4: File exists
exit status|--status 1 --stderr $'route: writing to routing socket: No buffer space available\n'|/sbin/route: exit status 1: route: writing to routing socket: No buffer space available
CASES
sandbox stop-service
BODY

# The server never answers: 12 status polls a second apart, then the
# rollback.
in_sandbox --scenario unreachable-server <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
q connect
answered=$EPOCHREALTIME
expect_eq "exit" "$RC" 1
expect_eq "error (stderr: $ERR)" "$(json_get error)" "рукопожатие не подтверждено за 12 секунд"
expect_eq "status" "$(json_get status)" disconnected
expect_eq "handshake polls" "$(count_calls awg '^show utun4 dump$')" 12
probe=$(call_time '.tool == "ping"')
expect_between "seconds from the probe to the answer" "$(elapsed "$probe" "$answered")" 12 60
expect_restored
sandbox stop-service
BODY
