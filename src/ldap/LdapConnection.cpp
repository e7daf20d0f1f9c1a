// The connection over OpenLDAP's client library. Every request is sent
// asynchronously and awaited with the operation time-out, so a server that
// stops answering costs one time-out, not a hung agent.
#include "LdapConnection.h"

#include "LdapTransport.h"
#include "TextRules.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <ldap.h>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace ldapclient {

// Critical, so a server that does not know the control must refuse the request instead of carrying
// it out without it.
Control Control::relaxRules()
{
    return {QByteArrayLiteral(LDAP_CONTROL_RELAX), {}, true, {}};
}

// The filter travels as text because encoding it needs a connection handle; ControlList::build()
// does that when the request is made. Being critical, it keeps a server that cannot test the
// assertion from making the change unconditionally.
Control Control::assertion(const QString& filter)
{
    return {QByteArrayLiteral(LDAP_CONTROL_ASSERT), {}, true, filter};
}

// Reads the policy error that modify() took from the response control, not the LDAP result code.
// Errors about the account's state, such as locked or expired, fall to the default and give None.
protocol::PasswordRejection passwordRejection(const Status& status)
{
    using protocol::PasswordRejection;
    switch (status.passwordPolicyError) {
    case PP_passwordTooShort: return PasswordRejection::TooShort;
    case PP_passwordInHistory: return PasswordRejection::InHistory;
    case PP_passwordTooYoung: return PasswordRejection::TooRecent;
    case PP_insufficientPasswordQuality: return PasswordRejection::TooSimple;
    case PP_passwordModNotAllowed:
    case PP_mustSupplyOldPassword: return PasswordRejection::NotAllowed;
    default: return PasswordRejection::None;
    }
}

// Not critical: a server without password policy support ignores the control and still carries out
// the request, and the answer then has no policy details.
Control Control::passwordPolicy()
{
    return {QByteArrayLiteral(LDAP_CONTROL_PASSWORDPOLICYREQUEST), {}, false, {}};
}

// LDAP attribute names ignore case. search() stores them in lower case and each lookup lowers its
// argument, so code that fills an Entry by hand must use lower-case keys too. An absent attribute
// gives an empty list.
QStringList Entry::values(const QString& attribute) const
{
    return attributes.value(attribute.toLower());
}

QString Entry::value(const QString& attribute) const
{
    const QStringList all = values(attribute);
    return all.isEmpty() ? QString() : all.first();
}

// True also for an attribute that came without values, which value() cannot tell from an absent
// one.
bool Entry::has(const QString& attribute) const
{
    return attributes.contains(attribute.toLower());
}

