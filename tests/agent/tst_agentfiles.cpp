// The agent and the scan directory's files under faults and attacks: a stop at
// every step of serving, two agents on one folder, set-aside folders that are
// not the agent's, hard links, names that are not text, a flood from one
// account, old and forged answers, anything put under an answer's name, files
// that cannot be taken, the audit log's file and what the logs write, full
// file systems, and a scan directory re-created while the agent runs. Tests
// that need another account chown files, and those of a full file system
// mount a small one; both need root (as in CI): without it they fail and say
// so.
#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AuditLog.h"
#include "DirectoryStore.h"
#include "FakeClock.h"
#include "LdifImport.h"
#include "LogText.h"
#include "Process.h"
#include "ResponseFile.h"
#include "StoreDirectory.h"
#include "TestHelpers.h"

#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using directory::DirectoryStore;
using namespace testsupport;

namespace {

// The two operators that senders are mapped to in init(), and the user whose logins the tests
// count. KCHERRY starts at 3 concurrent logins in the demo store, and one ALOGIN makes it 4, so
// those two numbers tell whether a change was made.
const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kSdesk = u"SDESK.SALES.ACME"_s;
const QString kKcherry = u"KCHERRY.HQ.ACME"_s;
constexpr uid_t kStranger = 12345; // an account that no file of the test belongs to
// The exit code of a child that reached its planned stop. serveInChild() also returns 0 for a
// child that ran to the end, 4 for one that could not open, and -1 for one ended by a signal, so a
// test can tell these apart.
constexpr int kCrashed = 3;

// Hidden and System are asked for so that dot files, pipes, sockets and dangling links show up
// too; a folder counts as empty here only when nothing at all is left in it. CaseSensitive keeps
// "*.1ST" from matching "x.1st". No pattern means no filter.
QStringList namesIn(const QString& folder, const QString& pattern = {})
{
    return QDir(folder).entryList(pattern.isEmpty() ? QStringList{} : QStringList{pattern},
                                  QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot
                                      | QDir::CaseSensitive);
}

bool chownTo(const QString& path, uid_t uid)
{
    // lchown changes a symbolic link itself, not what it points to, which the symbolic link test
    // relies on. A group of -1 leaves the group as it is.
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

// A small file system of the test's own (mounted: needs root), filled up but
// for `freePages` pages of 4 KiB.
class FullFileSystem
{
public:
    FullFileSystem() = default;
    // Not copyable: each object unmounts its path when it goes, and a copy would unmount the same
    // path a second time.
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;
    ~FullFileSystem()
    {
        // The path is set only once mount() has succeeded, so after a failed mount nothing is
        // unmounted. MNT_DETACH takes the file system out of the tree even while a file on it is
        // still open, so the temporary folder below can be removed.
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
    }

    // Returns an empty string on success and otherwise the text to show as the test's failure.
    QString mount(const QString& path)
    {
        // With size=1m the file system holds 256 pages of 4 KiB at most, so fill() is done quickly
        // and cannot touch the machine's real disks.
        if (::mount("kestra-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=1m,mode=0755")
            != 0)
            return u"cannot mount a small file system on %1 (%2): run this test as root"_s.arg(
                path, QString::fromLocal8Bit(std::strerror(errno)));
        m_path = QFile::encodeName(path);
        return {};
    }
    // Writes whole pages until one no longer fits, then cuts the last ones off again. If 250 pages
    // went in, fill(1) cuts the filler to 249 pages and so leaves 4096 bytes free; fill(0) leaves
    // none. Must come after a successful mount(), which sets the path. Returns an empty string on
    // success.
    QString fill(int freePages)
    {
        const int fd = ::open(QByteArray(m_path + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return u"cannot make the filler"_s;
        const QByteArray page(4096, 'x');
        off_t size = 0;
        // A short or failed write means the file system is full. The size counts whole pages only,
        // so what a short last write left behind is cut off by the ftruncate below.
        while (::write(fd, page.constData(), page.size()) == page.size())
            size += page.size();
        // Fails when the filler is smaller than the room asked for, since the new length would
        // then be negative.
        const bool ok = size >= freePages * 4096 && ::ftruncate(fd, size - off_t(freePages) * 4096) == 0;
        ::close(fd);
        return ok ? QString() : u"cannot leave room in the filler"_s;
    }

private:
    QByteArray m_path;
};

// Stops the process, as a kill would, before or after the n-th change the
// agent makes to the file system.
class CrashingFiles final : public AgentFiles
{
public:
    // Steps count from 1. A crashAt of 0 is never reached, because step() adds one before it
    // compares; twoAgentsServeEachRequestOnce() uses that to run an agent that does not stop.
    CrashingFiles(AgentFiles& real, int crashAt, bool after)
        : m_real(real)
        , m_crashAt(crashAt)
        , m_after(after)
    {}

    // The calls that are passed straight on do not count as steps. The four that go through step()
    // are writeFile, appendFile, move and remove, so the numbers in crashAtEachStep_data() depend
    // on exactly these being wrapped.
    FileOutcome open(const QString& scan, const QString& name) override { return m_real.open(scan, name); }
    void close() override { m_real.close(); }
    bool isOpen() const override { return m_real.isOpen(); }
    bool stillThere() const override { return m_real.stillThere(); }
    AccountId scanDirectoryOwner() const override { return m_real.scanDirectoryOwner(); }
    FileOutcome openSetAside(const QString& path) override { return m_real.openSetAside(path); }
    std::unique_ptr<NameListing> list(Folder folder, const QList<QByteArray>& suffixes) override
    {
        return m_real.list(folder, suffixes);
    }
    FileFacts inspect(Folder folder, const QByteArray& name) override { return m_real.inspect(folder, name); }
    RequestRead readRequest(Folder folder, const QByteArray& name, qint64 limit) override
    {
        return m_real.readRequest(folder, name, limit);
    }
    FileOutcome readFile(Folder folder, const QByteArray& name, qint64 limit, QByteArray& bytes) override
    {
        return m_real.readFile(folder, name, limit, bytes);
    }
    FileOutcome writeFile(Folder folder, const QByteArray& name, const QByteArray& bytes,
                          std::optional<AccountId> reader, bool durable) override
    {
        return step([&] { return m_real.writeFile(folder, name, bytes, reader, durable); });
    }
    FileOutcome appendFile(Folder folder, const QByteArray& name, const QByteArray& bytes, bool durable) override
    {
        return step([&] { return m_real.appendFile(folder, name, bytes, durable); });
    }
    FileOutcome move(Folder from, const QByteArray& name, Folder to, const QByteArray& newName) override
    {
        return step([&] { return m_real.move(from, name, to, newName); });
    }
    FileOutcome remove(Folder folder, const QByteArray& name) override
    {
        return step([&] { return m_real.remove(folder, name); });
    }

private:
    // Runs one counted change. With crashAt 3 and after false, two changes are made and the third
    // call ends the process with nothing done; with after true the third change is on disk, but
    // the agent never learns its outcome.
    FileOutcome step(const std::function<FileOutcome()>& change)
    {
        ++m_changes;
        if (m_changes == m_crashAt && !m_after)
            ::_exit(kCrashed);
        // The outcome is kept so that the stop can fall between the change and the return to the
        // agent.
        FileOutcome done = change();
        if (m_changes == m_crashAt && m_after)
            ::_exit(kCrashed);
        return done;
    }

    // Borrowed, not owned. In Served the real files are declared before the wrapper, so they
    // outlive it.
    AgentFiles& m_real;
    int m_crashAt;
    bool m_after;
    int m_changes = 0;
};

// A claim that never succeeds, counted.
class UnclaimableFiles final : public AgentFiles
{
public:
    explicit UnclaimableFiles(AgentFiles& real)
        : m_real(real)
    {}
    // How many times the agent tried to move a request from the scan directory into a claim
    // folder. The test reads it to see whether a stuck request was tried again.
    int claims = 0;

    FileOutcome open(const QString& scan, const QString& name) override { return m_real.open(scan, name); }
    void close() override { m_real.close(); }
    bool isOpen() const override { return m_real.isOpen(); }
    bool stillThere() const override { return m_real.stillThere(); }
    AccountId scanDirectoryOwner() const override { return m_real.scanDirectoryOwner(); }
    FileOutcome openSetAside(const QString& path) override { return m_real.openSetAside(path); }
    std::unique_ptr<NameListing> list(Folder folder, const QList<QByteArray>& suffixes) override
    {
        return m_real.list(folder, suffixes);
    }
    FileFacts inspect(Folder folder, const QByteArray& name) override { return m_real.inspect(folder, name); }
    RequestRead readRequest(Folder folder, const QByteArray& name, qint64 limit) override
    {
        return m_real.readRequest(folder, name, limit);
    }
    FileOutcome readFile(Folder folder, const QByteArray& name, qint64 limit, QByteArray& bytes) override
    {
        return m_real.readFile(folder, name, limit, bytes);
    }
    FileOutcome writeFile(Folder folder, const QByteArray& name, const QByteArray& bytes,
                          std::optional<AccountId> reader, bool durable) override
    {
        return m_real.writeFile(folder, name, bytes, reader, durable);
    }
    FileOutcome appendFile(Folder folder, const QByteArray& name, const QByteArray& bytes, bool durable) override
    {
        return m_real.appendFile(folder, name, bytes, durable);
    }
    FileOutcome move(Folder from, const QByteArray& name, Folder to, const QByteArray& newName) override
    {
        // Only the move that claims a request fails. Moves between other folders still work, so
        // the agent opens and runs as usual and the failure can be laid to the claim alone.
        if (from == Folder::Scan && to == Folder::Claimed) {
            ++claims;
            return {FileStatus::Failed, u"cannot be moved: Permission denied"_s};
        }
        return m_real.move(from, name, to, newName);
    }
    FileOutcome remove(Folder folder, const QByteArray& name) override { return m_real.remove(folder, name); }

private:
    AgentFiles& m_real;
};

// Whether a TicketDirectory with no record set by the test passes the store's
// own record of tickets through (a crash test's forked agents see it too).
bool g_storeTickets = false;

// The store with a record of tickets kept in memory, set by the test: what a
// directory that keeps each request's ticket with its change would say.
class TicketDirectory final : public AgentDirectory
{
public:
    // Every change method notes its ticket first and then calls the real directory, so the list
    // also holds a change that the real one refuses.
    explicit TicketDirectory(AgentDirectory& real)
        : m_real(real)
    {}
    // When set, ticketApplied() gives this value for whatever ticket it is asked about and the
    // store's own record is not looked at.
    std::optional<bool> applied; // none: keeps no tickets
    QStringList changes;         // the tickets changes were made with

    DirectoryResult<QString> resolveUser(const QString& name) override { return m_real.resolveUser(name); }
    DirectoryResult<bool> userExists(const QString& dotted) override { return m_real.userExists(dotted); }
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override
    {
        return m_real.helpdeskSubtrees(user);
    }
    DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees, int limit) override
    {
        return m_real.searchUsers(pattern, subtrees, limit);
    }
    DirectoryResult<bool> anyUserMatches(const QString& pattern) override { return m_real.anyUserMatches(pattern); }
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override { return m_real.readAccount(dotted); }
    DirectoryResult<QList<DirectoryGroup>> listGroups() override { return m_real.listGroups(); }
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override { return m_real.findGroup(name); }
    bool recordsTickets() const override
    {
        // Three cases: a test that set a value gets a directory that keeps tickets; with
        // g_storeTickets the answer is the store's own; otherwise the agent is told that no
        // tickets are kept.
        return applied.has_value() || (g_storeTickets && m_real.recordsTickets());
    }
    DirectoryResult<bool> ticketApplied(const QString& ticket) override
    {
        return applied ? DirectoryResult<bool>::done(*applied) : m_real.ticketApplied(ticket);
    }
    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override
    {
        changes.append(ticket);
        return m_real.resetIntruderLockout(dotted, ticket);
    }
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override
    {
        changes.append(ticket);
        return m_real.addGraceLogin(dotted, ticket);
    }
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override
    {
        changes.append(ticket);
        return m_real.changeConcurrentLogins(dotted, delta, ticket);
    }
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override
    {
        changes.append(ticket);
        return m_real.setPassword(dotted, password, ticket);
    }
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override
    {
        changes.append(ticket);
        return m_real.changeMembership(user, group, add, ticket);
    }

private:
    AgentDirectory& m_real;
};

// One agent with its store and audit log, in this process.
struct Served
{
    // The order of the members matters. They are destroyed from last to first, so the agent goes
    // before the directory, log, clock and files it was given, and the ticket record and the
    // directory go before the store they refer to.
    std::optional<DirectoryStore> store;
    std::unique_ptr<StoreDirectory> directory;
    AuditLog audit;
    FakeClock clock;
    std::unique_ptr<AgentFiles> real = AgentFiles::create();
    std::unique_ptr<AgentFiles> wrapper; // set before open() to put a fake around the real files
    std::unique_ptr<TicketDirectory> tickets;
    std::unique_ptr<Agent> agent;

    // Builds everything but does not open the agent, so a test can still set tickets->applied
    // before openAgent() takes up what an earlier agent left. Returns an empty string on success,
    // else the error. A wrapper set after this call would have no effect.
    QString open(const AgentConfig& config, const QString& storePath, const QString& auditPath)
    {
        auto opened = DirectoryStore::open(storePath, DirectoryStore::Mode::ReadWrite);
        if (!opened.ok())
            return opened.error;
        // Moved into the member first, because the directory is built on a reference to it and
        // that object must stay where it is.
        store.emplace(std::move(*opened.value));
        directory = std::make_unique<StoreDirectory>(*store);
        tickets = std::make_unique<TicketDirectory>(*directory);
        QString message;
        if (!audit.open(auditPath, &message))
            return message;
        // The one place where the wrapper or the real files are chosen. The agent gets the ticket
        // record rather than the store's directory, so every change it makes is seen there.
        agent = std::make_unique<Agent>(config, *tickets, audit, clock, wrapper ? *wrapper : *real);
        return {};
    }
    QString openAgent()
    {
        QString message;
        return agent->open(&message) ? QString() : message;
    }
    // For tests that need nothing set between the two steps. The agent is not opened when the
    // store or the log could not be.
    QString openAll(const AgentConfig& config, const QString& storePath, const QString& auditPath)
    {
        const QString error = open(config, storePath, auditPath);
        return error.isEmpty() ? openAgent() : error;
    }
};

} // namespace

// Qt Test calls init() before each test function and each data row, so every row starts with a new
// temporary folder, a freshly imported store and a default configuration. Tests change m_config or
// m_auditPath first and then open a Served, which reads them once.
class TestAgentFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_scan;
    QString m_storePath;
    QString m_auditPath;
    AgentConfig m_config;

    // Puts a request straight under its final name, which is enough where no agent is watching
    // yet. The account running the test owns the file, so it counts as HDESK's unless the test
    // chowns it.
    QString request(const QString& name, const QStringList& lines)
    {
        const QString path = m_scan + u'/' + name + u".1ST"_s;
        // QVERIFY leaves the function with a plain return, which a function with a result cannot
        // do, so a failed write ends the whole program instead.
        if (!writeFile(path, requestBytes(lines)))
            qFatal("cannot write a request");
        return path;
    }

    QString auditText() const { return QString::fromUtf8(readFile(m_auditPath)); }

    // Reads the value through a store of its own, opened read-only for this one call, so it
    // reports what was committed to the file rather than what a running agent holds in memory.
    int concurrentLogins(const QString& dotted)
    {
        auto store = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        // A missing store, user or value all give -1, which no test expects, so each shows up as a
        // failed comparison and not as a wrong reading of 3 or 4.
        if (!store.ok())
            return -1;
        const auto e = store.value->findByDotted(dotted);
        if (!e.ok())
            return -1;
        return store.value->accountState(e.value->id)
            .value.value_or(directory::AccountState{})
            .maxConcurrentLogins.value_or(-1);
    }

    // Runs one agent in a child process, so that a stop in the middle is a
    // real one: no destructor runs, nothing is flushed.
    int serveInChild(const AgentConfig& config, const QString& auditPath, int crashAt, bool after)
    {
        const pid_t child = ::fork();
        // The child must leave through _exit in every branch. If it returned, a second copy of the
        // test run would go on, and its destructors would remove the temporary folder that the
        // parent still uses.
        if (child == 0) {
            Served s;
            // Set before openAll(), so that steps taken while the agent opens are counted as well.
            s.wrapper = std::make_unique<CrashingFiles>(*s.real, crashAt, after);
            const QString error = s.openAll(config, m_storePath, auditPath);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "child: %s\n", qPrintable(error));
                ::_exit(4);
            }
            // Goes on while the last pass served something or a request is still waiting. With two
            // agents a pass can serve nothing while the other is busy, and the second condition
            // keeps this one looking until the scan directory holds no request.
            while (s.agent->serveOnce() > 0 || !namesIn(config.scanDirectory, u"*.1ST"_s).isEmpty()) {}
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal has no exit code. It gives -1, so an unplanned crash is not
        // taken for the planned one.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_scan = makeScanDirectory(*m_tmp);
        QVERIFY(!m_scan.isEmpty());
        m_storePath = m_tmp->path() + u"/store.kdir"_s;
        m_auditPath = m_tmp->path() + u"/audit.log"_s;
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), m_storePath);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        // One test object serves all tests, so the settings a previous test changed must be wiped
        // here.
        m_config = AgentConfig{};
        m_config.seedNumber = 17;
        m_config.scanDirectory = m_scan;
        m_config.setAsideDirectory = m_scan + u"/bad"_s;
        m_config.agentName = u"one"_s;
        // Files made by the test's own account are HDESK's. The stranger is entered by its number
        // and stands for SDESK; a test that wants an unmapped sender has to remove that entry.
        m_config.accounts = {{platform::currentAccountName(), kHdesk}, {QString::number(kStranger), kSdesk}};
    }

    // Whatever step the agent stops at, a restart carries the change out at
    // most once, answers once, and leaves its claim folder empty.
    void crashAtEachStep_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("after");
        QTest::addColumn<bool>("storeTickets");
        // The changes the agent makes for one change request: claim, room for
        // the answer kept, journal "applying", [the store's commit], answer
        // prepared, journal "answer", answer published, [audit line], journal
        // "audited", request removed, what is left of the answer removed,
        // journal removed.
        for (int change = 1; change <= 10; ++change) {
            for (const bool storeTickets : {false, true}) {
                const char* const record = storeTickets ? ", store's tickets" : "";
                QTest::addRow("before change %d%s", change, record) << change << false << storeTickets;
                QTest::addRow("after change %d%s", change, record) << change << true << storeTickets;
            }
        }
    }
    void crashAtEachStep()
    {
        QFETCH(int, change);
        QFETCH(bool, after);
        QFETCH(bool, storeTickets);
        // Must be set before the fork, since the child gets its own copy of the variable at that
        // moment.
        g_storeTickets = storeTickets;
        // A failed QCOMPARE returns from the middle of the test; the guard still clears the flag,
        // so later tests do not run with tickets by accident.
        const auto reset = qScopeGuard([] { g_storeTickets = false; });
        QCOMPARE(concurrentLogins(kKcherry), 3);
        request(u"CRASH001"_s, {kHdesk, kKcherry, u"ALOGIN"_s});

        // Also proves that the step exists. If the agent made fewer changes than the row asks for,
        // the child would run to its end and return 0, and the row would fail instead of testing
        // nothing.
        QCOMPARE(serveInChild(m_config, m_auditPath, change, after), kCrashed);
        // The restart.
        {
            // The block closes the second agent before the checks, so they look at what a finished
            // agent leaves behind.
            Served again;
            const QString error = again.openAll(m_config, m_storePath, m_auditPath);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            again.agent->serveOnce();
        }

        // Without tickets both values are right. A stop before change 3 leaves the request to be
        // served normally and gives 4; one after it, before the commit, leaves 3, because the
        // restart cannot know and does not try again.
        const int logins = concurrentLogins(kKcherry);
        QVERIFY2(logins == 3 || logins == 4, qPrintable(QString::number(logins)));
        // A store that keeps tickets lets the restart finish what was begun:
        // the change is made exactly once wherever the stop fell.
        if (storeTickets)
            QCOMPARE(logins, 4);
        QCOMPARE(namesIn(m_scan, u"CRASH001.*"_s), QStringList{u"CRASH001.2ND"_s});
        // The reverse is not demanded: a stop after the commit but before an answer was recorded
        // gives 4 logins and an error, since the restart cannot promise a success it did not see.
        const QStringList keys = keysOf(readFile(m_scan + u"/CRASH001.2ND"_s));
        // Success is answered only for a change that was made.
        if (keys.contains(u"SUCCESSFUL"_s))
            QCOMPARE(logins, 4);
        else
            QCOMPARE(keys, QStringList{u"KESTRA ERROR"_s});
        // The tabs on both sides match the name as a whole column, so a mention of it inside
        // another column's text is not counted.
        const qsizetype lines = auditText().count(u"\tCRASH001\t"_s);
        // A stop between writing the audit line and noting it in the journal
        // repeats the line (never the change, never the answer).
        if (change == 7 && !after)
            QVERIFY(lines == 1 || lines == 2);
        else
            QCOMPARE(lines, 1);
        QCOMPARE(namesIn(m_scan + u"/claimed/one"_s), QStringList{});
    }

    // A change begun with no answer recorded: made only when a directory that
    // keeps tickets says it was not made. The same when the agent that began
    // it never comes back and another agent on the scan directory finishes it.
    void resumeAfterAStop_data()
    {
        QTest::addColumn<QString>("folder"); // whose claim folder: "one" is the agent's own
        QTest::addColumn<int>("tickets");    // -1: kept by no one; 0: not made; 1: made
        QTest::addColumn<int>("logins");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("detail");
        // The configured agent is called "one", so its own folder tests a restart, while "gone"
        // belongs to an agent that never runs here and tests the taking over. The results expected
        // are the same for both.
        for (const QString& folder : {u"one"_s, u"gone"_s}) {
            const QByteArray who = folder == "one"_L1 ? "restart" : "stand-in";
            QTest::addRow("%s, no tickets", who.constData())
                << folder << -1 << 3 << u"KESTRA ERROR"_s << u"whether it took effect is not known"_s;
            // The only case with a change: the directory keeps tickets and says this one was not
            // used, so carrying it out now cannot double it. Logins go from 3 to 4.
            QTest::addRow("%s, ticket: not made", who.constData()) << folder << 0 << 4 << u"SUCCESSFUL"_s << QString();
            QTest::addRow("%s, ticket: made", who.constData())
                << folder << 1 << 3 << u"KESTRA ERROR"_s << u"it took effect"_s;
        }
    }
    void resumeAfterAStop()
    {
        QFETCH(QString, folder);
        QFETCH(int, tickets);
        QFETCH(int, logins);
        QFETCH(QString, answer);
        QFETCH(QString, detail);
        // What a stop right after the journal's "applying" leaves behind.
        const QString claimed = m_scan + u"/claimed/"_s + folder;
        QVERIFY(QDir().mkpath(claimed));
        // Both folders are closed to others because the agent does not take up a claim folder that
        // anyone may write, as standInOnlyForAgentsGone() shows.
        QVERIFY(::chmod(QFile::encodeName(m_scan + u"/claimed"_s).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(claimed).constData(), 0700) == 0);
        QVERIFY(writeFile(claimed + u"/STOP0001.1ST"_s, requestBytes({kHdesk, kKcherry, u"ALOGIN"_s})));
        // The journal shares the request's stem and holds one line: the state, a tab, and the
        // ticket under which the change was begun. There is no "answer" line, so the outcome has
        // to be found out from the directory.
        QVERIFY(writeFile(claimed + u"/STOP0001.journal"_s, "applying\tSTOP0001@k1\n"));

        Served s;
        QVERIFY(s.open(m_config, m_storePath, m_auditPath).isEmpty());
        // Set between open() and openAgent(), so the directory already gives this answer when the
        // agent first looks at the journal. With -1 it stays unset and the agent is told that no
        // tickets are kept.
        if (tickets >= 0)
            s.tickets->applied = tickets == 1;
        const QString error = s.openAgent();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        s.agent->serveOnce();
        QCOMPARE(concurrentLogins(kKcherry), logins);
        // The repeated change has to carry the ticket from the journal. Under a new one, another
        // stop at this point could not be matched to it and the change might be made twice. In the
        // other rows no change may even be tried.
        QCOMPARE(s.tickets->changes, logins == 4 ? QStringList{u"STOP0001@k1"_s} : QStringList{});
        // value(0) gives an empty string when there are no keys, so a missing answer fails the
        // comparison instead of reading past the end.
        QCOMPARE(keysOf(readFile(m_scan + u"/STOP0001.2ND"_s)).value(0), answer);
        QCOMPARE(auditText().count(u"\tSTOP0001\t"_s), 1);
        QVERIFY(auditText().contains(detail));
        QCOMPARE(namesIn(claimed), QStringList{});
    }

    // Another agent's claim folder is taken up only once that agent is gone:
    // never while it runs (it holds its folder's lock), and never a folder
    // that is not the agents' own.
    void standInOnlyForAgentsGone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("its agent runs") << u"running"_s;
        QTest::newRow("a folder anyone may write") << u"open"_s;
        QTest::newRow("a link to another folder") << u"link"_s;
    }
    void standInOnlyForAgentsGone()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(m_scan + u"/claimed"_s));
        QVERIFY(::chmod(QFile::encodeName(m_scan + u"/claimed"_s).constData(), 0700) == 0);
        const QString claimed = m_scan + u"/claimed/two"_s;
        // For the link the request lies outside the scan directory and "two" merely points there.
        // In the other rows the target is the claim folder itself.
        const QString target = kind == "link"_L1 ? m_tmp->path() + u"/elsewhere"_s : claimed;
        QVERIFY(QDir().mkpath(target));
        // Only the "open" row gets a mode that lets others write. The other two use 0700, so there
        // the running agent or the link is the one reason left to keep away.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), kind == "open"_L1 ? 0777 : 0700) == 0);
        if (kind == "link"_L1)
            QVERIFY(QFile::link(target, claimed));
        QVERIFY(writeFile(target + u"/HELD0001.1ST"_s, requestBytes({kHdesk, kKcherry, u"ALOGIN"_s})));
        // Stands for the running agent: it opens the folder under the name "two" and so holds its
        // lock, but never serves, which leaves the request lying there for the test to watch.
        std::unique_ptr<AgentFiles> two = AgentFiles::create();
        if (kind == "running"_L1)
            QVERIFY(two->open(m_scan, u"two"_s).ok());

        Served s;
        const QString error = s.openAll(m_config, m_storePath, m_auditPath);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        s.agent->serveOnce();
        // Left untouched means three things: the request is still there with no journal beside it,
        // the logins are still 3, and no answer was given.
        QCOMPARE(namesIn(target), QStringList{u"HELD0001.1ST"_s});
        QCOMPARE(concurrentLogins(kKcherry), 3);
        QVERIFY(!QFile::exists(m_scan + u"/HELD0001.2ND"_s));

        if (kind != "running"_L1)
            return;
        // Its agent stops: the next look takes the request up, once.
        two->close();
        s.agent->serveOnce();
        QCOMPARE(namesIn(claimed), QStringList{});
        QCOMPARE(concurrentLogins(kKcherry), 4);
        QCOMPARE(keysOf(readFile(m_scan + u"/HELD0001.2ND"_s)), QStringList{u"SUCCESSFUL"_s});
    }

    void twoAgentsServeEachRequestOnce()
    {
        // All the requests come from one account, so a limit per minute would turn most of them
        // into refusals.
        m_config.requestsPerMinute = 0;
        constexpr int kRequests = 1000;
        for (int i = 0; i < kRequests; ++i)
            request(u"T%1"_s.arg(i, 7, 10, QChar(u'0')), {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        AgentConfig second = m_config;
        second.agentName = u"two"_s;
        // Each agent has its own log, so the lines can be added up afterwards and both can be seen
        // to have worked.
        const QString secondAudit = m_tmp->path() + u"/audit-two.log"_s;

        const pid_t other = ::fork();
        // serveInChild() forks once more and waits, so this process does nothing but pass its
        // result on. That lets the second agent run while the parent waits for the first one
        // below.
        if (other == 0)
            ::_exit(serveInChild(second, secondAudit, 0, false));
        QCOMPARE(serveInChild(m_config, m_auditPath, 0, false), 0);
        int status = 0;
        ::waitpid(other, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // Counts the audit lines of both logs by the request name in their second column. 1000
        // different names with one line each means that none was lost and none was served by both.
        QHash<QString, int> served;
        for (const QString& log : {m_auditPath, secondAudit}) {
            for (const QString& line : QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts))
                ++served[line.section(u'\t', 1, 1)];
        }
        QCOMPARE(served.size(), kRequests);
        for (auto it = served.cbegin(); it != served.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(namesIn(m_scan, u"*.2ND"_s).size(), kRequests);
        QCOMPARE(namesIn(m_scan, u"*.1ST"_s), QStringList{});
        // Both took a share (a test that one agent did all would prove nothing).
        QVERIFY(!readFile(secondAudit).isEmpty() && !readFile(m_auditPath).isEmpty());
    }

    void setAsideFolderNotTheAgents_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to another folder") << u"link"_s;
        QTest::newRow("another account's folder") << u"foreign"_s;
        QTest::newRow("a folder anyone may write") << u"open"_s;
    }
    void setAsideFolderNotTheAgents()
    {
        QFETCH(QString, kind);
        const QString elsewhere = m_tmp->path() + u"/elsewhere"_s;
        QVERIFY(QDir().mkpath(elsewhere));
        const QString bad = m_scan + u"/bad"_s;
        // The link must stand in place of the folder, so "bad" is not created in this row. In the
        // other two rows it is a real folder that fails by its owner or by its mode.
        if (kind == "link"_L1) {
            QVERIFY(QFile::link(elsewhere, bad));
        } else {
            QVERIFY(QDir().mkpath(bad));
            if (kind == "foreign"_L1)
                QVERIFY2(chownTo(bad, kStranger), "chown needs root: run this test as root");
            else
                QVERIFY(::chmod(QFile::encodeName(bad).constData(), 0777) == 0);
        }
        // The length is given because the bytes are raw: five letters, CR, LF and two control
        // characters make 9. The control characters are what sends the file to the set-aside
        // folder.
        QVERIFY(writeFile(m_scan + u"/BINARY01.1ST"_s, QByteArray("HDESK\r\n\x01\x02", 9)));

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        s.agent->serveOnce();
        // The bad file is out of the scan directory all the same, nothing went
        // where the folder leads, and the refusal is on record.
        QCOMPARE(namesIn(m_scan, u"BINARY01*"_s), QStringList{});
        QCOMPARE(namesIn(elsewhere), QStringList{});
        // The folder itself stays empty as well: neither the file nor a note about it may be put
        // where another account could read or change it.
        QCOMPARE(namesIn(kind == "link"_L1 ? elsewhere : bad), QStringList{});
        QVERIFY2(auditText().contains(u"set-aside folder"_s) && auditText().contains(u"refused"_s),
                 qPrintable(auditText()));
    }

    void hardLinkIsRefusedUnread()
    {
        // A file only root may read, and a request name linked to it.
        const QString secret = m_tmp->path() + u"/shadow"_s;
        // Three lines, like a real request, so that an agent which did read the file would have
        // something to parse and could leak a line of it into the log, a note or an answer.
        QVERIFY(writeFile(secret, "root:$6$saltsalt$HASHHASHHASH:19000:0:99999:7:::\nx\ny\n"));
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
        QVERIFY(
            ::link(QFile::encodeName(secret).constData(), QFile::encodeName(m_scan + u"/LINKED01.1ST"_s).constData())
            == 0);

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        // A refused file counts as dealt with. It goes without an answer, and only the name in the
        // scan directory is removed; the file stays whole under its first name.
        QCOMPARE(s.agent->serveOnce(), 1);
        QVERIFY(!QFile::exists(m_scan + u"/LINKED01.1ST"_s));
        QVERIFY(!QFile::exists(m_scan + u"/LINKED01.2ND"_s));
        QCOMPARE(readFile(secret), QByteArray("root:$6$saltsalt$HASHHASHHASH:19000:0:99999:7:::\nx\ny\n"));
        QVERIFY(!auditText().contains(u"HASH"_s));
        // The log has to give the reason, while the word HASH, which stands for the content, may
        // turn up neither there nor in a note.
        QVERIFY(auditText().contains(u"hard links"_s));
        for (const QString& note : namesIn(m_config.setAsideDirectory))
            QVERIFY(!readFile(m_config.setAsideDirectory + u'/' + note).contains("HASH"));
    }

    void requestNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("outcome"); // "" when the file is left alone
        QTest::addColumn<QString>("logged");  // how the audit log writes the name
        QTest::newRow("lower-case suffix") << QByteArray("LOWER001.1st") << QString() << QString();
        QTest::newRow("suffix inside the name") << QByteArray("X.1ST.tmp") << QString() << QString();
        // The bytes FF and FE occur in no UTF-8 text, so no answer name can be built from this
        // one. A file set aside is logged with its whole name, a served request without the
        // suffix, which is why the rows differ in ".1ST".
        QTest::newRow("not UTF-8") << QByteArray("BAD\xff\xfe.1ST") << u"SET ASIDE"_s << u"BAD\\xFF\\xFE.1ST"_s;
        // The name is valid text, so the request is served. Written raw, its line break would
        // start a line of its own in the audit log, beginning with FORGED.
        QTest::newRow("line break") << QByteArray("A\nFORGED.1ST") << u"SUCCESSFUL"_s << u"A\\nFORGED"_s;
        // C2 85 is U+0085, a line end to some programs, and E2 80 AE is U+202E, which reverses the
        // text shown after it. Both are legal in a name and are made visible in the log.
        QTest::newRow("C1 and bidi controls")
            << QByteArray("C\xc2\x85\xe2\x80\xae.1ST") << u"SUCCESSFUL"_s << u"C\\u0085\\u202E"_s;
        // 74 bytes with the suffix. The file is refused for its length, yet the log still gives
        // the name in full.
        QTest::newRow("too long") << QByteArray(70, 'L') + ".1ST" << u"SET ASIDE"_s << QString(70, u'L') + u".1ST"_s;
    }
    void requestNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, outcome);
        QFETCH(QString, logged);
        // Made with the name's own bytes: the agent sees them as they are.
        const QByteArray path = QFile::encodeName(m_scan) + '/' + name;
        // Made with the system call, since a QString could not carry the bytes that are not UTF-8.
        // O_EXCL makes sure that the file is new.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        const QByteArray bytes = requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
        auto exists = [&] { return ::access(path.constData(), F_OK) == 0; };

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        s.agent->serveOnce();
        const QStringList lines = auditText().split(u'\n', Qt::SkipEmptyParts);
        if (outcome.isEmpty()) {
            QVERIFY(lines.isEmpty());
            QVERIFY(exists());
            return;
        }
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().section(u'\t', 1, 1), logged);
        QCOMPARE(lines.first().section(u'\t', 6, 6), outcome);
        // Nine tabs make ten columns. A tab or line break that slipped through from the name would
        // change this count or the number of lines.
        QCOMPARE(lines.first().count(u'\t'), 9); // eight columns, then the chain's two
        QVERIFY(!exists());
    }

    void floodFromOneAccount()
    {
        // Fifty requests from an account no operator is mapped to, forty from
        // an operator over its limit, and one from another operator.
        m_config.requestsPerMinute = 10;
        // Without this the stranger would be SDESK, as set in init(). Removed, its 50 requests
        // come from a sender no operator belongs to, and SDESK moves to the next account number.
        m_config.accounts.remove(QString::number(kStranger));
        const uid_t sdeskAccount = kStranger + 1;
        m_config.accounts.insert(QString::number(sdeskAccount), kSdesk);
        for (int i = 0; i < 50; ++i) {
            const QString path = request(u"F%1"_s.arg(i, 7, 10, QChar(u'0')), {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
            QVERIFY2(chownTo(path, kStranger), "chown needs root: run this test as root");
        }
        for (int i = 0; i < 40; ++i)
            request(u"H%1"_s.arg(i, 7, 10, QChar(u'0')), {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        QVERIFY(chownTo(request(u"SDESK001"_s, {kSdesk, u"JQUINTON"_s, u"INQUIRE"_s}), sdeskAccount));

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        QSignalSpy served(s.agent.get(), &Agent::requestServed);
        // 50 + 40 + 1: refusals count as served too, so one pass deals with the whole flood and
        // leaves nothing waiting.
        QCOMPARE(s.agent->serveOnce(), 91);
        // Each account takes its turn: the lone request is among the first three.
        QStringList order;
        for (const QList<QVariant>& args : served)
            order.append(args.at(0).toString());
        // Three accounts have files waiting. When each gets one request per round, every account
        // has had its turn after three, so the lone request stands at index 0, 1 or 2 and not
        // behind the 90 others.
        QVERIFY2(order.indexOf(u"SDESK001"_s) < 3, qPrintable(order.mid(0, 5).join(u' ')));
        QVERIFY(keysOf(readFile(m_scan + u"/SDESK001.2ND"_s)).contains(u"NETWORK NAME"_s));

        const QString audit = auditText();
        QCOMPARE(audit.count(u"REFUSED SENDER"_s), 50);
        // The operator sent 40 requests with a limit of 10 a minute, so 30 are over it. The other
        // two accounts add none to this number.
        QCOMPARE(audit.count(u"TOO MANY REQUESTS"_s), 30);
        QCOMPARE(keysOf(readFile(m_scan + u"/F0000000.2ND"_s)), QStringList{u"ACCESS DENIED"_s});
        int answered = 0;
        int refused = 0;
        for (const QString& name : namesIn(m_scan, u"H*.2ND"_s)) {
            const QStringList keys = keysOf(readFile(m_scan + u'/' + name));
            // A comparison adds 1 or 0. The refusal for too many requests carries two keys, unlike
            // the single ACCESS DENIED given to an unknown sender, so the two kinds cannot be
            // mixed up.
            answered += keys.contains(u"NETWORK NAME"_s);
            refused += keys == QStringList{u"ACCESS DENIED"_s, u"KESTRA ERROR"_s};
        }
        QCOMPARE(answered, 10);
        QCOMPARE(refused, 30);
    }

    // Answers nobody deletes go after the grace period; an old answer under a
    // request's name is replaced by the new one.
    void oldAndStaleAnswers()
    {
        const QString old = m_scan + u"/OLD00001.2ND"_s;
        const QString fresh = m_scan + u"/NEW00001.2ND"_s;
        QVERIFY(writeFile(old, "SUCCESSFUL\r\n") && writeFile(fresh, "SUCCESSFUL\r\n"));
        // Access and modification time both go back by 3600 seconds, which is beyond the default
        // grace period. The fresh answer keeps the present time and has to stay.
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), anHourAgo, 0) == 0);
        const QString stale = m_scan + u"/STALE001.2ND"_s;
        QVERIFY(writeFile(stale, "ACCESS DENIED\r\n"));
        request(u"STALE001"_s, {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        s.agent->serveOnce();
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(fresh));
        // The old text was ACCESS DENIED, so finding NETWORK NAME shows that the new answer took
        // its place.
        QVERIFY(keysOf(readFile(stale)).contains(u"NETWORK NAME"_s));
    }

    // Whatever a member of the helpdesk group puts under an answer's name,
    // the operator's answer arrives, and what stood there is kept aside with a
    // note naming its owner.
    void somethingUnderTheAnswersName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("strangers");
        QTest::newRow("folder") << u"folder"_s << true;
        QTest::newRow("pipe") << u"pipe"_s << true;
        QTest::newRow("socket") << u"socket"_s << true;
        QTest::newRow("symbolic link") << u"link"_s << true;
        QTest::newRow("another account's file, sticky folder") << u"file"_s << true;
        QTest::newRow("an old answer of the agent's") << u"file"_s << false;
    }
    void somethingUnderTheAnswersName()
    {
        QFETCH(QString, kind);
        QFETCH(bool, strangers);
        const QString answer = m_scan + u"/TAKEN001.2ND"_s;
        const QByteArray path = QFile::encodeName(answer);
        // In a sticky folder a file can be renamed or removed only by its owner, the folder's
        // owner or root. This is the setting in which another account's file could block the
        // answer.
        QVERIFY(::chmod(QFile::encodeName(m_scan).constData(), 01777) == 0);
        if (kind == "folder"_L1) {
            // The inner folder makes it non-empty, so it can be neither replaced by a rename nor
            // removed by a plain rmdir.
            QVERIFY(QDir().mkpath(answer + u"/inside"_s));
        } else if (kind == "pipe"_L1) {
            // Opening a pipe that has no other end can block, so the agent must get past it
            // without opening it as a file.
            QVERIFY(::mkfifo(path.constData(), 0666) == 0);
        } else if (kind == "socket"_L1) {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address was zeroed and one byte is left over, so the path always ends in a zero.
            // The socket's name stays in the folder after the close below, which is what the test
            // needs.
            std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
            QVERIFY(sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
            ::close(sock);
        } else if (kind == "link"_L1) {
            // Points to the audit log, so an answer written through the link would end up in the
            // log instead of under its own name.
            QVERIFY(QFile::link(m_auditPath, answer));
        } else {
            QVERIFY(writeFile(answer, "SUCCESSFUL\r\n"));
        }
        if (strangers)
            QVERIFY2(chownTo(answer, kStranger), "chown needs root: run this test as root");
        request(u"TAKEN001"_s, {kHdesk, kKcherry, u"ALOGIN"_s});

        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        // ignoreMessage() also demands the message: the test fails if the warning never comes. The
        // agent's own old answer is replaced without one.
        if (strangers)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"TAKEN001.2ND: .* of the account 12345 \\(12345\\) stood under "
                                                    "the answer's name; moved to the set-aside folder"_s));
        QCOMPARE(s.agent->serveOnce(), 1);

        struct stat st;
        // lstat, so that a link left in place would be seen as a link and fail the check for a
        // regular file, even if it led to one.
        QCOMPARE(::lstat(path.constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(keysOf(readFile(answer)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(concurrentLogins(kKcherry), 4);
        QVERIFY(!auditText().contains(u"could not be published"_s));
        const QStringList aside = namesIn(m_config.setAsideDirectory);
        if (!strangers) {
            QCOMPARE(aside, QStringList{});
            return;
        }
        // The thing itself and its note. It is moved, not deleted, so that someone can look into
        // who put it there.
        QCOMPARE(aside.size(), 2);
        QCOMPARE(aside.filter(u".note"_s).size(), 1);
        const QByteArray note = readFile(m_config.setAsideDirectory + u'/' + aside.filter(u".note"_s).constFirst());
        // The account has no name on the system, so the name before the brackets is empty and two
        // spaces follow the colon.
        QVERIFY2(note.contains("name: TAKEN001.2ND\n") && note.contains("owner:  (12345)\n"), note.constData());
        QVERIFY(auditText().contains(u"SET ASIDE"_s));
    }

    // An agent that cannot record a change does not make it; inquiries go on.
    void auditLogFull()
    {
        const QString folder = m_tmp->path() + u"/auditfs"_s;
        QVERIFY(QDir().mkpath(folder));
        // Declared before the Served, so it is destroyed after it: the log is closed before its
        // file system is unmounted.
        FullFileSystem full;
        const QString mounted = full.mount(folder);
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        m_auditPath = folder + u"/audit.log"_s;
        request(u"FULL0001"_s, {kHdesk, kKcherry, u"ALOGIN"_s});
        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        // Filled only after the log has been opened. A log that fails at the start would stop
        // openAll(); here it must fail later, at the first write.
        QVERIFY(full.fill(0).isEmpty());

        // Two messages are due for one request: first the change is refused because it could not
        // be recorded, then the line about that refusal cannot be written either.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(u"the audit log cannot be written \\(.*\\); the change asked for by "
                                                "FULL0001 is refused"_s));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"cannot write the audit log .*FULL0001"_s));
        QCOMPARE(s.agent->serveOnce(), 1);
        QCOMPARE(concurrentLogins(kKcherry), 3);
        const QList<ResponsePair> refused = parseResponse(readFile(m_scan + u"/FULL0001.2ND"_s));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.constFirst().key, u"KESTRA ERROR"_s);
        QVERIFY2(refused.constFirst().value.startsWith(u"the audit log cannot be written"_s),
                 qPrintable(refused.constFirst().value));

        request(u"FULL0002"_s, {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"cannot write the audit log .*FULL0002"_s));
        // The log still cannot be written, but an inquiry changes nothing, so it is answered and
        // the failure is only reported.
        QCOMPARE(s.agent->serveOnce(), 1);
        QVERIFY(keysOf(readFile(m_scan + u"/FULL0002.2ND"_s)).contains(u"NETWORK NAME"_s));
    }

    // With no room for a change's answer in the scan directory, the change is
    // not made (its refusal, one line, still fits).
    void scanDirectoryFull()
    {
        FullFileSystem full;
        // Mounted over the scan directory before the request is written and the agent opened, so
        // the claim folder, the journal and the answers all share the small space.
        const QString mounted = full.mount(m_scan);
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        request(u"FULL0003"_s, {kHdesk, kKcherry, u"ALOGIN"_s});
        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        // Room for the journal or one short answer.
        QVERIFY(full.fill(1).isEmpty());

        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(u"no room for the answer to FULL0003 in the scan directory"_s));
        QCOMPARE(s.agent->serveOnce(), 1);
        QCOMPARE(concurrentLogins(kKcherry), 3);
        // The refusal has to be a single short pair: it must fit into the room that was too small
        // for the answer kept free for the change.
        const QList<ResponsePair> refused = parseResponse(readFile(m_scan + u"/FULL0003.2ND"_s));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.constFirst().key, u"KESTRA ERROR"_s);
        QVERIFY2(refused.constFirst().value.startsWith(u"the scan directory has no room for the answer"_s),
                 qPrintable(refused.constFirst().value));
        QVERIFY(auditText().contains(u"FULL0003"_s));
    }

    void stuckRequestIsReportedOnce()
    {
        const QString path = request(u"STUCK001"_s, {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        Served s;
        // The wrapper owns the object; the plain pointer is kept to read the count and is valid as
        // long as the Served is.
        auto* files = new UnclaimableFiles(*s.real);
        s.wrapper.reset(files);
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot take STUCK001.1ST: .*Permission denied"_s));
        QCOMPARE(s.agent->serveOnce(), 0);
        // The second pass must neither warn nor try: one message was announced above, and the
        // count stays at 1. Otherwise a file that cannot be taken would fill the log at every
        // rescan.
        QCOMPARE(s.agent->serveOnce(), 0);
        QCOMPARE(files->claims, 1);
        QVERIFY(QFile::exists(path));
        // Changed, it is tried again.
        const timespec later[2] = {{::time(nullptr) + 5, 0}, {::time(nullptr) + 5, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot take STUCK001.1ST"_s));
        QCOMPARE(s.agent->serveOnce(), 0);
        QCOMPARE(files->claims, 2);
    }

    void setAsideIsBoundedAndKeepsNoContent()
    {
        m_config.setAsideLimit = 3;
        for (int i = 0; i < 6; ++i)
            QVERIFY(writeFile(m_scan + u"/SECRET%1.1ST"_s.arg(i, 2, 10, QChar(u'0')),
                              QByteArray("HDESK\r\nJQUINCE\r\nSPECIFY HUNTER2\x01\r\n")));
        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        QCOMPARE(s.agent->serveOnce(), 6);
        const QStringList notes = namesIn(m_config.setAsideDirectory);
        // Six files were refused and at most three entries may remain, but not none: the limit
        // thins the folder out, it does not turn the notes off.
        QVERIFY2(!notes.isEmpty() && notes.size() <= 3, qPrintable(notes.join(u' ')));
        for (const QString& note : notes) {
            const QByteArray text = readFile(m_config.setAsideDirectory + u'/' + note);
            QVERIFY(text.contains("why: the file holds control characters"));
            QVERIFY(!text.contains("HUNTER2"));
        }
        QVERIFY(!auditText().contains(u"HUNTER2"_s));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(m_config.setAsideDirectory).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void auditLogFile()
    {
        // A new log is its owner's alone.
        AuditLog fresh;
        QString message;
        QVERIFY(fresh.open(m_auditPath, &message));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(m_auditPath).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // An old log that anyone could read is closed to others.
        const QString old = m_tmp->path() + u"/old.log"_s;
        QVERIFY(writeFile(old, "earlier line\n"));
        QVERIFY(::chmod(QFile::encodeName(old).constData(), 0644) == 0);
        AuditLog reopened;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"now readable by its owner and group only"_s));
        QVERIFY(reopened.open(old, &message));
        QCOMPARE(::stat(QFile::encodeName(old).constData(), &st), 0);
        // 0644 becomes 0640: the right to read is taken from others, while the group keeps its
        // own. A log that already exists is not narrowed to 0600 like a new one.
        QCOMPARE(st.st_mode & 0777, mode_t(0640));

        // A log it cannot write is noticed at once: a link, a folder, a missing folder.
        QVERIFY(QFile::link(old, m_tmp->path() + u"/link.log"_s));
        // The link leads to a log that could be written, so it is refused for being a link. A
        // missing folder is not created, since a mistyped path would otherwise go unnoticed.
        for (const QString& path :
             QStringList{m_tmp->path() + u"/link.log"_s, m_scan, m_tmp->path() + u"/none/audit.log"_s}) {
            AuditLog refused;
            QVERIFY2(!refused.open(path, &message), qPrintable(path));
            QVERIFY2(message.contains(path), qPrintable(message));
        }
    }

    void logEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << u"JQUINCE.ORCHARD"_s << u"JQUINCE.ORCHARD"_s;
        // A backslash is doubled, so that a name which really holds a backslash and an n cannot be
        // taken for an escaped line break.
        QTest::newRow("backslash") << u"a\\nb"_s << u"a\\\\nb"_s;
        QTest::newRow("tab, line ends") << u"a\tb\nc\rd"_s << u"a\\tb\\nc\\rd"_s;
        QTest::newRow("other C0 and DEL") << QString(u"\x01\x1b[31m\x7f"_s) << u"\\x01\\x1B[31m\\x7F"_s;
        QTest::newRow("NUL") << QString(QChar(0)) + u"x"_s << u"\\x00x"_s;
        QTest::newRow("C1") << QString(QChar(0x85)) + QChar(0x9b) << u"\\u0085\\u009B"_s;
        QTest::newRow("bidi override, zero width") << QString(QChar(0x202e)) + QChar(0x200b) << u"\\u202E\\u200B"_s;
        QTest::newRow("line and paragraph separators") << QString(QChar(0x2028)) + QChar(0x2029) << u"\\u2028\\u2029"_s;
        // Half of a pair cannot be written as UTF-8, so it is shown by its number. The emoji in
        // the row below is a whole pair and stays as it is.
        QTest::newRow("unpaired surrogate") << QString(QChar(0xd83d)) << u"\\uD83D"_s;
        QTest::newRow("letters and emoji stay") << u"Müller € 😀"_s << u"Müller € 😀"_s;
    }
    void logEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(escapeForLog(text), escaped);
        // Nothing the audit log writes starts a line or a column.
        const QString field = AuditLog::cleanField(text);
        // Checked character by character for each row: nothing below 20 hex, which covers tab and
        // line ends, no DEL, and nothing from 80 to 9F hex.
        for (QChar c : field)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f && !(c.unicode() >= 0x80 && c.unicode() < 0xa0));
    }

    void namesAsText_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("isText");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("ASCII") << QByteArray("J1234567.1ST") << true << u"J1234567.1ST"_s;
        // The literal is split because a hex escape takes all the hex digits that follow it:
        // "\x9c1" would be read as one number and not as the byte 9C and the digit 1.
        QTest::newRow("UTF-8") << QByteArray("\xc3\x9c"
                                             "1.1ST")
                               << true << u"Ü1.1ST"_s;
        QTest::newRow("Latin-1 byte") << QByteArray("\xdc"
                                                    "1.1ST")
                                      << false << u"\\xDC1.1ST"_s;
        // C0 AF is the slash spelled in two bytes, which UTF-8 forbids. A lenient decoder would
        // turn it into a path separator.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << u"\\xC0\\xAF"_s;
        // These bytes would give U+D800, half of a surrogate pair, which strict UTF-8 does not
        // allow.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << u"\\xED\\xA0\\x80"_s;
        // E2 opens a sequence of three bytes and the third is missing. The letter before it stays
        // readable and just the two bad bytes are escaped.
        QTest::newRow("cut sequence") << QByteArray("A\xe2\x82") << false << u"A\\xE2\\x82"_s;
        // Being text and being fit for the log are two questions: this name is valid UTF-8 and is
        // still escaped.
        QTest::newRow("newline") << QByteArray("A\nB") << true << u"A\\nB"_s;
    }
    void namesAsText()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, isText);
        QFETCH(QString, escaped);
        QCOMPARE(isTextName(name), isText);
        QCOMPARE(escapedName(name), escaped);
    }

    // Where renaming into place is refused, the program publishes by a second
    // name and removes the temporary one: served at once from that removal,
    // though the rescan is a minute away. A request that keeps another name is
    // still refused, whatever its temporary name's removal says.
    void publishedByLink()
    {
        m_config.rescanMs = 60000;
        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        QString message;
        QVERIFY2(s.agent->start(&message), qPrintable(message));
        // While both names exist the request has two links and looks like a hard link to be
        // refused. Removing the temporary name brings it down to one, or to two when a name is
        // kept elsewhere.
        auto publish = [&](const QString& exchange, const QString& keep) {
            const QString final = m_scan + u'/' + exchange + u".1ST"_s;
            const QString temp = final + u".5eed1e55.tmp"_s;
            QVERIFY(writeFile(temp, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
            QVERIFY(::link(QFile::encodeName(temp).constData(), QFile::encodeName(final).constData()) == 0);
            if (!keep.isEmpty())
                QVERIFY(::link(QFile::encodeName(temp).constData(), QFile::encodeName(keep).constData()) == 0);
            QVERIFY(::unlink(QFile::encodeName(temp).constData()) == 0);
        };
        publish(u"LINK0001"_s, {});
        // Five seconds is far below the rescan's 60, so an answer within that time can only have
        // come from a notification.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_scan + u"/LINK0001.2ND"_s), 5000);
        QVERIFY(readFile(m_scan + u"/LINK0001.2ND"_s).contains("JQUINCE"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"LINK0002.*hard links"_s));
        // The kept name lies outside the scan directory, so the agent cannot see it there; the
        // link count of the file is what gives it away.
        publish(u"LINK0002"_s, m_tmp->path() + u"/other-name"_s);
        QTRY_VERIFY_WITH_TIMEOUT(auditText().contains(u"LINK0002"_s), 5000);
        QVERIFY(auditText().contains(u"SET ASIDE"_s));
        QVERIFY(!QFile::exists(m_scan + u"/LINK0002.1ST"_s));
        s.agent->stop();
    }

    void scanDirectoryRecreated()
    {
        // A short rescan, so that the loss of the folder and its return are both noticed well
        // within the ten seconds allowed below.
        m_config.rescanMs = 100;
        Served s;
        QVERIFY(s.openAll(m_config, m_storePath, m_auditPath).isEmpty());
        QString message;
        QVERIFY2(s.agent->start(&message), qPrintable(message));

        // Served from the notification's name (the rescan would do it too).
        request(u"LIVE0001"_s, {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_scan + u"/LIVE0001.2ND"_s), 10000);

        // All three messages are demanded: the loss, the return and the new watch. A watch belongs
        // to the old folder and not to its path, so it has to be set again on the new one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"scan directory .* is gone or was replaced"_s));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"scan directory .* is there again"_s));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"watching .* again"_s));
        // Takes the agent's claim folder along with everything else. The agent has to build its
        // folders anew under the same path before it can serve the next request.
        QVERIFY(QDir(m_scan).removeRecursively());
        QVERIFY(QDir().mkpath(m_scan));
        request(u"LIVE0002"_s, {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_scan + u"/LIVE0002.2ND"_s), 10000);
        s.agent->stop();
    }
};

// Needs no display, but does set up an application object, whose event loop the two tests with a
// started agent depend on.
QTEST_GUILESS_MAIN(TestAgentFiles)
#include "tst_agentfiles.moc"
