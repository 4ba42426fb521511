#!/usr/bin/env bash
# The standalone app joins a JACK graph: against a JACK server with the dummy driver (no sound card
# needed), with JACK chosen in its saved audio settings, its two inputs and two outputs appear in
# the graph under its own name. Runs on a virtual display (tests/support/run-with-xvfb).
#   standalone-jack.sh APP
# Exits 77 (skipped) when jackd or jack_lsp is missing.
set -euo pipefail
app=$1
if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_lsp >/dev/null 2>&1; then
  echo "jackd and jack_lsp are not installed (scripts/install-deps installs jackd2): skipped"
  exit 77
fi

work=$(mktemp -d)
jack_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$work"
  true
}
trap cleanup EXIT

# A server of its own name, so tests running at the same time (or a user's server) are not touched.
export JACK_DEFAULT_SERVER="korvane-test-$$"
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
if ! jack_lsp >/dev/null 2>&1; then
  echo "jackd did not start:"; cat "$work/jackd.log"; exit 1
fi

# The audio settings the app saves once a user has picked JACK in its options.
mkdir -p "$work/home/.config"
cat >"$work/home/.config/Korvane.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML
HOME="$work/home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

ports=""
for _ in $(seq 300); do
  ports=$(jack_lsp 2>/dev/null | grep '^Korvane:' || true)
  [ "$(echo "$ports" | grep -c .)" -ge 4 ] && break
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "the app ended early:"; cat "$work/app.log"; exit 1
  fi
  sleep 0.1
done
echo "ports in the graph:"
jack_lsp -c | sed 's/^/  /'

status=0
for port in Korvane:in_1 Korvane:in_2 Korvane:out_1 Korvane:out_2; do
  if ! echo "$ports" | grep -qx "$port"; then
    echo "missing port $port"
    status=1
  fi
done
# The outputs play: connected to the server's playback ports, as the chosen device says.
if ! jack_lsp -c Korvane:out_1 | grep -q "system:playback"; then
  echo "Korvane:out_1 is not connected to the system's playback"
  status=1
fi

kill -INT "$app_pid"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "the app did not close on an interrupt"
  status=1
else
  wait "$app_pid" || { echo "the app exited with status $?"; status=1; }
fi
app_pid=""
exit $status
