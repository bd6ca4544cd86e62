#!/bin/sh
# The test mails of enmime, a MIME mail parsing library for Go: the testdata folder of Debian's
# golang-github-jhillyerd-enmime-dev (its source, with the real and ill-formed mails its tests
# read), fetched with apt-get download and unpacked with dpkg -x into DEST (never installed).
# Prints the folder of the mails; fails when the package cannot be had.
set -eu
dest=$1
data="$dest/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"
if [ ! -d "$data" ]; then
  mkdir -p "$dest/download"
  cd "$dest/download"
  apt-get download golang-github-jhillyerd-enmime-dev >&2
  dpkg -x golang-github-jhillyerd-enmime-dev_*.deb "$dest"
  cd "$dest"
  rm -rf "$dest/download"
fi
echo "$data"
