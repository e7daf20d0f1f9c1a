#!/bin/sh
# A throwaway Active Directory domain on this machine: Samba's AD domain
# controller run as an ordinary process on a folder of its own, never as a
# system service, with the ACME demo tree (data/demo-ad.ldif) loaded. Used by
# the tests, the demo and the benchmarks.
#
#   tools/samba-sandbox.sh provision DIR   a new domain in DIR (20-40 s)
#   tools/samba-sandbox.sh template TDIR   keep a provisioned domain in TDIR,
#                                          made again when this script, the demo
#                                          tree or its age (30 days) says so
#   tools/samba-sandbox.sh clone TDIR DIR  a copy of the domain in TDIR, in DIR
#   tools/samba-sandbox.sh start DIR       serve DIR in the background, wait until ready
#   tools/samba-sandbox.sh run DIR         serve DIR in the foreground; the server
#                                          ends when its standard input closes
#   tools/samba-sandbox.sh wait DIR [S]    wait up to S seconds (30) until an LDAPS bind answers
#   tools/samba-sandbox.sh stop DIR        stop the server that start left running
#   tools/samba-sandbox.sh info DIR        the domain's facts as name=value lines
#
# The domain is ACME.TEST (base DC=acme,DC=test) and answers LDAP on
# 127.0.0.1:389 and LDAPS on 127.0.0.1:636. Those ports are fixed, so only one
# sandbox can serve at a time, and serving needs root. Its certificate is made
# here for 127.0.0.1 and localhost and signed by a CA of its own, whose
# certificate is DIR/private/tls/ca.pem. Passwords are random per domain and
# live in files only the owner can read: admin.pw (Administrator), agent.pw
# (the agent's account kestrad) and users.pw (every demo user).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
script="$here/tools/samba-sandbox.sh"
demo_ldif="$here/data/demo-ad.ldif"

realm=ACME.TEST
domain=ACME
base=DC=acme,DC=test
host=kestradc
uri=ldaps://127.0.0.1
# A template older than this is made again: its passwords and certificate age.
template_days=30
# The ports are fixed, so one sandbox serves at a time on this machine, from
# whatever build or worktree: serving holds this lock. A caller that holds it
# already (the tests' fixture) says so with KESTRA_SAMBA_PORTS_HELD=1.
ports_lock=/tmp/kestra-samba-ports.lock
lock_seconds=900

say() { printf 'samba-sandbox: %s\n' "$*" >&2; }
die() {
    say "$*"
    exit 1
}

usage() {
    sed -n '7,17p' "$script" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 && continue
        case $tool in
        samba | samba-tool)
            die "$tool is not installed: Samba's AD domain controller needs the Debian packages samba samba-ad-dc samba-ad-provision samba-dsdb-modules" ;;
        ldapsearch | ldapmodify) die "$tool is not installed: it comes with the Debian package ldap-utils" ;;
        *) die "$tool is not installed" ;;
        esac
    done
    [ -d /usr/share/samba/setup ] ||
        die "Samba's provisioning files are not installed: install the Debian package samba-ad-provision"
}

absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
    esac
}

# A random password: 20 hexadecimal digits after a prefix that meets the
# complexity rule a new domain starts with.
random_password() { printf 'Ks-%s' "$(od -An -N10 -tx1 /dev/urandom | tr -d ' \n')"; }

# A unicodePwd value: the password in double quotes, UTF-16LE, base64.
unicode_pwd() { printf '"%s"' "$1" | iconv -f UTF-8 -t UTF-16LE | base64 -w0; }

# Samba's configuration for a domain in $1. Every path Samba would otherwise
# take from the system (logs, pid files, sockets, state, caches) is inside it,
# and nothing runs but the LDAP server.
write_conf() {
    cat >"$1/etc/smb.conf" <<EOF
# Written by tools/samba-sandbox.sh for a throwaway domain.
[global]
	netbios name = $(printf %s "$host" | tr a-z A-Z)
	realm = $realm
	workgroup = $domain
	server role = active directory domain controller
	server services = ldap
	interfaces = 127.0.0.1
	bind interfaces only = yes
	private dir = $1/private
	binddns dir = $1/bind-dns
	lock directory = $1
	state directory = $1/state
	cache directory = $1/cache
	pid directory = $1/run
	ncalrpc dir = $1/run/ncalrpc
	winbindd socket directory = $1/run/winbindd
	ntp signd socket directory = $1/run/ntp_signd
	log file = $1/log/samba.log
	logging = file
	tls dh params file = $1/private/tls/dh.pem
	panic action =
	unix password sync = no
	obey pam restrictions = no
	pam password change = no
EOF
}

