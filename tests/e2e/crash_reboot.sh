#!/usr/bin/env bash
# Power loss while connected: the journal in /var/run is gone after the
# reboot, the engine and its routes too, but the DNS servers set on the
# service are kept. The next start puts the user's servers back from the
# DNS record; a user who changed DNS meanwhile keeps their own.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
DNS_RECORD="/Library/Application Support/Quorvane/dns-restore.json"
wifi_dns() { simmac-ctl get /services/0/dns | jq -r 'join(" ")'; }

sandbox start-service
connect_ok
[ -f "$DNS_RECORD" ] || fail "no DNS record while connected"
expect_eq "record mode" "$(stat -c '%a %u' "$DNS_RECORD")" "600 0"
expect_eq "record" "$(jq -c . "$DNS_RECORD")" '{"DNSService":"Wi-Fi","DNS":"10.8.0.1","DNSBefore":["192.168.1.1"]}'

sandbox reboot
[ ! -e "$JOURNAL" ] || fail "the reboot kept the journal"
no_engine_process || fail "an engine survived the reboot"
expect_eq "DNS after the reboot" "$(wifi_dns)" "10.8.0.1"

sandbox start-service
expect_eq "DNS after the start" "$(wifi_dns)" "192.168.1.1"
[ ! -e "$DNS_RECORD" ] || fail "the record is still there"
expect_mac_untouched
q status
expect_eq "status" "$(json_get status)" disconnected

# The user set their own server while the Mac was off: it stays.
connect_ok
sandbox reboot
simmac-ctl dns Wi-Fi 9.9.9.9
sandbox start-service
expect_eq "the user's own DNS" "$(wifi_dns)" "9.9.9.9"
[ ! -e "$DNS_RECORD" ] || fail "the record is still there"

# And the tunnel comes up again as usual.
simmac-ctl dns Wi-Fi 192.168.1.1
connect_ok
sandbox stop-service
expect_restored
[ ! -e "$DNS_RECORD" ] || fail "the record outlived the disconnect"
BODY