namespace {

timeval toTimeval(int ms)
{
    // For example, 1500 ms becomes 1 second and 500000 microseconds.
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = suseconds_t(ms % 1000) * 1000;
    return tv;
}

// The text lives in the handle, so it has to be read before another call replaces it and before
// the handle is released. The library hands out a copy that is freed here.
QString diagnosticOf(LDAP* ld)
{
    char* text = nullptr;
    ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
    QString out = text ? QString::fromUtf8(text) : QString();
    ldap_memfree(text);
    return out;
}

int resultCodeOf(LDAP* ld)
{
    // Preset to an error, so an option that cannot be read does not look like success.
    int code = LDAP_OTHER;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code;
}

// The client library writes to its socket without guarding against SIGPIPE,
// and a write to a server that went away raises it (at once over ldapi). While
// a guard lives, SIGPIPE is blocked in this thread, and one that the guarded
// calls raised is taken off again before it is unblocked: the call sees EPIPE,
// and the process's own handling of SIGPIPE stays as it was.
class BrokenPipeGuard
{
public:
    BrokenPipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was already pending was not raised by the guarded calls; remembering it
        // keeps the destructor from taking it away from its owner.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~BrokenPipeGuard()
    {
        if (!m_wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{};
                // A zero time-out only polls: it takes the signal already seen as pending and does
                // not wait for another.
                sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        // Puts the saved mask back instead of simply unblocking, so guards can nest: when
        // release() runs inside a guarded request, SIGPIPE stays blocked until the outer guard
        // ends.
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_previous{};
    bool m_wasPending = false;
};

// Freeing the message releases the whole chain that ldap_result() returned, so pointers to its
// entries end with it.
struct MessageFree
{
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// Request controls in the form the library takes, owning their storage.
class ControlList
{
public:
    ControlList() = default;
    ControlList(const ControlList&) = delete;
    ControlList& operator=(const ControlList&) = delete;
    ~ControlList()
    {
        // These values were allocated by the library. The other control values point into
        // m_values, which frees itself.
        for (berval& value : m_encoded)
            ber_memfree(value.bv_val);
    }

    // False, with `why`, when an assertion filter cannot be encoded.
    bool build(LDAP* ld, const QList<Control>& controls, QString* why)
    {
        // The controls get their final number before any address is taken, because m_pointers
        // refers to the elements and a later growth would move them. The lists are appended to, so
        // one object is built once.
        m_controls.resize(size_t(controls.size()));
        m_oids.reserve(controls.size());
        m_values.reserve(controls.size());
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const Control& c = controls[i];
            LDAPControl& out = m_controls[size_t(i)];
            m_oids.append(c.oid);
            // data() detaches the stored array from the caller's, so the pointer refers to bytes
            // this object owns.
            out.ldctl_oid = m_oids.last().data();
            out.ldctl_iscritical = c.critical ? 1 : 0;
            if (!c.assertionFilter.isEmpty()) {
                QByteArray filter = c.assertionFilter.toUtf8();
                berval value{};
                if (ldap_create_assertion_control_value(ld, filter.data(), &value) != LDAP_SUCCESS) {
                    *why = u"the assertion \"%1\" is not a valid filter"_s.arg(printable(c.assertionFilter));
                    return false;
                }
                // Stored as soon as it exists, so the destructor frees it even when a later
                // control fails to encode.
                m_encoded.push_back(value);
                out.ldctl_value = value;
            } else {
                m_values.append(c.value);
                out.ldctl_value.bv_len = ber_len_t(m_values.last().size());
                // A null pointer makes the library leave the control value out, which on the wire
                // differs from a value that is present but empty.
                out.ldctl_value.bv_val = m_values.last().isEmpty() ? nullptr : m_values.last().data();
            }
        }
        for (LDAPControl& c : m_controls)
            m_pointers.push_back(&c);
        m_pointers.push_back(nullptr);
        return true;
    }

    // The array belongs to this object, which must therefore outlive the calls that use it.
    // Without controls the answer is null, not an array holding just the terminator.
    LDAPControl** get() { return m_controls.empty() ? nullptr : m_pointers.data(); }

private:
    std::vector<LDAPControl> m_controls;
    std::vector<LDAPControl*> m_pointers;
    QList<QByteArray> m_oids;
    QList<QByteArray> m_values;
    std::vector<berval> m_encoded;
};

} // namespace

// Owns the library handle. release() sets ld to null, and await(), failed() and resultOf() may
// call it when the server is gone, so code that goes on after them must test ld, or a status that
// rules this out, before using the handle again.
struct Connection::Private
{
    LDAP* ld = nullptr;
    ConnectionOptions options;

    Private() = default;
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
    ~Private() { release(); }

    void release()
    {
        // Unbinding writes to a server that may have gone away. The destructor and close() get
        // here without a guard, so this method brings its own.
        const BrokenPipeGuard guard;
        if (ld)
            ldap_unbind_ext_s(ld, nullptr, nullptr);
        ld = nullptr;
    }

    Status notConnected(const QString& what) const
    {
        // ServerGone, in contrast to the ConnectionLost of await(), tells that nothing was sent
        // and so nothing can have changed.
        return Status::failure(Error::ServerGone, printable(what) + u": not connected to the directory server"_s,
                               LDAP_SERVER_DOWN);
    }

    // The connection's socket address family and peer, or AF_UNSPEC.
    int peerAddress(sockaddr_storage* address) const
    {
        // The socket is asked, not the configuration: with several URIs, just the socket tells
        // which server was reached.
        int fd = -1;
        if (!ld || ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0)
            return AF_UNSPEC;
        socklen_t length = sizeof(*address);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(address), &length) != 0)
            return AF_UNSPEC;
        return address->ss_family;
    }

