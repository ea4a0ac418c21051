#!/usr/bin/env bash
# A healthy connect, status, diagnose and disconnect, then the same round
# trip on Macs whose DNS or service names need care: each ends with the Mac
# exactly as it was.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service

# Connect: the answer is a fresh "connected" status.
connect_ok
expect_eq "interface" "$(json_get interface)" utun4
expect_eq "endpoint" "$(json_get endpoint)" 203.0.113.10:51820
expect_eq "dns" "$(json_get dns)" 10.8.0.1
expect_eq "mtu" "$(json_get mtu)" 1380
[[ "$(json_get connected_since)" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$ ]] ||
  fail "connected_since is not RFC 3339 to the second: $(json_get connected_since)"
handshake=$(json_get last_handshake)
expect_between "handshake age" "$(( $(date +%s) - handshake ))" 0 120
(( $(json_get rx) > 0 && $(json_get tx) > 0 )) || fail "no traffic counted: $OUT"

# The engine read its configuration (the private key) from a 0600 file in
# /var/run that is gone again.
expect_eq "configuration file mode" "$(simmac-ctl get /engines/0/config_mode)" '"0600"'
[[ "$(simmac-ctl get /engines/0/config_path)" =~ ^\"/var/run/quorvane-awg-[^/]+\.conf\"$ ]] ||
  fail "configuration file: $(simmac-ctl get /engines/0/config_path)"
expect_eq "temporary configuration files" "$(find /var/run/ -maxdepth 1 -name 'quorvane-awg-*')" ""

# The Mac now sends IPv4 and DNS into the tunnel.
expect_contains "route to 1.1.1.1" "$(route -n get 1.1.1.1)" "interface: utun4"
expect_eq "Wi-Fi DNS" "$(networksetup -getdnsservers Wi-Fi)" 10.8.0.1

q status
expect_eq "status exit" "$RC" 0
expect_eq "status" "$(json_get status)" connected
expect_eq "status interface" "$(json_get interface)" utun4

# The echo service sees the server's address through the tunnel.
q diagnose
expect_eq "diagnose exit ($OUT)" "$RC" 0
expect_eq "external_ip" "$(json_get external_ip)" 203.0.113.10
expect_eq "diagnostic_error" "$(json_get diagnostic_error)" ""

# A second connect touches nothing.
q connect
expect_eq "second connect exit" "$RC" 1
expect_eq "second connect error" "$(json_get error)" "подключение уже запущено"
expect_eq "engine starts" "$(engine_starts)" 1

# Disconnect: everything back, after one read of the routing table.
netstat_before=$(count_calls netstat)
q disconnect
expect_eq "disconnect exit ($OUT)" "$RC" 0
expect_eq "status after disconnect" "$(json_get status)" disconnected
expect_eq "netstat reads during disconnect" "$(( $(count_calls netstat) - netstat_before ))" 1
expect_restored
expect_eq "engine end" "$(sandbox calls amneziawg-go | jq -r '.[-1].note')" SIGTERM

# The same round trip where DNS or the service name need care. Each case:
# scenario, service name, the DNS setting the restore must put back.
while IFS='|' read -r scenario service restored; do
  load_mac "$SCENARIOS/$scenario.json"
  connect_ok
  expect_eq "$scenario: DNS while connected" "$(networksetup -getdnsservers "$service")" 10.8.0.1
  q disconnect
  expect_eq "$scenario: disconnect exit ($OUT)" "$RC" 0
  expect_restored
  expect_eq "$scenario: DNS restore" \
    "$(sandbox calls networksetup | jq -c '[.[] | select(.argv[0] == "-setdnsservers")] | .[-1].argv')" \
    "$(jq -nc --arg s "$service" --arg d "$restored" '["-setdnsservers", $s] + ($d | split(" "))')"
done <<'CASES'
no-dns|Wi-Fi|Empty
service-name-parenthesis|Wi-Fi (Office) 5 GHz|192.168.1.1
CASES

# A host route to the server that was there before is neither added nor
# removed.
load_mac "$SCENARIOS/endpoint-route-existing.json"
connect_ok
q disconnect
expect_eq "endpoint-route-existing: disconnect exit ($OUT)" "$RC" 0
expect_restored
expect_eq "endpoint route changes" "$(count_calls route '^-n (add|delete) -inet -host 203\.0\.113\.10 ')" 0

sandbox stop-service
BODY
