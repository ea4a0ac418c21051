# Helpers of the site-exception scripts (exceptions_*.sh). Sourced inside the
# sandbox after lib.sh:  . "$E2E_DIR/exceptions.bash"
# The names come from the sandbox's DNS records (tests/sandbox/dns/records.conf).

EXCLUSIONS_FILE="/Library/Application Support/Quorvane/exclusions.json"
GATEWAY=192.168.1.1   # the home-wifi router
PHYSICAL=en0

# exc DOMAIN KEY: the key of DOMAIN's entry in $OUT's "exceptions"; lists are
# joined by blanks, booleans are true/false, an absent key is empty, and a
# domain that is not listed gives "unlisted".
exc() {
  jq -r --arg d "$1" --arg k "$2" '
    [(.exceptions // [])[] | select(.domain == $d)]
    | if length == 0 then "unlisted"
      elif (.[0] | has($k)) | not then ""
      else .[0][$k] | if type == "array" then join(" ") else tostring end end' <<<"$OUT"
}

# The listed domains in order, joined by blanks.
listed_domains() {
  jq -r '[(.exceptions // [])[] | .domain] | join(" ")' <<<"$OUT"
}

# route_of IP: "destination gateway interface" of `route -n get IP`.
route_of() {
  local out
  out=$(route -n get -inet "$1")
  printf '%s %s %s' "$(awk '$1 == "destination:" {print $2}' <<<"$out")" \
    "$(awk '$1 == "gateway:" {print $2}' <<<"$out")" "$(awk '$1 == "interface:" {print $2}' <<<"$out")"
}

# The host routes of the routing table (netstat -rn -f inet, flag H with a
# gateway) as "destination gateway interface" lines, sorted.
host_routes() {
  netstat -rn -f inet | awk '$3 ~ /^UGH/ {print $1, $2, $4}' | sort
}

# Passes when IP's bypass route is in place: a host route via the physical
# gateway and interface, in netstat and in route get.
expect_bypassed() {
  expect_eq "route get $1" "$(route_of "$1")" "$1 $GATEWAY $PHYSICAL"
  host_routes | grep -qxF "$1 $GATEWAY $PHYSICAL" || fail "no host route for $1 in: $(netstat -rn -f inet)"
}

# Passes when IP has no host route and goes into the tunnel (one of the /1
# routes: destination default or 128.0.0.0, no gateway, a utun).
expect_tunnelled() {
  local r
  r=$(route_of "$1")
  case "$r" in "default  utun"* | "128.0.0.0  utun"*) ;; *) fail "route get $1: expected the tunnel, got [$r]" ;; esac
  if host_routes | grep -q "^$1 "; then fail "a host route for $1 is left: $(netstat -rn -f inet)"; fi
}

# How many A queries for NAME the sandbox's DNS server has answered.
dns_queries() {
  grep -c "query\[A\] $1 from" /run/simmac/dns.log || true
}
