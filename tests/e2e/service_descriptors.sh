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
sandbox as-user python3 -c '
import socket, time
held = []
for _ in range(120):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(1)  # a full backlog makes connect wait
    try:
        s.connect("/var/run/quorvane.sock")
    except OSError:
        break
    held.append(s)
time.sleep(2)
for s in held:
    s.close()
print(len(held))
' >/run/held
[ "$(cat /run/held)" -ge 48 ] || fail "only $(cat /run/held) connections were opened"
[ ! -f /run/simmac/service.status ] || fail "the service ended: status $(cat /run/simmac/service.status)"
answers() { sandbox as-user "$QUORVANE" status >/dev/null 2>&1; }
wait_for 10 answers
q status
expect_eq "status after the pressure ($OUT $ERR)" "$(json_get status)" connected
sandbox stop-service
expect_restored
BODY
