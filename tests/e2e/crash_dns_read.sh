#!/usr/bin/env bash
# A disconnect whose DNS reading fails (networksetup killed at its time
# limit, configd busy) keeps the journal, the only record of the user's
# servers, and says so; the next disconnect finishes the job.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
connect_ok
simmac-ctl fault networksetup --match '^-getdnsservers' --status 1 --stdout 'configd: busy'
q disconnect
expect_eq "first disconnect exit" "$RC" 1
expect_contains "first disconnect error" "$(json_get error)" "/usr/sbin/networksetup: exit status 1: configd: busy"
[ -e "$JOURNAL" ] || fail "the journal was removed although DNS was not restored"
expect_eq "DNS still the tunnel's" "$(simmac-ctl get /services/0/dns | jq -r 'join(" ")')" "10.8.0.1"

q disconnect
expect_eq "second disconnect exit ($OUT)" "$RC" 0
expect_restored
sandbox stop-service
expect_mac_untouched
BODY