    // A password may go over a local socket, over TLS, or to this machine.
    bool passwordMayTravel() const
    {
        // Judges the peer actually connected. When the address family cannot be determined the
        // answer is no.
        sockaddr_storage address{};
        switch (peerAddress(&address)) {
        case AF_UNIX: return true;
        case AF_INET:
            return ldap_tls_inplace(ld)
                || (ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr) >> 24) == 127;
        case AF_INET6:
            return ldap_tls_inplace(ld)
                || IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
        default: return false;
        }
    }

    // Waits for the answer to `msgid`. A time-out abandons the request and
    // closes the connection; so does a lost connection.
    Status await(int msgid, const QString& what, Message* answer)
    {
        timeval tv = toTimeval(options.operationTimeoutMs);
        LDAPMessage* raw = nullptr;
        // Waits for the complete response, so for a search the time-out covers all entries of a
        // page together, not each one.
        const int rc = ldap_result(ld, msgid, LDAP_MSG_ALL, &tv, &raw);
        // Ownership is taken before the return code is examined, so the message is freed on each
        // path below.
        answer->reset(raw);
        if (rc == 0) {
            // The request is abandoned while the handle still exists; after release() there is
            // nothing left to send it with.
            ldap_abandon_ext(ld, msgid, nullptr, nullptr);
            release();
            return statusFromResult(LDAP_TIMEOUT, {}, what);
        }
        if (rc < 0) {
            Status status = failed(resultCodeOf(ld), what);
            // The request went out: whether the server carried it out is unknown.
            if (status.error == Error::ServerGone)
                status.error = Error::ConnectionLost;
            return status;
        }
        return Status::success();
    }

    // The status of a request the library could not send or complete.
    Status failed(int code, const QString& what)
    {
        // The diagnostic is fetched before a possible release(), which destroys the handle that
        // holds it.
        Status status = statusFromResult(code, diagnosticOf(ld), what);
        if (status.unavailable())
            release();
        return status;
    }

    // The result code and diagnostic of a completed request; `controls` (when
    // given) receives the response controls, freed by the caller.
    Status resultOf(LDAPMessage* answer, const QString& what, int* codeOut = nullptr, LDAPControl*** controls = nullptr)
    {
        int code = LDAP_OTHER;
        char* diagnostic = nullptr;
        // The final 0 leaves the message alone; it still belongs to the caller's Message and is
        // freed there.
        const int rc = ldap_parse_result(ld, answer, &code, nullptr, &diagnostic, nullptr, controls, 0);
        if (rc != LDAP_SUCCESS) {
            ldap_memfree(diagnostic);
            return failed(rc, what);
        }
        const QString said = diagnostic ? QString::fromUtf8(diagnostic) : QString();
        ldap_memfree(diagnostic);
        if (codeOut)
            *codeOut = code;
        Status status = statusFromResult(code, said, what);
        // The server itself can answer that it is unavailable. The connection is then closed
        // although response controls may have been handed out, so callers free those in any case
        // but parse them only while ld is set.
        if (status.unavailable())
            release();
        return status;
    }
};

Connection::Connection()
    : d(std::make_unique<Private>())
{}

// Defaulted here, where Private is a complete type, as unique_ptr needs for deleting it. A
// moved-from connection has no Private, which is why the public methods test d.
Connection::~Connection() = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;

bool Connection::isOpen() const
{
    return d && d->ld;
}

void Connection::close()
{
    if (d)
        d->release();
}

void Connection::setOperationTimeout(int ms)
{
    if (!d)
        return;
    // The stored value drives await(), while the library option covers calls in which the library
    // does the waiting, such as StartTLS. On a closed connection just the stored value changes,
    // and open() replaces it.
    d->options.operationTimeoutMs = ms;
    const timeval operation = toTimeval(ms);
    if (d->ld)
        ldap_set_option(d->ld, LDAP_OPT_TIMEOUT, &operation);
}

