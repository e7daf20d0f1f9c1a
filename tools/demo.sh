#!/bin/sh
# Starts a complete demo on this machine: a fresh directory store built from
# data/demo.ldif, the helpdesk operator logged in at this workstation, the
# server agent kestrad on a fresh scan directory, and kestra on that directory.
# Everything lives in one temporary folder, removed when the window closes.
#
#   tools/demo.sh [--ldap] [--shots DIR] [BUILD_DIR]        (default: build/release)
#
# --ldap serves the same tree from a real directory server instead: a
# throwaway slapd (tools/slapd-sandbox.sh) with the demo tree in LDAP form and
# its password policies, kestrad with directory = ldap over the server's ldapi
# socket, and the operator logged in by dslogin --ldap over StartTLS, as at a
# workstation. The server is stopped when the demo ends.
#
# Without a display, run it as: xvfb-run tools/demo.sh
# --shots DIR takes the README's pictures into DIR instead of opening the
# window for you (tools/readme-shots.sh).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
shots=
ldap=
while [ $# -gt 0 ]; do
  case $1 in
    --ldap)
      ldap=yes
      shift
      ;;
    --shots)
      shots=$(cd "${2:?--shots needs a folder}" && pwd)
      shift 2
      ;;
    *) break ;;
  esac
done
build=${1:-$here/build/release}
bin=$build/bin
tools="kestra kestrad kestra-dir dslogin"
[ -z "$shots" ] || tools="$tools kestra-shot"
for tool in $tools; do
  if [ ! -x "$bin/$tool" ]; then
    echo "demo: $bin/$tool is missing; build first: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done
# A platform chosen on purpose (QT_QPA_PLATFORM=offscreen) needs no display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "demo: there is no display to show the window on (DISPLAY is not set)." >&2
  echo "demo: run it on a desktop, or with a virtual display: xvfb-run tools/demo.sh" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestra-demo.XXXXXX")
chmod 700 "$work"
agent_pid=
kestra_pid=
slapd_dir=
cleanup() {
  for pid in $kestra_pid $agent_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The server goes after the agent that uses it, ended by its process id.
  if [ -n "$slapd_dir" ] && [ -f "$slapd_dir/sandbox.env" ]; then
    "$here/tools/slapd-sandbox.sh" stop "$slapd_dir" || true
  fi
  rm -rf "$work"
}
# Interrupted or killed: the window, the agent and the server go too, and the folder.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The demo's own session: its connections file lives here, not in the
# operator's real runtime folder.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -m 770 "$work/scan"

# A fresh password for the demo operator, and a SeedNumber that both sides share.
password=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n' | cut -c1-10)
seed=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 301 ))

if [ -n "$ldap" ]; then
  # Every user in the server's tree gets the demo password, which stays out of
  # every command line.
  (umask 077 && printf '%s\n' "$password" >"$work/user.password")
  slapd_dir=$work/slapd
  if ! "$here/tools/slapd-sandbox.sh" start "$slapd_dir" --user-password-file "$work/user.password" \
    >/dev/null 2>"$work/slapd-sandbox.log"; then
    echo "demo: the directory server could not be started:" >&2
    cat "$work/slapd-sandbox.log" >&2
    exit 1
  fi
  sandbox() { sed -n "s/^$1='\(.*\)'\$/\1/p" "$slapd_dir/sandbox.env"; }
  ldap_uri=$(sandbox SANDBOX_LDAP_URI)
  ca_file=$(sandbox SANDBOX_CA_FILE)
  printf '%s\n' "$password" | "$bin/dslogin" --ldap "$ldap_uri" --starttls --ca-file "$ca_file" \
    ACME HDESK.IT.HQ.ACME >/dev/null
  directory_keys="directory = ldap
ldap_uri = $(sandbox SANDBOX_LDAPI_URI)
ldap_base = $(sandbox SANDBOX_BASE)
ldap_bind_dn = $(sandbox SANDBOX_AGENT_DN)
ldap_bind_password_file = $(sandbox SANDBOX_AGENT_PASSWORD_FILE)
ldap_default_policy = $(sandbox SANDBOX_DEFAULT_POLICY)
ldap_ca_file = $ca_file
tree = ACME"
  where="slapd at $ldap_uri (every user's password is the operator's)"
else
  store="$work/acme.kdir"
  ldif="$here/data/demo.ldif"
  if [ -n "$shots" ]; then
    # The README's worklist shows a morning's lockouts: three more accounts
    # locked out besides PPEAR.
    ldif="$work/demo-shots.ldif"
    sed -e '/^dn: cn=\(MQUINCE\|JSMITH\|KCHERRY\),ou=\(WAREHOUSE\|SALES\|HQ\),o=ACME$/a\
kestraLockedByIntruder: TRUE\
kestraLoginIntruderAttempts: 3' "$here/data/demo.ldif" >"$ldif"
  fi
  "$bin/kestra-dir" import "$store" "$ldif" --tree ACME >/dev/null
  printf '%s\n' "$password" | "$bin/kestra-dir" passwd "$store" HDESK.IT.HQ.ACME >/dev/null
  printf '%s\n' "$password" | "$bin/dslogin" --store "$store" ACME HDESK.IT.HQ.ACME >/dev/null
  directory_keys="store = $store"
  where="the directory store $store"
fi

config="$work/kestrad.conf"
umask 077
cat >"$config" <<EOF
seed = $seed
scan_directory = $work/scan
$directory_keys
audit_log = $work/audit.log
password_mode = derive
specify_allowed = yes
report_policy = yes
must_change = operator
rescan_seconds = 1
account.$(id -un) = HDESK.IT.HQ.ACME
EOF
umask 022

# The agent refuses root unless told; the demo may well be run by root.
allow_root=
[ "$(id -u)" -ne 0 ] || allow_root=--allow-root
"$bin/kestrad" $allow_root --config "$config" 2>"$work/kestrad.log" &
agent_pid=$!
# The program's first request must find the agent watching the scan directory.
tries=0
until grep -q ' serving ' "$work/kestrad.log" 2>/dev/null; do
  if ! kill -0 "$agent_pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "demo: the server agent kestrad did not start:" >&2
    cat "$work/kestrad.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

cat <<EOF
Kestra demo
  Operator:            HDESK.IT.HQ.ACME (logged in to the tree ACME)
  Operator's password: $password   (type it into "Helpdesk Verify Password")
  Directory:           $where
  Names to try:        JQUINCE   JQUI*   *QUINCE   JSMITH (two matches)
                       PPEAR (locked out)   BPLUM   KCHERRY   JQUINCE.ORCHARD.HQ.ACME
  Password change:     the agent picks 5 characters, which JQUINCE takes; JQUINTON
                       needs 8 or more ("PASSWORD TOO SHORT"), so specify one for her
  Scan directory:      $work/scan   (agent log: $work/kestrad.log, audit: $work/audit.log)
Close the window to end the demo.
EOF

if [ -n "$shots" ]; then
  printf '%s\n' "$password" | "$bin/kestra-shot" --readme "$shots" "/S=$seed" "/D=$work/scan"
  exit
fi

# In the background, so that a signal to this script ends the demo at once.
"$bin/kestra" "/S=$seed" "/D=$work/scan" /SPECIFY &
kestra_pid=$!
status=0
wait "$kestra_pid" || status=$?
kestra_pid=
exit "$status"
