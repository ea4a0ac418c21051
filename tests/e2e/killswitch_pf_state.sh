#!/usr/bin/env bash
# The kill switch against what pf really does: its state table (looked up
# before the rules, floating across interfaces), references that another
# program's pfctl -d drops, a table loaded without its list, a server on
# the DNS port and a local network without a mask.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
. "$E2E_DIR/killswitch.bash"
sandbox start-service
PF_BEFORE=$(pf_state)
# open_flow NAME ADDRESS PORT: an app's connection, opened now.
open_flow() { simmac-ctl flow-open "$2" --proto tcp --port "$3" >/dev/null || fail "$1: the flow did not open"; }
# later ADDRESS PORT: the interface a later segment of the open flow leaves
# through, or "-" when it does not.
later() { simmac-ctl probe "$1" --open --proto tcp --port "$2" | jq -r 'if .leaves or (.interface == "lo0" and .delivered) then .interface else "-" end'; }
# dns_out: the interface a new query to an outside DNS server leaves through, or "-".
dns_out() { simmac-ctl probe 8.8.8.8 --proto udp --port 53 | jq -r 'if .leaves then .interface else "-" end'; }

# Connections open before the block (pf off, no state) go on through it:
# loopback and the local network on connect, the tunnel's on killswitch on.
open_flow loopback 127.0.0.1 5432
open_flow lan 192.168.1.20 22
killswitch_on
connect_ok
expect_eq "an open loopback connection" "$(later 127.0.0.1 5432)" lo0
expect_eq "an open LAN connection" "$(later 192.168.1.20 22)" en0
q killswitch off
expect_eq "killswitch off exit ($OUT $ERR)" "$RC" 0
open_flow tunnel 1.1.1.1 443
killswitch_on
expect_eq "an open connection in the tunnel" "$(later 1.1.1.1 443)" utun4
expect_connected_leaks "connected"

# A removed exception's open connection no longer leaves around the tunnel.
q exclude add example.com
expect_eq "exclude add exit ($OUT $ERR)" "$RC" 0
open_flow exception 93.184.216.34 443
expect_eq "the exception's connection" "$(later 93.184.216.34 443)" en0
q exclude remove example.com
expect_eq "exclude remove exit ($OUT $ERR)" "$RC" 0
expect_eq "the removed exception's connection" "$(later 93.184.216.34 443)" -

# A table loaded again takes exactly the recorded list, an empty one too.
pfctl -q -a com.apple/quorvane -t quorvane_bypass -T add 198.51.100.7
q killswitch on
expect_eq "killswitch on again exit ($OUT $ERR)" "$RC" 0
expect_eq "the table after a reload" "$(pfctl -a com.apple/quorvane -t quorvane_bypass -T show 2>/dev/null | tr -d ' ')" ""

# Another program stops pf (every reference dropped): the block is back
# within a supervisor cycle, with a reference of its own.
pfctl -d >/dev/null 2>&1
expect_eq "right after pfctl -d" "$(dns_out)" utun4
blocked_again() { [ "$(dns_out)" = - ]; }
wait_for 8 blocked_again
expect_connected_leaks "the block put back"
# Another program loads a main ruleset of its own, without the system's
# anchor point: the block's anchor is no longer reached. The system's own
# ruleset is back within a cycle, and the block with it.
other_rules=$(mktemp)
printf 'pass out all\n' >"$other_rules"
pfctl -q -f "$other_rules"
expect_eq "right after the main ruleset was replaced" "$(dns_out)" utun4
wait_for 8 blocked_again
expect_contains "the main ruleset" "$(pfctl -s rules 2>/dev/null)" 'anchor "com.apple/*" all'
expect_contains "the log" "$(sandbox service-log)" "блокировка больше не действовала"
q status
expect_eq "status with the block back ($OUT)" "$(jq -r '.block_lapsed // "-"' <<<"$OUT")" -
# ... and enables it again for itself: the disconnect and the switch's off
# answer ok and leave that program's reference alone.
other_token=$(pfctl -E 2>&1 | sed -n 's/^Token : //p')
[ -n "$other_token" ] || fail "no token for the other program"
q disconnect
expect_eq "disconnect exit ($OUT $ERR)" "$RC" 0
q killswitch off
expect_eq "killswitch off exit ($OUT $ERR)" "$RC" 0
[ ! -e "$BLOCK" ] || fail "the block record is still there"
pfctl -s References 2>&1 | grep -q " $other_token " || fail "the other program's reference went: $(pfctl -s References 2>&1)"
pfctl -q -X "$other_token"
pfctl -q -d 2>/dev/null || true

# A server on the DNS port connects with the switch on.
sed -i 's/^Endpoint = 203.0.113.10:51820$/Endpoint = 203.0.113.10:53/' "$PROFILE"
killswitch_on
connect_ok
expect_eq "the server's packets on port 53" \
  "$(simmac-ctl probe 203.0.113.10 --proto udp --port 53 | jq -r 'if .leaves then .interface else "-" end')" en0
q disconnect
expect_eq "disconnect exit ($OUT $ERR)" "$RC" 0
sed -i 's/^Endpoint = 203.0.113.10:53$/Endpoint = 203.0.113.10:51820/' "$PROFILE"

# A physical interface without a mask is no local network: no rule for it.
simmac-ctl set /interfaces/1/inet/0/prefix 0 >/dev/null
connect_ok
rules=$(pfctl -a com.apple/quorvane -s rules 2>/dev/null)
expect_not_contains "rules with a /0 network" "$rules" "0.0.0.0/0"
expect_contains "the log" "$(sandbox service-log)" "шире локальной"
expect_eq "outside DNS with the /0 network" "$(dns_out)" -
expect_eq "the network without a rule" \
  "$(simmac-ctl probe 192.168.1.20 --proto tcp --port 445 | jq -r 'if .leaves then .interface else "-" end')" -
q disconnect
q killswitch off
sandbox stop-service
BODY
