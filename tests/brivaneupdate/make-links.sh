#!/bin/sh
# make-links.sh DIR
# Wine makes no junctions, but a host symbolic link to a folder stands in:
# Wine 8 lists it with FILE_ATTRIBUTE_REPARSE_POINT, though a handle opened
# on it, even with FILE_FLAG_OPEN_REPARSE_POINT, is the folder it points to.
# For the clean-up test under Wine this lays out, in DIR, a temporary folder
# whose download folder holds two such links, one named as the module names
# its installers and one as it names a download's sub-folder, and the folder
# they point to. (A link to a file is no stand-in: Wine shows it as a plain
# file and deleting it deletes its target, which Windows never does to a
# symbolic link.)
set -eu
dir=${1:?usage: make-links.sh DIR}
rm -rf "$dir"
mkdir -p "$dir/target" "$dir/tmp/QuandrilLinkTest update"
echo bait > "$dir/target/QuandrilLinkTest-1.0.0.0-setup.exe"
ln -s ../../target "$dir/tmp/QuandrilLinkTest update/QuandrilLinkTest-1.0.0.1-setup.exe"
ln -s ../../target "$dir/tmp/QuandrilLinkTest update/download-0123456789abcdef"
echo mine > "$dir/tmp/QuandrilLinkTest update/QuandrilLinkTest-1.0.0.0-setup.exe.part"
