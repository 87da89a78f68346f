#!/usr/bin/env bash
# The built kelvra-call-server against a table of command lines, then served plainly and over TLS.
# Usage: relay_test.sh PROGRAM FREE_PORT_TOOL NAMESPACE_SCRIPT
# Ports come from the kernel (FREE_PORT_TOOL); the default address is tried only inside a network
# namespace of the test's own, where 127.0.0.1:8090 is free whatever else runs on the machine.
set -u

if [[ "${1:-}" == "--default-address" ]]; then
  # Inside the namespace: a --listen with nothing after it keeps the default address.
  prog="$2"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  KELVRA_LOG_STYLE=never "$prog" --listen 2>"$log" &
  pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8090/ && break; sleep 0.05; done
  code=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8090/)
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  grep -q "Kelvra 2 relay on 127.0.0.1:8090 (http)" "$log" || { echo "log line: $(cat "$log")"; exit 1; }
  [[ $code == 200 ]] || { echo "not served on the default address: $code"; exit 1; }
  [[ $rc == 0 ]] || { echo "exit $rc after SIGTERM"; exit 1; }
  exit 0
fi

prog="$1"
free_port_tool="$2"
in_netns="$3"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
usage='kelvra-call-server [--listen ADDR:PORT] [--self-signed]'

# expect_run EXIT STDOUT STDERR ARGS...: runs to the end (no binding happens in these cases).
expect_run() {
  local want_code="$1" want_out="$2" want_err="$3"; shift 3
  local out err code
  out=$(timeout 5 "$prog" "$@" 2>"$work/err"); code=$?
  err=$(cat "$work/err")
  [[ $code == "$want_code" ]] || fail "$* : exit $code, wanted $want_code"
  [[ "$out" == "$want_out" ]] || fail "$* : stdout '$out', wanted '$want_out'"
  [[ "$err" == "$want_err" ]] || fail "$* : stderr '$err', wanted '$want_err'"
}

expect_run 0 "$usage" "" --help
expect_run 0 "$usage" "" -h
expect_run 0 "$usage" "" --listen nonsense -h
expect_run 0 "$usage" "" --self-signed -h --bogus
expect_run 1 "" "Error: unknown argument --bogus" --bogus -h
expect_run 1 "" "Error: unknown argument --listen=127.0.0.1:1" --listen=127.0.0.1:1
expect_run 1 "" "Error: unknown argument --LISTEN" --LISTEN 127.0.0.1:1
expect_run 1 "" "Error: invalid socket address syntax" --listen localhost:8090
expect_run 1 "" "Error: invalid socket address syntax" --listen -h
expect_run 1 "" "Error: invalid socket address syntax" --listen ::1:80
expect_run 1 "" "Error: invalid socket address syntax" --listen 1.2.3.4:65536
expect_run 1 "" "Error: invalid socket address syntax" --listen 127.0.0.1:80 --listen '[::1]'

# start NAME ARGS...: runs in the background, stderr to $work/NAME.log; waits for the log line.
start() {
  local name="$1"; shift
  KELVRA_LOG_STYLE=never "$prog" "$@" 2>"$work/$name.log" &
  pids+=($!)
  last_pid=$!
  for _ in $(seq 100); do
    grep -q "relay on" "$work/$name.log" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "$name: no log line"
}
# wait_served URL [CURL ARGS...]: until the server answers (it logs before binding).
wait_served() {
  for _ in $(seq 100); do curl -s -o /dev/null "$@" && return 0; sleep 0.05; done
  fail "not served: $*"
}
# Waits until a TLS handshake on [::1]:PORT completes; certificates are checked later, by name.
wait_tls() {
  for _ in $(seq 100); do
    openssl s_client -connect "[::1]:$1" -servername localhost </dev/null 2>/dev/null | grep -q "BEGIN CERTIFICATE" && return 0
    sleep 0.05
  done
  fail "no TLS on [::1]:$1"
}
stop() {
  local pid="$1" sig="$2" code
  kill -"$sig" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  wait "$pid"; code=$?
  [[ $code == 0 ]] || fail "exit $code after SIG$sig"
}
free_port() { "$free_port_tool" tcp "${1:-127.0.0.1}"; }

# A --listen with nothing after it keeps the address as it was (the default).
sh "$in_netns" bash "$0" --default-address "$prog" >"$work/default.out" 2>&1
case $? in
  0) ;;
  77) echo "note: no network namespace here, so the default address was not tried" ;;
  *) fail "default address: $(cat "$work/default.out")" ;;
