#!/bin/sh
# Installs the Debian packages that building, running and testing Kestra need.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev \
  libsqlite3-dev libcrypt-dev libacl1-dev libldap-dev xvfb xauth"
missing=
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
