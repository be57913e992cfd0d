#!/usr/bin/env bash
# Serves a fresh Tervio instance with lighttpd on a free loopback port and walks
# the road of one campaign in headless Chromium. Usage: run.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bindir=$(cd "$1" && pwd)
for tool in lighttpd node /usr/bin/chromium; do
    command -v "$tool" >/dev/null || { echo "browser test: $tool is missing (./test installs it)" >&2; exit 1; }
done
[ -d "$here/node_modules/playwright-core" ] || { echo "browser test: playwright-core is missing (./test installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-browser-XXXXXX")
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
"$root/scripts/make-site.sh" "$root" "$work" "$port" "$bindir"
lighttpd -D -f "$work/lighttpd.conf" &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
mkdir -p "$here/artifacts"
TERVIO_URL="http://127.0.0.1:$port" TERVIO_INSTANCE="$work" ARTIFACTS="$here/artifacts" \
    node "$here/road.mjs"
