#!/bin/sh
# Runs a command inside a fresh user and network namespace holding one bridge at 10.77.0.1/24 and a
# loopback of its own: the WebRTC stack ignores loopback, and ports opened inside are private to the
# run. Exits 77 (skipped) where such namespaces cannot be made.
# Usage: in_netns.sh PROGRAM [ARGS...]
unshare -rn true 2>/dev/null || { echo "user and network namespaces are not available here"; exit 77; }
exec unshare -rn sh -c 'ip link add br0 type bridge && ip addr add 10.77.0.1/24 dev br0 && ip link set br0 up && ip link set lo up && ip route add default dev br0 && exec "$@"' in_netns "$@"
