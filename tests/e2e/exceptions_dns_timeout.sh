#!/usr/bin/env bash
# A DNS server that stops answering: the system resolver cannot be
# interrupted, yet an edit answers after the helper's own lookup deadline
# (about 6 s, not the resolver's 60 s here), status answers meanwhile, the
# sites that resolved before keep their routes and report the DNS message,
# and the next request does not wait for the lookups left behind.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
dns_message="DNS не вернул допустимый публичный IPv4"
now() { date +%s; }
sandbox start-service
q exclude add example.com
q connect
expect_eq "connect exit" "$RC" 0
expect_bypassed 93.184.216.34
# Let the supervisor's first cycle after the connect (which reconciles)
# pass, so that only the requests below resolve.
for _ in $(seq 1 40); do
  [ "$(dns_queries example.com)" -ge 2 ] && break
  sleep 0.5
done
expect_eq "lookups by connect and supervisor" "$(dns_queries example.com)" 2
q exclude list

# The server hangs: queries are taken in and never answered; the resolver
# would wait 60 s for each (two tries of 30 s).
echo $'nameserver 127.0.0.1\noptions timeout:30 attempts:2' >/etc/resolv.conf
dnsmasq_pid=$(cat /run/simmac/dns/dnsmasq.pid)
kill -STOP "$dnsmasq_pid"

start=$(now)
sandbox as-user "$QUORVANE" exclude add example.net >/tmp/add.out 2>&1 &
add=$!
# Once the site is saved the add resolves, holding the operation lock.
for _ in $(seq 1 100); do
  grep -q example.net "$EXCLUSIONS_FILE" && break
  sleep 0.1
done
q status
kill -0 "$add" 2>/dev/null || fail "the add ended before the status answered"
expect_eq "status during the add" "$(json_get status)" connected
rc=0; wait "$add" || rc=$?
took=$(( $(now) - start ))
OUT=$(cat /tmp/add.out)
expect_eq "add exit" "$rc" 0
[ "$took" -lt 40 ] || fail "the add took ${took} s: it waited for the resolver"
expect_eq "add ok" "$(json_get ok)" true
expect_eq "example.net" "$(exc example.net active) $(exc example.net error)" "false $dns_message"
expect_eq "example.com keeps its address" "$(exc example.com addresses) $(exc example.com active)" "93.184.216.34 true"
expect_eq "example.com reports the failure" "$(exc example.com error)" "$dns_message"
expect_bypassed 93.184.216.34

# The lookups are still hanging; a list does not wait for them.
start=$(now)
q exclude list
expect_eq "list exit" "$RC" 0
[ $(( $(now) - start )) -lt 40 ] || fail "the list waited for the lookups left behind"
expect_eq "list" "$(listed_domains)" "example.com example.net"

# The server answers again (the queued queries too).
kill -CONT "$dnsmasq_pid"
echo 'nameserver 127.0.0.1' >/etc/resolv.conf
q exclude add example.net
expect_eq "after recovery" "$(exc example.net addresses) $(exc example.net active) $(exc example.com error)" \
  "93.184.216.34 true "
q disconnect
expect_eq "disconnect exit" "$RC" 0
sandbox stop-service
expect_mac_untouched
BODY
