#!/usr/bin/env bash
# The helper service answers the served user and refuses a stranger.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
sandbox start-service
q status
expect_eq "status exit" "$RC" 0
expect_eq "status" "$(json_get status)" disconnected
RC=0; sandbox as-stranger "$QUORVANE" status >/dev/null 2>&1 || RC=$?
expect_eq "stranger exit" "$RC" 1
sandbox stop-service
expect_mac_untouched
BODY
