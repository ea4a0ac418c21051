#!/usr/bin/env bash
# Site exceptions while the tunnel is down: adding saves the site and reports
# it inactive without an error or a lookup; nothing on the Mac changes; the
# next connect routes it; a shutdown while connected takes the route away.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
sandbox start-service

q exclude list
expect_eq "empty list: exit" "$RC" 0
expect_eq "empty list: ok" "$(json_get ok)" true
expect_eq "empty list: no exceptions key" "$(json_get exceptions)" ""

q exclude add "https://Example.com/path"
expect_eq "add exit" "$RC" 0
expect_eq "add ok" "$(json_get ok)" true
expect_eq "add error" "$(json_get error)" ""
expect_eq "add stderr" "$ERR" ""
expect_eq "domains" "$(listed_domains)" "example.com"
expect_eq "active key present and false" "$(jq -c '.exceptions[0] | [has("active"), .active]' <<<"$OUT")" '[true,false]'
expect_eq "no addresses" "$(exc example.com addresses)" ""
expect_eq "no site error" "$(exc example.com error)" ""
expect_eq "stored" "$(cat "$EXCLUSIONS_FILE")" '{"domains":["example.com"]}'
expect_eq "file mode and owner" "$(stat -c '%a %u %g' "$EXCLUSIONS_FILE")" "600 0 0"
expect_eq "no lookup without a tunnel" "$(dns_queries example.com)" 0
expect_eq "no route runs without a tunnel" "$(count_calls route '^-n (get|add|delete|change) ')" 0
q exclude add "пример.рф"
expect_eq "second add exit" "$RC" 0
expect_eq "domains after second add" "$(listed_domains)" "example.com xn--e1afmkfd.xn--p1ai"
expect_eq "пример.рф inactive" "$(exc xn--e1afmkfd.xn--p1ai active)" false
expect_mac_untouched

# Connect routes the saved sites once the handshake is confirmed.
q connect
expect_eq "connect exit" "$RC" 0
expect_bypassed 93.184.216.34
expect_bypassed 198.51.100.7
expect_bypassed 203.0.113.77
q exclude list
expect_eq "list after connect" "$(exc example.com active) $(exc xn--e1afmkfd.xn--p1ai active)" "true true"

# Stopping the service takes the tunnel down with the bypass routes.
sandbox stop-service
expect_mac_untouched
expect_eq "the list survives" "$(cat "$EXCLUSIONS_FILE")" '{"domains":["example.com","xn--e1afmkfd.xn--p1ai"]}'
BODY
