// The agent's scan-and-serve loop.
#include "Agent.h"

#include "Clock.h"
#include "DirectoryWatch.h"
#include "LogText.h"
#include "Process.h"
#include "Random.h"
#include "RequestFile.h"
#include "ResponseFile.h"
#include "TextRules.h"
#include "Vocabulary.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cctype>

using namespace Qt::StringLiterals;
using Folder = AgentFiles::Folder;

namespace {

const QByteArray kRequestSuffix = QByteArrayView(protocol::kRequestSuffix).toByteArray();
const QByteArray kResponseSuffix = QByteArrayView(protocol::kResponseSuffix).toByteArray();
const QByteArray kJournalSuffix = QByteArrayLiteral(".journal");
constexpr qint64 kMaxJournalBytes = qint64(1024) * 1024;
// Room kept for the answer to a change before it is made: an answer to a
// change is a few short lines, and its journal record is written after it.
constexpr qsizetype kAnswerRoom = 16 * 1024;
// Names read from the scan directory per turn of the event loop, and the time
// a turn may spend serving, so that new requests are noticed in between.
constexpr int kListBatch = 4096;
constexpr qint64 kTurnMs = 10;
// Account names change rarely; looking one up reads the system's user
// database, so names are kept for a minute.
constexpr qint64 kNameCacheMs = qint64(60) * 1000;
constexpr qint64 kSweepEveryMs = qint64(60) * 1000;

const QString kSetAsideOutcome = u"SET ASIDE"_s;

bool isRequestName(const QByteArray& name)
{
    return name.size() > kRequestSuffix.size() && name.endsWith(kRequestSuffix);
}

// The request a removed temporary name ("<request>.<hex>.tmp") was published
// under, or nothing: where renaming into place is refused, the program links
// the request's name to its temporary file and then removes the temporary
// name, and only that removal says the request has its one name.
QByteArray publishedFrom(const QByteArray& removed)
{
    static const QByteArray tmp = ".tmp";
    if (!removed.endsWith(tmp))
        return {};
    const QByteArray stem = removed.chopped(tmp.size());
    const qsizetype dot = stem.lastIndexOf('.');
    if (dot < 0 || dot + 1 == stem.size())
        return {};
    for (const char c : stem.sliced(dot + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    const QByteArray request = stem.first(dot);
    return isRequestName(request) ? request : QByteArray();
}

QByteArray exchangeOf(const QByteArray& requestName)
{
    return requestName.chopped(kRequestSuffix.size());
}

QString kindWords(const FileFacts& facts)
{
    switch (facts.kind) {
    case FileFacts::Kind::Regular: return u"a file"_s;
    case FileFacts::Kind::Directory: return u"a folder"_s;
    case FileFacts::Kind::Link: return u"a symbolic link"_s;
    case FileFacts::Kind::Other: return u"a pipe, socket or device"_s;
    case FileFacts::Kind::Missing: break;
    }
    return u"nothing"_s;
}

void addDetail(AuditRecord& audit, const QString& more)
{
    audit.detail = audit.detail.isEmpty() ? more : audit.detail + "; "_L1 + more;
}

// The journal's record of a decided answer: whether a response goes out, and
// the audit record.
QByteArray answerRecord(const HandledRequest& handled)
{
    QByteArray line = "answer\t" + QByteArray(handled.respond ? "1" : "0");
    const AuditRecord& a = handled.audit;
    for (const QString* field :
         {&a.exchangeName, &a.sender, &a.operatorName, &a.verb, &a.target, &a.outcome, &a.detail})
        line += '\t' + field->toUtf8().toBase64();
    return line + '\n';
}

bool parseAnswer(const QByteArray& line, HandledRequest* handled)
{
    const QList<QByteArray> parts = line.split('\t');
    if (parts.size() != 9 || parts.at(0) != "answer" || (parts.at(1) != "0" && parts.at(1) != "1"))
        return false;
    handled->respond = parts.at(1) == "1";
    AuditRecord& a = handled->audit;
    QString* fields[] = {&a.exchangeName, &a.sender, &a.operatorName, &a.verb, &a.target, &a.outcome, &a.detail};
    for (int i = 0; i < 7; ++i)
        *fields[i] = QString::fromUtf8(QByteArray::fromBase64(parts.at(i + 2)));
    return true;
}

} // namespace

struct Agent::Journal
{
    enum class Stage { Fresh, Applying, Answered, Audited };
    Stage stage = Stage::Fresh;
    QString ticket;         // this serving's name for its changes, from "applying"
    HandledRequest handled; // when answered
};

// A name for one serving of a request, kept with its changes by a directory
// that can: exchange names recur, so the name adds when it was claimed and a
// random part.
QString Agent::newTicket(const QString& exchangeName)
{
    const qint64 ms = m_clock.today().toJulianDay() * 86'400'000 + qint64(m_clock.secondsSinceMidnight() * 1000);
    return exchangeName + u'@' + QString::number(ms, 36) + u'-'
        + QString::number(quint64(m_random.next() * 0x1.0p53), 36);
}

namespace {

// A generator of the agent's own, seeded from the clock.
std::unique_ptr<Random> seededFrom(const Clock& clock)
{
    auto random = std::make_unique<SeededRandom>();
    random->seed(clock.secondsSinceMidnight() + double(clock.today().toJulianDay()) * 86400);
    return random;
}

} // namespace

Agent::Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock, AgentFiles& files,
             QObject* parent)
    : Agent(config, directory, audit, clock, *seededFrom(clock).release(), files, parent)
{
    m_ownRandom.reset(&m_random);
}

Agent::Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock, Random& random,
             AgentFiles& files, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_audit(audit)
    , m_clock(clock)
    , m_random(random)
    , m_files(files)
    , m_directory(directory)
    , m_handler(config, directory, clock)
    , m_agentName(config.agentName.isEmpty() ? u"kestrad"_s : config.agentName)
{}

Agent::~Agent() = default;

bool Agent::open(QString* message)
{
    const FileOutcome opened = m_files.open(m_config.scanDirectory, m_agentName);
    if (!opened.ok()) {
        *message = opened.reason;
        return false;
    }
    // The program takes an answer only from the scan directory's owner.
    const AccountId owner = m_files.scanDirectoryOwner();
    if (owner != platform::effectiveAccountId()) {
        *message =
            u"The scan directory %1 belongs to the account %2, but the agent runs as %3, and the program takes "
            "answers only from the scan directory's owner. Give the folder to the agent's account, or run the "
            "agent as its owner."_s.arg(m_config.scanDirectory, accountNameOf(owner), platform::currentAccountName());
        m_files.close();
        return false;
    }
    // Said once at each opening: on such a share every request would fail, for reasons that do not show it.
    if (const QString problem = m_files.shareProblem(); !problem.isEmpty())
        qWarning("the scan directory %s: %s", qUtf8Printable(escapeForLog(m_config.scanDirectory)),
                 qUtf8Printable(escapeForLog(problem)));
    m_openFailed = false;
    recoverClaims();
    return true;
}

bool Agent::ensureOpen()
{
    if (m_files.isOpen())
        return true;
    QString message;
    if (open(&message))
        return true;
    if (!m_openFailed)
        qCritical("%s", qUtf8Printable(escapeForLog(message)));
    m_openFailed = true;
    return false;
}

bool Agent::start(QString* message)
{
    if (!m_files.isOpen() && !open(message))
        return false;
    m_watch = new DirectoryWatch(this);
    connect(m_watch, &DirectoryWatch::namesAppeared, this, [this](const QList<QByteArray>& names) {
        clearForcedOwnerLeftovers(names);
        noticeNames(names);
    });
    connect(m_watch, &DirectoryWatch::namesRemoved, this, [this](const QList<QByteArray>& removed) {
        QList<QByteArray> published;
        for (const QByteArray& name : removed) {
            if (QByteArray request = publishedFrom(name); !request.isEmpty())
                published.append(request);
        }
        if (!published.isEmpty())
            noticeNames(published);
    });
    connect(m_watch, &DirectoryWatch::overflowed, this, &Agent::startRescan);
    connect(m_watch, &DirectoryWatch::folderLost, this, &Agent::tick);
    watchScanDirectory();
    m_rescan = new QTimer(this);
    m_rescan->setInterval(m_config.rescanMs);
    connect(m_rescan, &QTimer::timeout, this, &Agent::tick);
    m_rescan->start();
    startRescan();
    return true;
}

void Agent::stop()
{
    delete m_watch;
    m_watch = nullptr;
    delete m_rescan;
    m_rescan = nullptr;
    m_listing.reset();
}

void Agent::watchScanDirectory()
{
    QString reason;
    if (!m_watch->watch(m_config.scanDirectory, &reason))
        qWarning("no change notifications for %s (%s); relying on the rescan every %d ms",
                 qUtf8Printable(escapeForLog(m_config.scanDirectory)), qUtf8Printable(reason), m_config.rescanMs);
}

void Agent::tick()
{
    if (!m_files.stillThere()) {
        if (!m_scanLost)
            qWarning("the scan directory %s is gone or was replaced; waiting for it",
                     qUtf8Printable(escapeForLog(m_config.scanDirectory)));
        m_scanLost = true;
        // Names noticed in the old folder mean nothing in a new one.
        m_listing.reset();
        m_queues.clear();
        m_turns.clear();
        m_queued.clear();
        m_stuck.clear();
        if (m_watch)
            m_watch->stop();
        QString message;
        if (!open(&message))
            return;
        qInfo("the scan directory %s is there again; serving it", qUtf8Printable(escapeForLog(m_config.scanDirectory)));
        m_scanLost = false;
    }
    standIn();
    if (m_watch && !m_watch->isWatching()) {
        watchScanDirectory();
        if (m_watch->isWatching())
            qInfo("watching %s again", qUtf8Printable(escapeForLog(m_config.scanDirectory)));
    }
    startRescan();
}

void Agent::startRescan()
{
    if (m_listing || !m_files.isOpen())
        return;
    m_heldByWriter.clear();
    m_listing = m_files.list(Folder::Scan, {kRequestSuffix, kResponseSuffix});
    const qint64 now = m_clock.monotonicMs();
    m_sweepListing = m_lastSweepMs < 0 || now - m_lastSweepMs >= kSweepEveryMs;
    if (m_sweepListing)
        m_lastSweepMs = now;
    scheduleTurn();
}

void Agent::scheduleTurn()
{
    if (m_turnQueued)
        return;
    m_turnQueued = true;
    QTimer::singleShot(0, this, &Agent::turn);
}

void Agent::turn()
{
    m_turnQueued = false;
    QElapsedTimer slice;
    slice.start();
    if (m_listing) {
        QList<QByteArray> names;
        const bool more = m_listing->next(kListBatch, &names);
        for (const QByteArray& name : names) {
            if (isRequestName(name))
                enqueue(name);
            else if (m_sweepListing && name.endsWith(kResponseSuffix))
                sweepResponse(name);
        }
        if (!more) {
            m_listing.reset();
            if (m_claimsLeft)
                recoverClaims();
        }
    }
    QByteArray name;
    while (slice.elapsed() < kTurnMs && takeQueued(&name))
        serveName(name);
    if (m_listing || !m_turns.isEmpty())
        scheduleTurn();
}

void Agent::noticeNames(const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        // A file put back because its writer still held it is looked at again
        // at the next rescan, not at the notification its own return caused.
        if (isRequestName(name) && !m_heldByWriter.contains(name))
            enqueue(name);
    }
    if (!m_turns.isEmpty())
        scheduleTurn();
}

