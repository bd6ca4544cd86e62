#!/bin/sh
# Mends the debug-symbol packages (.ddeb) that CPack writes: md5sums with paths relative to the
# package root (CPack lists them with its build paths), and the documentation folder (copyright,
# changelog) as a link to that of the package they belong to, as Debian's own have it.
#   fix-debug-packages.sh <package file>...
set -eu
for ddeb in "$@"; do
  case "$ddeb" in *.ddeb) ;; *) continue ;; esac
  work=$(mktemp -d)
  dpkg-deb -R "$ddeb" "$work/p"
  package=$(sed -n 's/^Package: //p' "$work/p/DEBIAN/control")
  main=${package%-dbgsym}
  mkdir -p "$work/p/usr/share/doc"
  ln -sfn "$main" "$work/p/usr/share/doc/$package"
  (cd "$work/p" && find usr -type f -exec md5sum {} + | sort -k 2 > DEBIAN/md5sums)
  chmod 0644 "$work/p/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zgzip -b "$work/p" "$ddeb" >/dev/null
  rm -rf "$work"
done
