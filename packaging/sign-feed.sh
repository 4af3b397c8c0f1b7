#!/usr/bin/env bash
# sign-feed.sh [--product ID] [--days N | --expires YYYY-MM-DDTHH:MM:SSZ] [--allow-unlisted-key]
#              KEY.pem FEED-IN FEED-OUT
# Signs an update feed with a release key (an EC P-256 private key in PEM
# form, kept outside the repository) using the host's openssl, and writes the
# signed feed: the lines of FEED-IN exactly as they are (a missing final line
# end is added), then "product=" (default Quandrix, the product id of win32
# installations; Quandrix-win64 for win64 installations, Quandrix-portable
# for the portable copies), "issued=" (now, UTC) and "expires=" (UTC; default 30 days
# from now, at most 90), then "signature=" and the 128 hexadecimal digits of
# r and s over every byte above it.
# A program ignores a feed for another product, one past its expiry, one
# whose expiry lies more than 90 days ahead and one issued before a feed it
# has already seen, so a feed must be signed anew before it expires.
# The key must be one of brivaneupdate/release-keys.pub.pem, which the module
# trusts (--allow-unlisted-key: any key, for tests' own keys), and lie
# outside the repository. The signed feed is read back with the module's own
# parser, built for the host from brivaneupdate/Feed.cpp; FEED-OUT is written
# only when the module would take it. Exit code 1 on any refusal.
set -euo pipefail
usage="usage: sign-feed.sh [--product ID] [--days N | --expires YYYY-MM-DDTHH:MM:SSZ] [--allow-unlisted-key] KEY.pem FEED-IN FEED-OUT"
fail() { echo "sign-feed: $*" >&2; exit 1; }
max_days=90

product=Quandrix
days=30
expires=
allow_unlisted=
while [ $# -gt 0 ]; do
  case $1 in
    --product) product=${2:?$usage}; shift 2 ;;
    --days) days=${2:?$usage}; shift 2 ;;
    --expires) expires=${2:?$usage}; shift 2 ;;
    --allow-unlisted-key) allow_unlisted=1; shift ;;
    --) shift; break ;;
    -*) fail "$usage" ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || fail "$usage"
key=$1
in=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd -P)
repo=$(cd "$here/.." && pwd -P)
release_keys=$repo/brivaneupdate/release-keys.pub.pem

[[ $product =~ ^[A-Za-z0-9._-]+$ ]] || fail "the product id must be one word of letters, digits, '.', '_' or '-'"
now=$(date -u +%s)
issued=$(date -u -d "@$now" +%Y-%m-%dT%H:%M:%SZ)
if [ -z "$expires" ]; then
  [[ $days =~ ^[1-9][0-9]{0,2}$ ]] && [ "$days" -le $max_days ] ||
    fail "--days takes a whole number of days, 1 to $max_days (the module refuses a longer validity)"
  expires=$(date -u -d "@$((now + days * 86400))" +%Y-%m-%dT%H:%M:%SZ)
fi
[[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] &&
  date -u -d "${expires/T/ }" >/dev/null 2>&1 || fail "--expires takes a UTC time as YYYY-MM-DDTHH:MM:SSZ"
expiry=$(date -u -d "${expires/T/ }" +%s)
[ "$expiry" -gt "$now" ] || fail "the expiry $expires is not in the future"
[ $((expiry - now)) -le $((max_days * 86400)) ] ||
  fail "the expiry $expires lies more than $max_days days ahead; the module refuses such a feed"

[ -r "$key" ] || fail "cannot read the key $key"
# A private key inside the working copy is one `git add` away from the source
# zip, which ships every tracked file. The build trees hold only tests' keys.
key_real=$(realpath -e "$key")
case $key_real in
  "$repo"/build/*) ;;
  "$repo"/*) fail "$key lies inside the repository; keep release keys outside it" ;;
esac
openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q 'ASN1 OID: prime256v1' ||
  fail "$key is not an EC P-256 private key"
grep -q '^signature=' "$in" && fail "$in is signed already"
grep -Eq '^[[:space:]]*(product|issued|expires)[[:space:]]*=' "$in" &&
  fail "$in has a product=, issued= or expires= line; the script writes them"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Which key of the trusted list this is, compared as DER public keys.
openssl pkey -in "$key" -pubout -out "$tmp/pub.pem"
listed=
if [ -f "$release_keys" ]; then
  awk -v dir="$tmp" '/-----BEGIN PUBLIC KEY-----/ { n++ } n { print > (dir "/trusted-" n ".pem") }' "$release_keys"
  for f in "$tmp"/trusted-*.pem; do
    [ -f "$f" ] || continue
    if cmp -s <(openssl pkey -pubin -in "$f" -outform DER 2>/dev/null) <(openssl pkey -pubin -in "$tmp/pub.pem" -outform DER); then
      listed=$(basename "$f" .pem)
      listed=${listed#trusted-}
    fi
  done
fi
[ -n "$listed" ] || [ -n "$allow_unlisted" ] ||
  fail "$key is not one of the keys in brivaneupdate/release-keys.pub.pem; the shipped program would ignore the feed"

cp "$in" "$tmp/body"
[ -z "$(tail -c1 "$tmp/body")" ] || printf '\n' >> "$tmp/body"
# The portable copy's feed names the download page and no installer
# (brivaneupdate/ProductIds.h); an installation's names its installer.
keys="version url sha256"
[ "$product" != Quandrix-portable ] || keys="version url"
for k in $keys; do
  [ "$(grep -c "^$k=" "$tmp/body")" = 1 ] || fail "$in must have exactly one $k= line"
done
printf 'product=%s\nissued=%s\nexpires=%s\n' "$product" "$issued" "$expires" >> "$tmp/body"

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
openssl dgst -sha256 -verify "$tmp/pub.pem" -signature "$tmp/sig.der" "$tmp/body" >/dev/null ||
  fail "the signature does not verify"
{ cat "$tmp/body"; printf 'signature=%s\n' "$hex"; } > "$tmp/signed"

# The module's own parser and rules, built for this computer, read the result.
${CXX:-c++} -std=c++17 -O1 -I "$repo/brivaneupdate/host" -I "$repo" "$repo/brivaneupdate/host/FeedCheck.cpp" \
  "$repo/brivaneupdate/Feed.cpp" -o "$tmp/feed-check" || fail "cannot build the feed parser for this computer"
"$tmp/feed-check" "$product" "$tmp/signed" || fail "$out is not written"

cp "$tmp/signed" "$out.tmp"
mv -f "$out.tmp" "$out"
if [ -n "$listed" ]; then
  echo "sign-feed: $out signed with release key $listed of brivaneupdate/release-keys.pub.pem, for $product, valid until $expires"
else
  echo "sign-feed: NOTE: $out is signed with a key that brivaneupdate/release-keys.pub.pem does not list;" \
       "the shipped program ignores it" >&2
fi
