#!/usr/bin/env bash
# Makes a throw-away PKI for the TLS tests in the folder given (EC P-256 keys, quick to make):
#   ca.pem ca.key            the test CA        other-ca.pem   a CA nobody trusts
#   server.pem server.key    CN=wirecheck-device, DNS:localhost, IP:127.0.0.1, IP:::1, by ca
#   server-other-ca.pem      the same key, issued by other-ca
#   server-expired.pem       valid 2020 to 2021        server-future.pem   valid 2045 to 2046
#   server-named.pem         only DNS:meter.example (a host name mismatch for 127.0.0.1)
#   client.pem client.key    CN=operator-1, role "Operator" (Modbus role extension), by ca
#   client-enc.key           client.key encrypted with the passphrase in client-enc.pass
#   client-other-ca.pem      the client's key, issued by other-ca
#   stranger.key             a key that matches no certificate
# Usage: make-certs.sh DIR
set -euo pipefail
D=$1
mkdir -p "$D"
cd "$D"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = any_name
copy_extensions = none
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
organizationName = optional
[req]
distinguished_name = dn
[dn]
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
[named_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:meter.example
[client_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
1.3.6.1.4.1.50316.802.1 = ASN1:UTF8String:Operator
CNF

for ca in ca other-ca; do
  key $ca.key
  openssl req -x509 -new -key $ca.key -config ca.cnf -extensions ca_ext -days 30 \
    -subj "/O=Wirecheck Tests/CN=$ca" -out $ca.pem 2>/dev/null
  mkdir -p $ca.db/issued
  : > $ca.db/index.txt
  echo 01 > $ca.db/serial
done

# sign CA CSR OUT EXTENSIONS [ -days N | -startdate A -enddate B ]
sign() {
  local ca=$1 csr=$2 out=$3 ext=$4
  shift 4
  (cd $ca.db && openssl ca -batch -config ../ca.cnf -cert ../$ca.pem -keyfile ../$ca.key -notext \
    -extensions "$ext" -in "../$csr" -out "../$out" "$@" 2>/dev/null)
}

key server.key
openssl req -new -key server.key -subj "/O=Wirecheck Tests/CN=wirecheck-device" -out server.csr
sign ca server.csr server.pem server_ext -days 30
sign other-ca server.csr server-other-ca.pem server_ext -days 30
sign ca server.csr server-expired.pem server_ext -startdate 20200101000000Z -enddate 20210101000000Z
sign ca server.csr server-future.pem server_ext -startdate 20450101000000Z -enddate 20460101000000Z
sign ca server.csr server-named.pem named_ext -days 30

key client.key
openssl req -new -key client.key -subj "/O=Wirecheck Tests/CN=operator-1" -out client.csr
sign ca client.csr client.pem client_ext -days 30
sign other-ca client.csr client-other-ca.pem client_ext -days 30
printf 'correct horse' > client-enc.pass
openssl pkey -in client.key -aes256 -passout file:client-enc.pass -out client-enc.key

key stranger.key
chmod 600 ./*.key
