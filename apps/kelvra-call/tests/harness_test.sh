#!/bin/bash
# kelvra-call-harness in a namespace of its own with a fresh HOME: the first run writes the settings
# file, a Local start comes Online, the snapshot lists 8 slots with their links, and a second run keeps
# the same room.
# Usage: harness_test.sh HARNESS IN_NETNS
set -u
harness=$1
netns=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
unset XDG_RUNTIME_DIR

run() {
  # Sends each argument as one command; "wait-online" polls status for up to 10 s.
  sh "$netns" bash -c '
    coproc H { "$0" 2>/dev/null; }
    for cmd in "$@"; do
      if [ "$cmd" = wait-online ]; then
        for i in $(seq 100); do
          echo status >&"${H[1]}"; read -r line <&"${H[0]}"
          case $line in *Online*) echo "$line"; break;; esac
          sleep 0.1
        done
      else
        echo "$cmd" >&"${H[1]}"; read -r line <&"${H[0]}"; echo "$line"
      fi
    done
    wait' "$harness" "$@"
}

out=$(run config start wait-online snapshot stop status quit)
rc=$?
[ $rc = 77 ] && { echo "user and network namespaces are not available here"; exit 77; }
echo "$out"
fail() { echo "FAILED: $1"; exit 1; }
echo "$out" | grep -q '"invite_base":"https://10.77.0.1:8443/"' || fail "Local invite base"
echo "$out" | grep -q '"status":"Online"' || fail "Online"
echo "$out" | grep -q '"generation":1' || fail "generation after one start"
[ "$(echo "$out" | grep '"slots"' | grep -o '"link"' | wc -l)" = 8 ] || fail "8 slots"
echo "$out" | grep -q '"status":"Offline"' || fail "Offline after stop"
settings=$XDG_CONFIG_HOME/kelvra/call-settings.json
[ -f "$settings" ] || fail "settings written on the first run"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings mode"
room=$(grep -o '"room": "[0-9a-f]*"' "$settings")
run quit >/dev/null
[ "$(grep -o '"room": "[0-9a-f]*"' "$settings")" = "$room" ] || fail "room kept across runs"
echo "1 passed, 0 failed"
