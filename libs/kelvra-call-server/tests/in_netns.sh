#!/bin/sh
# Runs a test program inside a fresh user and network namespace holding one bridge at 10.77.0.1/24,
# because the WebRTC stack ignores loopback. Exits 77 (skipped) where such namespaces cannot be made.
unshare -rn true 2>/dev/null || { echo "user and network namespaces are not available here"; exit 77; }
exec unshare -rn sh -c 'ip link add br0 type bridge && ip addr add 10.77.0.1/24 dev br0 && ip link set br0 up && ip link set lo up && ip route add default dev br0 && exec "$0"' "$1"