# Facts that tests and scripts read (paths are made absolute by `info`).
write_facts() {
    cat >"$1/sandbox.conf" <<EOF
realm=$realm
domain=$domain
base=$base
uri=$uri
ca_file=private/tls/ca.pem
admin=Administrator@$realm
admin_password_file=admin.pw
agent=kestrad@$realm
agent_dn=CN=kestrad,CN=Users,$base
agent_password_file=agent.pw
users_password_file=users.pw
EOF
}

# A CA of the domain's own and a server certificate that names 127.0.0.1 and
# localhost, so clients check the server against the CA and by address. Samba
# would make its own on first start, but for its host name only. The CA's key
# is not kept: nothing else is ever signed with it. The key exchange takes the
# standard 2048-bit group (RFC 7919) from a file: without one, the server makes
# its own parameters at every start, which takes it a second or more.
make_certificates() {
    tls=$1/private/tls
    mkdir -p "$tls"
    work=$(mktemp -d)
    (
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "$work/ca-key.pem" -out "$tls/ca.pem" \
            -subj "/O=Kestra test domain/CN=$realm test CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
        openssl req -newkey rsa:2048 -nodes -keyout "$tls/key.pem" -out "$work/req.pem" \
            -subj "/O=Kestra test domain/CN=$host.$(printf %s "$realm" | tr A-Z a-z)"
        printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" \
            "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:$host.$(printf %s "$realm" | tr A-Z a-z)" \
            >"$work/ext"
        openssl x509 -req -in "$work/req.pem" -CA "$tls/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
            -days 3650 -extfile "$work/ext" -out "$tls/cert.pem"
        openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$tls/dh.pem"
    ) >/dev/null 2>"$work/log" || {
        cat "$work/log" >&2
        rm -rf "$work"
        die "could not make the domain's certificates"
    }
    chmod 644 "$tls/ca.pem" "$tls/cert.pem" "$tls/dh.pem"
    chmod 600 "$tls/key.pem"
    rm -rf "$work"
}

pid_of() {
    [ -f "$1/run/samba.pid" ] || return 1
    pid=$(tr -dc 0-9 <"$1/run/samba.pid")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && printf '%s\n' "$pid"
}

# Something already listens on a port Samba's LDAP server binds: 389, 636 and
# the global catalog's 3268 and 3269 (all fixed in Samba). A server that cannot
# bind any one of them ends at once, so all four must be free.
ports_taken() {
    # Local addresses in /proc/net/tcp are hexadecimal: 389 = 0185, 636 = 027C,
    # 3268 = 0CC4, 3269 = 0CC5; 0A = listening.
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk '$4 == "0A" && $2 ~ /:(0185|027C|0CC4|0CC5)$/ { found = 1 } END { exit !found }'
}

# Takes the machine's serving lock on descriptor 8, waiting for another
# sandbox to finish; the lock goes with the last process holding descriptor 8.
take_ports() {
    [ "${KESTRA_SAMBA_PORTS_HELD:-}" = 1 ] && return 0
    exec 8>>"$ports_lock"
    if ! flock -n 8; then
        say "another sandbox on this machine serves on ports 389 and 636; waiting up to $lock_seconds s for it"
        flock -w "$lock_seconds" 8 ||
            die "another sandbox on this machine has held ports 389 and 636 for $lock_seconds s ($ports_lock)"
    fi
}

# Waits up to $1 seconds until nothing listens on those ports: a server that
# has just ended can hold them a moment longer while its last process exits.
wait_ports_free() {
    tries=$((${1:-30} * 10))
    while ports_taken; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] ||
            die "port 389, 636, 3268 or 3269 on this machine is taken: another directory server, or a sandbox not stopped"
        sleep 0.1
    done
}

ldap_env() {
    LDAPTLS_CACERT=$1/private/tls/ca.pem
    LDAPTLS_REQCERT=demand
    LDAPCONF=/dev/null
    LDAPRC=/dev/null
    export LDAPTLS_CACERT LDAPTLS_REQCERT LDAPCONF LDAPRC
}

# One LDAPS bind as $2 with the password in file $3, reading the root entry.
bind_once() {
    ldap_env "$1"
    ldapsearch -x -H "$uri" -D "$2" -y "$3" -b '' -s base -o nettimeout=2 -l 2 dnsHostName >/dev/null 2>&1
}

