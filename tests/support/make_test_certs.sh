#!/usr/bin/env bash
# Makes the test CA and one server certificate that covers every host name the program
# talks to, so that the fake internet can answer for all of them. Output: ca.pem,
# server.pem, server-key.pem in the folder given.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
  -subj "/CN=Orvane Test CA" -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

cat > "$tmp/ext.cnf" <<'CNF'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=@names
[names]
DNS.1=api.cloudflare.com
DNS.2=api.ipify.org
DNS.3=api6.ipify.org
DNS.4=ifconfig.me
DNS.5=ipv4.icanhazip.com
DNS.6=ipv6.icanhazip.com
DNS.7=checkip.amazonaws.com
DNS.8=v4.ident.me
DNS.9=v6.ident.me
DNS.10=oapi.dingtalk.com
DNS.11=qyapi.weixin.qq.com
DNS.12=*.example.com
DNS.13=*.example.org
DNS.14=localhost
DNS.15=open.feishu.cn
DNS.16=open.larksuite.com
IP.1=127.0.0.1
IP.2=::1
CNF

openssl req -newkey rsa:2048 -nodes -subj "/CN=fake internet" \
  -keyout "$tmp/server-key.pem" -out "$tmp/server.csr" 2>/dev/null
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" \
  -CAcreateserial -days 3650 -sha256 -extfile "$tmp/ext.cnf" -out "$tmp/server.pem" 2>/dev/null

mv "$tmp/ca.pem" "$tmp/server.pem" "$tmp/server-key.pem" .