// A share that gives every new file to the agent's own account (SMB "force
// user", NFS "all_squash" with the agent's id) makes the program's temporary
// file the agent's as soon as it is made: the program sees that and gives up
// before writing a byte, but under the scan directory's sticky bit it cannot
// remove what it no longer owns. The agent can, and an empty request
// temporary of its own account was never anything else: its own temporaries
// are answers', and a request's temporary is closed only once written.
void Agent::clearForcedOwnerLeftovers(const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        if (publishedFrom(name).isEmpty())
            continue;
        const FileFacts facts = m_files.inspect(Folder::Scan, name);
        if (facts.kind != FileFacts::Kind::Regular || facts.owner != platform::effectiveAccountId()
            || facts.size != 0 || facts.links != 1)
            continue;
        const FileOutcome removed = m_files.remove(Folder::Scan, name);
        if (m_forcedOwnerSaid)
            continue;
        m_forcedOwnerSaid = true;
        const QString fate = removed.ok() ? u"was removed"_s : u"could not be removed: "_s + removed.reason;
        qWarning("the scan directory %s: its share gives every new file to the agent's own account, so no operator "
                 "can send a request (the program stops at once, saying the share does not keep file owners); share "
                 "it without forcing an owner (SMB: no \"force user\"; NFS: no all_squash or anonuid). The empty "
                 "file %s that such a try left behind %s",
                 qUtf8Printable(escapeForLog(m_config.scanDirectory)),
                 qUtf8Printable(escapedName(name)), qUtf8Printable(escapeForLog(fate)));
    }
}