Status Connection::open(const ConnectionOptions& options)
{
    const BrokenPipeGuard guard;
    if (!d)
        d = std::make_unique<Private>();
    // Opening again drops the existing connection first, even when the new options then prove
    // invalid.
    d->release();
    d->options = options;
    const UriList list = splitUris(options.uris);
    if (!list.status.ok())
        return list.status;
    const QString what = u"connecting to %1"_s.arg(list.uris.join(u' '));
    // Tested up front, so a wrong path is reported by its name and not as a TLS failure.
    if (!options.caFile.isEmpty() && !QFileInfo(options.caFile).isReadable()) {
        return Status::failure(Error::InvalidInput,
                               printable(u"%1: cannot read the CA file %2"_s.arg(what, options.caFile)));
    }

    LDAP* ld = nullptr;
    const QByteArray uris = list.uris.join(u' ').toUtf8();
    // Parses the URIs and creates the handle; no server is contacted yet.
    int rc = ldap_initialize(&ld, uris.constData());
    if (rc != LDAP_SUCCESS || !ld)
        return statusFromResult(rc, {}, what);
    // From here on the handle belongs to d, and the local copy must not be used after a release().
    d->ld = ld;

    const int version = LDAP_VERSION3;
    const timeval network = toTimeval(options.networkTimeoutMs);
    const timeval operation = toTimeval(options.operationTimeoutMs);
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    // Zero asks for a client's TLS context; any other value would create one for a server.
    const int client = 0;
    const QByteArray caFile = options.caFile.toUtf8();
    // All options must be set before ldap_connect(), since an ldaps URI performs its handshake
    // there. DEMAND ends the connection when the server certificate does not verify, and no
    // version below TLS 1.2 is accepted.
    bool set = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS
        // A referral would take our bind identity to a server nobody configured.
        && ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS
        && ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON) == LDAP_OPT_SUCCESS
        && ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network) == LDAP_OPT_SUCCESS
        && ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation) == LDAP_OPT_SUCCESS
        && ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) == LDAP_OPT_SUCCESS
        && ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12) == LDAP_OPT_SUCCESS;
    if (set && !caFile.isEmpty())
        set = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile.constData()) == LDAP_OPT_SUCCESS;
    // The TLS settings above take effect in a context of this connection's own.
    if (set)
        set = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client) == LDAP_OPT_SUCCESS;
    if (!set) {
        const Status status = statusFromResult(resultCodeOf(ld), diagnosticOf(ld), what + u" (setting up TLS)"_s);
        d->release();
        // Setting an option can fail without leaving an error code on the handle. The status would
        // then read as ok, so a general failure takes its place.
        return status.ok() ? Status::failure(Error::Failed, what + u": the connection could not be set up"_s) : status;
    }

    const auto connectStart = std::chrono::steady_clock::now();
    // Connects now instead of with the first request, so an unreachable server is reported here
    // and the socket can be examined before StartTLS or a bind.
    rc = ldap_connect(ld);
    if (rc != LDAP_SUCCESS) {
        Status status = d->failed(rc, what);
        // A refused connection fails at once; one that failed only after the
        // whole network time-out met a host that took the packets and never
        // answered (a full listen queue, a dropped route): a time-out.
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connectStart);
        // "Whole" means at least nine tenths: with a limit of 5000 ms, 4500 ms counts as a
        // time-out and 4499 ms stays a lost server. Comparing products avoids rounding, and the
        // 64-bit type avoids overflow.
        if (status.serverGone() && took.count() * 10 >= qint64(options.networkTimeoutMs) * 9)
            status =
                Status::failure(Error::TimedOut,
                                u"%1: the directory server did not answer within %2 ms (LDAP %3)"_s.arg(printable(what))
                                    .arg(options.networkTimeoutMs)
                                    .arg(LDAP_TIMEOUT),
                                LDAP_TIMEOUT);
        return status;
    }

    sockaddr_storage address{};
    // Skipped where TLS is already running, as with ldaps, and on a local socket.
    if (options.startTls && !ldap_tls_inplace(ld) && d->peerAddress(&address) != AF_UNIX) {
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            // Both the diagnostic and peer() read the handle, so the status is built before the
            // release.
            Status status = statusFromResult(rc, diagnosticOf(ld), u"StartTLS with %1"_s.arg(peer()));
            // Never go on unprotected after a StartTLS that failed.
            d->release();
            return status;
        }
    }
    return Status::success();
}

QString Connection::peer() const
{
    if (!isOpen())
        return u"not connected"_s;
    sockaddr_storage address{};
    char text[INET6_ADDRSTRLEN] = {};
    switch (d->peerAddress(&address)) {
    case AF_UNIX: return u"local socket"_s;
    case AF_INET: {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        return QString::fromLatin1(text) + u':' + QString::number(ntohs(in->sin_port));
    }
    case AF_INET6: {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        // The brackets keep the port's colon apart from those of the address; the port is stored
        // in network byte order.
        return u'[' + QString::fromLatin1(text) + u"]:"_s + QString::number(ntohs(in6->sin6_port));
    }
    default: return u"unknown peer"_s;
    }
}

