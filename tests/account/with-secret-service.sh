#!/bin/sh
# Runs a test on a private session bus of its own, in a home of its own:
#   with-secret-service.sh keyring TEST...  an unlocked gnome-keyring serves the Secret Service
#   with-secret-service.sh none TEST...     no Secret Service at all (the bus activates nothing)
# The test learns which through PELQUIN_SECRET_SERVICE and finds the home in
# PELQUIN_KEYRING_HOME.
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/pelquin-keyring-XXXXXX") || exit 2
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run" PELQUIN_KEYRING_HOME="$home" PELQUIN_SECRET_SERVICE="$mode"
if [ "$mode" = none ]; then
  dbus-run-session --config-file="$here/bus-without-services.conf" -- "$@"
else
  dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 &
    keyring=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2> /dev/null | grep -q "boolean true"; do
      tries=$((tries + 1))
      if [ $tries -gt 100 ]; then kill $keyring; exit 2; fi
      sleep 0.1
    done
    "$@"
    status=$?
    kill $keyring 2> /dev/null
    wait $keyring 2> /dev/null
    exit $status' sh "$@"
fi