void Agent::enqueue(const QByteArray& name)
{
    if (m_queued.contains(name))
        return;
    const FileFacts facts = m_files.inspect(Folder::Scan, name);
    if (!facts.exists())
        return;
    auto it = m_queues.find(facts.owner);
    if (it == m_queues.end()) {
        it = m_queues.insert(facts.owner, {});
        m_turns.append(facts.owner);
    }
    it->append(name);
    m_queued.insert(name);
}

bool Agent::takeQueued(QByteArray* name)
{
    while (!m_turns.isEmpty()) {
        const AccountId owner = m_turns.takeFirst();
        auto it = m_queues.find(owner);
        if (it == m_queues.end() || it->isEmpty()) {
            m_queues.remove(owner);
            continue;
        }
        *name = it->takeFirst();
        m_queued.remove(*name);
        // The next request of this account comes after one of every other.
        if (it->isEmpty())
            m_queues.erase(it);
        else
            m_turns.append(owner);
        return true;
    }
    return false;
}

int Agent::serveOnce()
{
    if (!ensureOpen())
        return 0;
    if (m_claimsLeft)
        recoverClaims();
    standIn();
    m_heldByWriter.clear();
    const std::unique_ptr<NameListing> listing = m_files.list(Folder::Scan, {kRequestSuffix, kResponseSuffix});
    QList<QByteArray> names;
    while (listing->next(kListBatch, &names)) {}
    const qint64 now = m_clock.monotonicMs();
    const bool sweep = m_lastSweepMs < 0 || now - m_lastSweepMs >= kSweepEveryMs;
    if (sweep)
        m_lastSweepMs = now;
    for (const QByteArray& name : std::as_const(names)) {
        if (isRequestName(name))
            enqueue(name);
        else if (sweep && name.endsWith(kResponseSuffix))
            sweepResponse(name);
    }
    int taken = 0;
    QByteArray name;
    while (takeQueued(&name)) {
        const FileResult r = serveName(name);
        if (r == FileResult::Served || r == FileResult::SetAside)
            ++taken;
    }
    return taken;
}

Agent::FileResult Agent::serveFile(const QString& fileName)
{
    return serveName(QFile::encodeName(fileName));
}

void Agent::sweepResponse(const QByteArray& name)
{
    // Answers the program has read but may not delete, answers nobody waited
    // for any more, and refusals: all gone after the grace period.
    const FileFacts facts = m_files.inspect(Folder::Scan, name);
    if (facts.kind != FileFacts::Kind::Regular && facts.kind != FileFacts::Kind::Link)
        return;
    if (QDateTime::currentMSecsSinceEpoch() - facts.modifiedMs < m_config.responseGraceMs)
        return;
    if (const FileOutcome removed = m_files.remove(Folder::Scan, name);
        !removed.ok() && removed.status != FileStatus::NotThere)
        qWarning("cannot remove the old answer %s: %s", qUtf8Printable(escapedName(name)),
                 qUtf8Printable(removed.reason));
}

bool Agent::isStuck(const QByteArray& name, const FileFacts& facts) const
{
    const auto it = m_stuck.constFind(name);
    return it != m_stuck.cend() && it->first == facts.identity && it->second == facts.modifiedMs;
}

