# Helpers of the network move scripts (moves_*.sh): the Mac, connected,
# joins another network and the tunnel must follow it there. Sourced inside
# the sandbox after lib.sh, tunnel.bash, exceptions.bash and killswitch.bash.

# Seconds from a move until the tunnel carries traffic again (the goal).
MOVE_GOAL=10
EXCEPTION=93.184.216.34   # example.com's address
BASELINES=/run/move-baselines
MOVE_TIMES=/run/move-times

# move NAME: the Mac goes to the network NAME, as a laptop does. A Wi-Fi
# join changes the address only, as macOS's DHCP client does: the host
# routes stay, with the address they were added from.
move() {
  case $1 in
    home) simmac-ctl wifi-join "$SCENARIOS/home-wifi.json" ;;
    cafe) simmac-ctl wifi-join "$SCENARIOS/cafe-wifi.json" ;;
    # The adapter goes down on the way: every route on it goes.
    cafe-down) simmac-ctl wifi-join "$SCENARIOS/cafe-wifi.json" --interface-down ;;
    # Another network whose router has home's address.
    same-router) simmac-ctl wifi-join "$SCENARIOS/same-router-wifi.json" ;;
    # A wake with a new lease from home's own router.
    wake) simmac-ctl wifi-join "$SCENARIOS/home-wifi-new-lease.json" ;;
    cable) simmac-ctl cable-plug "$SCENARIOS/office-ethernet.json" ;;
    hotel) simmac-ctl wifi-join "$SCENARIOS/hotel-wifi.json" ;;
    # A network that drops the server's packets.
    filtered) simmac-ctl wifi-join "$SCENARIOS/filtered-wifi.json" ;;
    wifi-off) simmac-ctl wifi-off ;;
    *) fail "no such move: $1" ;;
  esac >/dev/null
}

# network_of NAME: "router interface lan-host" of the network a move leads to.
network_of() {
  case $1 in
    home | same-router | wake) echo "192.168.1.1 en0 192.168.1.20" ;;
    cafe | cafe-down) echo "10.20.30.1 en0 10.20.30.20" ;;
    cable) echo "10.60.0.1 en5 10.60.0.20" ;;
    *) fail "no network for $1" ;;
  esac
}

# baseline_of NAME: the file with the Mac on that network and no tunnel.
baseline_of() {
  case $1 in
    cafe | cafe-down) echo "$BASELINES/cafe.json" ;;
    *) echo "$BASELINES/$1.json" ;;
  esac
}

# Each network as it is without the tunnel, taken once on a fresh Mac; each
# way back must leave the Mac as it was.
take_baselines() {
  mkdir -p "$BASELINES"
  load_mac "$SCENARIOS/home-wifi.json"
  simmac-ctl state >"$BASELINES/home.json"
  local net
  for net in cafe hotel same-router wake; do
    move "$net"
    simmac-ctl state >"$BASELINES/$net.json"
    move home
    simmac-ctl diff "$BASELINES/home.json" >/dev/null || fail "the way back from $net is not lossless"
  done
  move cable
  simmac-ctl state >"$BASELINES/cable.json"
  simmac-ctl cable-unplug >/dev/null
  simmac-ctl diff "$BASELINES/home.json" >/dev/null || fail "unplugging the cable is not lossless"
}

# differs_from FILE: what differs between the Mac and FILE, "- was" and
# "+ is" lines, leaving out kernel interface numbers (an interface plugged
# in while a utun exists gets another one than in FILE, which is no
# difference of the network).
differs_from() {
  local d removed added
  d=$(simmac-ctl diff "$1" | grep -E '^[+-] ' | sed -E 's/link#[0-9]+/link#N/g; s/index [0-9]+/index N/g') || true
  removed=$(grep '^- ' <<<"$d" | cut -c3- | sort || true)
  added=$(grep '^+ ' <<<"$d" | cut -c3- | sort || true)
  [ "$removed" = "$added" ] || printf '%s\n' "$d"
}

tunnel_name() { jq -r .Network.Tunnel "$JOURNAL"; }
resolver_servers() { simmac-ctl resolver | jq -r '.servers | join(" ")'; }
# goes ADDRESS PROTO PORT: the interface a packet leaves through, or "-".
goes() { simmac-ctl probe "$1" --proto "$2" --port "$3" | jq -r 'if .leaves then .interface else "-" end'; }

# Nothing leaves outside the tunnel but the server's own packets and the
# local network (the kill switch's promise), whatever the moment.
expect_nothing_outside() {
  local tun=$1 what=$2 out
  for out in "public4 $(goes 1.1.1.1 tcp 443)" "outside-dns $(goes 8.8.8.8 udp 53)" \
    "public6 $(goes 2606:4700:4700::1111 tcp 443)"; do
    case "${out#* }" in "$tun" | -) ;; *) fail "$what: ${out% *} leaves through ${out#* }" ;; esac
  done
}

