#!/bin/sh
# Python's standard library e-mail test mails: the test_email/data folder of Debian's
# libpython3.11-testsuite, fetched with apt-get download and unpacked with dpkg -x into DEST
# (never installed). Prints the folder of the mails; fails when the package cannot be had.
set -eu
dest=$1
data="$dest/usr/lib/python3.11/test/test_email/data"
if [ ! -d "$data" ]; then
  mkdir -p "$dest/download"
  cd "$dest/download"
  apt-get download libpython3.11-testsuite >&2
  dpkg -x libpython3.11-testsuite_*.deb "$dest"
  cd "$dest"
  rm -rf "$dest/download"
fi
echo "$data"