void Agent::markStuck(const QByteArray& name, const FileFacts& facts, const QString& why)
{
    // Reported once; looked at again when the file changes.
    if (m_stuck.size() > 100000)
        m_stuck.clear();
    m_stuck.insert(name, {facts.identity, facts.modifiedMs});
    qWarning("cannot take %s: %s; it is left where it is", qUtf8Printable(escapedName(name)),
             qUtf8Printable(escapeForLog(why)));
}

Agent::FileResult Agent::serveName(const QByteArray& name)
{
    if (!isRequestName(name))
        return FileResult::Skipped;
    if (!ensureOpen())
        return FileResult::NotReady;
    const FileFacts facts = m_files.inspect(Folder::Scan, name);
    if (!facts.exists()) {
        m_stuck.remove(name);
        return FileResult::NotReady;
    }
    if (isStuck(name, facts))
        return FileResult::Skipped;
    m_stuck.remove(name);

    // Claimed first: from here on no other agent can take it.
    const FileOutcome claimed = m_files.move(Folder::Scan, name, Folder::Claimed, name);
    switch (claimed.status) {
    case FileStatus::Ok: break;
    case FileStatus::NotThere: // another agent was quicker
    case FileStatus::Exists:   // one of the same name is still being served here
        return FileResult::NotReady;
    default: markStuck(name, facts, claimed.reason); return FileResult::Skipped;
    }
    return serveClaimed(name, false);
}

int Agent::recoverClaims()
{
    m_claimsLeft = false;
    const std::unique_ptr<NameListing> listing = m_files.list(Folder::Claimed);
    QList<QByteArray> names;
    while (listing->next(kListBatch, &names)) {}
    QSet<QByteArray> requests;
    for (const QByteArray& name : std::as_const(names)) {
        if (isRequestName(name))
            requests.insert(exchangeOf(name));
    }
    for (const QByteArray& name : std::as_const(names)) {
        if (isRequestName(name)) {
            serveClaimed(name, true);
        } else if (!requests.contains(name.endsWith(kJournalSuffix)
                                          ? name.chopped(kJournalSuffix.size())
                                          : name.chopped(std::min<qsizetype>(name.size(), kResponseSuffix.size())))) {
            // What served requests leave behind when the agent stops between
            // the last steps: their answers went out already.
            (void)m_files.remove(Folder::Claimed, name);
        }
    }
    return int(requests.size());
}

void Agent::standIn()
{
    // An agent that was killed, or whose host went down, leaves what it had
    // claimed in its own folder, where only it looks again when it starts.
    // Once the lock it held while running is free, this agent finishes those
    // requests as that agent would have: by the journals they left, so a
    // change begun is never made twice. The lock is held meanwhile, so no
    // other agent, nor that one coming back, takes them at the same time.
    const QList<QByteArray> others = m_files.otherClaimFolders();
    for (const QByteArray& other : others) {
        if (!m_files.beginTakeOver(other).ok())
            continue;
        const bool ownLeft = m_claimsLeft;
        if (const int found = recoverClaims(); found > 0)
            qInfo("standing in for the agent %s, which is not running: taking up the %d request(s) it left claimed",
                  qUtf8Printable(escapedName(other)), found);
        // A request there that its writer still held is looked at again at
        // the next rescan, with that folder; this agent's own are its own.
        m_claimsLeft = ownLeft;
        m_files.endTakeOver();
    }
}

