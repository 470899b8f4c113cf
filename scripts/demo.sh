#!/usr/bin/env bash
# The main job until the client program exists: writes a log through the
# client's log facility for a reader key pair made now, twice (the second run
# rotates the first run's log to the old log), and reads both logs back with
# the log reader.
set -euo pipefail
dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

work=$(mktemp -d -t orbion-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
umask 077

# The reader's key pair: the private key stays in the demo's own folder and
# is deleted at the end; the public key reaches the client through the
# deployment setting.
openssl ecparam -name secp256k1 -genkey -noout -out "$work/reader.pem"
public_key=$(openssl ec -in "$work/reader.pem" -pubout -outform DER 2>/dev/null | tail -c 64 | od -An -tx1 -v | tr -d ' \n')
export ORBION_LOG_PUBLIC_KEY=$public_key
export HOME=$work/home
mkdir -p "$HOME"

echo "== first run"
folder=$("$dir/tools/log-demo/log-demo" --threads 3 --lines 4)
echo "== second run"
"$dir/tools/log-demo/log-demo" --threads 2 --lines 3 >/dev/null

ls -l "$folder"
echo "== old log (first run), read with the private key"
"$dir/tools/logdecode/logdecode" --key "$work/reader.pem" "$folder/orbionmac_release_old.log"
echo "== new log (second run)"
"$dir/tools/logdecode/logdecode" --key "$work/reader.pem" "$folder/orbionmac_release_new.log"
echo "== demo done"
