#!/usr/bin/env bash
# Starts or stops the fake provider for the end-to-end tests:
#   fake_provider.sh start DIR   makes a test CA and a certificate for localhost in
#                                DIR, starts the server on 127.0.0.1:443 and waits for it
#   fake_provider.sh stop DIR    stops it
# Keys are made for each run and never leave DIR.
set -euo pipefail
cmd=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
case $cmd in
start)
  mkdir -p "$dir"
  if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then kill "$(cat "$dir/pid")" || true; sleep 0.5; fi
  cd "$dir"
  rm -f ca.key ca.pem server.key server.csr server.pem ca.srl
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Velko test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null
  rm -f ca.key server.csr
  setsid /usr/bin/python3 "$here/fake_provider.py" --cert server.pem --key server.key >server.log 2>&1 < /dev/null &
  echo $! > pid
  for _ in $(seq 1 100); do
    if curl -s --cacert ca.pem -o /dev/null https://localhost/_test/state; then exit 0; fi
    kill -0 "$(cat pid)" 2>/dev/null || { cat server.log >&2; exit 1; }
    sleep 0.1
  done
  echo "fake provider did not come up" >&2
  exit 1
  ;;
stop)
  if [ -f "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null || true; rm -f "$dir/pid"; fi
  ;;
esac