Agent::FileResult Agent::serveClaimed(const QByteArray& name, bool recovered)
{
    const QByteArray exchange = exchangeOf(name);
    const FileFacts facts = m_files.inspect(Folder::Claimed, name);
    if (!facts.exists())
        return FileResult::NotReady;
    if (!isTextName(exchange))
        return setAside(Folder::Claimed, name, u"the file name is not valid text (UTF-8)"_s, facts.owner);
    const QString exchangeName = QString::fromUtf8(exchange);
    if (exchangeName.size() > protocol::kMaxExchangeNameLength)
        return setAside(Folder::Claimed, name,
                        u"the exchange name is longer than %1 characters"_s.arg(protocol::kMaxExchangeNameLength),
                        facts.owner);

    Journal journal = recovered ? readJournal(exchange) : Journal{};
    if (journal.stage == Journal::Stage::Answered || journal.stage == Journal::Stage::Audited)
        return finish(name, exchangeName, journal.handled, facts.owner, true, journal);

    if (facts.kind == FileFacts::Kind::Regular && journal.stage == Journal::Stage::Fresh) {
        // Refused before the file is read at all: a sender no operator is
        // mapped to, and an account that sends more than its share.
        if (!isMapped(facts.owner))
            return refuseCheaply(name, exchangeName, facts.owner, u"REFUSED SENDER"_s,
                                 u"the file's owner is not mapped to any operator"_s, {});
        if (!recovered && !takeToken(facts.owner))
            return refuseCheaply(name, exchangeName, facts.owner, u"TOO MANY REQUESTS"_s,
                                 u"more than %1 requests a minute from this account"_s.arg(m_config.requestsPerMinute),
                                 {u"too many requests from this account; try again in a minute"_s});
    }

    RequestRead read = m_files.readRequest(Folder::Claimed, name, m_config.maxRequestBytes);
    switch (read.status) {
    case RequestRead::Status::Ok: break;
    case RequestRead::Status::NotThere: return FileResult::NotReady;
    case RequestRead::Status::Busy:
        // Its writer has not finished it: back where it was found, for later.
        if (!recovered && m_files.move(Folder::Claimed, name, Folder::Scan, name).ok()) {
            m_heldByWriter.insert(name);
            return FileResult::NotReady;
        }
        m_claimsLeft = true;
        return FileResult::NotReady;
    default: return setAside(Folder::Claimed, name, read.reason, read.facts.owner);
    }
    const AccountId owner = read.facts.owner;
    RequestParse parsed = parseRequest(read.bytes);
    protocol::wipeSecret(read.bytes);
    if (parsed.status == RequestParse::Status::Binary)
        return setAside(Folder::Claimed, name, u"the file holds control characters other than line ends and tabs"_s,
                        owner);

    const RequestSender sender = senderOf(owner);
    HandledRequest handled;
    bool durable = false;
    if (journal.stage == Journal::Stage::Applying) {
        durable = true;
        handled = resume(parsed.request, exchangeName, sender, journal.ticket);
    } else if (parsed.status == RequestParse::Status::Incomplete) {
        // Nothing of a file that is not a request reaches the log.
        handled = m_handler.incomplete(AgentRequest{}, exchangeName, sender, parsed.message);
    } else {
        // Changes are recorded before they are carried out; an inquiry changes nothing.
        durable = RequestHandler::changesDirectory(parsed.request.verb);
        const QString ticket = durable ? newTicket(exchangeName) : QString();
        QString refusal;
        if (durable && !readyToChange(exchange, parsed.request, &refusal)) {
            durable = false;
            handled = refuseChange(parsed.request, exchangeName, sender, refusal);
        } else if (durable && !appendJournal(exchange, "applying\t" + ticket.toUtf8() + '\n', true)) {
            handled =
                RequestHandler::notCarriedOut(parsed.request, exchangeName, sender,
                                              u"the agent cannot keep its record of changes; nothing was changed"_s,
                                              u"the request's journal cannot be written; nothing was changed"_s);
        } else {
            handled = m_handler.handle(parsed.request, exchangeName, sender, m_clock.today(), ticket);
        }
    }
    protocol::wipeSecret(parsed.request.argument);
    const bool incomplete = parsed.status == RequestParse::Status::Incomplete;
    const FileResult result = finish(name, exchangeName, std::move(handled), owner, durable, journal);
    if (incomplete) {
        QString detail;
        writeNote(name, parsed.message, owner, false, Folder::Claimed, &detail);
        // The refusal itself was said with its audit record; only trouble
        // with the note is left to say.
        if (!detail.isEmpty())
            qWarning("%s set aside%s", qUtf8Printable(escapedName(name)), qUtf8Printable(escapeForLog(detail)));
        return FileResult::SetAside;
    }
    return result;
}

HandledRequest Agent::resume(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                             const QString& ticket)
{
    // A change begun before the agent stopped, with no answer recorded. A
    // directory that keeps the request's ticket with the change says whether
    // it was made; without that it is not made again.
    const bool oneChange = RequestHandler::makesOneChange(request.verb);
    QString made = u"whether it took effect is not known"_s;
    if (oneChange && !ticket.isEmpty() && m_directory.recordsTickets()) {
        const DirectoryResult<bool> applied = m_directory.ticketApplied(ticket);
        if (applied.ok() && !applied.value) {
            if (QString why; !m_audit.canRecord(&why)) {
                qCritical("the audit log cannot be written (%s); %s is not carried out",
                          qUtf8Printable(escapeForLog(why)), qUtf8Printable(escapeForLog(exchangeName)));
                return refuseChange(request, exchangeName, sender,
                                    u"the audit log cannot be written (%1); nothing was changed"_s.arg(why));
            }
            return m_handler.handle(request, exchangeName, sender, m_clock.today(), ticket);
        }
        if (applied.ok())
            made = u"it took effect (the directory recorded it)"_s;
    }
    return RequestHandler::notCarriedOut(
        request, exchangeName, sender,
        u"the agent stopped while carrying out this request and did not carry it out again; "
        "look the user up to see whether it took effect"_s,
        u"the agent stopped while carrying this out; %1; not carried out again"_s.arg(made));
}

bool Agent::readyToChange(const QByteArray& exchange, const AgentRequest& request, QString* refusal)
{
    // A change the agent cannot record is not made.
    if (QString why; !m_audit.canRecord(&why)) {
        qCritical("the audit log cannot be written (%s); the change asked for by %s is refused",
                  qUtf8Printable(escapeForLog(why)), qUtf8Printable(escapedName(exchange)));
        *refusal = u"the audit log cannot be written (%1); nothing was changed"_s.arg(why);
        return false;
    }
    // Nor one whose answer could not be written: the answer's room is taken
    // in the claim folder (on the scan directory's file system) now, and given
    // back when the answer is written in its place.
    if (!RequestHandler::isAnswered(request.verb))
        return true;
    const FileOutcome room = m_files.writeFile(Folder::Claimed, exchange + kResponseSuffix,
                                               QByteArray(kAnswerRoom, '\0'), std::nullopt, false);
    if (!room.ok()) {
        (void)m_files.remove(Folder::Claimed, exchange + kResponseSuffix);
        qCritical("no room for the answer to %s in the scan directory (%s); the change is refused",
                  qUtf8Printable(escapedName(exchange)), qUtf8Printable(room.reason));
        *refusal = u"the scan directory has no room for the answer (%1); nothing was changed"_s.arg(room.reason);
        return false;
    }
    return true;
}