# delivered ADDRESS PROTO PORT: the interface a packet is delivered
# through (it leaves with an address the interface still holds), or "-".
delivered() { simmac-ctl probe "$1" --proto "$2" --port "$3" | jq -r 'if .delivered then .interface else "-" end'; }

# followed ROUTER IF: the tunnel rides on the new network and carries
# traffic: the server's host route and the exception's through the new
# router, and packets to both delivered through the physical interface
# (routes made from the address it has now), the primary service asks the
# tunnel's DNS, a public address goes into the tunnel, the first packet
# through the tunnel is answered and status is connected.
followed() {
  local router=$1 iface=$2 tun
  tun=$(tunnel_name)
  [ "$(route_of 203.0.113.10)" = "203.0.113.10 $router $iface" ] || return 1
  [ "$(route_of "$EXCEPTION")" = "$EXCEPTION $router $iface" ] || return 1
  [ "$(delivered 203.0.113.10 udp 51820)" = "$iface" ] || return 1
  [ "$(delivered "$EXCEPTION" tcp 443)" = "$iface" ] || return 1
  [ "$(resolver_servers)" = 10.8.0.1 ] || return 1
  [ "$(simmac-ctl probe 1.1.1.1 | jq -r 'select(.delivered) | .interface')" = "$tun" ] || return 1
  ping -c 1 -W 100 10.8.0.1 >/dev/null 2>&1 || return 1
  q status
  [ "$(json_get status)" = connected ]
}

# A connected Mac on home Wi-Fi with example.com as an exception (and the
# kill switch on when $1 is "on"); the service runs.
connected_at_home() {
  load_mac "$SCENARIOS/home-wifi.json"
  sandbox start-service
  PF_BEFORE=$(pf_state)
  q exclude add example.com
  expect_eq "exclude add exit ($OUT $ERR)" "$RC" 0
  if [ "$1" = on ]; then killswitch_on; fi
  connect_ok
  expect_eq "exception at home" "$(route_of "$EXCEPTION")" "$EXCEPTION 192.168.1.1 en0"
}

# follow_move NAME SWITCH: the move, then the tunnel on the new network
# within the goal; records the time taken.
follow_move() {
  local name=$1 switch=$2 router iface lan t0 tun
  read -r router iface lan < <(network_of "$name")
  tun=$(tunnel_name)
  t0=$EPOCHREALTIME
  move "$name"
  if [ "$switch" = on ]; then
    expect_nothing_outside "$tun" "$name, right after the move"
    # DHCP on the interface of the network joined, before the tunnel follows.
    expect_eq "$name: DHCP on $iface" \
      "$(simmac-ctl probe 255.255.255.255 --proto udp --from-port 68 --port 67 --interface "$iface" | jq -r .leaves)" true
  fi
  wait_for "$MOVE_GOAL" followed "$router" "$iface"
  local took
  took=$(elapsed "$t0")
  echo "$name (kill switch $switch): the tunnel followed in $took s"
  echo "$took" >>"$MOVE_TIMES"
  expect_eq "$name: the tunnel's interface" "$(tunnel_name)" "$tun"
  # No host route of ours is left through another router.
  local stray
  stray=$(host_routes | awk -v r="$router" '$2 != r && ($1 == "203.0.113.10" || $1 == "'"$EXCEPTION"'")')
  [ -z "$stray" ] || fail "$name: routes left through another router: $stray"
  if [ "$switch" = on ]; then
    expect_nothing_outside "$tun" "$name, followed"
    expect_eq "$name: the server's packets" "$(goes 203.0.113.10 udp 51820)" "$iface"
    expect_eq "$name: the new local network" "$(goes "$lan" tcp 445)" "$iface"
    expect_eq "$name: the exception" "$(goes "$EXCEPTION" tcp 443)" "$iface"
    expect_eq "$name: DNS through the tunnel" "$(goes 10.8.0.1 udp 53)" "$tun"
  fi
}

# disconnect_on NAME SWITCH: the user's disconnect leaves network NAME
# exactly as it was without the tunnel, pf included.
disconnect_on() {
  q disconnect
  expect_eq "$1: disconnect exit ($OUT $ERR)" "$RC" 0
  wait_for 5 no_engine_process
  local d
  d=$(differs_from "$(baseline_of "$1")")
  [ -z "$d" ] || fail "$1 (kill switch $2): after the disconnect the Mac differs: $d"
  [ ! -e "$JOURNAL" ] || fail "$1: the journal is still there"
  [ ! -e "/Library/Application Support/Quorvane/dns-restore.json" ] || fail "$1: the DNS record is still there"
  if [ "$2" = on ]; then expect_pf_as_before; fi
}

