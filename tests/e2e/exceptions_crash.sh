#!/usr/bin/env bash
# The service is killed while sites are routed around the tunnel: the
# journal names every bypass route, so the crash recovery of the next start
# removes them with the tunnel and the Mac is as it was; the list is kept.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
sandbox start-service
q connect
expect_eq "connect exit" "$RC" 0
q exclude add example.com
q exclude add пример.рф
expect_bypassed 93.184.216.34
expect_bypassed 198.51.100.7
expect_bypassed 203.0.113.77
expect_eq "journalled" "$(jq -c '.Network.BypassRoutes | sort' /var/run/quorvane-state.json)" \
  '["198.51.100.7","203.0.113.77","93.184.216.34"]'

kill -KILL "$(cat /run/simmac/service.pid)"
for _ in $(seq 1 100); do [ -f /run/simmac/service.status ] && break; sleep 0.1; done
expect_bypassed 93.184.216.34   # nobody has cleaned up yet
sandbox start-service
[ ! -e /var/run/quorvane-state.json ] || fail "the journal is still there after the recovery"
expect_mac_untouched
q exclude list
expect_eq "list kept" "$(listed_domains)" "example.com xn--e1afmkfd.xn--p1ai"
expect_eq "inactive" "$(exc example.com active) $(exc xn--e1afmkfd.xn--p1ai active)" "false false"
sandbox stop-service
expect_mac_untouched
BODY