wait_ready() {
    dir=$1
    seconds=${2:-30}
    pid=${3:-}
    tries=$((seconds * 10))
    while [ "$tries" -gt 0 ]; do
        bind_once "$dir" "Administrator@$realm" "$dir/admin.pw" && return 0
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            tail -n 20 "$dir/log/samba.log" >&2 2>/dev/null || true
            die "the domain controller ended before it answered"
        fi
        sleep 0.1
        tries=$((tries - 1))
    done
    die "no LDAPS bind answered on $uri within $seconds s (log: $dir/log/samba.log)"
}

start() {
    dir=$1
    [ -f "$dir/etc/smb.conf" ] || die "$dir holds no provisioned domain"
    if pid=$(pid_of "$dir"); then die "$dir is already served (PID $pid)"; fi
    [ "$(id -u)" -eq 0 ] || die "serving needs root: Samba binds the fixed ports 389 and 636"
    take_ports
    wait_ports_free 30
    mkdir -p "$dir/log" "$dir/run"
    rm -f "$dir/run/samba.pid"
    samba -D -M single -s "$dir/etc/smb.conf" -l "$dir/log" || die "samba did not start (log: $dir/log/samba.log)"
    tries=50
    until pid=$(pid_of "$dir"); do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || die "samba wrote no PID file (log: $dir/log/samba.log)"
        sleep 0.1
    done
    wait_ready "$dir" 60 "$pid"
}

stop() {
    dir=$1
    pid=$(pid_of "$dir") || return 0
    kill -TERM "$pid" 2>/dev/null || true
    tries=100
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries - 1))
        if [ "$tries" -eq 0 ]; then
            say "samba (PID $pid) did not end on TERM within 10 s; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        # A killed server may stay a zombie of init for a moment: that is stopped.
        [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)" = Z ] && break
        sleep 0.1
    done
    rm -f "$dir/run/samba.pid"
    # The next server needs the ports: give them back before saying "stopped".
    tries=100
    while ports_taken && [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        sleep 0.1
    done
}

# The agent's rights, delegated on the units and groups of the demo tree:
# reset passwords and write pwdLastSet and lockoutTime of users, write member
# of groups, read the fine-grained password policies; never member of a
# protected group. Reading users needs nothing: every authenticated account may.
delegate() {
    dir=$1
    ldb="$dir/private/sam.ldb"
    conf="$dir/etc/smb.conf"
    sid=$(samba-tool user show kestrad -H "$ldb" -s "$conf" --attributes=objectSid | sed -n 's/^objectSid: //p')
    [ -n "$sid" ] || die "could not read the SID of the agent's account"
    user=bf967aba-0de6-11d0-a285-00aa003049e2          # class user
    group=bf967a9c-0de6-11d0-a285-00aa003049e2         # class group
    reset=00299570-246d-11d0-a768-00aa006e0529         # right Reset Password
    lockout=28630ebf-41d5-11d1-a9c1-0000f80367c1       # attribute lockoutTime
    pwdlastset=bf967a0a-0de6-11d0-a285-00aa003049e2    # attribute pwdLastSet
    member=bf9679c0-0de6-11d0-a285-00aa003049e2        # attribute member
    units="(OA;CIIO;CR;$reset;$user;$sid)(OA;CIIO;WP;$lockout;$user;$sid)"
    units="$units(OA;CIIO;WP;$pwdlastset;$user;$sid)(OA;CIIO;WP;$member;$group;$sid)"
    # Objects apart from each other take their rights side by side (each
    # samba-tool call is mostly start-up time); the denies come after the
    # units have handed their rights down to the groups inside them.
    for dn in "OU=HQ,$base" "OU=SALES,$base" "OU=WAREHOUSE,$base"; do
        acl "$dn" "$units" &
    done
    for dn in "CN=STAFF,$base" "CN=PRINTERS,$base" "CN=REMOTE,$base"; do
        acl "$dn" "(OA;;WP;$member;;$sid)" &
    done
    acl "CN=Password Settings Container,CN=System,$base" "(A;CI;RPLCLORC;;;$sid)" &
    wait_all
    # An explicit deny wins over the allow inherited from the unit.
    for dn in "CN=ADMINS,OU=IT,OU=HQ,$base" "CN=PAYROLL,OU=HQ,$base" \
        "CN=HELPDESK,OU=IT,OU=HQ,$base" "CN=SALES-HELPDESK,OU=SALES,$base"; do
        acl "$dn" "(OD;;WP;$member;;$sid)" &
    done
    wait_all
}

