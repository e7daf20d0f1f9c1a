#!/bin/sh
# A throwaway OpenLDAP server for the tests, the demo and the benchmarks: an
# ordinary process with its configuration, database, TLS files and ldapi
# socket in one folder. It never touches the system's own slapd setup.
#
#   tools/slapd-sandbox.sh start DIR [--data LDIF] [--user-password-file FILE]
#                                    [--agent-password-file FILE]
#   tools/slapd-sandbox.sh stop DIR
#   tools/slapd-sandbox.sh reset DIR
#   tools/slapd-sandbox.sh replicate DIR ID OTHER_DIR...
#
# start on a new (or empty) DIR: makes a CA and a server certificate for
# 127.0.0.1, loads data/ldap/slapd-config.ldif.in and the data (default: the
# demo tree data/ldap/demo-tree.ldif), and starts slapd on 127.0.0.1 at two free
# high ports (ldap:// with StartTLS, and ldaps://) plus an ldapi socket in DIR.
# Every inetOrgPerson gets the user password, kestrad's entry (cn=kestrad,
# ou=services under the base) the agent password: from the files given, or
# random ones written to DIR/user.password and DIR/agent.password (no newline).
# The data needs no memberOf values: they are written from the groups' members.
#
# start on a DIR that holds a stopped sandbox starts it again, with its data
# and ports as they were.
#
# Ready once slapd answers over ldapi. Prints, and writes to DIR/sandbox.env,
# lines KEY='value': SANDBOX_PID, SANDBOX_LDAP_URI, SANDBOX_LDAPS_URI,
# SANDBOX_LDAPI_URI, SANDBOX_CA_FILE, SANDBOX_BASE, SANDBOX_AGENT_DN,
# SANDBOX_DEFAULT_POLICY, SANDBOX_USER_PASSWORD_FILE, SANDBOX_AGENT_PASSWORD_FILE.
#
# stop DIR ends that slapd by its process id and waits until it is gone. DIR
# is left in place; remove it when done.
#
# reset DIR stops the sandbox, puts its data back as it was loaded, and starts
# it again (same ports and passwords).
#
# replicate DIR ID OTHER_DIR... makes the running sandbox in DIR one provider
# of a multi-provider set: server id ID (1-4095, each provider its own), the
# syncprov overlay, and a syncrepl consumer of each OTHER_DIR's sandbox (same
# data and passwords: start it with the first one's password files). The
# consumers bind over the other's ldapi socket as this account's own identity,
# the database's root, which reads every attribute, the operational ones of
# the password policy with them. Run it on every provider of the set. The
# change is made on the running server (cn=config) and kept across restarts.
#
# Exit status 0 on success, 1 on a usage error, 2 when slapd could not be
# started or stopped; the message says why.
set -eu

PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "slapd-sandbox: $*" >&2; }
fail() {
  say "$*"
  exit 2
}
usage() {
  say "usage: $0 start DIR [--data LDIF] [--user-password-file FILE] [--agent-password-file FILE] | stop DIR | reset DIR | replicate DIR ID OTHER_DIR..."
  exit 1
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2
case $dir in
  /*) ;;
  *) dir=$(pwd)/$dir ;;
esac
# The folder's path goes into file URLs, an ldapi URL and the configuration:
# keep to characters that need no quoting anywhere.
case $dir in
  *[!A-Za-z0-9._/-]*) fail "the folder '$dir' has characters other than letters, digits and . _ / -; pick another" ;;
esac
# The ldapi socket path must fit a socket address (108 bytes).
[ ${#dir} -le 90 ] || fail "the folder '$dir' is too long for an ldapi socket path; pick a shorter one (e.g. under /tmp)"

env_file=$dir/sandbox.env
env_value() {
  sed -n "s/^$1='\(.*\)'\$/\1/p" "$env_file"
}

# The pid's process is gone, or a zombie that nobody has reaped yet (a stopped
# slapd whose parent exited may stay one for a while in a container).
gone() {
  [ -r "/proc/$1/stat" ] || return 0
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 0
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

stop_pid() {
  pid=$1
  gone "$pid" && return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  # It is usually gone within a few tens of milliseconds, and tests reset
  # their server often: look again soon.
  i=0
  while ! gone "$pid"; do
    i=$((i + 1))
    if [ $i -eq 1000 ]; then
      say "slapd (process $pid) did not stop within 10 seconds; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    [ $i -lt 1500 ] || fail "slapd (process $pid) does not go away"
    sleep 0.01
  done
}

need() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is not installed (Debian package $2; tools/install-deps.sh installs it)"
}

random_password() {
  od -An -N9 -tx1 /dev/urandom | tr -d ' \n'
}

# Copies the first line of a password file (without its line end) to an
# owner-only file of the sandbox. The password stays out of every command line.
take_password() {
  from=$1
  to=$2
  [ -r "$from" ] || fail "cannot read the password file '$from'"
  IFS= read -r pw <"$from" || [ -n "${pw:-}" ] || fail "the password file '$from' is empty"
  (umask 077 && printf '%s' "$pw" >"$to")
  pw=
}

make_tls() {
  tls=$dir/tls
  mkdir -m 700 "$tls"
  (
    cd "$tls"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 \
      -keyout ca.key -out ca.crt -subj "/CN=Kestra sandbox CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >server.ext
    openssl x509 -req -days 7 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -extfile server.ext -out server.crt
    chmod 644 ca.crt server.crt
  ) >"$dir/tls.log" 2>&1 || {
    cat "$dir/tls.log" >&2
    fail "could not make the TLS certificates"
  }
}

# Adds userPassword (users and the agent) and memberOf (from every group's
# member values) to the data. Two passes over the same file: the first
# collects the members, the second writes the entries.
prepare_data() {
  user_hash=$(slappasswd -h '{SSHA}' -T "$dir/user.password") || fail "slappasswd could not hash the user password"
  agent_hash=$(slappasswd -h '{SSHA}' -T "$dir/agent.password") || fail "slappasswd could not hash the agent password"
  awk -v user_hash="$user_hash" -v agent_dn="$agent_dn" -v agent_hash="$agent_hash" '
    function key(dn) { dn = tolower(dn); gsub(/[ \t]*,[ \t]*/, ",", dn); return dn }
    function dn_of(block,   n, lines, i) {
      n = split(block, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] ~ /^dn:[ \t]/) { sub(/^dn:[ \t]+/, "", lines[i]); return lines[i] }
      return ""
    }
    BEGIN { RS = ""; ORS = "\n\n" }
    FNR == NR {
      group = dn_of($0)
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (tolower(lines[i]) ~ /^member:[ \t]/) {
          m = lines[i]; sub(/^[^:]*:[ \t]+/, "", m)
          if (key(m) != key(group)) groups[key(m)] = groups[key(m)] "memberOf: " group "\n"
        }
      }
      next
    }
    {
      dn = dn_of($0)
      out = $0
      if (dn != "") {
        if (key(dn) == key(agent_dn)) out = out "\nuserPassword: " agent_hash
        else if (tolower($0) ~ /\nobjectclass:[ \t]*inetorgperson[ \t]*(\n|$)/) out = out "\nuserPassword: " user_hash
        if (key(dn) in groups) { g = groups[key(dn)]; sub(/\n$/, "", g); out = out "\n" g }
      }
      print out
    }' "$data" "$data" >"$dir/data.ldif"
}

