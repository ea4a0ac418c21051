#!/usr/bin/env bash
# The Mac moves, connected with the kill switch on, to a network that drops
# the server's packets (as a captive portal does before its page is
# accepted): the tunnel follows, nothing comes back through it, the engine
# is restarted, and when that fails the tunnel waits, saying why, with the
# block in force and the disconnect that lifts it on offer. It comes back by
# itself on the next network.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
. "$E2E_DIR/exceptions.bash"
. "$E2E_DIR/killswitch.bash"
. "$E2E_DIR/moves.bash"
server_silent_after_a_move
BODY
