// The server agent's loop: notices request files in the scan directory (the
// names that change notifications give, plus a periodic rescan that misses
// nothing), serves each with a response file of the same exchange name, and
// keeps the scan directory tidy. Bad files are set aside with a log line; one
// bad file never stops the rest.
//
// Each request is served at most once and answered once, whatever instant the
// agent stops at:
//  1. it is claimed: moved into the agent's own claim folder, so a second
//     agent on the same scan directory can never take it too;
//  2. a change is recorded in the request's journal ("applying") before it is
//     carried out, and its answer and audit record once it is (an inquiry
//     changes nothing and keeps no journal: after a stop it is answered again);
//  3. the answer is prepared in the claim folder and moved into the scan
//     directory; the audit line is written; the request and its journal go.
// At start the agent finishes what it left in its claim folder: a request with
// no journal is served, one with a recorded answer is answered with it, and a
// change that was started but has no recorded answer is made only when the
// directory keeps tickets and says it was not made; otherwise it is not made
// again but answered and audited as failed. What an agent left claimed when
// it stopped for good is finished the same way by another agent on the same
// scan directory, once the lock that agent held while running is free.
//
// Requests are served fairly: one from each sending account in turn, so one
// account's flood cannot hold up the others, and an account that sends more
// than its share a minute is refused at once without its file being read.
#pragma once

#include "AgentConfig.h"
#include "AgentDirectory.h"
#include "AgentFiles.h"
#include "AuditLog.h"
#include "RequestHandler.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class Clock;
class DirectoryWatch;
class Random;
class QTimer;

class Agent : public QObject
{
    Q_OBJECT
public:
    Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock, AgentFiles& files,
          QObject* parent = nullptr);
    // The same, drawing the names it gives each serving of a change from `random`.
    Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock, Random& random,
          AgentFiles& files, QObject* parent = nullptr);
    ~Agent() override;

    // Opens the scan directory and the agent's claim folder, and finishes what
    // an earlier run left claimed. False, with a message, when the agent cannot
    // serve (no scan directory, its folder refused, another agent of the same
    // name running, a scan directory another account owns).
    [[nodiscard]] bool open(QString* message);

    // Opens (if needed) and starts watching; false with a message when it cannot serve.
    [[nodiscard]] bool start(QString* message);
    void stop();

    // Serves every request file that is there now; returns how many were taken
    // (answered or set aside). Files still being written are left for later.
    int serveOnce();

    // Serves one request file by name (no directory). Public for tests.
    enum class FileResult { Served, SetAside, NotReady, Skipped };
    FileResult serveFile(const QString& fileName);

Q_SIGNALS:
    void requestServed(const QString& exchangeName);

private:
    struct Journal;
    struct Budget
    {
        double tokens = 0;
        qint64 lastMs = 0;
        qint64 refused = 0;
    };
    struct KnownName
    {
        QString name;
        qint64 sinceMs = 0;
    };

    QString newTicket(const QString& exchangeName);
    bool ensureOpen();
    // Finishes what the claim folder holds; returns how many requests it found.
    int recoverClaims();
    // Finishes what agents that stopped for good left claimed.
    void standIn();
    FileResult serveName(const QByteArray& name);
    FileResult serveClaimed(const QByteArray& name, bool recovered);
    HandledRequest resume(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                          const QString& ticket);
    // Whether a change may be made: the audit log can take its record and
    // the answer's room is kept. False with the operator's answer when not.
    bool readyToChange(const QByteArray& exchange, const AgentRequest& request, QString* refusal);
    HandledRequest refuseChange(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                                const QString& refusal);
    FileResult finish(const QByteArray& name, const QString& exchangeName, HandledRequest handled, AccountId sender,
                      bool durable, Journal& journal);
    FileResult refuseCheaply(const QByteArray& name, const QString& exchangeName, AccountId sender,
                             const QString& outcome, const QString& detail, const QStringList& errorLines);
    FileResult setAside(AgentFiles::Folder folder, const QByteArray& name, const QString& why, AccountId owner);
    // Keeps a note on a bad request file in the set-aside folder (a folder
    // under a request's name is moved there as it is); `detail` gets what failed.
    void writeNote(const QByteArray& name, const QString& why, AccountId owner, bool isFolder,
                   AgentFiles::Folder folder, QString* detail);
    void pruneSetAside();
    bool publish(const QByteArray& exchange, QString* why);
    // Clears the scan directory's name of an answer: an old answer of the
    // agent's own is removed, anything else is moved aside with a note.
    bool clearAnswerName(const QByteArray& response, QString* why);
    // Moves what stands under `name` into the set-aside folder with a note
    // on what it was and whose; where it cannot go there, renamed where it
    // stands. False when it could not be moved at all.
    bool moveAside(AgentFiles::Folder folder, const QByteArray& name, const QString& why, const FileFacts& facts,
                   QString* detail);
    Journal readJournal(const QByteArray& exchange);
    bool appendJournal(const QByteArray& exchange, const QByteArray& record, bool durable);
    // Removes a served request from the claim folder, then what it left there.
    void removeClaim(const QByteArray& name, const QByteArray& exchange, bool journaled, bool answerLeft);

    bool takeToken(AccountId sender);
    bool isMapped(AccountId sender);
    QString accountNameOf(AccountId id);
    RequestSender senderOf(AccountId id);

    void enqueue(const QByteArray& name);
    bool takeQueued(QByteArray* name);
    void noticeNames(const QList<QByteArray>& names);
    void clearForcedOwnerLeftovers(const QList<QByteArray>& names);
    void sweepResponse(const QByteArray& name);
    void startRescan();
    void scheduleTurn();
    void turn();
    void tick();
    void watchScanDirectory();
    bool isStuck(const QByteArray& name, const FileFacts& facts) const;
    void markStuck(const QByteArray& name, const FileFacts& facts, const QString& why);

    const AgentConfig& m_config;
    AuditLog& m_audit;
    Clock& m_clock;
    std::unique_ptr<Random> m_ownRandom; // when none was given
    Random& m_random;
    AgentFiles& m_files;
    AgentDirectory& m_directory;
    RequestHandler m_handler;
    QString m_agentName;
    bool m_openFailed = false;

    DirectoryWatch* m_watch = nullptr;
    QTimer* m_rescan = nullptr;
    bool m_turnQueued = false;
    bool m_scanLost = false;
    std::unique_ptr<NameListing> m_listing;
    bool m_sweepListing = false;
    qint64 m_lastSweepMs = -1;
    int m_notesSincePrune = 0;
    bool m_claimsLeft = false;
    bool m_forcedOwnerSaid = false; // the share that gives new files to the agent's account, said once

    // Requests waiting, one queue per sending account, served in turn.
    QHash<AccountId, QList<QByteArray>> m_queues;
    QList<AccountId> m_turns;
    QSet<QByteArray> m_queued;
    // Requests put back because their writer still held them, until the next rescan.
    QSet<QByteArray> m_heldByWriter;
    QHash<AccountId, Budget> m_budgets;
    // Account names by number, looked up again after a minute.
    QHash<AccountId, KnownName> m_names;
    // Files that could not be taken, reported once; looked at again when they change.
    QHash<QByteArray, QPair<quint64, qint64>> m_stuck;
};
