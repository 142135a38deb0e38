#!/usr/bin/env bash
# Runs a command beside a fresh local analytics endpoint: new test certificates (make-certs.sh) in
# DIR, one HTTPS port per certificate, a control port, and a record file. The command finds them in
#   VYRA_TEST_ENDPOINT_PORTS   "good=PORT;expired=PORT;...;control=PORT"
#   VYRA_TEST_ENDPOINT_RECORD  the record file (one JSON line per request), as a Wine path
#   VYRA_TEST_ENDPOINT_CERTS   the certificate folder, as a Wine path
#   VYRA_ANALYTICS_HOST        localhost:<good port>
# The endpoint is stopped when the command ends.
# Usage: with-endpoint.sh DIR COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1; shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
bash "$here/make-certs.sh" "$dir/certs"
rm -f "$dir/record.jsonl" "$dir/ports"
: > "$dir/record.jsonl"
serve=()
for name in good unknown unknown-chain wrongname expired selfsigned; do
  serve+=(--serve "$name=$dir/certs/$name.pem,$dir/certs/$name.key")
done
python3 "$here/analytics_endpoint.py" --record "$dir/record.jsonl" --ports-file "$dir/ports" --lifetime 1800 \
  "${serve[@]}" &
endpoint=$!
trap 'kill $endpoint 2>/dev/null || true; wait $endpoint 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  [ -f "$dir/ports" ] && break
  kill -0 $endpoint 2>/dev/null || { echo "with-endpoint: the endpoint did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$dir/ports" ] || { echo "with-endpoint: no ports after 60 s" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }
VYRA_TEST_ENDPOINT_PORTS=$(awk '{printf "%s%s=%s", (NR>1?";":""), $1, $2}' "$dir/ports")
export VYRA_TEST_ENDPOINT_PORTS
export VYRA_TEST_ENDPOINT_RECORD=$(winpath "$dir/record.jsonl")
export VYRA_TEST_ENDPOINT_CERTS=$(winpath "$dir/certs")
export VYRA_ANALYTICS_HOST=localhost:$(awk '$1=="good"{print $2}' "$dir/ports")
"$@"