HandledRequest Agent::refuseChange(const AgentRequest& request, const QString& exchangeName,
                                   const RequestSender& sender, const QString& refusal)
{
    return RequestHandler::notCarriedOut(request, exchangeName, sender, refusal, refusal);
}

Agent::FileResult Agent::finish(const QByteArray& name, const QString& exchangeName, HandledRequest handled,
                                AccountId sender, bool durable, Journal& journal)
{
    const QByteArray exchange = exchangeOf(name);
    if (journal.stage != Journal::Stage::Answered && journal.stage != Journal::Stage::Audited) {
        if (handled.respond) {
            const FileOutcome written = m_files.writeFile(Folder::Claimed, exchange + kResponseSuffix,
                                                          encodeResponse(handled.response), sender, durable);
            if (!written.ok()) {
                handled.respond = false;
                addDetail(handled.audit, u"the response could not be written: "_s + written.reason);
                qWarning("cannot write the answer to %s: %s", qUtf8Printable(escapeForLog(exchangeName)),
                         qUtf8Printable(written.reason));
            }
        }
        // An inquiry changes nothing and keeps no journal: after a stop it is
        // simply answered again.
        if (durable)
            appendJournal(exchange, answerRecord(handled), durable);
    }
    bool answerLeft = false;
    if (journal.stage != Journal::Stage::Audited) {
        QString why;
        if (handled.respond && !publish(exchange, &why)) {
            answerLeft = true;
            addDetail(handled.audit, u"the response could not be published: "_s + why);
            qWarning("cannot publish the answer to %s: %s", qUtf8Printable(escapeForLog(exchangeName)),
                     qUtf8Printable(why));
        }
        m_audit.record(handled.audit);
        if (durable)
            appendJournal(exchange, "audited\n", false);
    }
    removeClaim(name, exchange, durable, answerLeft);
    Q_EMIT requestServed(exchangeName);
    return FileResult::Served;
}

Agent::FileResult Agent::refuseCheaply(const QByteArray& name, const QString& exchangeName, AccountId sender,
                                       const QString& outcome, const QString& detail, const QStringList& errorLines)
{
    // No journal and no flush: nothing was done, and after a crash the
    // request is simply refused again.
    HandledRequest handled;
    handled.response.append({QString(protocol::key::AccessDenied), {}, true});
    for (const QString& line : errorLines)
        handled.response.append({QString(protocol::key::KestraError), line, false});
    handled.audit.exchangeName = exchangeName;
    handled.audit.sender = accountNameOf(sender).isEmpty() ? QString::number(sender) : accountNameOf(sender);
    handled.audit.outcome = outcome;
    handled.audit.detail = detail;
    const QByteArray exchange = exchangeOf(name);
    bool answerLeft = false;
    if (const FileOutcome written = m_files.writeFile(Folder::Claimed, exchange + kResponseSuffix,
                                                      encodeResponse(handled.response), sender, false);
        !written.ok()) {
        addDetail(handled.audit, u"the response could not be written: "_s + written.reason);
    } else if (QString why; !publish(exchange, &why)) {
        answerLeft = true;
        addDetail(handled.audit, u"the response could not be published: "_s + why);
    }
    m_audit.record(handled.audit);
    removeClaim(name, exchange, false, answerLeft);
    Q_EMIT requestServed(exchangeName);
    return FileResult::Served;
}

bool Agent::publish(const QByteArray& exchange, QString* why)
{
    const QByteArray response = exchange + kResponseSuffix;
    // Whoever may write in the scan directory can put something under the
    // answer's name again as soon as it is cleared; after a few tries the
    // answer stays where it is.
    constexpr int kTries = 4;
    for (int i = 0; i < kTries; ++i) {
        const FileOutcome moved = m_files.move(Folder::Claimed, response, Folder::Scan, response);
        // Not there: moved out before the agent last stopped.
        if (moved.ok() || moved.status == FileStatus::NotThere)
            return true;
        if (moved.status != FileStatus::Exists) {
            *why = moved.reason;
            return false;
        }
        if (!clearAnswerName(response, why))
            return false;
    }
    *why = u"something was put under the response's name again each time it was cleared"_s;
    return false;
}

bool Agent::clearAnswerName(const QByteArray& response, QString* why)
{
    const FileFacts there = m_files.inspect(Folder::Scan, response);
    if (!there.exists())
        return true;
    if (there.kind == FileFacts::Kind::Regular && there.owner == platform::effectiveAccountId()) {
        // An answer left from an earlier exchange of the same name: the
        // program gave up on it long ago, and the name belongs to this answer.
        if (const FileOutcome removed = m_files.remove(Folder::Scan, response);
            !removed.ok() && removed.status != FileStatus::NotThere) {
            *why = u"the old answer under its name cannot be removed: "_s + removed.reason;
            return false;
        }
        return true;
    }
    // Anything else was put there by someone who may write in the scan
    // directory, and would keep the operator from the answer. The agent owns
    // the scan directory, so it can move it away whoever owns it, even where
    // the sticky bit keeps it from removing another account's file.
    const QString what = kindWords(there);
    const QString who =
        accountNameOf(there.owner).isEmpty() ? QString::number(there.owner) : accountNameOf(there.owner);
    const QString whyAside = u"%1 of the account %2 stood under the name of an answer"_s.arg(what, who);
    QString detail;
    const bool cleared = moveAside(Folder::Scan, response, whyAside, there, &detail);
    qWarning("%s: %s of the account %s (%u) stood under the answer's name; %s", qUtf8Printable(escapedName(response)),
             qUtf8Printable(what), qUtf8Printable(escapeForLog(who)), unsigned(there.owner),
             qUtf8Printable(escapeForLog(detail)));
    AuditRecord record;
    record.exchangeName = textOfName(response);
    record.sender = who;
    record.outcome = kSetAsideOutcome;
    record.detail = whyAside + u"; "_s + detail;
    m_audit.record(record);
    if (!cleared)
        *why = whyAside + u" and could not be moved away: "_s + detail;
    return cleared;
}