# A random port in 20000-59999; when slapd finds it taken, the start is
# tried again with other ones.
random_port() {
  echo $(($(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 + 20000))
}

write_env() {
  (
    umask 077
    cat >"$env_file" <<EOF
SANDBOX_PID='$pid'
SANDBOX_LDAP_URI='ldap://127.0.0.1:$ldap_port'
SANDBOX_LDAPS_URI='ldaps://127.0.0.1:$ldaps_port'
SANDBOX_LDAPI_URI='$ldapi_uri'
SANDBOX_CA_FILE='$dir/tls/ca.crt'
SANDBOX_BASE='$base'
SANDBOX_AGENT_DN='$agent_dn'
SANDBOX_DEFAULT_POLICY='$default_policy'
SANDBOX_USER_PASSWORD_FILE='$dir/user.password'
SANDBOX_AGENT_PASSWORD_FILE='$dir/agent.password'
SANDBOX_LDAP_PORT='$ldap_port'
SANDBOX_LDAPS_PORT='$ldaps_port'
EOF
  )
}

# Starts slapd on the ports in $ldap_port/$ldaps_port; 0 once it answers over
# ldapi, 1 when it ended first (its log is in $dir/slapd.log), 2 on a time-out.
run_slapd() {
  slapd -F "$dir/slapd.d" -h "ldap://127.0.0.1:$ldap_port/ ldaps://127.0.0.1:$ldaps_port/ $ldapi_uri" \
    -d none </dev/null >"$dir/slapd.log" 2>&1 &
  pid=$!
  i=0
  until ldapwhoami -H "$ldapi_uri" -Y EXTERNAL -Q >/dev/null 2>&1; do
    if gone "$pid"; then
      wait "$pid" 2>/dev/null || true
      return 1
    fi
    i=$((i + 1))
    if [ $i -ge 400 ]; then
      stop_pid "$pid"
      return 2
    fi
    sleep 0.025
  done
  return 0
}

start() {
  data=$here/data/ldap/demo-tree.ldif
  user_password_file=
  agent_password_file=
  while [ $# -gt 0 ]; do
    case $1 in
      --data) [ $# -ge 2 ] || usage; data=$2; shift 2 ;;
      --user-password-file) [ $# -ge 2 ] || usage; user_password_file=$2; shift 2 ;;
      --agent-password-file) [ $# -ge 2 ] || usage; agent_password_file=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  need slapd slapd
  need slapadd slapd
  need slappasswd slapd
  need ldapwhoami ldap-utils
  need openssl openssl
  [ -d /usr/lib/ldap ] || fail "slapd's modules are missing (/usr/lib/ldap); reinstall the Debian package slapd"

  ldapi_uri="ldapi://$(printf '%s' "$dir/ldapi" | sed 's|/|%2F|g')"
  if [ -f "$env_file" ]; then
    # A sandbox made earlier: start it again as it was.
    pid=$(env_value SANDBOX_PID)
    gone "$pid" || fail "the sandbox in $dir is already running (process $pid)"
    ldap_port=$(env_value SANDBOX_LDAP_PORT)
    ldaps_port=$(env_value SANDBOX_LDAPS_PORT)
    base=$(env_value SANDBOX_BASE)
    agent_dn=$(env_value SANDBOX_AGENT_DN)
    default_policy=$(env_value SANDBOX_DEFAULT_POLICY)
    rm -f "$dir/ldapi"
    status=0
    run_slapd || status=$?
    case $status in
      1) cat "$dir/slapd.log" >&2; fail "slapd ended at once (is port $ldap_port or $ldaps_port taken now?)" ;;
      2) fail "slapd did not answer over ldapi within 10 seconds" ;;
    esac
    write_env
    cat "$env_file"
    return
  fi

  [ -r "$data" ] || fail "cannot read the data file '$data'"
  if [ -e "$dir" ]; then
    if [ ! -d "$dir" ] || [ -n "$(ls -A "$dir")" ]; then
      fail "'$dir' is not an empty folder"
    fi
  else
    mkdir -p "$dir"
  fi
  chmod 700 "$dir"
  mkdir -m 700 "$dir/slapd.d" "$dir/db"

  base=$(sed -n 's/^dn:[ \t]*//p' "$data" | head -n 1)
  [ -n "$base" ] || fail "the data file '$data' has no entry"
  # The base goes into the configuration by sed and into sandbox.env.
  case $base in
    *[!A-Za-z0-9=,.\ -]*) fail "the first entry's DN '$base' has characters this script does not handle" ;;
  esac
  agent_dn="cn=kestrad,ou=services,$base"
  default_policy="cn=default,ou=policies,$base"

  if [ -n "$user_password_file" ]; then
    take_password "$user_password_file" "$dir/user.password"
  else
    (umask 077 && random_password >"$dir/user.password")
  fi
  if [ -n "$agent_password_file" ]; then
    take_password "$agent_password_file" "$dir/agent.password"
  else
    (umask 077 && random_password >"$dir/agent.password")
  fi

  make_tls
  cp "$here/data/ldap/kestra-schema.ldif" "$dir/kestra-schema.ldif"
  rootdn="gidNumber=$(id -g)+uidNumber=$(id -u),cn=peercred,cn=external,cn=auth"
  sed -e "s|@DIR@|$dir|g" -e "s|@ROOTDN@|$rootdn|g" -e "s|@AGENT@|$agent_dn|g" \
    -e "s|@SUFFIX@|$base|g" -e "s|@DEFAULT_POLICY@|$default_policy|g" \
    "$here/data/ldap/slapd-config.ldif.in" >"$dir/config.ldif"
  slapadd -n0 -F "$dir/slapd.d" -l "$dir/config.ldif" >"$dir/slapadd.log" 2>&1 || {
    cat "$dir/slapadd.log" >&2
    fail "slapd did not accept the configuration (data/ldap/slapd-config.ldif.in)"
  }
  (umask 077 && prepare_data)
  slapadd -q -n1 -F "$dir/slapd.d" -l "$dir/data.ldif" >"$dir/slapadd.log" 2>&1 || {
    cat "$dir/slapadd.log" >&2
    rm -f "$dir/data.ldif"
    fail "slapd did not accept the data ($data)"
  }
  rm -f "$dir/data.ldif"
  # The data as loaded, for reset.
  cp -a --sparse=always "$dir/db" "$dir/db.initial"

  tries=0
  while :; do
    ldap_port=$(random_port)
    ldaps_port=$(random_port)
    [ "$ldap_port" != "$ldaps_port" ] || continue
    status=0
    run_slapd || status=$?
    [ $status -eq 0 ] && break
    [ $status -eq 2 ] && fail "slapd did not answer over ldapi within 10 seconds"
    tries=$((tries + 1))
    if ! grep -qi 'address already in use' "$dir/slapd.log" || [ $tries -ge 5 ]; then
      cat "$dir/slapd.log" >&2
      fail "slapd ended at once; its messages are above"
    fi
  done
  write_env
  cat "$env_file"
}

