#!/usr/bin/env bash
# Makes the files the signature and installer tests read, fresh for every run:
#   make-fixtures.sh OUT_DIR PE_FILE
# - a test CA and a code-signing leaf "Tand Test Games" issued by it (ca.der for the trust store);
# - signed.dll: PE_FILE signed by the leaf; unsigned.dll: PE_FILE as it is; tampered.dll: signed.dll
#   with one byte of its code changed after signing; other-signed.dll: signed by a second leaf;
# - with-version.msi (ProductVersion 3.14.159), without-version.msi (a Property table without it),
#   not-a-package.msi (plain text).
set -euo pipefail
out=$1 pe=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"

quiet() { "$@" >/dev/null 2>&1 || { echo "make-fixtures: failed: $*" >&2; "$@"; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout ca.key -out ca.pem \
  -subj "/CN=Vyra Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl x509 -in ca.pem -outform DER -out ca.der

leaf() { # leaf NAME COMMON_NAME
  quiet openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" -subj "/O=$2/CN=$2"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$1.ext"
  quiet openssl x509 -req -sha256 -days 30 -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -extfile "$1.ext" -out "$1.pem"
  cat "$1.pem" ca.pem > "$1-chain.pem"
}
leaf leaf "Tand Test Games"
leaf other "Other Test Publisher"

cp "$pe" unsigned.dll
quiet osslsigncode sign -h sha256 -certs leaf-chain.pem -key leaf.key -n "Vyra test" -in unsigned.dll -out signed.dll
quiet osslsigncode sign -h sha256 -certs other-chain.pem -key other.key -n "Vyra test" -in unsigned.dll \
  -out other-signed.dll
cp signed.dll tampered.dll
# One byte of the first section's code (the headers end well before 0x1000).
byte=$(od -An -tu1 -j 4200 -N1 tampered.dll | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of=tampered.dll bs=1 seek=4200 conv=notrunc status=none

msi() { # msi FILE QUERY...: one msibuild run per step
  local file=$1; shift
  quiet msibuild "$file" -s "Vyra test" "Tand" ";1033" "{6F1A2B3C-4D5E-4F60-8A7B-9C0D1E2F3A4B}"
  local query
  for query in "$@"; do quiet msibuild "$file" -q "$query"; done
}
property_table='CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)'
insert() { echo "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('$1', '$2')"; }
msi with-version.msi "$property_table" "$(insert ProductName 'Vyra Test')" "$(insert ProductVersion 3.14.159)"
msi without-version.msi "$property_table" "$(insert ProductName 'Vyra Test')"
echo "not an installer package" > not-a-package.msi