esac

# The last --listen counts.
port=$(free_port)
start twice --listen 127.0.0.1:1 --listen "127.0.0.1:$port"
grep -q "Kelvra 2 relay on 127.0.0.1:$port (http)" "$work/twice.log" || fail "last --listen: $(cat "$work/twice.log")"
plain_pid=$last_pid
base="http://127.0.0.1:$port"
wait_served "$base/"
[[ $(curl -s -o /dev/null -w '%{http_code} %{content_type}' "$base/?r=a&t=b") == "200 text/html; charset=utf-8" ]] || fail "/"
[[ $(curl -s "$base/languages.json" | head -c 8) == '[{"code"' ]] || fail "/languages.json"
[[ $(curl -s -o /dev/null -w '%{http_code} %{content_type}' "$base/locales/en") == "200 application/json; charset=utf-8" ]] || fail "/locales/en"

# A held port: the log line, then the system's message.
out=$(timeout 5 "$prog" --listen "127.0.0.1:$port" 2>&1); code=$?
[[ $code == 1 ]] || fail "held port: exit $code"
grep -q "relay on 127.0.0.1:$port (http)" <<<"$out" || fail "held port: no log line: $out"
grep -q "^Error: Address already in use" <<<"$out" || fail "held port: $out"
stop "$plain_pid" TERM
grep -qi "warn" "$work/twice.log" && fail "warning at stop: $(cat "$work/twice.log")"

# IPv6 is named bracketed.
port6=$(free_port ::1)
start v6 --listen "[::1]:$port6"
grep -q "relay on \[::1\]:$port6 (http)" "$work/v6.log" || fail "IPv6 log line: $(cat "$work/v6.log")"
wait_served "http://[::1]:$port6/"
stop "$last_pid" INT

# TLS on [::1]: the certificate's shape, ALPN, curl verifying against it by the name localhost.
start tls --self-signed --listen "[::1]:$port6"
grep -q "relay on \[::1\]:$port6 (https, self-signed)" "$work/tls.log" || fail "TLS log line"
tls_pid=$last_pid
wait_tls "$port6"
s_client() { openssl s_client -connect "[::1]:$port6" -servername localhost "$@" </dev/null 2>/dev/null; }
s_client >"$work/hello1"
openssl x509 -in "$work/hello1" -out "$work/cert1.pem"
text=$(openssl x509 -in "$work/cert1.pem" -noout -text)
grep -q "Public Key Algorithm: id-ecPublicKey" <<<"$text" || fail "key type"
grep -q "NIST CURVE: P-256" <<<"$text" || fail "curve"
grep -q "Signature Algorithm: ecdsa-with-SHA256" <<<"$text" || fail "signature"
[[ $(openssl x509 -in "$work/cert1.pem" -noout -ext subjectAltName | tail -n +2 | tr -d ' ') == "DNS:localhost" ]] || fail "SAN: $(openssl x509 -in "$work/cert1.pem" -noout -ext subjectAltName)"
grep -q "Not Before: Jan  1 00:00:00 1975 GMT" <<<"$text" || fail "not before"
grep -q "Not After : Jan  1 00:00:00 4096 GMT" <<<"$text" || fail "not after"
grep -q "CA:TRUE" <<<"$text" && fail "CA flag"
grep -q "Key Usage" <<<"$text" && fail "key usage present"
[[ $(openssl x509 -in "$work/cert1.pem" -noout -subject) == "subject="*"$(openssl x509 -in "$work/cert1.pem" -noout -issuer | cut -d= -f2-)" ]] || fail "not self-issued"
s_client -alpn h2,http/1.1 | grep -q "ALPN protocol: http/1.1" || fail "ALPN"
[[ $(curl -s --cacert "$work/cert1.pem" --resolve "localhost:$port6:::1" -o /dev/null -w '%{http_code}' "https://localhost:$port6/") == 200 ]] || fail "curl verified by name"
stop "$tls_pid" TERM
start tls2 --self-signed --listen "[::1]:$port6"
wait_tls "$port6"
s_client | openssl x509 -noout -pubkey >"$work/key2"
openssl x509 -in "$work/cert1.pem" -noout -pubkey >"$work/key1"
cmp -s "$work/key1" "$work/key2" && fail "restart kept the key"
stop "$last_pid" INT

if (( failures > 0 )); then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