stop() {
  [ -f "$env_file" ] || fail "no sandbox in $dir (no sandbox.env)"
  pid=$(env_value SANDBOX_PID)
  [ -n "$pid" ] || fail "$env_file names no process"
  stop_pid "$pid"
}

reset() {
  stop
  [ -d "$dir/db.initial" ] || fail "no data to go back to in $dir (db.initial)"
  rm -rf "$dir/db"
  cp -a --sparse=always "$dir/db.initial" "$dir/db"
  start
}

replicate() {
  [ -f "$env_file" ] || fail "no sandbox in $dir (no sandbox.env)"
  [ $# -ge 2 ] || usage
  id=$1
  shift
  case $id in
    '' | *[!0-9]*) fail "the server id '$id' is not a number from 1 to 4095" ;;
  esac
  [ "$id" -ge 1 ] && [ "$id" -le 4095 ] || fail "the server id '$id' is not a number from 1 to 4095"
  ldapi_uri=$(env_value SANDBOX_LDAPI_URI)
  base=$(env_value SANDBOX_BASE)
  consumers=
  rid=0
  for other in "$@"; do
    case $other in
      /*) ;;
      *) other=$(pwd)/$other ;;
    esac
    [ -f "$other/sandbox.env" ] || fail "no sandbox in $other (no sandbox.env)"
    provider="ldapi://$(printf '%s' "$other/ldapi" | sed 's|/|%2F|g')"
    rid=$((rid + 1))
    # Everything of every entry, the operational attributes with it (the
    # password policy's lock and failure times are operational). A lost
    # provider is asked again every second.
    consumers="${consumers}olcSyncrepl: rid=$(printf '%03d' $rid) provider=$provider bindmethod=sasl saslmech=EXTERNAL searchbase=\"$base\" scope=sub type=refreshAndPersist retry=\"1 +\" timeout=3 attrs=\"*,+\" schemachecking=off
"
  done
  printf '%s' "dn: cn=config
changetype: modify
replace: olcServerID
olcServerID: $id

dn: cn=module{0},cn=config
changetype: modify
add: olcModuleLoad
olcModuleLoad: syncprov

dn: olcOverlay=syncprov,olcDatabase={1}mdb,cn=config
changetype: add
objectClass: olcOverlayConfig
objectClass: olcSyncProvConfig
olcOverlay: syncprov
olcSpCheckpoint: 100 1

dn: olcDatabase={1}mdb,cn=config
changetype: modify
add: olcDbIndex
olcDbIndex: entryCSN,entryUUID eq
-
replace: olcSyncrepl
$consumers-
replace: olcMultiProvider
olcMultiProvider: TRUE
" | ldapmodify -H "$ldapi_uri" -Y EXTERNAL -Q >"$dir/replicate.log" 2>&1 || {
    cat "$dir/replicate.log" >&2
    fail "slapd did not take the replication settings"
  }
}

case $command in
  start) start "$@" ;;
  replicate) replicate "$@" ;;
  stop) [ $# -eq 0 ] || usage; stop ;;
  reset) [ $# -eq 0 ] || usage; reset ;;
  *) usage ;;
esac
