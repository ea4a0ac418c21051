#!/usr/bin/env bash
# macOS keeps a clone of the default route for a host it talked to lately.
# A clone for the server is not a host route somebody made: the connect adds
# its own (which replaces the clone), so the /1 routes cannot pull the
# server's packets into the tunnel, and the disconnect removes it again.
. "$(dirname "$0")/lib.sh"
in_sandbox --scenario endpoint-route-cloned <<'BODY'
. "$E2E_DIR/tunnel.bash"
expect_contains "the clone" "$(route -n get 203.0.113.10)" "WASCLONED"
sandbox start-service
connect_ok
expect_eq "journal" "$(jq -c '[.Network.RouteEndpoint, .Network.EndpointRouteExisting]' "$JOURNAL")" '[true,false]'
expect_contains "our host route" "$(netstat -rn -f inet | awk '$1 == "203.0.113.10"')" "UGHS"
sandbox stop-service
wait_for 5 no_engine_process
# Only the clone is gone, as the kernel would have flushed it anyway.
d=$(sandbox diff) && fail "the clone should be gone"
expect_eq "diff" "$(grep '^[-+]' <<<"$d")" "- route 203.0.113.10 gateway 192.168.1.1 flags UGHW3g interface en0"
BODY
