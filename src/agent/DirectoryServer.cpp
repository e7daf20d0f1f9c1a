// The kept connection of the agent's directories on a directory server, and
// the name rules they share.
#include "DirectoryServer.h"

#include "DottedNames.h"
#include "LdapNames.h"
#include "TextRules.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;
using ldapclient::Error;
using ldapclient::SearchResult;
using ldapclient::Status;

namespace serverdir {

BoundConnection::BoundConnection(BindSettings settings)
    : m_settings(std::move(settings))
{}

Status BoundConnection::ensureConnected()
{
    if (m_connection.isOpen())
        return Status::success();
    Status opened = m_connection.open(m_settings.connection);
    if (!opened.ok()) {
        qWarning("directory: %s", qUtf8Printable(opened.message));
        return opened;
    }
    QFile file(m_settings.bindPasswordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_connection.close();
        return Status::failure(
            Error::Failed,
            u"cannot read the bind password file %1: %2"_s.arg(m_settings.bindPasswordFile, file.errorString()));
    }
    QByteArray contents = file.read(4096);
    const qsizetype end = contents.indexOf('\n');
    QByteArray password = end >= 0 ? contents.left(end) : contents;
    protocol::wipeSecret(contents);
    if (password.endsWith('\r'))
        password.chop(1);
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
    const Status connected = ensureConnected();
    if (!connected.ok())
        return {connected, {}, false};
    SearchResult found = m_connection.search(request);
    if (found.status.serverGone()) {
        qWarning("directory: %s; connecting again", qUtf8Printable(found.status.message));
        const Status again = ensureConnected();
        if (!again.ok())
            return {again, {}, false};
        found = m_connection.search(request);
    }
    return found;
}

Status BoundConnection::write(const QString& dn, const QList<ldapclient::Modification>& changes,
                              const QList<ldapclient::Control>& controls)
{
    Status connected = ensureConnected();
    if (!connected.ok())
        return connected;
    Status done = m_connection.modify(dn, changes, controls);
    if (done.serverGone())
        qWarning("directory: %s", qUtf8Printable(done.message));
    return done;
}

QString untypedName(const QString& name)
{
    QString text = protocol::withoutLeadingDot(name.trimmed()).toString();
    if (!text.contains(u'='))
        return text;
    QStringList parts = text.split(u'.');
    for (QString& part : parts) {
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
    for (const QString& piece : pattern.split(u'*'))
        pieces.append(QRegularExpression::escape(piece));
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(u".*"_s)),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace serverdir
