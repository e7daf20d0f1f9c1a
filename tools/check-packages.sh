#!/bin/sh
# Checks the Debian packages that `cpack --preset package` built, then installs
# them on this machine and checks the installed Kestra: the programs' versions,
# the service account, groups and folders, the service unit, the manual pages,
# the program finding its components through the installed registry, one
# request served by the installed agent under its own account in the packaged
# site layout, and the README's LDAP path followed as written against a
# throwaway slapd (configuration, bind secret, the operator's dslogin, an
# inquiry and a lockout reset).
#
#   tools/check-packages.sh [BUILD_DIR] [--purge]     (default: build/package)
#
# It changes the machine: run it as root on a scratch machine (CI) or a test
# host. --purge then removes the packages as the README says and checks what
# stays: apt remove (the site's files stay), apt purge (the configuration goes,
# the audit trail stays and is said to), then the README's commands for the rest.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/package
purge=no
for arg in "$@"; do
    case $arg in
        --purge) purge=yes ;;
        -*) echo "usage: $0 [BUILD_DIR] [--purge]" >&2; exit 2 ;;
        *) build=$(cd "$arg" && pwd) ;;
    esac
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}
# expect TEXT PATTERN WHAT: TEXT contains the fixed string PATTERN.
expect() {
    if printf '%s\n' "$1" | grep -qF -- "$2"; then pass "$3"; else fail "$3: no \"$2\" in: $1"; fi
}
# exists PATH WHAT / absent PATH WHAT
exists() {
    if [ -e "$1" ]; then pass "$2"; else fail "$2: $1 is gone"; fi
}
absent() {
    if [ -e "$1" ]; then fail "$2: $1 is still there"; else pass "$2"; fi
}
# readme_block MARKER: the README's indented block that follows the line
# ending in MARKER, without its indent.
readme_block() {
    awk -v marker="$1" '
        found && /^    / { sub(/^    /, ""); print; next }
        found && NF { exit }
        !found && length($0) >= length(marker) && substr($0, length($0) - length(marker) + 1) == marker { found = 1 }
    ' "$here/README.md"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "check-packages: installing packages needs root; run it on a scratch machine as root." >&2
    exit 2
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
kestra_deb=$build/kestra_${version}_${arch}.deb
kestrad_deb=$build/kestrad_${version}_${arch}.deb
for deb in "$kestra_deb" "$kestrad_deb"; do
    if [ ! -f "$deb" ]; then
        echo "check-packages: $deb is missing; build it first: cpack --preset package" >&2
        exit 2
    fi
done

echo "== control fields"
for deb in "$kestra_deb" "$kestrad_deb"; do
    name=$(basename "$deb" | cut -d_ -f1)
    info=$(dpkg-deb --info "$deb")
    expect "$info" "Package: $name" "$name: package name"
    expect "$info" "Version: $version" "$name: version $version"
    expect "$info" "Architecture: $arch" "$name: architecture"
    # The library dependencies were computed from the binaries.
    expect "$info" "libc6 (>=" "$name: library dependencies"
    expect "$info" "libqt6core6" "$name: Qt dependency"
    echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
done
expect "$(dpkg-deb -f "$kestra_deb" Depends)" "libqt6widgets6" "kestra: depends on Qt Widgets"
expect "$(dpkg-deb -f "$kestrad_deb" Depends)" "adduser" "kestrad: depends on adduser"
if dpkg-deb -f "$kestrad_deb" Depends | grep -q libqt6widgets6; then
    fail "kestrad depends on Qt Widgets"
fi
expect "$(dpkg-deb -I "$kestrad_deb" conffiles)" "/etc/kestra/kestrad.conf" "kestrad: the configuration is a conffile"

echo "== contents"
# contents DEB PATH...: each path is in the package.
contents() {
    listing=$(dpkg-deb --contents "$1")
    shift
    for path in "$@"; do
        if printf '%s\n' "$listing" | awk '{print $6}' | grep -qx ".$path"; then
            pass "has $path"
        else
            fail "missing $path"
        fi
    done
}
private=/usr/lib/$multiarch/kestra
contents "$kestra_deb" /usr/bin/kestra /usr/bin/dslogin "$private/libkestra_automation.so" \
    "$private/libdsclient.so" "$private/libdssess.so" "$private/libdsdir.so" "$private/kestra-components.ini" \
    /usr/share/applications/kestra.desktop /usr/share/icons/hicolor/scalable/apps/kestra.svg \
    /usr/share/icons/hicolor/48x48/apps/kestra.png /usr/share/man/man1/kestra.1.gz \
    /usr/share/man/man1/dslogin.1.gz /usr/share/doc/kestra/copyright /usr/share/doc/kestra/changelog.gz
contents "$kestrad_deb" /usr/sbin/kestrad /usr/bin/kestra-dir /etc/kestra/kestrad.conf /etc/logrotate.d/kestrad \
    /lib/systemd/system/kestrad.service /usr/lib/tmpfiles.d/kestrad.conf /usr/share/kestra/demo.ldif \
    /usr/share/man/man8/kestrad.8.gz /usr/share/man/man5/kestrad.conf.5.gz /usr/share/man/man1/kestra-dir.1.gz \
    /usr/share/doc/kestrad/copyright /usr/share/doc/kestrad/changelog.gz /usr/share/doc/kestrad/agent.md \
    /usr/share/doc/kestrad/ldap.md /usr/share/doc/kestrad/active-directory.md /usr/share/doc/kestrad/README.md \
    /usr/share/kestra/ldap/kestra-schema.ldif /usr/share/kestra/ldap/slapd-config.ldif.in
expect "$(dpkg-deb --contents "$kestrad_deb" | grep ' ./etc/kestra/kestrad.conf$')" "-rw-r-----" \
    "kestrad.conf is not readable by others"
for deb in "$kestra_deb" "$kestrad_deb"; do
    if dpkg-deb --contents "$deb" | grep -q ' ./usr/bin/kestra-shot\| ./usr/bin/tst_\| ./usr/bin/bench_'; then
        fail "$(basename "$deb"): a test or tool program is packaged"
    fi
done

if command -v lintian >/dev/null 2>&1; then
    echo "== lintian"
    # Errors fail the check; warnings are shown.
    if lintian --fail-on error "$kestra_deb" "$kestrad_deb"; then
        pass "lintian: no errors"
    else
        fail "lintian found errors"
    fi
else
    fail "lintian is not installed (tools/install-deps.sh installs it)"
fi

echo "== installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$kestrad_deb" "$kestra_deb"

echo "== installed programs"
expect "$(/usr/sbin/kestrad --version)" "kestrad $version" "kestrad --version"
expect "$(/usr/bin/kestra-dir --version)" "kestra-dir $version" "kestra-dir --version"
expect "$(/usr/bin/dslogin --version)" "dslogin $version" "dslogin --version"

echo "== account, groups, folders"
getent passwd kestrad >/dev/null && pass "account kestrad" || fail "no account kestrad"
expect "$(id -nG kestrad)" "kestra-helpdesk" "kestrad is in kestra-helpdesk"
expect "$(getent passwd kestrad | cut -d: -f7)" "nologin" "kestrad cannot log in"
# folder PATH OWNER GROUP MODE
folder() {
    expect "$(stat -c '%U %G %a' "$1")" "$2 $3 $4" "$1 is $2:$3 $4"
}
folder /etc/kestra/kestrad.conf root kestrad 640
folder /var/spool/kestra/scan kestrad kestra-helpdesk 3770
folder /var/lib/kestra kestrad kestra-helpdesk 2750
folder /var/log/kestra kestrad kestrad 750

echo "== the agent refuses what it must"
status=0
out=$(/usr/sbin/kestrad --config /etc/kestra/kestrad.conf 2>&1) || status=$?
expect "$out (status $status)" "refusing to run as root" "kestrad refuses root"
expect "$status" "2" "kestrad as root exits 2"
status=0
out=$(runuser -u kestrad -- /usr/sbin/kestrad --config /etc/kestra/kestrad.conf 2>&1) || status=$?
expect "$out" "store is not set" "the packaged configuration asks to be filled in"
expect "$out" "kestrad.conf(5)" "the message points at the manual"
expect "$status" "2" "unfilled configuration exits 2"

echo "== service unit"
unit=/lib/systemd/system/kestrad.service
if out=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ]; then
    pass "systemd-analyze verify"
