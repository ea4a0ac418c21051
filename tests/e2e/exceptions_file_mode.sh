#!/usr/bin/env bash
# An exceptions file with other permissions than 0600 is refused by list,
# add and remove alike, and none of them touches a route or the file.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
message="файл исключений должен иметь права 0600"
sandbox start-service
q connect
expect_eq "connect exit" "$RC" 0
q exclude add example.com
expect_bypassed 93.184.216.34
routes=$(sandbox state | jq -c .routes)

chmod 0644 "$EXCLUSIONS_FILE"
for request in "list" "add example.net" "remove example.com"; do
  # shellcheck disable=SC2086
  q exclude $request
  expect_eq "$request: exit" "$RC" 1
  expect_eq "$request: ok" "$(json_get ok)" false
  expect_eq "$request: error" "$(json_get error)" "$message"
  expect_eq "$request: no exceptions" "$(json_get exceptions)" ""
  expect_contains "$request: stderr" "$ERR" "$message"
  expect_eq "$request: routes" "$(sandbox state | jq -c .routes)" "$routes"
  expect_eq "$request: file" "$(stat -c '%a' "$EXCLUSIONS_FILE") $(cat "$EXCLUSIONS_FILE")" '644 {"domains":["example.com"]}'
done

chmod 0600 "$EXCLUSIONS_FILE"
q exclude list
expect_eq "usable again" "$RC $(exc example.com active)" "0 true"
q disconnect
expect_eq "disconnect exit" "$RC" 0
sandbox stop-service
expect_mac_untouched
BODY
