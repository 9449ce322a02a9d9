#!/usr/bin/env bash
# Makes the test certificates of the TLS tests in the folder $1 with openssl: a root CA (the only
# trust anchor, roots.pem), an intermediate CA, and one leaf per case, each with
# <case>.pem (leaf), <case>-chain.pem (what the server sends) and the key it was made for.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
ossl() { openssl "$@" 2>/dev/null; }

key() { ossl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${2:-2048}" -out "$1.key"; }

cat > ca.cnf <<'CNF'
[ca]
default_ca = testca
[testca]
dir = .
database = ./index.txt
new_certs_dir = ./issued
serial = ./serial
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[inter]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
[inter_nolimit]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[inter_nosign]
basicConstraints = critical,CA:true
keyUsage = critical,digitalSignature
[good]
basicConstraints = CA:false
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[wronghost]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
[cnonly]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
[ipsan]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,IP:::1
[dnsip]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:127.0.0.1,DNS:::1
[dnsandip]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[otherip]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.2
[wrongeku]
basicConstraints = CA:false
extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost
CNF
mkdir -p issued
: > index.txt
echo 1000 > serial

# sign NAME CSR-SUBJECT ISSUER SECTION [DAYS-ARGS] [DIGEST] [KEY]
sign() {
  local name="$1" subject="$2" issuer="$3" section="$4" dates="$5" digest="${6:-sha256}" k="${7:-leaf}"
  ossl req -new -key "$k.key" -subj "$subject" -out "$name.csr"
  # shellcheck disable=SC2086
  ossl ca -batch -config ca.cnf -notext -cert "$issuer.pem" -keyfile "$issuer.key" -in "$name.csr" \
    -out "$name.pem" -extensions "$section" -md "$digest" $dates
}

now=(-days 30)
key root; key inter; key inter2; key leaf; key other; key weak 1024
ossl req -x509 -new -key root.key -subj "/CN=Fulgor Test Root" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem
ossl req -x509 -new -key other.key -subj "/CN=Fulgor Other Root" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" -out other.pem
cp root.pem roots.pem
sign inter "/CN=Fulgor Test Intermediate" root inter "${now[*]}" sha256 inter
sign internolimit "/CN=Fulgor Unlimited Intermediate" root inter_nolimit "${now[*]}" sha256 inter2
sign internosign "/CN=Fulgor Non-signing Intermediate" root inter_nosign "${now[*]}" sha256 inter2
cp inter2.key internolimit.key; cp inter2.key internosign.key

leaf() {  # leaf NAME SUBJECT ISSUER SECTION DATES [DIGEST] [KEY] -> NAME.pem, NAME-chain.pem, NAME.key
  local name="$1" issuer="$3" k="${7:-leaf}"
  sign "$1" "$2" "$3" "$4" "$5" "${6:-sha256}" "$k"
  cp "$k.key" "$name.key"
  cat "$name.pem" > "$name-chain.pem"
  if [ "$issuer" != root ] && [ "$issuer" != other ]; then cat "$issuer.pem" >> "$name-chain.pem"; fi
}

leaf good "/CN=Fulgor Good" inter good "${now[*]}"
leaf expired "/CN=Fulgor Expired" inter good "-startdate 20200101000000Z -enddate 20210101000000Z"
leaf future "/CN=Fulgor Future" inter good "-startdate 20400101000000Z -enddate 20410101000000Z"
leaf wronghost "/CN=localhost" inter wronghost "${now[*]}"
leaf sancn "/CN=localhost" inter wronghost "${now[*]}"
leaf cnonly "/CN=localhost" inter cnonly "${now[*]}"
leaf unknownca "/CN=Fulgor Unknown" other good "${now[*]}"
# Names of the other kind: addresses in iPAddress entries, address texts in DNS names or the CN.
leaf ipsan "/CN=Fulgor Addresses" inter ipsan "${now[*]}"
leaf dnsip "/CN=Fulgor Address Texts" inter dnsip "${now[*]}"
leaf dnsandip "/CN=Fulgor Both" inter dnsandip "${now[*]}"
leaf otherip "/CN=Fulgor Other Address" inter otherip "${now[*]}"
leaf cnip "/CN=127.0.0.1" inter cnonly "${now[*]}"
leaf md5 "/CN=Fulgor MD5" inter good "${now[*]}" md5
leaf sha1 "/CN=Fulgor SHA1" inter good "${now[*]}" sha1
leaf wrongeku "/CN=Fulgor Client" inter wrongeku "${now[*]}"
leaf weakkey "/CN=Fulgor Weak" inter good "${now[*]}" sha256 weak
leaf nokeycertsign "/CN=Fulgor Bad Issuer" internosign good "${now[*]}"
# pathLen: root -> inter (pathlen 0) -> internolimit2 -> leaf
sign deepinter "/CN=Fulgor Deep Intermediate" inter inter_nolimit "${now[*]}" sha256 inter2
cp inter2.key deepinter.key
leaf pathlen "/CN=Fulgor Too Deep" deepinter good "${now[*]}"
cat inter.pem >> pathlen-chain.pem
# The good leaf with the root sent along.
cat good-chain.pem root.pem > goodwithroot-chain.pem
cp good.pem goodwithroot.pem; cp leaf.key goodwithroot.key
# Self-signed leaf for localhost.
ossl req -x509 -new -key leaf.key -subj "/CN=localhost" -days 30 -sha256 \
  -addext "subjectAltName=DNS:localhost" -addext "extendedKeyUsage=serverAuth" -out selfsigned.pem
cp selfsigned.pem selfsigned-chain.pem; cp leaf.key selfsigned.key

# Wildcard table: one self-signed certificate per subject alternative name, as DER.
i=0
for pattern in '*.example.com' '*.com' 'a*.example.com' '*.*.example.com' 'x.*.example.com' '*.' '*.0.0.1'; do
  ossl req -x509 -new -key leaf.key -subj "/CN=wild" -days 30 -sha256 \
    -addext "subjectAltName=DNS:$pattern" -outform DER -out "wild$i.der"
  i=$((i + 1))
done
# Parser cases: years 1950 and 2049 in UTCTime, an unknown extension (critical or not), a
# multi-valued RDN, and a version 1 root with a leaf under it.
sign y2049 "/CN=Fulgor Years" inter good "-startdate 500101000000Z -enddate 491231235959Z"
ossl req -x509 -new -key leaf.key -subj "/CN=crit" -days 30 -addext "1.2.3.4=critical,ASN1:UTF8String:hi" -outform DER -out critical.der
ossl req -x509 -new -key leaf.key -subj "/CN=crit" -days 30 -addext "1.2.3.4=ASN1:UTF8String:hi" -outform DER -out noncritical.der
ossl req -x509 -new -key leaf.key -multivalue-rdn -subj "/O=Fulgor+OU=Tests/CN=multi" -days 30 -outform DER -out multi.der
ossl req -new -key other.key -subj "/CN=Fulgor V1 Root" -out v1root.csr
ossl x509 -req -in v1root.csr -signkey other.key -days 30 -sha256 -out v1root.pem
printf 'subjectAltName=DNS:localhost\n' > v1leaf.ext
ossl x509 -req -in good.csr -CA v1root.pem -CAkey other.key -CAcreateserial -days 30 -sha256 -extfile v1leaf.ext -out v1leaf.pem
echo ok