else
    fail "systemd-analyze verify: $out"
fi
# Without a running service manager, the unit file is scored as it stands.
if score=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 | tail -n 1); then
    echo "   $score"
    exposure=$(printf '%s\n' "$score" | sed -n 's/.*exposure level for kestrad.service: \([0-9.]*\).*/\1/p')
    if [ -n "$exposure" ] && awk "BEGIN { exit !($exposure < 5.0) }"; then
        pass "systemd-analyze security: $exposure (OK or better)"
    else
        fail "systemd-analyze security: $score"
    fi
else
    fail "systemd-analyze security: $score"
fi
if command -v logrotate >/dev/null 2>&1; then
    if out=$(logrotate --debug /etc/logrotate.d/kestrad 2>&1); then
        pass "logrotate accepts /etc/logrotate.d/kestrad"
    else
        fail "logrotate: $out"
    fi
fi

echo "== manual pages"
for page in man1/kestra.1 man1/dslogin.1 man1/kestra-dir.1 man5/kestrad.conf.5 man8/kestrad.8; do
    warnings=$(MANWIDTH=80 man --warnings -l "/usr/share/man/$page.gz" 2>&1 >/dev/null)
    if [ -z "$warnings" ]; then pass "man $page"; else fail "man $page: $warnings"; fi
