#!/usr/bin/env bash
# A site whose DNS answer leaves no address that may bypass the tunnel
# (only private or shared-space addresses, only the VPN server's address, or
# no such domain) is saved and reported with the DNS message while the
# request as a whole succeeds; no route is added for it, and the other sites
# keep theirs.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
dns_message="DNS не вернул допустимый публичный IPv4"
sandbox start-service
q connect
expect_eq "connect exit" "$RC" 0
q exclude add example.com
expect_bypassed 93.184.216.34
before=$(host_routes)

for domain in private-only.test vpn-server.test no-such-site.example; do
  q exclude add "$domain"
  expect_eq "$domain: exit" "$RC" 0
  expect_eq "$domain: ok" "$(json_get ok)" true
  expect_eq "$domain: no request error" "$(json_get error)" ""
  expect_eq "$domain: site error" "$(exc "$domain" error)" "$dns_message"
  expect_eq "$domain: active" "$(exc "$domain" active)" false
  expect_eq "$domain: addresses" "$(exc "$domain" addresses)" ""
  [ "$(dns_queries "$domain")" -ge 1 ] || fail "$domain was not asked of the DNS server"
  expect_eq "example.com still fine" "$(exc example.com active) $(exc example.com error)" "true "
  expect_eq "$domain: host routes" "$(host_routes)" "$before"
done
for ip in 10.1.2.3 100.64.0.9; do expect_tunnelled "$ip"; done

# The list shows no per-site errors and changes nothing.
q exclude list
expect_eq "list exit" "$RC" 0
expect_eq "list domains" "$(listed_domains)" "example.com no-such-site.example private-only.test vpn-server.test"
expect_eq "list errors" "$(jq -r '[.exceptions[] | .error // empty] | length' <<<"$OUT")" 0
expect_eq "list: private-only.test" "$(exc private-only.test active)" false

q disconnect
expect_eq "disconnect exit" "$RC" 0
sandbox stop-service
expect_mac_untouched
BODY
