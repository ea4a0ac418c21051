#!/usr/bin/env bash
# Bypass routes that stop being in place: a route that vanished shows the
# site inactive in the list (which changes nothing) and is put back by the
# next edit; after the engine is killed, the supervisor's repair takes the
# old routes down with the tunnel and the reconnect routes the sites again.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
sandbox start-service
# Saved before the connect, so the connect resolves each site once and the
# supervisor's first cycle after it (which always reconciles) once more.
q exclude add example.com
q exclude add пример.рф
q connect
expect_eq "connect exit" "$RC" 0
expect_bypassed 93.184.216.34
expect_bypassed 198.51.100.7
# After that run the next supervised one is a minute away, so from then on
# only this script changes the routes.
for _ in $(seq 1 40); do
  [ "$(dns_queries xn--e1afmkfd.xn--p1ai)" -ge 2 ] && break
  sleep 0.5
done
expect_eq "lookups by connect and supervisor" "$(dns_queries xn--e1afmkfd.xn--p1ai)" 2
q exclude list   # waits for the operation lock, so for the end of that run

# The network took one route away.
simmac-ctl route-delete 198.51.100.7
q exclude list
expect_eq "list exit" "$RC" 0
expect_eq "list: partly routed site" "$(exc xn--e1afmkfd.xn--p1ai addresses) $(exc xn--e1afmkfd.xn--p1ai active)" \
  "198.51.100.7 203.0.113.77 false"
expect_eq "list: other site" "$(exc example.com active)" true
expect_tunnelled 198.51.100.7
# Any edit reconciles: adding a listed site again repairs the route.
q exclude add "https://ПРИМЕР.РФ/"
expect_eq "re-add exit" "$RC" 0
expect_eq "re-add: domains" "$(listed_domains)" "example.com xn--e1afmkfd.xn--p1ai"
expect_eq "repaired" "$(exc xn--e1afmkfd.xn--p1ai active)" true
expect_bypassed 198.51.100.7
expect_eq "route added again" "$(count_calls route '^-n add -inet -host 198\.51\.100\.7 ')" 2

# The engine dies; the supervisor tears the tunnel down and reconnects.
pid=$(sandbox state | jq '.engines[0].pid')
kill -KILL "$pid"
for _ in $(seq 1 60); do
  q status
  if [ "$(json_get status)" = connected ] && [ "$(sandbox state | jq '.engines[0].pid')" != "$pid" ]; then break; fi
  sleep 0.5
done
expect_eq "reconnected" "$(json_get status)" connected
# Status takes no lock; the list waits for the repair cycle (connect and its
# reconciliation) to end.
q exclude list
expect_eq "old routes removed" "$(count_calls route '^-n delete -inet -host 93\.184\.216\.34 ')" 1
expect_eq "routes added again" "$(count_calls route '^-n add -inet -host 93\.184\.216\.34 ')" 2
expect_bypassed 93.184.216.34
expect_bypassed 198.51.100.7
expect_bypassed 203.0.113.77
expect_eq "list after repair" "$(exc example.com active) $(exc xn--e1afmkfd.xn--p1ai active)" "true true"

q disconnect
expect_eq "disconnect exit" "$RC" 0
sandbox stop-service
expect_mac_untouched
BODY
