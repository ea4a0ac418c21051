#!/usr/bin/env bash
# Networks the tunnel must not take over: connect refuses with its message
# before the engine starts, and the Mac stays exactly as it was.
. "$(dirname "$0")/lib.sh"
in_sandbox <<'BODY'
. "$E2E_DIR/tunnel.bash"
sandbox start-service

# Changes to home-wifi that the shipped scenarios do not cover; each becomes
# the Mac's starting state.
server_on_local_link() { simmac-ctl route-add 203.0.113.10 -interface en0 >/dev/null; rebase_mac; }
no_service_for_en0() { simmac-ctl set /services/0/device '"en7"' >/dev/null; rebase_mac; }
garbled_dns_listing() {
  simmac-ctl fault networksetup --match '^-getdnsservers' --status 0 --stdout 'DNS: 192.168.1.1' >/dev/null
}

# scenario|setup|message
while IFS='|' read -r scenario setup message; do
  load_mac "$SCENARIOS/$scenario.json"
  [ -z "$setup" ] || "$setup"
  q connect
  what="$scenario${setup:+ ($setup)}"
  expect_eq "$what: exit" "$RC" 1
  expect_eq "$what: error" "$(json_get error)" "$message"
  expect_eq "$what: status" "$(json_get status)" disconnected
  expect_eq "$what: engine calls" "$(sandbox calls amneziawg-go)" "[]"
  expect_eq "$what: changing calls" \
    "$(( $(count_calls route '^-n (add|delete|change) ') + $(count_calls ifconfig) + $(count_calls networksetup '^-setdnsservers') ))" 0
  expect_mac_untouched
  [ ! -e "$JOURNAL" ] || fail "$what: a journal was written"
done <<'CASES'
other-vpn||маршрут к серверу проходит через другой VPN (utun3); отключите его в своём приложении и повторите подключение
home-wifi|server_on_local_link|нужен физический IPv4 gateway на en-интерфейсе
outside-ipv6||доступен внешний IPv6: защита от утечек ещё не проверена, подключение отменено
subnet-collision||VPN-подсеть конфликтует с локальной сетью или другим маршрутом
half-default-routes||маршруты /1 уже существуют; возможен другой VPN
home-wifi|no_service_for_en0|не найдена сетевая служба для физического интерфейса
home-wifi|garbled_dns_listing|неожиданный вывод DNS; не меняем настройки
CASES

# networksetup matches service names exactly: "Wi-Fi\r" read from the
# listing loses its CR, and the DNS query for "Wi-Fi" fails with the tool's
# own words.
load_mac "$SCENARIOS/service-name-cr.json"
q connect
expect_eq "service-name-cr: exit" "$RC" 1
expect_eq "service-name-cr: error" "$(json_get error)" \
  $'/usr/sbin/networksetup: exit status 4: Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.'
expect_eq "service-name-cr: engine calls" "$(sandbox calls amneziawg-go)" "[]"
expect_mac_untouched
[ ! -e "$JOURNAL" ] || fail "service-name-cr: a journal was written"

sandbox stop-service
BODY
