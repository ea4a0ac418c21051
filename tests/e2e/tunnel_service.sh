#!/usr/bin/env bash
# The service around a connected tunnel: a second service, a crash and the
# recovery at the next start, a damaged journal, SIGTERM, and an engine PID
# that another program has taken over.
. "$(dirname "$0")/lib.sh"

in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
changing_calls() { count_calls route '^-n (add|delete) '; count_calls networksetup '^-setdnsservers'; }
sandbox start-service
connect_ok

# A second service refuses to start and leaves the first one's tunnel and
# socket alone.
socket_inode=$(stat -c %i "$SOCKET")
mac_before=$(sandbox diff || true)
changes_before=$(changing_calls)
RC=0
second=$("$QUORVANE" serve "$SANDBOX_USER_UID" 2>&1 </dev/null) || RC=$?
expect_eq "second serve exit" "$RC" 1
expect_eq "second serve error" "$second" "helper уже запущен"
expect_eq "socket inode" "$(stat -c %i "$SOCKET")" "$socket_inode"
expect_eq "route and DNS changes" "$(changing_calls)" "$changes_before"
expect_eq "the Mac" "$(sandbox diff || true)" "$mac_before"
q status
expect_eq "status after the second serve" "$(json_get status)" connected

# kill -9: the tunnel stays with the journal, and the next start restores
# routes and DNS before its socket exists.
kill -KILL "$(cat /run/simmac/service.pid)"
wait_for 10 test -f /run/simmac/service.status
[ -e "$JOURNAL" ] || fail "no journal after the crash"
engine=$(jq -r .PID "$JOURNAL")
mac_at_listen=/run/mac-at-listen.json
(
  for _ in $(seq 1000); do
    if [ -S "$SOCKET" ] && [ "$(stat -c %i "$SOCKET" 2>/dev/null)" != "$socket_inode" ]; then
      cp /run/simmac/state.json "$mac_at_listen"
      exit 0
    fi
    sleep 0.01
  done
) & watcher=$!
sandbox start-service
wait "$watcher" || fail "the new socket was not seen"
expect_eq "helper routes when the socket appeared" \
  "$(jq -c '[.routes[] | select(.destination == "0.0.0.0/1" or .destination == "128.0.0.0/1" or .destination == "203.0.113.10") | .destination]' "$mac_at_listen")" "[]"
expect_eq "Wi-Fi DNS when the socket appeared" "$(jq -c '.services[0].dns' "$mac_at_listen")" '["192.168.1.1"]'
expect_restored
expect_eq "engine end" "$(sandbox calls amneziawg-go | jq -r --argjson p "$engine" '.[] | select(.pid == $p and .status != null) | .note')" SIGTERM
q status
expect_eq "status after recovery" "$(json_get status)" disconnected

# SIGTERM while connected: restored, exit status 0, socket and journal gone.
connect_ok
RC=0
sandbox stop-service || RC=$?
expect_eq "exit status after SIGTERM" "$RC" 0
expect_restored
[ ! -e "$SOCKET" ] || fail "the socket file is still there"

# A journal that cannot be read keeps the service from starting; nothing
# removes it.
echo 'not a journal' >"$JOURNAL"
RC=0
sandbox start-service 2>/dev/null || RC=$?
expect_eq "start with a damaged journal" "$RC" 125
expect_eq "service exit status" "$(cat /run/simmac/service.status)" 1
expect_contains "service log" "$(sandbox service-log)" "восстановление после сбоя: "
expect_eq "journal" "$(cat "$JOURNAL")" "not a journal"
[ ! -e "$SOCKET" ] || fail "a socket exists although the service did not start"
rm -f "$JOURNAL"
BODY

# A recovery that cannot finish: the helper was killed, its engine ended
# and the engine's id now belongs to another program. The first start puts
# DNS and the server's route back, leaves that program alone and keeps the
# journal with only the engine still to check. Another tunnel of the same
# shape (the same utun name, /1 routes, server route and DNS server) that
# comes up meanwhile is untouched by the next start.
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service
connect_ok
engine=$(jq -r .PID "$JOURNAL")
sandbox kill-service
kill -9 "$engine"
wait_for 5 no_engine_process
sleep 300 & other=$!
jq -c --argjson p "$other" '.PID = $p' "$JOURNAL" >"$JOURNAL.edit"
mv "$JOURNAL.edit" "$JOURNAL"

start_fails() {
  RC=0
  sandbox start-service 2>/dev/null || RC=$?
  expect_eq "start with an engine id of another program" "$RC" 125
  expect_contains "service log" "$(sandbox service-log)" "PID движка занят другим процессом; требуется ручная проверка"
  state=$(ps -o stat= -p "$other") || fail "the other program is gone"
  case "$state" in Z*) fail "the other program was ended" ;; esac
}
start_fails
expect_mac_untouched
expect_eq "journal left" "$(jq -c '[.PID, .Network.RouteEndpoint, .Network.RouteLow, .Network.RouteHigh, .Network.DNSChanged]' "$JOURNAL")" "[$other,false,false,false,false]"

simmac-ctl interface-add utun4 --inet 10.9.0.2/32 >/dev/null
simmac-ctl route-add 0.0.0.0/1 -interface utun4 >/dev/null
simmac-ctl route-add 128.0.0.0/1 -interface utun4 >/dev/null
simmac-ctl route-add 203.0.113.10 192.168.1.1 >/dev/null
simmac-ctl dns Wi-Fi 10.8.0.1 >/dev/null
network() { simmac-ctl state | jq -S '{interfaces, routes, services}'; }
before=$(network)
changes=$(count_calls route "delete|add")
start_fails
expect_eq "the other tunnel" "$(network)" "$before"
expect_eq "route changes by the second start" "$(count_calls route "delete|add")" "$changes"
expect_eq "DNS changes by the second start" "$(count_calls networksetup -setdnsservers)" 2

kill "$other"
rm -f "$JOURNAL"
BODY