# Adds ACEs to one object's security descriptor; a file per object says how it went.
acl() {
    log="$dir/log/dsacl-$(printf %s "$1" | tr -c 'A-Za-z0-9=,-' _).log"
    if samba-tool dsacl set -H "$ldb" -s "$conf" --objectdn="$1" --sddl="$2" >"$log" 2>&1; then
        echo ok >>"$log"
    else
        echo "could not delegate rights on $1" >>"$log"
    fi
}

# Waits for the background acl calls and fails if any of them did.
wait_all() {
    wait
    for log in "$dir"/log/dsacl-*.log; do
        [ "$(tail -n 1 "$log")" = ok ] && continue
        cat "$log" >&2
        die "could not delegate the agent's rights"
    done
}

# The domain's own password and lockout policy: minimum length 5, history 3,
# no complexity rule, no minimum age, passwords valid 90 days, and three wrong
# passwords lock an account until someone resets it (duration "forever").
policy_ldif() {
    cat <<EOF
dn: $base
changetype: modify
replace: minPwdLength
minPwdLength: 5
-
replace: pwdHistoryLength
pwdHistoryLength: 3
-
replace: pwdProperties
pwdProperties: 0
-
replace: minPwdAge
minPwdAge: 0
-
replace: maxPwdAge
maxPwdAge: -77760000000000
-
replace: lockoutThreshold
lockoutThreshold: 3
-
replace: lockoutDuration
lockoutDuration: -9223372036854775808
-
replace: lockOutObservationWindow
lockOutObservationWindow: -18000000000

EOF
}

provision() {
    need samba samba-tool ldapsearch ldapmodify openssl iconv base64
    dir=$(absolute "$1")
    if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then die "$dir is not empty"; fi
    mkdir -p "$dir"
    chmod 700 "$dir"
    started=$(date +%s)
    mkdir -p "$dir/log" "$dir/run"
    # The provision prints the random Administrator password it made up: that
    # line is never kept; the password is replaced below.
    {
        samba-tool domain provision --realm="$realm" --domain="$domain" --server-role=dc \
            --dns-backend=NONE --host-name="$host" --host-ip=127.0.0.1 --targetdir="$dir" \
            --option="server services = ldap" --option="interfaces = 127.0.0.1" \
            --option="bind interfaces only = yes" --option="log file = $dir/log/samba.log" \
            --option="pid directory = $dir/run" --option="panic action = " \
            --option="unix password sync = no" 2>&1
        echo "provision exit status $?"
    } | grep -v -i 'password' >"$dir/log/provision.log"
    tail -n 1 "$dir/log/provision.log" | grep -qx 'provision exit status 0' || {
        tail -n 20 "$dir/log/provision.log" >&2
        die "the provision failed (log: $dir/log/provision.log)"
    }
    write_conf "$dir"
    write_facts "$dir"
    (
        umask 077
        random_password >"$dir/admin.pw"
        random_password >"$dir/agent.pw"
        random_password >"$dir/users.pw"
    )
    # samba-tool reads a password from standard input when none is on its
    # command line, which other users could read.
    admin=$(cat "$dir/admin.pw")
    printf '%s\n%s\n' "$admin" "$admin" |
        samba-tool user setpassword Administrator -H "$dir/private/sam.ldb" -s "$dir/etc/smb.conf" \
            >"$dir/log/setpassword.log" 2>&1 || die "could not set the Administrator's password"
    make_certificates "$dir"
    provisioned=$(date +%s)

    start "$dir"
    served=$(date +%s)
    trap 'stop "$dir"' EXIT
    ldap_env "$dir"
    policy_ldif | ldapmodify -x -H "$uri" -D "Administrator@$realm" -y "$dir/admin.pw" \
        >"$dir/log/load.log" 2>&1 || die "could not set the domain's password policy (log: $dir/log/load.log)"
    sed -e "s|@USER_PASSWORD@|$(unicode_pwd "$(cat "$dir/users.pw")")|" \
        -e "s|@AGENT_PASSWORD@|$(unicode_pwd "$(cat "$dir/agent.pw")")|" "$demo_ldif" |
        ldapmodify -x -H "$uri" -D "Administrator@$realm" -y "$dir/admin.pw" >>"$dir/log/load.log" 2>&1 ||
        die "could not load the demo tree (log: $dir/log/load.log)"
    # PPEAR is locked out the way users are: by wrong passwords.
    printf 'not her password' >"$dir/run/wrong.pw"
    for _ in 1 2 3; do
        ldapsearch -x -H "$uri" -D "PPEAR@$realm" -y "$dir/run/wrong.pw" -b '' -s base >/dev/null 2>&1 || true
    done
    rm -f "$dir/run/wrong.pw"
    # ... at a known moment (2026-11-27 07:01:10 UTC, as in the LDAP demo tree),
    # so that a list shows the same time on every copy. A domain controller
    # here takes any value (docs/active-directory.md).
    printf 'dn: CN=PPEAR,OU=ORCHARD,OU=HQ,%s\nchangetype: modify\nreplace: lockoutTime\nlockoutTime: %s\n' \
        "$base" 134402364700000000 |
        ldapmodify -x -H "$uri" -D "Administrator@$realm" -y "$dir/admin.pw" >>"$dir/log/load.log" 2>&1 ||
        die "could not set PPEAR's lockout time (log: $dir/log/load.log)"
    loaded=$(date +%s)
    delegate "$dir"
    delegated=$(date +%s)
    stop "$dir"
    trap - EXIT
    rm -rf "$dir/log/"* "$dir/run/"*
    say "provisioned $realm in $dir in $(($(date +%s) - started)) s: provision $((provisioned - started)) s," \
        "first start $((served - provisioned)) s, demo tree $((loaded - served)) s," \
        "rights $((delegated - loaded)) s, stop $(($(date +%s) - delegated)) s"
}