bool Agent::moveAside(Folder folder, const QByteArray& name, const QString& why, const FileFacts& facts,
                      QString* detail)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toString(u"yyyyMMdd-hhmmss-zzz"_s);
    bool moved = false;
    QByteArray target;
    if (const FileOutcome opened = m_files.openSetAside(m_config.setAsideDirectory); opened.ok()) {
        const QString base = escapedName(name).left(120) + u'.' + stamp;
        target = QFile::encodeName(base);
        for (int i = 1; i < 100 && m_files.inspect(Folder::SetAside, target).exists(); ++i)
            target = QFile::encodeName(base + u'-' + QString::number(i));
        const FileOutcome out = m_files.move(folder, name, Folder::SetAside, target);
        moved = out.ok() || out.status == FileStatus::NotThere;
        if (moved)
            *detail = u"moved to the set-aside folder as "_s + textOfName(target);
        else
            *detail = u"not moved to the set-aside folder (%1)"_s.arg(out.reason);
    } else {
        *detail = u"no set-aside folder (%1)"_s.arg(opened.reason);
    }
    if (!moved) {
        // Another account's folder cannot change its parent without the right
        // to write in it, and a set-aside folder on another file system takes
        // nothing by a move: within the same folder a new name always works.
        const QByteArray aside = name + ".set-aside-" + stamp.toUtf8();
        const FileOutcome renamed = m_files.move(folder, name, folder, aside);
        if (!renamed.ok() && renamed.status != FileStatus::NotThere) {
            *detail += u"; not renamed either: "_s + renamed.reason;
            return false;
        }
        *detail += u"; renamed to "_s + textOfName(aside) + u" where it stood"_s;
        return true;
    }
    const QString note = u"name: %1\nkind: %2\nowner: %3 (%4)\nset aside: %5\nwhy: %6\n"_s.arg(
        escapedName(name), kindWords(facts), escapeForLog(accountNameOf(facts.owner)), QString::number(facts.owner),
        now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs), escapeForLog(why));
    if (const FileOutcome written =
            m_files.writeFile(Folder::SetAside, target + ".note", note.toUtf8(), std::nullopt, false);
        !written.ok())
        *detail += u"; no note kept: "_s + written.reason;
    pruneSetAside();
    return true;
}

void Agent::removeClaim(const QByteArray& name, const QByteArray& exchange, bool journaled, bool answerLeft)
{
    // The request goes first: a journal without its request is only tidied
    // away, while a request without its journal would be served again.
    if (const FileOutcome removed = m_files.remove(Folder::Claimed, name);
        !removed.ok() && removed.status != FileStatus::NotThere)
        qCritical("cannot remove the served request %s from the claim folder: %s", qUtf8Printable(escapedName(name)),
                  qUtf8Printable(removed.reason));
    // A change's answer that went out is gone from here already; what is
    // left is one that could not go out, or the room kept for one not sent.
    if (answerLeft || journaled)
        (void)m_files.remove(Folder::Claimed, exchange + kResponseSuffix);
    if (journaled)
        (void)m_files.remove(Folder::Claimed, exchange + kJournalSuffix);
}

Agent::Journal Agent::readJournal(const QByteArray& exchange)
{
    Journal journal;
    QByteArray bytes;
    const FileOutcome read = m_files.readFile(Folder::Claimed, exchange + kJournalSuffix, kMaxJournalBytes, bytes);
    if (read.status == FileStatus::NotThere)
        return journal;
    if (!read.ok()) {
        // Unreadable: treat it as a change begun, so nothing is done twice.
        qWarning("cannot read the journal of %s: %s", qUtf8Printable(escapedName(exchange)),
                 qUtf8Printable(read.reason));
        journal.stage = Journal::Stage::Applying;
        return journal;
    }
    // Only whole lines count: a record cut short by a stop was not made.
    const qsizetype end = bytes.lastIndexOf('\n');
    for (const QByteArray& line : bytes.left(end + 1).split('\n')) {
        if ((line == "applying" || line.startsWith("applying\t")) && journal.stage == Journal::Stage::Fresh) {
            journal.stage = Journal::Stage::Applying;
            journal.ticket = QString::fromUtf8(line.mid(sizeof("applying")));
        } else if (line.startsWith("answer\t") && parseAnswer(line, &journal.handled))
            journal.stage = Journal::Stage::Answered;
        else if (line == "audited" && journal.stage == Journal::Stage::Answered)
            journal.stage = Journal::Stage::Audited;
    }
    return journal;
}

bool Agent::appendJournal(const QByteArray& exchange, const QByteArray& record, bool durable)
{
    const FileOutcome written = m_files.appendFile(Folder::Claimed, exchange + kJournalSuffix, record, durable);
    if (!written.ok())
        qCritical("cannot write the journal of %s: %s", qUtf8Printable(escapedName(exchange)),
                  qUtf8Printable(written.reason));
    return written.ok();
}

