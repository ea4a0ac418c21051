#!/usr/bin/env bash
# The kill switch turned on while connected with site exceptions: their
# addresses stay reachable around the tunnel at once, not only after the
# next reconcile; the rest is blocked outside the tunnel as usual. A switch
# that cannot be turned on stays off.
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

# Turning it on fails (the interface's network cannot be read): it stays
# off rather than saying on with nothing blocked.
simmac-ctl fault ifconfig --match '^en0$' --hang >/dev/null
q killswitch on
expect_eq "failed killswitch on exit" "$RC" 1
expect_contains "failed killswitch on" "$(json_get error)" "Kill Switch: не прочитана локальная сеть"
expect_eq "kill_switch after the failure" "$(json_get kill_switch)" ""
[ ! -e "$SETTING" ] || fail "the setting says on after a failed killswitch on"
expect_pf_as_before
simmac-ctl clear-faults >/dev/null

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
