# Sourced by the test scripts. The service's tests bind its fixed ports 5000-5009, which another
# program may hold (a Tarnwick left running, a second test run). Such tests run in a network
# namespace of their own, where only loopback is up and every port is free; making one needs
# root (`unshare --net`).

# Tells why no private network can be made: prints the reason and succeeds when none can be;
# prints nothing and fails when one can (or this already runs in one). Hence
# `reason=$(private_net_unavailable) || reason=""`.
private_net_unavailable() {
  [ -n "${TARNWICK_PRIVATE_NET:-}" ] && return 1
  local out
  if out=$(unshare --net sh -c 'ip link set lo up' 2>&1); then return 1; fi
  echo "no network namespace of its own can be made here (unshare --net needs root): ${out:-failed}"
}

# Runs the command in a private network with loopback up.
in_private_net() {
  if [ -n "${TARNWICK_PRIVATE_NET:-}" ]; then "$@"; return; fi
  unshare --net env TARNWICK_PRIVATE_NET=1 sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

# The ports of 5000-5009 that something listens on, blank-separated.
held_service_ports() {
  ss -Htln 2>/dev/null | awk '{print $4}' | sed 's/.*://' | awk '$1 >= 5000 && $1 <= 5009' |
    sort -un | tr '\n' ' ' | sed 's/ $//'
}
