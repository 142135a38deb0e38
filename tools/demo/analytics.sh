#!/usr/bin/env bash
# Demo step: analytics events arriving at a local HTTPS endpoint. Run from tools/demo.sh with the
# build's bin folder and the demo's Wine prefix in the environment ($bin, $demo, $run, WINEPREFIX).
# The endpoint (Source/Reference/AnalyticsEndpoint) gets fresh test certificates; its CA goes into
# the prefix's Root store. A relay sender stands in for a Transient; the real helper is the proxy.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$demo/analytics
mkdir -p "$work"

# with-endpoint.sh runs this script again with the endpoint up.
if [ -z "${VYRA_TEST_ENDPOINT_PORTS:-}" ]; then
  exec bash "$root/Source/Reference/AnalyticsEndpoint/with-endpoint.sh" "$work/endpoint" bash "$0"
fi

# The test CA into the machine Root store: its DER as the certificate property of a registry store.
ca=$work/endpoint/certs/ca.der
python3 - "$ca" "$work/trust.reg" <<'PY'
import hashlib, struct, sys
der = open(sys.argv[1], "rb").read()
blob = struct.pack("<III", 0x20, 1, len(der)) + der
key = hashlib.sha1(der).hexdigest().upper()
hexed = ",".join("%02x" % b for b in blob)
with open(sys.argv[2], "w", encoding="utf-16") as f:
    f.write("Windows Registry Editor Version 5.00\r\n\r\n")
    f.write("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n" % key)
    f.write('"Blob"=hex:%s\r\n' % hexed)
PY
"$run" regedit /S "Z:${work//\//\\}\\trust.reg" </dev/null >/dev/null 2>&1

echo "endpoint: https://$VYRA_ANALYTICS_HOST (VYRA_ANALYTICS_HOST)"
channel=$(cat /proc/sys/kernel/random/uuid | tr -d - | tr a-f A-F)
if [ -f "$bin/AnalyticsRelaySender.exe" ]; then
  (cd "$work" && "$run" "$bin/AnalyticsRelaySender.exe" "$channel" 5 exit </dev/null >/dev/null 2>&1) &
  sender=$!
  "$run" "$bin/VyraUserHelper.exe" --analytics "--analyticsChannel=$channel" </dev/null >/dev/null 2>&1 &
  proxy=$!
  wait "$sender" || true
  # The sender has closed its channel: the proxy records its exit, uploads and ends.
  wait "$proxy" && code=0 || code=$?
  echo "analytics proxy with a relay: exit code $code (low byte)"
fi
"$run" "$bin/VyraUserHelper.exe" --analytics </dev/null >/dev/null 2>&1 && code=0 || code=$?
echo "analytics proxy without a channel: exit code $code (low byte; 0x24000000 in full)"

record=$work/endpoint/record.jsonl
python3 - "$record" <<'PY'
import collections, json, sys
counts = collections.Counter()
sample = None
requests = 0
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    requests += 1
    for event in json.loads(entry["body"]).get("Events", []):
        counts[event.get("AppMode", "?")] += 1
        sample = sample or (entry, event)
print("requests received: %d" % requests)
for mode, n in sorted(counts.items()):
    print("  AppMode %-15s %d events" % (mode, n))
if sample:
    entry, event = sample
    print("sample request: POST %s?%s" % (entry["path"], entry["query"]))
    print("sample event:   %s" % json.dumps(event, ensure_ascii=False))
PY