# What makes a template: this script and the demo tree.
template_key() { cat "$script" "$demo_ldif" | sha256sum | cut -d' ' -f1; }

template() {
    tdir=$(absolute "$1")
    mkdir -p "$(dirname "$tdir")"
    # Tests of several build steps may ask at once: one makes it, the others wait.
    exec 9>"$tdir.lock"
    flock 9
    key=$(template_key)
    if [ -f "$tdir/template.key" ] && [ "$(cat "$tdir/template.key")" = "$key" ] &&
        [ -z "$(find "$tdir/template.key" -mtime +$template_days)" ]; then
        return 0
    fi
    rm -rf "$tdir" "$tdir.new"
    provision "$tdir.new"
    printf '%s\n' "$key" >"$tdir.new/template.key"
    mv "$tdir.new" "$tdir"
}

clone() {
    tdir=$(absolute "$1")
    dir=$(absolute "$2")
    [ -f "$tdir/etc/smb.conf" ] || die "$tdir holds no provisioned domain"
    if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then die "$dir is not empty"; fi
    mkdir -p "$dir"
    chmod 700 "$dir"
    # The domain's databases keep no paths; only the configuration names its folder.
    cp -a "$tdir/." "$dir/"
    rm -f "$dir/template.key"
    write_conf "$dir"
}

info() {
    dir=$(absolute "$1")
    [ -f "$dir/sandbox.conf" ] || die "$dir holds no provisioned domain"
    while IFS='=' read -r name value; do
        case $name in
        *_file) printf '%s=%s/%s\n' "$name" "$dir" "$value" ;;
        *) printf '%s=%s\n' "$name" "$value" ;;
        esac
    done <"$dir/sandbox.conf"
    printf 'dir=%s\n' "$dir"
}

[ $# -ge 2 ] || usage
command=$1
shift
case $command in
provision) [ $# -eq 1 ] || usage; provision "$1" ;;
template) [ $# -eq 1 ] || usage; template "$1" ;;
clone) [ $# -eq 2 ] || usage; clone "$1" "$2" ;;
start) [ $# -eq 1 ] || usage; need samba ldapsearch; start "$(absolute "$1")" ;;
run)
    [ $# -eq 1 ] || usage
    need samba
    dir=$(absolute "$1")
    [ -f "$dir/etc/smb.conf" ] || die "$dir holds no provisioned domain"
    take_ports
    wait_ports_free 30
    mkdir -p "$dir/log" "$dir/run"
    exec samba -i -M single -s "$dir/etc/smb.conf" -l "$dir/log"
    ;;
wait) [ $# -ge 1 ] && [ $# -le 2 ] || usage; need ldapsearch; wait_ready "$(absolute "$1")" "${2:-30}" ;;
stop) [ $# -eq 1 ] || usage; stop "$(absolute "$1")" ;;
info) [ $# -eq 1 ] || usage; info "$1" ;;
*) usage ;;
esac
