// The kept connection of the agent's directories on a directory server, and
// the name rules they share.
#include "DirectoryServer.h"

#include "Clock.h"
#include "DottedNames.h"
#include "LdapNames.h"
#include "LdapTransport.h"
#include "TextRules.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;
using ldapclient::Error;
using ldapclient::SearchResult;
using ldapclient::Status;

namespace serverdir {

namespace {

// No server is tried with less time left than this: it could not answer.
constexpr int kLeastAttemptMs = 100;

} // namespace

BoundConnection::BoundConnection(BindSettings settings, const Clock& clock)
    : m_settings(std::move(settings))
    , m_clock(clock)
{
    // A list that does not parse raises nothing here: its status is kept, and connectBefore hands
    // it to the caller later. From here on a server is known by its index in m_servers (m_current,
    // `avoid`, passOver), so the list must keep its order and length.
    const ldapclient::UriList list = ldapclient::splitUris(m_settings.connection.uris);
    m_listStatus = list.status;
    for (const QString& uri : list.uris)
        m_servers.append({uri});
}

int BoundConnection::callBudgetMs() const
{
    return m_settings.connection.networkTimeoutMs + m_settings.connection.operationTimeoutMs;
}

int BoundConnection::leftMs(qint64 deadline, int limit) const
{
    // A deadline already passed gives 0, not a negative wait, and the clamp is done in 64 bits
    // before the narrowing to int. With 3200 ms to go, a limit of 5000 gives 3200 and a limit of
    // 1000 gives 1000.
    return int(std::clamp(deadline - m_clock.monotonicMs(), qint64(0), qint64(limit)));
}

bool BoundConnection::inRetryPeriod(const Server& server, qint64 now) const
{
    // `failed` is not cleared by a later success; the age of failedAtMs ends the period. With
    // retryPeriodMs at 30000, a failure at 50000 still counts at 79999 and no longer at 80000.
    return server.failed && now - server.failedAtMs < m_settings.retryPeriodMs;
}

void BoundConnection::passOver(int index, const Status& why, qint64 deadline)
{
    // m_current is -1 until a server has been opened, so callers may hand it on unchecked.
    if (index < 0 || index >= m_servers.size())
        return;
    Server& server = m_servers[index];
    const qint64 now = m_clock.monotonicMs();
    if (why.timedOut() && now >= deadline)
        return;
    server.failed = true;
    // This flag decides in connectBefore whether the server may still be tried within its retry
    // period: after a refusal it may, after a time-out it may not.
    server.hung = why.timedOut();
    server.failedAtMs = now;
    if (server.hung)
        qWarning("directory: %s did not answer in time; it is passed over for %d s", qUtf8Printable(server.uri),
                 m_settings.retryPeriodMs / 1000);
}

Status BoundConnection::ensureConnected()
{
    return connectBefore(m_clock.monotonicMs() + callBudgetMs());
}

Status BoundConnection::connectBefore(qint64 deadline, int avoid)
{
    // The open connection is not tested. One that broke while idle shows up at the next operation,
    // where read() connects again and write() reports the failure.
    if (m_connection.isOpen())
        return Status::success();
    if (!m_listStatus.ok())
        return m_listStatus;
    // The servers out of their retry period in the order given, then those
    // that refused when last tried: one of them may be back.
    const qint64 now = m_clock.monotonicMs();
    // With server A hung, B refused and C not tried yet, the order becomes C, B, and A is left
    // out.
    QList<int> order;
    for (int i = 0; i < m_servers.size(); ++i) {
        if (i != avoid && !inRetryPeriod(m_servers[i], now))
            order.append(i);
    }
    for (int i = 0; i < m_servers.size(); ++i) {
        if (i != avoid && inRetryPeriod(m_servers[i], now) && !m_servers[i].hung)
            order.append(i);
    }
    Status last;
    for (const int i : order) {
        // leftMs is capped at the figure it is compared with, so this asks just whether less than
        // 100 ms remain. The message of the last server tried is kept behind the budget's, so the
        // cause is not lost.
        if (leftMs(deadline, kLeastAttemptMs) < kLeastAttemptMs) {
            const QString budget = u"no directory server answered within %1 ms"_s.arg(callBudgetMs());
            last = Status::failure(Error::ServerGone, last.ok() ? budget : budget + u"; "_s + last.message);
            break;
        }
        last = openServer(i, deadline);
        if (last.ok()) {
            m_current = i;
            return last;
        }
        // Unavailability alone leads on to the next server. Another failure ends the call at once
        // and marks nothing; the next server would be given the same name and password.
        if (!last.unavailable())
            return last;
        passOver(i, last, deadline);
    }
    // A success has returned from inside the loop, so `last` is still ok here just when `order`
    // was empty and no server was tried.
    if (!last.ok())
        return last;
    // Every server hung lately: another wait now would only hold up the
    // requests behind this one.
    QStringList hung;
    for (int i = 0; i < m_servers.size(); ++i) {
        if (i != avoid)
            hung.append(m_servers[i].uri);
    }
    return Status::failure(Error::ServerGone,
                           u"the directory server %1 did not answer in time lately; it is tried again once its "
                           "retry period of %2 s is over"_s.arg(hung.join(u", "_s))
                               .arg(m_settings.retryPeriodMs / 1000));
}

Status BoundConnection::openServer(int index, qint64 deadline)
{
    // A copy, because the single URI and the shortened time-outs belong to this attempt;
    // m_settings keeps the full list and limits for the next one.
    ldapclient::ConnectionOptions options = m_settings.connection;
    options.uris = m_servers[index].uri;
    options.networkTimeoutMs = leftMs(deadline, options.networkTimeoutMs);
    options.operationTimeoutMs = leftMs(deadline, options.operationTimeoutMs);
    Status opened = m_connection.open(options);
    if (!opened.ok()) {
        qWarning("directory: %s", qUtf8Printable(opened.message));
        return opened;
    }
    QByteArray password;
    // Every failure from here on closes the connection: left open but not bound, it would pass the
    // isOpen() test in connectBefore and be used for searches. Reading the file at each opening
    // lets a changed password take effect without a restart.
    if (const Status read = readBindPassword(m_settings.bindPasswordFile, &password); !read.ok()) {
        m_connection.close();
        return read;
    }
    // Opening has used up part of the time, so the bind gets what is left now, not the figure
    // worked out above.
    m_connection.setOperationTimeout(leftMs(deadline, m_settings.connection.operationTimeoutMs));
    const ldapclient::BindResult bound =
        m_connection.simpleBind(m_settings.bindName, ldapclient::Secret(std::move(password)));
    if (!bound.status.ok()) {
        m_connection.close();
        qWarning("directory: %s", qUtf8Printable(bound.status.message));
        return bound.status;
    }
    qInfo("directory: connected to %s as %s", qUtf8Printable(m_connection.peer()), qUtf8Printable(m_settings.bindName));
    return Status::success();
}

SearchResult BoundConnection::read(const ldapclient::SearchRequest& request)
{
    const qint64 deadline = m_clock.monotonicMs() + callBudgetMs();
    const Status connected = connectBefore(deadline);
    if (!connected.ok())
        return {connected, {}, false};
    const auto search = [&] {
        // Set anew for each search, since both tries share one deadline. With a budget of 15000 ms
        // of which 9000 are gone, the second try gets at most 6000.
        m_connection.setOperationTimeout(leftMs(deadline, m_settings.connection.operationTimeoutMs));
        return m_connection.search(request);
    };
    SearchResult found = search();
    if (found.status.serverGone()) {
        // The server may have closed an idle connection, or restarted: ask
        // again on a new connection.
        qWarning("directory: %s; connecting again", qUtf8Printable(found.status.message));
        const Status again = connectBefore(deadline);
        if (!again.ok())
            return {again, {}, false};
        found = search();
    } else if (found.status.timedOut()) {
        // A read changes nothing, so the next server may answer it; this one
        // would most likely keep it waiting again.
        const int hung = m_current;
        passOver(hung, found.status, deadline);
        if (m_servers.size() < 2)
            return found;
        const Status again = connectBefore(deadline, hung);
        if (!again.ok())
            return {Status::failure(Error::TimedOut, found.status.message + u"; "_s + again.message, found.status.code),
                    {},
                    false};
        found = search();
    }
    // Marks the server that the second search timed out on as well. There is no third try: the
    // time-out goes back to the caller.
    if (found.status.timedOut())
        passOver(m_current, found.status, deadline);
    return found;
}

Status BoundConnection::write(const QString& dn, const QList<ldapclient::Modification>& changes,
                              const QList<ldapclient::Control>& controls)
{
    const qint64 deadline = m_clock.monotonicMs() + callBudgetMs();
    const Status connected = connectBefore(deadline);
    if (!connected.ok())
        return connected;
    const int limit = m_settings.connection.operationTimeoutMs;
    if (leftMs(deadline, limit) < kLeastAttemptMs) {
        m_connection.close();
        return Status::failure(Error::ServerGone,
                               u"changing %1: connecting took the %2 ms a call may wait; the change "
                               "was not sent"_s.arg(ldapclient::printable(dn))
                                   .arg(callBudgetMs()));
    }
    m_connection.setOperationTimeout(leftMs(deadline, limit));
    Status done = m_connection.modify(dn, changes, controls);
    if (done.unavailable())
        qWarning("directory: %s", qUtf8Printable(done.message));
    if (done.timedOut())
        passOver(m_current, done, deadline);
    return done;
}

Status readBindPassword(const QString& path, QByteArray* password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(Error::Failed,
                               u"cannot read the bind password file %1: %2"_s.arg(path, file.errorString()));
    // At most 4096 bytes are read, so a longer first line would be cut there. Without a line end
    // the whole content is the password; a "\r" before the line end is dropped below.
    QByteArray contents = file.read(4096);
    const qsizetype end = contents.indexOf('\n');
    *password = end >= 0 ? contents.left(end) : contents;
    protocol::wipeSecret(contents);
    if (password->endsWith('\r'))
        password->chop(1);
    return Status::success();
}

QString untypedName(const QString& name)
{
    QString text = protocol::withoutLeadingDot(name.trimmed()).toString();
    if (!text.contains(u'='))
        return text;
    QStringList parts = text.split(u'.');
    for (QString& part : parts) {
        // The first "=" alone splits, so "CN=A=B" gives "A=B". Levels without a type stay as they
        // are: "CN=JQUINCE.ORCHARD" becomes "JQUINCE.ORCHARD".
        const qsizetype eq = part.indexOf(u'=');
        if (eq >= 0)
            part = part.mid(eq + 1).trimmed();
    }
    return parts.join(u'.');
}

QString rdnValue(const QString& dn)
{
    const auto rdns = ldapclient::parseDn(dn);
    return rdns && !rdns->isEmpty() ? rdns->first().value : QString();
}

QRegularExpression wildcardExpression(const QString& pattern)
{
    QStringList pieces;
    // Splitting before escaping keeps "*" as the one special sign: "J.*Q" gives "J\." and "Q",
    // joined to "J\..*Q". The anchors make the pattern cover the whole text, so "AJ.Q" does not
    // match.
    for (const QString& piece : pattern.split(u'*'))
        pieces.append(QRegularExpression::escape(piece));
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(u".*"_s)),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace serverdir
