#!/usr/bin/env bash
# check-sign-feed.sh SIGN-FEED.sh WORKDIR
# The release script refuses what the update module would refuse, and then
# writes nothing: a key the module does not trust, a body the module's parser
# reads otherwise than the script, a validity past 90 days, a key kept inside
# the repository. Keys are made here with openssl.
set -euo pipefail
script=${1:?sign-feed.sh}
work=${2:?work folder}
repo=$(cd "$(dirname "$script")/.." && pwd -P)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
openssl ecparam -name prime256v1 -genkey -noout -out test-key.pem 2>/dev/null
hash=$(printf '%064d' 0)
printf 'version=1.0.0.2\nurl=https://updates.quandril.invalid/setup.exe\nsha256=%s\n' "$hash" > good.txt
{ cat good.txt; printf ' version=9.0.0.0\n'; } > second-version.txt
{ printf '\xEF\xBB\xBFproduct=Quandrix\n'; cat good.txt; } > bom-product.txt
{ cat good.txt; printf 'issued=2020-01-01T00:00:00Z\n'; } > own-issued.txt
# A key inside the working copy, outside the build trees; removed at the end.
in_repo=$(mktemp "$repo/sign-feed-test-XXXXXX.pem")
trap 'rm -f "$in_repo"' EXIT
cp test-key.pem "$in_repo"

failed=0
check() {  # name, expected exit (0 or 1), a word the message must hold, then the script's arguments
  local name=$1 expected=$2 word=$3
  shift 3
  rm -f "$name.feed"
  set +e
  msg=$("$script" "$@" "$name.feed" 2>&1)
  rc=$?
  set -e
  local wrong=
  [ $rc = "$expected" ] || wrong="exit $rc, expected $expected"
  if [ "$expected" = 0 ]; then
    [ -s "$name.feed" ] || wrong="no output"
  else
    [ ! -e "$name.feed" ] || wrong="output written although refused"
    grep -qi -- "$word" <<<"$msg" || wrong="message without '$word'"
  fi
  if [ -n "$wrong" ]; then
    echo "FAIL $name: $wrong"
    echo "$msg" | sed 's/^/    /'
    failed=1
  else
    echo "ok   $name"
  fi
}
check signed 0 - --allow-unlisted-key test-key.pem good.txt
check unlisted-key 1 "not one of the keys" test-key.pem good.txt
check second-version-with-space 1 "module refuses" --allow-unlisted-key test-key.pem second-version.txt
check bom-before-product 1 "module refuses" --allow-unlisted-key test-key.pem bom-product.txt
check own-issued-line 1 "issued=" --allow-unlisted-key test-key.pem own-issued.txt
check days-400 1 "1 to 90" --days 400 --allow-unlisted-key test-key.pem good.txt
check days-91 1 "1 to 90" --days 91 --allow-unlisted-key test-key.pem good.txt
check expires-in-a-year 1 "90 days" --expires "$(date -u -d '+365 days' +%Y-%m-%dT%H:%M:%SZ)" \
  --allow-unlisted-key test-key.pem good.txt
check key-in-repository 1 "inside the repository" --allow-unlisted-key "$in_repo" good.txt

# What was signed carries the times the module checks.
grep -q '^issued=[0-9-]*T[0-9:]*Z$' signed.feed || { echo "FAIL signed: no issued= line"; failed=1; }
[ "$(tail -n1 signed.feed | cut -c1-10)" = signature= ] || { echo "FAIL signed: signature not last"; failed=1; }
exit $failed