// Reports TLS alone: a local socket gives false here although simpleBind() accepts it for a
// password.
bool Connection::isEncrypted() const
{
    return isOpen() && ldap_tls_inplace(d->ld);
}

// The connection, the password and the transport are checked in that order before the request is
// built, so a refusal by any of them sends nothing. The secret arrives by value and is wiped once
// the request has been handed over.
BindResult Connection::simpleBind(const QString& dn, Secret password, bool askPolicy)
{
    const BrokenPipeGuard guard;
    BindResult result;
    const QString what = u"binding as %1"_s.arg(dn);
    if (!isOpen()) {
        result.status = d ? d->notConnected(what) : Status::failure(Error::ServerGone, what);
        return result;
    }
    if (password.isEmpty()) {
        // An empty password makes a simple bind an anonymous one (RFC 4513).
        result.status = Status::failure(Error::WrongCredentials, printable(what) + u": no password was given"_s);
        return result;
    }
    if (!d->passwordMayTravel()) {
        result.status =
            Status::failure(Error::InsecureTransport,
                            printable(what)
                                + u": the connection to %1 is not protected; a password goes only over ldapi, "
                                  "TLS (ldaps:// or StartTLS) or to the loopback address"_s.arg(peer()));
        return result;
    }

    LDAPControl* policyRequest = nullptr;
    LDAPControl* requestControls[2] = {nullptr, nullptr};
    // When the control cannot be created the bind still goes out, just without asking for policy
    // details.
    if (askPolicy && ldap_create_passwordpolicy_control(d->ld, &policyRequest) == LDAP_SUCCESS)
        requestControls[0] = policyRequest;
    const QByteArray name = dn.toUtf8();
    berval credentials{};
    credentials.bv_len = ber_len_t(password.utf8().size());
    // Points at the secret's own bytes instead of copying them, so the wipe() below reaches them.
    // The cast satisfies the library's type; the bytes are only read.
    credentials.bv_val = const_cast<char*>(password.utf8().constData());
    int msgid = -1;
    const int rc = ldap_sasl_bind(d->ld, name.constData(), LDAP_SASL_SIMPLE, &credentials,
                                  policyRequest ? requestControls : nullptr, nullptr, &msgid);
    // The library has encoded the request by now. Dropping the pointer and wiping the secret here
    // means that it is not held during the wait for the answer.
    credentials = {};
    password.wipe();
    if (policyRequest)
        ldap_control_free(policyRequest);
    if (rc != LDAP_SUCCESS) {
        result.status = d->failed(rc, what);
        return result;
    }
    Message answer;
    result.status = d->await(msgid, what, &answer);
    if (!result.status.ok())
        return result;
    LDAPControl** responseControls = nullptr;
    int code = LDAP_OTHER;
    result.status = d->resultOf(answer.get(), what, &code, &responseControls);
    // resultOf() may have closed the connection, and parsing the control needs the handle.
    if (responseControls && d->ld) {
        if (LDAPControl* control = ldap_control_find(LDAP_CONTROL_PASSWORDPOLICYRESPONSE, responseControls, nullptr)) {
            // The value -1 stands for a time or count that the server did not give.
            ber_int_t expire = -1;
            ber_int_t grace = -1;
            LDAPPasswordPolicyError error = PP_noError;
            if (ldap_parse_passwordpolicy_control(d->ld, control, &expire, &grace, &error) == LDAP_SUCCESS) {
                result.policy.secondsUntilExpiry = expire;
                result.policy.graceLoginsLeft = grace;
                // The control carries a single error, so at most one of these three flags becomes
                // true.
                result.policy.locked = error == PP_accountLocked;
                result.policy.mustChange = error == PP_changeAfterReset;
                result.policy.expired = error == PP_passwordExpired;
            }
        }
    }
    // Outside the test above, because the controls must be freed even when the handle is already
    // gone.
    ldap_controls_free(responseControls);
    // The LDAP code is 49 for a wrong password, a locked account and an expired password alike,
    // and the policy control tells them apart. Locked gets an error kind of its own; expired
    // changes just the message, so callers recognise it by policy.expired.
    if (code == LDAP_INVALID_CREDENTIALS && result.policy.locked) {
        result.status =
            Status::failure(Error::AccountLocked, printable(what) + u": the account is locked (LDAP 49)"_s, code);
    } else if (code == LDAP_INVALID_CREDENTIALS && result.policy.expired) {
        result.status.message = printable(what) + u": the password has expired (LDAP 49)"_s;
    }
    return result;
}

