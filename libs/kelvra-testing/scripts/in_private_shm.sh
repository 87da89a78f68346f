#!/bin/sh
# Runs a test program in a fresh user and mount namespace whose /dev/shm is an empty folder of its own,
# gone with the namespace: JACK keeps its sockets, registry and metadata there. Exits 77 (skipped)
# where such namespaces cannot be made.
unshare -rm true 2>/dev/null || { echo "user and mount namespaces are not available here"; exit 77; }
exec unshare -rm sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
