#!/usr/bin/env bash
# Any local process of the served user can open idle connections until the
# service runs out of descriptors. accept() then fails; the service pauses
# and tries again instead of ending (which would leave the tunnel up and
# unsupervised), and serves as before once the pressure is gone.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
SANDBOX_SERVICE_NOFILE=48 sandbox start-service
connect_ok
sandbox as-user python3 - 120 2 <"$E2E_DIR/hold_connections.py" >/run/held
[ "$(cat /run/held)" -ge 48 ] || fail "only $(cat /run/held) connections were opened"
[ ! -f /run/simmac/service.status ] || fail "the service ended: status $(cat /run/simmac/service.status)"
answers() { sandbox as-user "$QUORVANE" status >/dev/null 2>&1; }
wait_for 10 answers
q status
expect_eq "status after the pressure ($OUT $ERR)" "$(json_get status)" connected
sandbox stop-service
expect_restored
BODY

# SIGTERM while 120 idle connections press on the same limit: the extra
# connections were closed at once and the idle ones go before the teardown,
# so its tool runs find descriptors and the network is put back.
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
SANDBOX_SERVICE_NOFILE=48 sandbox start-service
connect_ok
sandbox as-user python3 - 120 60 <"$E2E_DIR/hold_connections.py" >/run/held &
holder=$!
held_printed() { [ -s /run/held ]; }
wait_for 20 held_printed
expect_eq "idle connections opened" "$(cat /run/held)" 120
RC=0
sandbox stop-service || RC=$?
expect_eq "exit status after SIGTERM" "$RC" 0
expect_restored
kill "$holder" 2>/dev/null || true
BODY

# A teardown that cannot put the network back ends with a failure status:
# launchd starts the service again, and its recovery finishes the job.
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
connect_ok
simmac-ctl fault networksetup --match -setdnsservers --status 1 --stdout "busy" --count 1 >/dev/null
RC=0
sandbox stop-service || RC=$?
expect_eq "exit status after a failed teardown" "$RC" 1
expect_contains "service log" "$(sandbox service-log)" "сеть не восстановлена при остановке: "
[ -e "$JOURNAL" ] || fail "the journal went although DNS was not put back"
sandbox start-service
expect_restored
sandbox stop-service
BODY