Status Connection::bindExternal()
{
    const BrokenPipeGuard guard;
    const QString what = u"binding over the local socket"_s;
    if (!isOpen())
        return d ? d->notConnected(what) : Status::failure(Error::ServerGone, what);
    int msgid = -1;
    // An empty initial response (present, not absent) finishes EXTERNAL in one
    // step; without one the server asks for it and the bind stays in progress.
    char empty[] = "";
    berval none{0, empty};
    // No name or password is sent: with EXTERNAL the server takes the identity from the
    // connection, which on a local socket means the user and group of this process.
    const int rc = ldap_sasl_bind(d->ld, nullptr, "EXTERNAL", &none, nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        return d->failed(rc, what);
    Message answer;
    const Status status = d->await(msgid, what, &answer);
    // Without an answer there is nothing to parse, so a failed wait is returned as it is.
    return status.ok() ? d->resultOf(answer.get(), what) : status;
}

// Collects the entries of all pages into one result. When a later page fails, the entries of the
// earlier ones stay in it, so the status must be checked before the list is taken as complete.
SearchResult Connection::search(const SearchRequest& request)
{
    const BrokenPipeGuard guard;
    SearchResult result;
    const QString what = u"searching %1 for %2"_s.arg(request.base, request.filter);
    if (!isOpen()) {
        result.status = d ? d->notConnected(what) : Status::failure(Error::ServerGone, what);
        return result;
    }
    ControlList controls;
    QString why;
    if (!controls.build(d->ld, request.controls, &why)) {
        result.status = Status::failure(Error::InvalidInput, printable(what) + u": "_s + why);
        return result;
    }
    QList<QByteArray> names;
    for (const QString& attribute : request.attributes)
        names.append(attribute.toUtf8());
    // The pointers refer to the bytes held in names, which therefore must be complete before this
    // loop and unchanged until the last page.
    std::vector<char*> attributes;
    for (QByteArray& name : names)
        attributes.push_back(name.data());
    attributes.push_back(nullptr);
    const QByteArray base = request.base.toUtf8();
    const QByteArray filter = request.filter.toUtf8();
    const int scope = request.scope == Scope::Base ? LDAP_SCOPE_BASE
        : request.scope == Scope::OneLevel         ? LDAP_SCOPE_ONELEVEL
                                                   : LDAP_SCOPE_SUBTREE;
    // One round per page; without paging, one round in all.
    berval cookie{0, nullptr};
    // The cookie's bytes are allocated by the library. Setting it back to empty makes a repeated
    // call harmless, and every way out of the loop can use it.
    const auto freeCookie = [&]() {
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
    };
    for (;;) {
        // Built anew for each round, because the page control carries the cookie of the previous
        // answer while the caller's controls stay the same.
        std::vector<LDAPControl*> sent;
        for (LDAPControl** c = controls.get(); c && *c; ++c)
            sent.push_back(*c);
        LDAPControl* page = nullptr;
        if (request.pageSize > 0) {
            // An empty cookie asks for the first page. The 1 makes the control critical, so a
            // server that cannot page refuses the search instead of ignoring the page size.
            if (ldap_create_page_control(d->ld, ber_int_t(request.pageSize), &cookie, 1, &page) != LDAP_SUCCESS) {
                freeCookie();
                result.status = Status::failure(Error::InvalidInput, printable(what) + u": no paged search"_s);
                return result;
            }
            sent.push_back(page);
        }
        sent.push_back(nullptr);
        int msgid = -1;
        // Null in place of an empty attribute list asks for all user attributes.
        const int rc =
            ldap_search_ext(d->ld, base.constData(), scope, filter.constData(),
                            names.isEmpty() ? nullptr : attributes.data(), 0, sent.size() > 1 ? sent.data() : nullptr,
                            nullptr, nullptr, request.sizeLimit > 0 ? request.sizeLimit : LDAP_NO_LIMIT, &msgid);
        // The request has been encoded, so the page control can go whether or not sending
        // succeeded.
        if (page)
            ldap_control_free(page);
        if (rc != LDAP_SUCCESS) {
            freeCookie();
            result.status = d->failed(rc, what);
            return result;
        }
        Message answer;
        result.status = d->await(msgid, what, &answer);
        if (!result.status.ok()) {
            freeCookie();
            return result;
        }

        // Entries are read before the result code is examined, so those that came with a
        // size-limit answer are kept. Search references in the chain are passed over.
        for (LDAPMessage* e = ldap_first_entry(d->ld, answer.get()); e; e = ldap_next_entry(d->ld, e)) {
            Entry entry;
            char* dn = ldap_get_dn(d->ld, e);
            entry.dn = QString::fromUtf8(dn);
            ldap_memfree(dn);
            BerElement* ber = nullptr;
            for (char* a = ldap_first_attribute(d->ld, e, &ber); a; a = ldap_next_attribute(d->ld, e, ber)) {
                QStringList values;
                if (berval** raw = ldap_get_values_len(d->ld, e, a)) {
                    for (int i = 0; raw[i]; ++i)
                        values.append(QString::fromUtf8(raw[i]->bv_val, qsizetype(raw[i]->bv_len)));
                    ldap_value_free_len(raw);
                }
                // Lower case is what the lookups of Entry rely on. An attribute without values is
                // stored too, with an empty list.
                entry.attributes.insert(QString::fromUtf8(a).toLower(), values);
                ldap_memfree(a);
            }
            // The 0 frees just the reading position; the buffer behind it belongs to the message.
            ber_free(ber, 0);
            result.entries.append(std::move(entry));
        }
        int code = LDAP_OTHER;
        LDAPControl** answered = nullptr;
        result.status = d->resultOf(answer.get(), what, &code, request.pageSize > 0 ? &answered : nullptr);
        // Reaching the size limit is no failure here: the entries so far are returned with a
        // success status, and truncated tells the caller that there were more.
        if (code == LDAP_SIZELIMIT_EXCEEDED) {
            ldap_controls_free(answered);
            freeCookie();
            result.truncated = true;
            result.status = Status::success();
            return result;
        }
        // This return also covers an answer that made resultOf() close the connection, so the
        // paging code below can rely on the handle.
        if (!result.status.ok() || request.pageSize <= 0) {
            ldap_controls_free(answered);
            freeCookie();
            return result;
        }
        // The next page, while the server hands back a cookie for it.
        freeCookie();
        LDAPControl* pageAnswer = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, answered, nullptr);
        ber_int_t estimate = 0;
        // An empty or missing cookie marks the last page: 250 entries at 100 per page come as 100,
        // 100 and 50, and the third answer ends the loop.
        const bool more = pageAnswer
            && ldap_parse_pageresponse_control(d->ld, pageAnswer, &estimate, &cookie) == LDAP_SUCCESS
            && cookie.bv_len > 0;
        ldap_controls_free(answered);
        if (!more) {
            freeCookie();
            return result;
        }
    }
}

