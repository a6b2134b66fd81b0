#!/usr/bin/env bash
# The shipped page in the program's own window, under its own Xvfb and openbox, with the simulated
# handbrake, while something in place of the maker's service answers every account request with a
# 200 web page (a filtering proxy's block page): a certificate the test build trusts, a page body.
#   account_pages_e2e.sh <test build of the shipped page> <simulated hidapi> <page script preload>
set -u
PROG=$1 SIM=$2 SCRIPT=$3
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

# A CA of this run and the maker host's certificate signed by it.
tls=$WORK/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj /CN=account-pages-ca \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>"$tls/openssl.log" || { echo "FAIL: no test CA"; exit 1; }
openssl req -newkey rsa:2048 -nodes -keyout "$tls/host.key" -out "$tls/host.csr" -subj /CN=velko.test 2>>"$tls/openssl.log"
printf 'subjectAltName=DNS:velko.test\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/host.ext"
openssl x509 -req -in "$tls/host.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -out "$tls/host.pem" -days 2 \
  -extfile "$tls/host.ext" 2>>"$tls/openssl.log" || { echo "FAIL: no host certificate"; exit 1; }

new_display pages 1280x800
start_window_manager
private_folders pages
export VELKO_TEST_MAKER_CA=$tls/ca.pem
node "$(dirname "$0")/account_pages_e2e.mjs" "$PROG" "$SIM $SCRIPT" "$tls/host.pem" "$tls/host.key"
