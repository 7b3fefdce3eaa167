#!/usr/bin/env bash
# make run's demo: its workspace is written when absent (with the device's port), follows the
# device when it is still the demo's own, and is never overwritten once the user saved over it.
# The real device and script; the console is a stand-in that shows what it was given and ends.
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools/device" "$work/src/app"
ln -s "$build/tools/device/wirecheck-device" "$work/tools/device/wirecheck-device"
cat >"$work/src/app/wirecheck" <<'SH'
#!/usr/bin/env bash
exit 0
SH
chmod +x "$work/src/app/wirecheck"
ws="$work/demo-profile/demo-workspace.wcws"
run() { QT_QPA_PLATFORM=offscreen "$src/scripts/run-demo" "$work" >/dev/null; }

run
test -f "$ws" || { echo "no demo workspace written"; exit 1; }
port=$(cat "$work/demo-profile/device.port")
grep -q "\"tcpPort\": $port" "$ws" || { echo "the demo workspace does not name the device's port $port"; exit 1; }
# Run again: still the demo's own, so it is written again (same content when the port is kept).
run
grep -q "\"tcpPort\": $(cat "$work/demo-profile/device.port")" "$ws" || { echo "the demo workspace lost the port"; exit 1; }
# The user saves over it: the next run leaves it as it is.
echo '{"format": "wirecheck-workspace", "version": 1, "monitors": [], "mine": true}' >"$ws"
before=$(sha256sum "$ws")
run
after=$(sha256sum "$ws")
[ "$before" = "$after" ] || { echo "run-demo overwrote the user's workspace"; exit 1; }
echo "ok"