// The server applies the changes in list order and as a unit: either all of them take effect or
// none. A policy error in the answer is stored in the status, where passwordRejection() finds it.
Status Connection::modify(const QString& dn, const QList<Modification>& changes, const QList<Control>& requestControls)
{
    const BrokenPipeGuard guard;
    const QString what = u"changing %1"_s.arg(dn);
    if (!isOpen())
        return d ? d->notConnected(what) : Status::failure(Error::ServerGone, what);
    ControlList controls;
    QString why;
    if (!controls.build(d->ld, requestControls, &why))
        return Status::failure(Error::InvalidInput, printable(what) + u": "_s + why);

    // Storage for the library's view of the changes.
    QList<QByteArray> bytes;
    // An upper bound for both lists below. A change with two texts and one byte value counts 2 + 1
    // + 1 = 4, the last for its attribute name.
    qsizetype valueCount = 0;
    for (const Modification& change : changes)
        valueCount += change.values.size() + change.bytes.size() + 1;
    bytes.reserve(valueCount);
    std::vector<berval> values;
    // This reservation is needed for correctness: the lists hold addresses of elements in values,
    // and growth would move them.
    values.reserve(size_t(valueCount));
    std::vector<std::vector<berval*>> valueLists(size_t(changes.size()));
    std::vector<LDAPMod> mods(size_t(changes.size()));
    std::vector<LDAPMod*> modPointers;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Modification& change = changes[i];
        LDAPMod& mod = mods[size_t(i)];
        // LDAP_MOD_BVALUES has the values passed with their lengths, so they may contain zero
        // bytes.
        mod.mod_op = LDAP_MOD_BVALUES
            | (change.op == Modification::Op::Add          ? LDAP_MOD_ADD
                   : change.op == Modification::Op::Delete ? LDAP_MOD_DELETE
                                                           : LDAP_MOD_REPLACE);
        bytes.append(change.attribute.toUtf8());
        mod.mod_type = bytes.last().data();
        std::vector<berval*>& list = valueLists[size_t(i)];
        for (const QString& value : change.values) {
            bytes.append(value.toUtf8());
            values.push_back({ber_len_t(bytes.last().size()), bytes.last().data()});
            list.push_back(&values.back());
        }
        // The library only reads the values it is given.
        for (const QByteArray& value : change.bytes) {
            values.push_back({ber_len_t(value.size()), const_cast<char*>(value.constData())});
            list.push_back(&values.back());
        }
        // A change without values holds just this terminator; for Delete and Replace that removes
        // the whole attribute.
        list.push_back(nullptr);
        mod.mod_bvalues = list.data();
        modPointers.push_back(&mod);
    }
    modPointers.push_back(nullptr);

    const QByteArray name = dn.toUtf8();
    int msgid = -1;
    // The request is encoded when this returns, so the copies can be wiped before the result is
    // even looked at. Values passed in change.bytes were not copied and stay the caller's to
    // clear.
    const int rc = ldap_modify_ext(d->ld, name.constData(), modPointers.data(), controls.get(), nullptr, &msgid);
    // The values may hold a password.
    for (QByteArray& b : bytes)
        protocol::wipeSecret(b);
    if (rc != LDAP_SUCCESS)
        return d->failed(rc, what);
    Message answer;
    const Status status = d->await(msgid, what, &answer);
    if (!status.ok())
        return status;
    LDAPControl** responseControls = nullptr;
    Status result = d->resultOf(answer.get(), what, nullptr, &responseControls);
    // The controls are examined whatever the result code is, because the reason for a refused
    // password comes with a failed change.
    if (responseControls && d->ld) {
        if (LDAPControl* control = ldap_control_find(LDAP_CONTROL_PASSWORDPOLICYRESPONSE, responseControls, nullptr)) {
            ber_int_t expire = -1;
            ber_int_t grace = -1;
            LDAPPasswordPolicyError error = PP_noError;
            if (ldap_parse_passwordpolicy_control(d->ld, control, &expire, &grace, &error) == LDAP_SUCCESS
                && error != PP_noError)
                result.passwordPolicyError = int(error);
        }
    }
    ldap_controls_free(responseControls);
    return result;
}

