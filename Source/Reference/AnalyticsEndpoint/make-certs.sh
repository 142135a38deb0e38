#!/usr/bin/env bash
# Makes the analytics endpoint's test certificates in DIR (a new CA on every call):
#   ca.pem/ca.der          the test CA that tests put into the Windows Root store
#   good.pem               localhost (and 127.0.0.1), issued by the test CA
#   unknown.pem            localhost, issued by a CA nobody trusts; unknown-chain.pem adds that CA
#   wrongname.pem          wrong.invalid, issued by the test CA
#   expired.pem            localhost, issued by the test CA, valid only in 2020
#   selfsigned.pem         localhost, signed by itself
# Each NAME.pem has its NAME.key.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -rf ca-db && mkdir ca-db && : > ca-db/index.txt && echo 1000 > ca-db/serial
q() { "$@" >/dev/null 2>&1; }

key() { q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
ca() { # ca NAME SUBJECT
  key "$1.key"
  q openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
leaf() { # leaf NAME ISSUER SAN [extra openssl x509 args]
  local name=$1 issuer=$2 san=$3; shift 3
  key "$name.key"
  q openssl req -new -key "$name.key" -subj "/CN=${san#DNS:}" -out "$name.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$name.ext"
  q openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -days 30 \
    -extfile "$name.ext" -out "$name.pem"
}

ca ca "Vyra Analytics Test CA $(date +%s%N)"
openssl x509 -in ca.pem -outform DER -out ca.der
ca other-ca "Vyra Untrusted Test CA"
leaf good ca "DNS:localhost,IP:127.0.0.1"
leaf unknown other-ca "DNS:localhost,IP:127.0.0.1"
cat unknown.pem other-ca.pem > unknown-chain.pem && cp unknown.key unknown-chain.key
leaf wrongname ca "DNS:wrong.invalid"

# Expired: a validity period fixed in the past needs the ca command.
key expired.key
q openssl req -new -key expired.key -subj "/CN=localhost" -out expired.csr
cat > ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = any
copy_extensions = none
x509_extensions = leaf
[any]
commonName = supplied
[leaf]
subjectAltName = DNS:localhost,IP:127.0.0.1
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
CNF
q openssl ca -batch -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -notext

key selfsigned.key
q openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 30 -out selfsigned.pem \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1
rm -f ./*.csr ./*.ext ./*.srl
