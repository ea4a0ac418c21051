#!/usr/bin/env bash
# The kill switch turned on while connected with site exceptions: their
# addresses stay reachable around the tunnel at once, not only after the
# next reconcile; the rest is blocked outside the tunnel as usual.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
. "$E2E_DIR/killswitch.bash"
sandbox start-service
PF_BEFORE=$(pf_state)
q exclude add example.com
expect_eq "exclude add exit ($OUT $ERR)" "$RC" 0
connect_ok
goes() { simmac-ctl probe "$1" --proto tcp --port 443 | jq -r 'if .leaves then .interface else "-" end'; }
expect_eq "exception before the switch" "$(goes 93.184.216.34)" en0

killswitch_on
expect_eq "exception with the switch on" "$(goes 93.184.216.34)" en0
expect_eq "other traffic with the switch on" "$(goes 1.1.1.1)" utun4
expect_eq "bypass table" "$(pfctl -a com.apple/quorvane -t quorvane_bypass -T show 2>/dev/null | tr -d ' ')" 93.184.216.34

q disconnect
expect_eq "disconnect exit ($OUT $ERR)" "$RC" 0
expect_open_leaks "disconnected"
expect_pf_as_before
sandbox stop-service
BODY
