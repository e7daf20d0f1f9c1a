#!/bin/sh
# Installs the Debian packages that building, running and testing Kestra need.
# The Active Directory tests serve a throwaway domain with Samba's domain
# controller (tools/samba-sandbox.sh); its packages take about 30 s to install.
# The LDAP tests start a throwaway slapd (tools/slapd-sandbox.sh).
#   tools/install-deps.sh [--packaging] [--fuzz]
# --packaging adds what building and checking the Debian packages needs
# (tools/check-packages.sh): lintian, the manual page tools, systemd-analyze.
# --fuzz adds clang and its fuzzer runtime (tools/fuzz.sh).
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev \
  libsqlite3-dev libcrypt-dev libacl1-dev libldap-dev libxcb1-dev xvfb xauth \
  slapd ldap-utils openssl samba samba-ad-dc samba-ad-provision samba-dsdb-modules bindfs \
  rsyslog rsyslog-gnutls"
for option in "$@"; do
  case "$option" in
    --packaging) PACKAGES="$PACKAGES dpkg-dev file lintian man-db groff-base systemd logrotate" ;;
    --fuzz) PACKAGES="$PACKAGES clang libclang-rt-14-dev" ;;
    *) echo "usage: tools/install-deps.sh [--packaging] [--fuzz]" >&2; exit 2 ;;
  esac
done
missing=
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  # The tests start their own throwaway slapd: the package must not set up a
  # system directory of its own.
  echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
  # The tests run Samba themselves, on folders of their own: the packages must
  # not start it (or smbd and nmbd) as system services while they install.
  policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
