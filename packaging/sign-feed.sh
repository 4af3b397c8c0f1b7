#!/usr/bin/env bash
# sign-feed.sh [--product ID] [--days N | --expires YYYY-MM-DDTHH:MM:SSZ] KEY.pem FEED-IN FEED-OUT
# Signs an update feed with a release key (an EC P-256 private key in PEM
# form, kept outside the repository) using the host's openssl, and writes the
# signed feed: the lines of FEED-IN exactly as they are (a missing final line
# end is added), then "product=" (default Quandrix, the program's product id)
# and "expires=" (UTC; default 30 days from now), then "signature=" and the
# 128 hexadecimal digits of r and s over every byte above it.
# A program ignores a feed for another product and one past its expiry, so a
# feed must be signed anew before it expires. The module accepts a feed signed
# by any key listed in brivaneupdate/release-keys.pub.pem; the script says
# whether the key is one of them.
set -euo pipefail
usage="usage: sign-feed.sh [--product ID] [--days N | --expires YYYY-MM-DDTHH:MM:SSZ] KEY.pem FEED-IN FEED-OUT"
fail() { echo "sign-feed: $*" >&2; exit 1; }

product=Quandrix
days=30
expires=
while [ $# -gt 0 ]; do
  case $1 in
    --product) product=${2:?$usage}; shift 2 ;;
    --days) days=${2:?$usage}; shift 2 ;;
    --expires) expires=${2:?$usage}; shift 2 ;;
    --) shift; break ;;
    -*) fail "$usage" ;;
    *) break ;;
  esac
done
key=${1:?$usage}
in=${2:?$usage}
out=${3:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
release_keys=$here/../brivaneupdate/release-keys.pub.pem

[[ $product =~ ^[^[:space:]=]+$ ]] || fail "the product id must be one word"
if [ -z "$expires" ]; then
  [[ $days =~ ^[1-9][0-9]{0,3}$ ]] || fail "--days takes a whole number of days, 1 to 9999"
  expires=$(date -u -d "+$days days" +%Y-%m-%dT%H:%M:%SZ)
fi
[[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] &&
  date -u -d "${expires/T/ }" >/dev/null 2>&1 || fail "--expires takes a UTC time as YYYY-MM-DDTHH:MM:SSZ"
[ "$(date -u -d "${expires/T/ }" +%s)" -gt "$(date -u +%s)" ] || fail "the expiry $expires is not in the future"

[ -r "$key" ] || fail "cannot read the key $key"
openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q 'ASN1 OID: prime256v1' ||
  fail "$key is not an EC P-256 private key"
grep -q '^signature=' "$in" && fail "$in is signed already"
grep -Eq '^[[:space:]]*(product|expires)[[:space:]]*=' "$in" && fail "$in has a product= or expires= line; the script writes both"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$in" "$tmp/body"
[ -z "$(tail -c1 "$tmp/body")" ] || printf '\n' >> "$tmp/body"
for k in version url sha256; do
  [ "$(grep -c "^$k=" "$tmp/body")" = 1 ] || fail "$in must have exactly one $k= line"
done
printf 'product=%s\nexpires=%s\n' "$product" "$expires" >> "$tmp/body"

# openssl writes the DER form, SEQUENCE { INTEGER r, INTEGER s }; the feed
# carries each number as exactly 32 bytes.
openssl dgst -sha256 -sign "$key" -out "$tmp/sig.der" "$tmp/body"
numbers=$(openssl asn1parse -inform DER -in "$tmp/sig.der" | sed -n 's/.*prim: INTEGER *://p')
[ "$(echo "$numbers" | wc -l)" = 2 ] || fail "unexpected signature from openssl"
hex=
for n in $numbers; do
  n=$(echo "$n" | tr 'A-F' 'a-f' | sed 's/^0*//')
  [ ${#n} -le 64 ] || fail "unexpected signature from openssl"
  hex=$hex$(printf '%64s' "$n" | tr ' ' 0)
done

# The result must verify with the key's public half before it is written.
openssl pkey -in "$key" -pubout -out "$tmp/pub.pem"
openssl dgst -sha256 -verify "$tmp/pub.pem" -signature "$tmp/sig.der" "$tmp/body" >/dev/null ||
  fail "the signature does not verify"
{ cat "$tmp/body"; printf 'signature=%s\n' "$hex"; } > "$out.tmp"
mv -f "$out.tmp" "$out"

# Each PEM block of the trusted list, compared with the key's public half.
trusted=
if [ -f "$release_keys" ]; then
  awk -v dir="$tmp" '/-----BEGIN PUBLIC KEY-----/ { n++ } n { print > (dir "/trusted-" n ".pem") }
                     /-----END PUBLIC KEY-----/ { n = n }' "$release_keys"
  for f in "$tmp"/trusted-*.pem; do
    [ -f "$f" ] || continue
    if cmp -s <(openssl pkey -pubin -in "$f" -outform DER 2>/dev/null) <(openssl pkey -pubin -in "$tmp/pub.pem" -outform DER); then
      trusted=$(basename "$f" .pem)
    fi
  done
fi
if [ -n "$trusted" ]; then
  echo "sign-feed: $out signed with release key ${trusted#trusted-} of brivaneupdate/release-keys.pub.pem, for $product, valid until $expires"
else
  echo "sign-feed: NOTE: $out is signed with a key that brivaneupdate/release-keys.pub.pem does not list;" \
       "the shipped program ignores it" >&2
fi
