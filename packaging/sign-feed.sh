#!/usr/bin/env bash
# sign-feed.sh KEY.pem FEED-IN FEED-OUT
# Signs an update feed with the release key (an EC P-256 private key in PEM
# form, kept outside the repository) using the host's openssl, and writes the
# signed feed: the lines of FEED-IN exactly as they are (a missing final line
# end is added), then "signature=" and the 128 hexadecimal digits of r and s.
# The module verifies it against the public key in
# brivaneupdate/release-key.pub.pem; a feed signed with any other key is
# ignored by the shipped program, and the script says so.
set -euo pipefail
key=${1:?usage: sign-feed.sh KEY.pem FEED-IN FEED-OUT}
in=${2:?usage: sign-feed.sh KEY.pem FEED-IN FEED-OUT}
out=${3:?usage: sign-feed.sh KEY.pem FEED-IN FEED-OUT}
here=$(cd "$(dirname "$0")" && pwd)
release_key=$here/../brivaneupdate/release-key.pub.pem

fail() { echo "sign-feed: $*" >&2; exit 1; }
[ -r "$key" ] || fail "cannot read the key $key"
openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q 'ASN1 OID: prime256v1' ||
  fail "$key is not an EC P-256 private key"
grep -q '^signature=' "$in" && fail "$in is signed already"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$in" "$tmp/body"
[ -z "$(tail -c1 "$tmp/body")" ] || printf '\n' >> "$tmp/body"
for k in version url sha256; do
  [ "$(grep -c "^$k=" "$tmp/body")" = 1 ] || fail "$in must have exactly one $k= line"
done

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

if [ -f "$release_key" ] && cmp -s <(openssl pkey -pubin -in "$release_key" -outform DER) \
                                  <(openssl pkey -pubin -in "$tmp/pub.pem" -outform DER); then
  echo "sign-feed: $out signed with the release key"
else
  echo "sign-feed: NOTE: $out is signed with a key other than brivaneupdate/release-key.pub.pem;" \
       "the shipped program ignores it" >&2
fi
