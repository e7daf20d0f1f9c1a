#!/bin/sh
# Installs the Debian packages that building, running and testing Kestra need.
#   tools/install-deps.sh [--packaging]
# --packaging adds what building and checking the Debian packages needs
# (tools/check-packages.sh): lintian, the manual page tools, systemd-analyze.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev \
  libsqlite3-dev libcrypt-dev libldap-dev xvfb xauth"
if [ "${1:-}" = --packaging ]; then
  PACKAGES="$PACKAGES dpkg-dev file lintian man-db groff-base systemd logrotate"
fi
missing=
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