Agent::FileResult Agent::setAside(Folder folder, const QByteArray& name, const QString& why, AccountId owner)
{
    const FileFacts facts = m_files.inspect(folder, name);
    QString detail;
    writeNote(name, why, owner, facts.kind == FileFacts::Kind::Directory, folder, &detail);
    if (facts.kind != FileFacts::Kind::Directory) {
        if (const FileOutcome removed = m_files.remove(folder, name);
            !removed.ok() && removed.status != FileStatus::NotThere)
            detail += u"; not removed: "_s + removed.reason;
    }
    // The audit record says it on the agent's log as well.
    AuditRecord record;
    record.exchangeName = textOfName(name);
    record.sender = accountNameOf(owner).isEmpty() ? QString::number(owner) : accountNameOf(owner);
    record.outcome = kSetAsideOutcome;
    record.detail = why + detail;
    m_audit.record(record);
    return FileResult::SetAside;
}

void Agent::writeNote(const QByteArray& name, const QString& why, AccountId owner, bool isFolder, Folder folder,
                      QString* detail)
{
    const FileOutcome opened = m_files.openSetAside(m_config.setAsideDirectory);
    if (!opened.ok()) {
        *detail += u"; no note kept: "_s + opened.reason;
        if (isFolder)
            (void)m_files.remove(folder, name);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = escapedName(name).left(120) + u'.' + now.toString(u"yyyyMMdd-hhmmss-zzz"_s);
    QByteArray target = QFile::encodeName(base);
    for (int i = 1; i < 100 && m_files.inspect(Folder::SetAside, target).exists(); ++i)
        target = QFile::encodeName(base + u'-' + QString::number(i));
    if (isFolder) {
        // A folder under a request's name is kept as it is; none of it was read.
        if (const FileOutcome moved = m_files.move(folder, name, Folder::SetAside, target); !moved.ok()) {
            *detail += u"; could not be moved to the set-aside folder (%1), removed"_s.arg(moved.reason);
            (void)m_files.remove(folder, name);
        }
    } else {
        // The note says what the file was, never what it held: any request
        // file may hold a password.
        const QString note =
            u"name: %1\nowner: %2 (%3)\nset aside: %4\nwhy: %5\n"
            "The content was not kept: a request file may hold a password.\n"_s.arg(
                escapedName(name), accountNameOf(owner), QString::number(owner),
                now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs), escapeForLog(why));
        if (const FileOutcome written = m_files.writeFile(Folder::SetAside, target, note.toUtf8(), std::nullopt, false);
            !written.ok())
            *detail += u"; no note kept: "_s + written.reason;
    }
    pruneSetAside();
}

void Agent::pruneSetAside()
{
    // The set-aside folder keeps the newest notes only; a flood of bad files
    // cannot fill the disk. It is listed only once it may hold too many.
    const std::unique_ptr<NameListing> listing = m_files.list(Folder::SetAside);
    QList<QByteArray> names;
    while (listing->next(kListBatch, &names)) {}
    if (names.size() <= m_config.setAsideLimit)
        return;
    QList<QPair<qint64, QByteArray>> byAge;
    byAge.reserve(names.size());
    for (const QByteArray& n : std::as_const(names))
        byAge.append({m_files.inspect(Folder::SetAside, n).modifiedMs, n});
    std::sort(byAge.begin(), byAge.end());
    const qsizetype keep = std::max<qsizetype>(1, m_config.setAsideLimit - m_config.setAsideLimit / 10);
    for (qsizetype i = 0; i < byAge.size() - keep; ++i)
        (void)m_files.remove(Folder::SetAside, byAge.at(i).second);
}

bool Agent::takeToken(AccountId sender)
{
    if (m_config.requestsPerMinute <= 0)
        return true;
    const qint64 now = m_clock.monotonicMs();
    const double limit = m_config.requestsPerMinute;
    auto it = m_budgets.find(sender);
    if (it == m_budgets.end()) {
        if (m_budgets.size() > 10000)
            m_budgets.clear();
        it = m_budgets.insert(sender, {limit, now, 0});
    }
    Budget& b = *it;
    b.tokens = std::min(limit, b.tokens + double(now - b.lastMs) * limit / 60000.0);
    b.lastMs = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        if (b.refused > 0)
            qInfo("account %s: %lld request(s) refused as too many; its requests are taken again",
                  qUtf8Printable(escapeForLog(accountNameOf(sender))), static_cast<long long>(b.refused));
        b.refused = 0;
        return true;
    }
    if (b.refused++ == 0)
        qWarning("account %s sends more than %d requests a minute; the rest are refused until it slows down",
                 qUtf8Printable(escapeForLog(accountNameOf(sender))), m_config.requestsPerMinute);
    return false;
}

bool Agent::isMapped(AccountId sender)
{
    return !operatorForAccount(m_config, accountNameOf(sender), QString::number(sender)).isEmpty();
}

QString Agent::accountNameOf(AccountId id)
{
    const qint64 now = m_clock.monotonicMs();
    const auto it = m_names.constFind(id);
    if (it != m_names.cend() && now - it->sinceMs < kNameCacheMs)
        return it->name;
    if (m_names.size() > 1000)
        m_names.clear();
    QString name = platform::accountName(id);
    m_names.insert(id, {name, now});
    return name;
}

RequestSender Agent::senderOf(AccountId id)
{
    return {accountNameOf(id), QString::number(id)};
}
