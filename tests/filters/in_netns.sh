#!/bin/sh
# Runs a command inside a new user and network namespace that has only lo, up,
# with multicast on and a route for 224.0.0.0/4. Exit 77 (skipped) with the
# reason when no namespace can be made here.
if ! unshare -rn true 2>/dev/null; then
  echo "skipped: this machine does not allow unprivileged network namespaces (unshare -rn)"
  exit 77
fi
exec unshare -rn sh -c '
  ip link set lo up multicast on &&
  ip route add 224.0.0.0/4 dev lo || { echo "skipped: cannot set up lo in the namespace"; exit 77; }
  QUENLARK_NETNS=1 exec "$@"' sh "$@"
