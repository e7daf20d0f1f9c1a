// The agent's scan-and-serve loop.
#include "Agent.h"

#include "AgentPlatform.h"
#include "Clock.h"
#include "FileOps.h"
#include "Vocabulary.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

using protocol::kMaxExchangeNameLength;
using protocol::kRequestSuffix;
using protocol::kResponseSuffix;

} // namespace

Agent::Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_audit(audit)
    , m_clock(clock)
    , m_files(FileOps::system())
    , m_handler(config, directory, clock)
{}

Agent::~Agent() = default;

bool Agent::start(QString* message)
{
    if (!QFileInfo(m_config.scanDirectory).isDir()) {
        *message = u"The scan directory %1 does not exist."_s.arg(m_config.scanDirectory);
        return false;
    }
    m_watcher = new QFileSystemWatcher(this);
    if (!m_watcher->addPath(m_config.scanDirectory))
        qWarning("no change notifications for %s; relying on the rescan every %d ms",
                 qUtf8Printable(m_config.scanDirectory), m_config.rescanMs);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &Agent::scheduleScan);
    m_rescan = new QTimer(this);
    m_rescan->setInterval(m_config.rescanMs);
    connect(m_rescan, &QTimer::timeout, this, &Agent::scheduleScan);
    m_rescan->start();
    scheduleScan();
    return true;
}

void Agent::stop()
{
    delete m_watcher;
    m_watcher = nullptr;
    delete m_rescan;
    m_rescan = nullptr;
}

void Agent::scheduleScan()
{
    // Notifications come in bursts (our own responses cause them too): one scan
    // per turn of the event loop is enough.
    if (m_scanQueued)
        return;
    m_scanQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_scanQueued = false;
        serveOnce();
    });
}

int Agent::serveOnce()
{
    const QDir dir(m_config.scanDirectory);
    const QStringList names =
        dir.entryList({u"*"_s + kRequestSuffix}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDir::Unsorted);
    int taken = 0;
    for (const QString& name : names) {
        const FileResult r = serveFile(name);
        if (r == FileResult::Served || r == FileResult::SetAside)
            ++taken;
    }
    return taken;
}

Agent::FileResult Agent::serveFile(const QString& fileName)
{
    if (!fileName.endsWith(kRequestSuffix, Qt::CaseInsensitive))
        return FileResult::Skipped;
    const QString path = m_config.scanDirectory + u'/' + fileName;
    if (m_stuck.contains(fileName)) {
        // Reported already; look again only when the file has changed.
        if (QFileInfo(path).lastModified().toMSecsSinceEpoch() == m_stuck.value(fileName))
            return FileResult::Skipped;
        m_stuck.remove(fileName);
    }
    const QString exchangeName = fileName.chopped(kRequestSuffix.size());
    if (exchangeName.isEmpty() || exchangeName.size() > kMaxExchangeNameLength) {
        setAside(fileName, u"the exchange name is empty or longer than %1 characters"_s.arg(kMaxExchangeNameLength));
        return FileResult::SetAside;
    }

    const RequestFileRead read = readRequestFile(path, m_config.maxRequestBytes);
    switch (read.status) {
    case RequestFileRead::Status::Ok: break;
    case RequestFileRead::Status::Gone:
    case RequestFileRead::Status::Busy: return FileResult::NotReady;
    case RequestFileRead::Status::NotRegular:
    case RequestFileRead::Status::TooLarge:
    case RequestFileRead::Status::Failed: setAside(fileName, read.reason, read.owner); return FileResult::SetAside;
    }

    const RequestParse parsed = parseRequest(read.bytes);
    if (parsed.status == RequestParse::Status::Binary) {
        setAside(fileName, parsed.message, read.owner);
        return FileResult::SetAside;
    }

    HandledRequest handled;
    const bool complete = parsed.status == RequestParse::Status::Ok;
    if (complete) {
        handled = m_handler.handle(parsed.request, exchangeName, read.owner, m_clock.today());
    } else {
        handled = m_handler.incomplete(parsed.request, exchangeName, read.owner, parsed.message);
    }

    // The request goes before the answer is published, so that a change is
    // never carried out twice should the agent stop in between.
    QString why;
    if (complete) {
        if (!removeRequestFile(path, &why)) {
            qWarning("cannot remove %s: %s", qUtf8Printable(path), qUtf8Printable(why));
            handled.audit.detail += u"; request not removed: "_s + why;
            m_stuck.insert(fileName, QFileInfo(path).lastModified().toMSecsSinceEpoch());
        }
    } else {
        const QString moved = setAsideFile(path, m_config.setAsideDirectory, &why);
        if (moved.isEmpty()) {
            m_stuck.insert(fileName, QFileInfo(path).lastModified().toMSecsSinceEpoch());
            qWarning("cannot set aside %s: %s", qUtf8Printable(path), qUtf8Printable(why));
        } else {
            qWarning("%s set aside as %s: %s", qUtf8Printable(fileName), qUtf8Printable(moved),
                     qUtf8Printable(handled.audit.detail));
        }
    }
    if (handled.respond && !publishResponse(exchangeName, encodeResponse(handled.response)))
        handled.audit.detail += u"; the response could not be written"_s;
    m_audit.record(handled.audit);
    Q_EMIT requestServed(exchangeName);
    return complete ? FileResult::Served : FileResult::SetAside;
}

bool Agent::publishResponse(const QString& exchangeName, const QByteArray& bytes)
{
    const QString path = m_config.scanDirectory + u'/' + exchangeName + kResponseSuffix;
    FileOutcome done = m_files.createNew(path, bytes, false);
    if (done.status == FileStatus::Exists) {
        // A response left over from an earlier exchange of the same name: the
        // program gave up on it long ago.
        if (m_files.remove(path).ok())
            done = m_files.createNew(path, bytes, false);
    }
    if (!done.ok()) {
        qWarning("cannot write the response %s: %s", qUtf8Printable(path), qUtf8Printable(done.reason));
        return false;
    }
    return true;
}

void Agent::setAside(const QString& fileName, const QString& why, const RequestSender& sender)
{
    const QString path = m_config.scanDirectory + u'/' + fileName;
    QString reason;
    const QString moved = setAsideFile(path, m_config.setAsideDirectory, &reason);
    AuditRecord record;
    record.exchangeName = fileName;
    record.sender = sender.account.isEmpty() ? sender.accountId : sender.account;
    record.outcome = u"SET ASIDE"_s;
    record.detail = why;
    if (moved.isEmpty()) {
        m_stuck.insert(fileName, QFileInfo(path).lastModified().toMSecsSinceEpoch());
        record.outcome = u"BAD REQUEST"_s;
        record.detail += u"; could not be set aside: "_s + reason;
        qWarning("bad request %s (%s) could not be set aside: %s", qUtf8Printable(fileName), qUtf8Printable(why),
                 qUtf8Printable(reason));
    } else {
        qWarning("%s set aside as %s: %s", qUtf8Printable(fileName), qUtf8Printable(moved), qUtf8Printable(why));
    }
    m_audit.record(record);
}
