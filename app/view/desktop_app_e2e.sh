#!/usr/bin/env bash
# The real app on the real helper service, in the sandbox: the probe
# (app_probe.cc) builds QuorvaneApp as the shipped program does and, as the
# served user, works it through its window and its menu-bar menu; after each
# step the simulated Mac is checked. Connect with the window's button, add a
# site in the exceptions section, remove it with its row's button, disconnect
# from the menu; then the Mac is as it was.
. "$(dirname "$0")/../../tests/e2e/lib.sh"
: "${QUORVANE_APP_PROBE:?the probe program (quorvane_app_probe)}"
in_sandbox <<'BODY'
. "$E2E_DIR/exceptions.bash"
sandbox start-service

. "$REPO_DIR/app/view/app_probe.bash"
start_app "$QUORVANE_APP_PROBE"
step() { app_step "$@" || fail "$*: ${APP_REPLY:-no answer}"; }

step wait-status
expect_mac_untouched

step connect
expect_contains "route to 1.1.1.1" "$(route -n get 1.1.1.1)" "interface: utun4"
expect_eq "Wi-Fi DNS" "$(networksetup -getdnsservers Wi-Fi)" 10.8.0.1
expect_tunnelled 93.184.216.34

step add example.com
expect_bypassed 93.184.216.34
expect_eq "stored" "$(cat "$EXCLUSIONS_FILE")" '{"domains":["example.com"]}'

step remove example.com
expect_tunnelled 93.184.216.34
expect_eq "stored after remove" "$(cat "$EXCLUSIONS_FILE")" '{"domains":[]}'

step menu-disconnect
expect_mac_untouched

stop_app || fail "the app ended with status $?"
if grep -E "AddressSanitizer|LeakSanitizer|runtime error:" /run/app.log >&2; then fail "sanitizer report from the app"; fi
# The app's activity log: the two tunnel actions and the two site edits.
log=/run/sandbox-home/$SANDBOX_USER_UID/Library/Logs/Quorvane/app.log
expect_eq "activity log" "$(cut -d' ' -f2- "$log")" "$(printf '%s\n' \
  'Команда: connect' 'Команда connect завершилась успешно' \
  'Исключение сайта: add, результат успех' 'Исключение сайта: remove, результат успех' \
  'Команда: disconnect' 'Команда disconnect завершилась успешно')"
sandbox stop-service
BODY