# statuses_during CMD...: runs CMD while asking status every 100 ms, and
# fails unless every answer was "connected".
statuses_during() {
  local log=/run/statuses-during flag=/run/statuses-polling
  : >"$log"
  touch "$flag"
  (while [ -e "$flag" ]; do "$QUORVANE" status | jq -r .status; sleep 0.1; done) >>"$log" 2>/dev/null &
  local poller=$!
  "$@"
  rm -f "$flag"
  wait "$poller"
  local other
  other=$(grep -v '^connected$' "$log" | sort | uniq -c || true)
  [ -z "$other" ] || fail "status during $*: $other"
  echo "status asked $(wc -l <"$log") times during $*: always connected"
}

# The whole table of moves with the kill switch off or on.
move_table() {
  local switch=$1 name
  take_baselines
  for name in cafe cafe-down same-router wake; do
    connected_at_home "$switch"
    follow_move "$name" "$switch"
    disconnect_on "$name" "$switch"
    sandbox stop-service
  done

  # A cable that becomes primary moves the tunnel's DNS to another service:
  # status, asked all along, never sees a moment without it.
  connected_at_home "$switch"
  statuses_during follow_move cable "$switch"
  disconnect_on cable "$switch"
  sandbox stop-service

  # Twice in a row, and back home.
  connected_at_home "$switch"
  follow_move cafe "$switch"
  follow_move home "$switch"
  disconnect_on home "$switch"
  sandbox stop-service

  # No network at all: the tunnel waits (status never an error, the block
  # holds), then follows as soon as a network appears.
  connected_at_home "$switch"
  local tun
  tun=$(tunnel_name)
  move wifi-off
  local until=$((SECONDS + 7))
  while ((SECONDS < until)); do
    q status
    case "$(json_get status)" in connected | reconnecting) ;; *) fail "no network: status $OUT" ;; esac
    if [ "$switch" = on ]; then expect_nothing_outside "$tun" "no network"; fi
    sleep 1
  done
  [ -e "$JOURNAL" ] || fail "no network: the tunnel was taken down"
  follow_move cafe "$switch"
  disconnect_on cafe "$switch"
  sandbox stop-service

  # A network the tunnel cannot take over (its subnet holds the server's
  # tunnel address): the tunnel stays and keeps the traffic in, status
  # says it waits and why, and it follows once the Mac moves on.
  connected_at_home "$switch"
  move hotel
  local why="Сеть сменилась, и туннель не может работать в ней: VPN-подсеть конфликтует с локальной сетью или другим маршрутом. Туннель ждёт другой сети и перейдёт в неё сам."
  waits() { q status; [ "$(json_get status)" = reconnecting ] && [ "$(json_get waiting)" = "$why" ]; }
  wait_for "$MOVE_GOAL" waits
  sleep 6 # no repair, no giving up
  waits || fail "hotel: status after a while: $OUT"
  [ -e "$JOURNAL" ] || fail "hotel: the tunnel was taken down"
  expect_eq "hotel: public traffic" "$(goes 1.1.1.1 tcp 443)" "$(tunnel_name)"
  if [ "$switch" = on ]; then expect_eq "hotel: the block holds" "$(json_get blocked)" "$BLOCKED_TEXT"; fi
  follow_move cafe "$switch"
  disconnect_on cafe "$switch"
  sandbox stop-service

  sort -g "$MOVE_TIMES" | awk '{v[NR] = $1} END {printf "moves followed: %d, median %.2f s, slowest %.2f s\n", NR, v[int((NR + 1) / 2)], v[NR]}'
}

# A network on which the server does not answer (it drops the server's
# packets, as a captive portal does before its page is accepted), with the
# kill switch on: the tunnel follows, finds nothing coming back, is
# restarted, and when that fails it waits, saying so, with the block in
# force (status not connected: the window and the menu offer the disconnect
# that lifts it); it comes back by itself on the next network.
server_silent_after_a_move() {
  take_baselines
  connected_at_home on
  local tun
  tun=$(tunnel_name)
  move filtered
  local why="Сеть сменилась, и сервер VPN в ней не отвечает. Туннель ждёт и подключится сам, когда сервер станет доступен или сеть снова сменится."
  waits() {
    q status
    [ "$(json_get status)" = reconnecting ] && [ "$(json_get waiting)" = "$why" ] && [ ! -e "$JOURNAL" ] &&
      [ "$(json_get blocked)" = "$BLOCKED_TEXT" ]
  }
  local t0=$EPOCHREALTIME
  wait_for 120 waits
  echo "filtered: waiting after $(elapsed "$t0") s"
  expect_nothing_outside "$tun" "filtered, waiting"
  # The next network: up again by itself, no word from the user.
  move cafe
  back() {
    q status
    [ "$(json_get status)" = connected ] && [ "$(route_of 203.0.113.10)" = "203.0.113.10 10.20.30.1 en0" ] &&
      [ "$(json_get waiting)" = "" ]
  }
  wait_for "$MOVE_GOAL" back
  disconnect_on cafe on
  sandbox stop-service
}