CompareResult Connection::compare(const QString& dn, const QString& attribute, const QString& value)
{
    const BrokenPipeGuard guard;
    CompareResult result;
    const QString what = u"comparing %1 of %2"_s.arg(attribute, dn);
    if (!isOpen()) {
        result.status = d ? d->notConnected(what) : Status::failure(Error::ServerGone, what);
        return result;
    }
    const QByteArray name = dn.toUtf8();
    const QByteArray type = attribute.toUtf8();
    QByteArray bytes = value.toUtf8();
    berval bv{ber_len_t(bytes.size()), bytes.data()};
    int msgid = -1;
    const int rc = ldap_compare_ext(d->ld, name.constData(), type.constData(), &bv, nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS) {
        result.status = d->failed(rc, what);
        return result;
    }
    Message answer;
    result.status = d->await(msgid, what, &answer);
    if (!result.status.ok())
        return result;
    int code = LDAP_OTHER;
    result.status = d->resultOf(answer.get(), what, &code);
    // A completed compare answers with one of these two codes and not with success. Both become an
    // ok status, and matches holds the answer; with any other code the status stays as resultOf()
    // gave it.
    if (code == LDAP_COMPARE_TRUE || code == LDAP_COMPARE_FALSE) {
        result.status = Status::success();
        result.matches = code == LDAP_COMPARE_TRUE;
    }
    return result;
}

} // namespace ldapclient
