#!/bin/sh
# make-links.sh DIR
# Wine makes no junctions, but shows a host symbolic link to a folder as a
# plain folder. For the clean-up test under Wine this lays out, in DIR, a
# temporary folder whose download folder holds such a link, named as the
# module names its installers, and the folder it points to. (A link to a
# file is no stand-in: Wine shows it as a plain file and deleting it deletes
# its target, which Windows never does to a symbolic link.)
set -eu
dir=${1:?usage: make-links.sh DIR}
rm -rf "$dir"
mkdir -p "$dir/target" "$dir/tmp/QuandrilLinkTest update"
echo bait > "$dir/target/QuandrilLinkTest-1.0.0.0-setup.exe"
ln -s ../../target "$dir/tmp/QuandrilLinkTest update/QuandrilLinkTest-1.0.0.1-setup.exe"
echo mine > "$dir/tmp/QuandrilLinkTest update/QuandrilLinkTest-1.0.0.0-setup.exe.part"
