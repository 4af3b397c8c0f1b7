#!/usr/bin/env bash
# check-embed-key.sh EMBEDKEY.cmake WORKDIR
# The build's check of the list of feed-signing keys: a good list becomes the
# header; each kind of bad list stops the build with a message that names it.
# Keys are made here with openssl, so no private key lies in the tree.
set -euo pipefail
embed=${1:?EmbedKey.cmake}
work=${2:?work folder}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
for k in a b; do
  openssl ecparam -name prime256v1 -genkey -noout -out $k.key 2>/dev/null
  openssl ec -in $k.key -pubout -out $k.pub 2>/dev/null
done
armour() { echo '-----BEGIN PUBLIC KEY-----'; base64 -w 64; echo '-----END PUBLIC KEY-----'; }
# The point's last byte changed: Y no longer fits X on the curve.
der=$(sed '/-----/d' a.pub | base64 -d | xxd -p | tr -d '\n')
printf '%s%02x' "${der:0:${#der}-2}" $((0x${der: -2} ^ 1)) | xxd -r -p | armour > off-curve.pem
openssl pkey -in a.key -outform DER | armour > private-as-public.pem
openssl ec -in a.key -pubout -conv_form compressed 2>/dev/null > compressed.pem
printf -- '-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0C!!!!\n-----END PUBLIC KEY-----\n' > not-base64.pem
printf 'Feed-signing public keys\n' > none.pem
cat a.pub a.pub > twice.pem
cat a.pub a.key > private-after.pem
openssl genrsa 2048 2>/dev/null | openssl pkey -pubout > rsa.pem
{ echo "Today's key, then the next:"; cat a.pub b.pub; } > good.pem

failed=0
# name, expected result (0 builds, 1 stops), a word the message must hold
while read -r name expected word; do
  set +e
  out=$(cmake -DPEM="$work/$name.pem" -DOUT="$work/$name.h" -P "$embed" 2>&1)
  rc=$?
  set -e
  [ $rc -eq 0 ] && got=0 || got=1
  wrong=0
  [ "$got" = "$expected" ] || wrong=1
  [ "$expected" = 0 ] || grep -qi -- "$word" <<<"$out" || wrong=1
  if [ $wrong = 1 ]; then
    echo "FAIL $name: exit $rc, expected $([ "$expected" = 0 ] && echo success || echo failure with '$word')"
    echo "$out" | sed 's/^/    /'
    failed=1
  elif [ "$expected" = 1 ] && [ -e "$work/$name.h" ]; then
    echo "FAIL $name: the header was written although the list was refused"
    failed=1
  else
    echo "ok   $name"
  fi
done <<'CASES'
good 0 -
not-base64 1 base64
off-curve 1 valid
private-as-public 1 private
private-after 1 private
compressed 1 uncompressed
rsa 1 P-256
none 1 no
twice 1 twice
CASES
grep -q 'kFeedPublicKeysPem' "$work/good.h" || { echo "FAIL good: no header"; failed=1; }
exit $failed