done

echo "== every file the installed guides cite is installed"
# The guides and pages name installed files (/etc/kestra holds only examples).
cited=$({
    cat /usr/share/doc/kestrad/*.md
    for page in man1/dslogin.1 man1/kestra-dir.1 man5/kestrad.conf.5 man8/kestrad.8; do
        zcat "/usr/share/man/$page.gz"
    done
} | sed 's/\\-/-/g' | grep -o '/usr/\(share\|lib\)/[A-Za-z0-9._/-]*' | sed 's/[.,)]*$//' | sort -u)
for path in $cited; do
    exists "$path" "$path, cited by the guides, is installed"
done

work=$(mktemp -d)
operator=kestra-check
kestra_pid=
agent_pid=
stop_processes() {
    for pid in $kestra_pid $agent_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    kestra_pid=
    agent_pid=
    if [ -f "$work/slapd/sandbox.env" ]; then
        "$here/tools/slapd-sandbox.sh" stop "$work/slapd" || true
    fi
}
cleanup() {
    stop_processes
    rm -rf "$work"
    rm -f /var/lib/kestra/CHECK.kdir* /var/spool/kestra/scan/K0C4ECC?.*
    if getent passwd "$operator" >/dev/null; then
        userdel -r "$operator" >/dev/null 2>&1 || userdel "$operator" || true
    fi
}
trap cleanup EXIT

echo "== the installed program finds its components"
# No login: the program starts with empty names, once both components exist.
mkdir -m 700 "$work/runtime"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='kestra.components.info=true' XDG_RUNTIME_DIR="$work/runtime" \
    /usr/bin/kestra "/D=$work" 2>"$work/kestra.log" &
kestra_pid=$!
tries=0
while [ "$(grep -c 'kestra.components: created ' "$work/kestra.log" 2>/dev/null)" -lt 2 ] && [ $tries -lt 100 ]; do
    kill -0 "$kestra_pid" 2>/dev/null || break
    tries=$((tries + 1))
    sleep 0.1
done
kill "$kestra_pid" 2>/dev/null || true
wait "$kestra_pid" 2>/dev/null || true
kestra_pid=
log=$(cat "$work/kestra.log")
expect "$log" "created DSSessLib.DSSess from the registry $private/kestra-components.ini" "kestra created the session control"
expect "$log" "created DSDirLib.DSDir from the registry $private/kestra-components.ini" "kestra created the directory control"

echo "== one request through the installed agent"
# The demo tree as the site's store, an operator account in the helpdesk group,
# and kestrad running under its own account on the packaged folders.
useradd --create-home --groups kestra-helpdesk "$operator"
store=/var/lib/kestra/CHECK.kdir
scan=/var/spool/kestra/scan
runuser -u kestrad -- /usr/bin/kestra-dir import "$store" /usr/share/kestra/demo.ldif --tree ACME >/dev/null
chmod 0640 "$store"
printf 'Check-pass-1\n' | runuser -u kestrad -- /usr/bin/kestra-dir passwd "$store" HDESK.IT.HQ.ACME >/dev/null
chmod 711 "$work"
cat >"$work/kestrad.conf" <<EOF
seed = 17
scan_directory = $scan
store = $store
audit_log = /var/log/kestra/audit.log
rescan_seconds = 0.2
account.$operator = HDESK.IT.HQ.ACME
EOF
chgrp kestrad "$work/kestrad.conf"
chmod 640 "$work/kestrad.conf"
# As the service runs it: the account and its groups; no fork, so $! is the agent.
setpriv --reuid=kestrad --regid=kestrad --init-groups /usr/sbin/kestrad --config "$work/kestrad.conf" \
    2>"$work/kestrad.log" &
agent_pid=$!
tries=0
until grep -q ' serving ' "$work/kestrad.log" || [ $tries -ge 100 ]; do
    kill -0 "$agent_pid" 2>/dev/null || break
    tries=$((tries + 1))
    sleep 0.1
done
expect "$(cat "$work/kestrad.log")" " serving $scan" "kestrad serves as kestrad"

# The operator logs in from the store that the helpdesk group may read (while
# the agent runs: the store's journal files exist, which a reader cannot make).
install -d -o "$operator" -m 700 "$work/op-runtime"
if out=$(printf 'Check-pass-1\n' | runuser -u "$operator" -- env XDG_RUNTIME_DIR="$work/op-runtime" \
    /usr/bin/dslogin --store "$store" ACME HDESK.IT.HQ.ACME 2>&1); then
    pass "dslogin as a member of kestra-helpdesk"
else
    fail "dslogin as a member of kestra-helpdesk: $out"
fi
runuser -u "$operator" -- sh -c "umask 027; printf 'HDESK.IT.HQ.ACME\r\nJQUINCE\r\nINQUIRE\r\n' >$scan/K0C4ECC1.tmp && mv $scan/K0C4ECC1.tmp $scan/K0C4ECC1.1ST"
tries=0
until [ -e $scan/K0C4ECC1.2ND ] || [ $tries -ge 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=
expect "$(stat -c '%U %G' $scan/K0C4ECC1.2ND 2>&1)" "kestrad kestra-helpdesk" "the answer is the agent's, in the helpdesk group"
expect "$(runuser -u "$operator" -- cat $scan/K0C4ECC1.2ND 2>&1)" "NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME" \
    "the operator reads the answer"
expect "$(stat -c '%a' /var/log/kestra/audit.log)" "600" "the audit log is the agent's alone"
expect "$(cat /var/log/kestra/audit.log)" "K0C4ECC1" "the request is in the audit log"

# serve_request NAME VERB USER: the operator writes a request as the program
# does; prints the answer once the agent wrote it (empty after 20 s).
serve_request() {
    runuser -u "$operator" -- sh -c "umask 027; printf 'HDESK.IT.HQ.ACME\r\n$3\r\n$2\r\n' >$scan/$1.tmp && mv $scan/$1.tmp $scan/$1.1ST"
    tries=0
    until [ -e "$scan/$1.2ND" ] || [ $tries -ge 200 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    runuser -u "$operator" -- cat "$scan/$1.2ND" 2>&1 || true
}

echo "== the README's LDAP path, against a throwaway slapd"
# The server stands in for the site's: the project's configuration and the
# demo tree, whose names the README's examples use (o=ACME, HDESK, ...).
"$here/tools/slapd-sandbox.sh" start "$work/slapd" >/dev/null
. "$work/slapd/sandbox.env"
expect "$SANDBOX_BASE $SANDBOX_AGENT_DN $SANDBOX_DEFAULT_POLICY" \
    "o=ACME cn=kestrad,ou=services,o=ACME cn=default,ou=policies,o=ACME" "the sandbox has the README's names"
# The bind secret and the CA file, by the README's commands: only the agent's
# password and the CA certificate's file are the sandbox's.
secret=$(readme_block "and the CA certificate that signed the server's beside it:")
expect "$secret" "install -o kestrad -g kestrad -m 0600" "the README says how to make the bind secret"
printf '%s\n' "$secret" \
    | sed -e "s|'the agent password'|'$(cat "$SANDBOX_AGENT_PASSWORD_FILE")'|" \
        -e "s|install -m 0644 acme-ca.pem |install -m 0644 $SANDBOX_CA_FILE |" \
    | sh -e
folder /etc/kestra/ldap-bind.pw kestrad kestrad 600
# The configuration: the README's block with the sandbox's address and this
# check's operator account.
readme_block "\`/etc/kestra/kestrad.conf\` for an LDAP server:" \
    | sed -e "s|ldaps://ldap1.acme.example|$SANDBOX_LDAPS_URI|" -e "s|^account\.jsmith =|account.$operator =|" \
        >/etc/kestra/kestrad.conf
expect "$(cat /etc/kestra/kestrad.conf)" "directory = ldap" "the README's LDAP configuration"
if grep -q '^store' /etc/kestra/kestrad.conf; then fail "the README's LDAP configuration names a store"; fi
setpriv --reuid=kestrad --regid=kestrad --init-groups /usr/sbin/kestrad --config /etc/kestra/kestrad.conf \
    2>"$work/kestrad-ldap.log" &
agent_pid=$!
tries=0
until grep -q ' serving ' "$work/kestrad-ldap.log" || [ $tries -ge 200 ]; do
    kill -0 "$agent_pid" 2>/dev/null || break
    tries=$((tries + 1))
    sleep 0.1
done
log=$(cat "$work/kestrad-ldap.log")
expect "$log" " serving $scan" "kestrad serves the LDAP server as kestrad"
expect "$log" "(version $version, LDAP" "the start-up line names the version and the directory"
if printf '%s\n' "$log" | grep -q 'warning:'; then fail "the README's configuration gives warnings: $log"; fi

# The operator's login, as the README writes it.
login=$(readme_block "name, \`o=ACME\` is ACME; the CA file must be readable there too):" \
    | sed -e "s|ldaps://ldap1.acme.example|$SANDBOX_LDAPS_URI|")
expect "$login" "dslogin --ldap " "the README's LDAP login"
if out=$( (cat "$SANDBOX_USER_PASSWORD_FILE"; echo) | runuser -u "$operator" -- \
    env XDG_RUNTIME_DIR="$work/op-runtime" sh -c "$login" 2>&1); then
    expect "$out" "Logged in to the tree ACME as CN=HDESK.OU=IT.OU=HQ.O=ACME" "dslogin --ldap as the README says"
else
    fail "dslogin --ldap as the README says: $out"
fi
expect "$(serve_request K0C4ECC2 INQUIRE JQUINCE)" "NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME" \
    "an inquiry served from the LDAP server"
expect "$(serve_request K0C4ECC3 IRESET PPEAR)" "SUCCESSFUL" "a lockout reset served on the LDAP server"
# The reset is real: the user who was locked out logs in again.
if out=$( (cat "$SANDBOX_USER_PASSWORD_FILE"; echo) | runuser -u "$operator" -- \
    env XDG_RUNTIME_DIR="$work/op-runtime" sh -c "$(printf '%s' "$login" | sed 's/ HDESK$/ PPEAR/')" 2>&1); then
    pass "PPEAR logs in after the reset"
else
    fail "PPEAR logs in after the reset: $out"
fi
expect "$(cat /var/log/kestra/audit.log)" "K0C4ECC3" "the reset is in the audit log"

if [ "$purge" = yes ]; then
    echo "== apt remove keeps the site's files"
    stop_processes
    service=no
    if [ -d /run/systemd/system ] && systemctl start kestrad; then
        service=yes
    else
        echo "   no service manager runs here: the stop on remove is not checked"
    fi
    DEBIAN_FRONTEND=noninteractive apt-get remove -y kestra kestrad >/dev/null
    absent /usr/sbin/kestrad "remove takes the agent"
    if [ "$service" = yes ]; then
        if systemctl is-active --quiet kestrad; then fail "kestrad still runs after remove"; else pass "remove stops kestrad"; fi
    fi
    exists /etc/kestra/kestrad.conf "remove keeps the configuration"
    exists /etc/kestra/ldap-bind.pw "remove keeps the bind secret"
    exists /var/lib/kestra/CHECK.kdir "remove keeps the store"
    exists /var/log/kestra/audit.log "remove keeps the audit trail"
    exists /var/spool/kestra/scan "remove keeps the scan directory"

    echo "== apt purge removes the configuration, keeps the audit trail and says so"
    out=$(DEBIAN_FRONTEND=noninteractive apt-get purge -y kestra kestrad 2>&1)
    absent /etc/kestra "purge removes the configuration and the bind secret"
    absent /etc/logrotate.d/kestrad "purge removes the log rotation"
    exists /var/log/kestra/audit.log "purge keeps the audit trail"
    expect "$out" "Kept: the audit trail in /var/log/kestra" "purge says the audit trail stays"
    expect "$out" "and /var/lib/kestra" "purge says the store stays"
    expect "$out" "deluser --system kestrad" "purge says how to remove the rest"
    exists /var/lib/kestra/CHECK.kdir "purge keeps the store"
    getent passwd kestrad >/dev/null && pass "purge keeps the account" || fail "purge removed the account"
    getent group kestra-helpdesk >/dev/null && pass "purge keeps the helpdesk group" || fail "purge removed the group"

    echo "== what stays goes by the README's commands"
    cleanup
    trap - EXIT
    rest=$(readme_block "once the audit trail is no longer needed:")
    expect "$rest" "rm -rf /var/log/kestra" "the README says how to remove what stays"
    printf '%s\n' "$rest" | sh -e >/dev/null
    absent /var/log/kestra "the audit trail is gone"
    absent /var/spool/kestra "the scan directory is gone"
    getent passwd kestrad >/dev/null && fail "the account kestrad is still there" || pass "the account is gone"
    getent group kestrad >/dev/null && fail "the group kestrad is still there" || pass "the group kestrad is gone"
    getent group kestra-helpdesk >/dev/null && fail "the group kestra-helpdesk is still there" \
        || pass "the group kestra-helpdesk is gone"
fi

if [ "$failures" -ne 0 ]; then
    echo "check-packages: $failures check(s) failed" >&2
    exit 1
fi
echo "check-packages: every check passed"
