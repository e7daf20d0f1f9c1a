// The directory store: names, LDIF import of the demo tree, search (and the
// index each search walks), the account changes and their rules, change
// tickets, rights and protection, passwords, the store format of older files,
// and files that cannot be opened, written or committed.
#include "AccountRules.h"
#include "DirectoryNames.h"
#include "DirectoryStore.h"
#include "LdifImport.h"
#include "SearchQuery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace directory;

namespace {

// The build has to define the macro as a string literal holding the path of the demo file; the
// tests hand it to importLdif as a file name.
const QString DemoLdif = QStringLiteral(KESTRA_DEMO_LDIF);

// Keeps the order of the entries, so comparing with an expected list checks the sorting of a
// result as well as its content.
QStringList dottedNames(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& e : entries)
        out.append(e.dotted);
    return out;
}

// Runs one SQL text on a store file with a connection of its own.
void rawSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    // A failed QCOMPARE returns from this helper only. The calling test is marked as failed but
    // runs on with its next line.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Gives the format number kept in the file's header, or -1 when the file cannot be opened or read.
// The tests compare it with what the store object reports, to tell what is really on disk.
int userVersion(const QString& path)
{
    sqlite3* db = nullptr;
    int version = -1;
    // Opened read-only so that looking at a missing file does not create it, which sqlite3_open
    // would do.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            version = sqlite3_column_int(s, 0);
        // SQLite accepts a null statement here, so a failed prepare needs no branch of its own.
        sqlite3_finalize(s);
    }
    // Runs after a failed open too, because SQLite usually hands back a handle then that still has
    // to be closed.
    sqlite3_close(db);
    return version;
}

// A store as the first store format wrote it: the demo tree, without the
// reversed name keys, their indexes, the record of applied changes and the
// must-change mark.
bool makeFormat1Store(const QString& path)
{
    // Starts from a store of the current format and takes the newer parts away. The importer
    // refuses a path that exists, so `path` has to be new.
    if (!importLdif(DemoLdif, path).ok())
        return false;
    sqlite3* db = nullptr;
    // The order in the SQL matters. The indexes go before the columns, since SQLite refuses to
    // drop an indexed column. sqlite3_exec stops at the first statement that fails, so with
    // user_version last the file is marked as format 1 only when all the rest worked. sqlite_stat1
    // exists only in a file that was analyzed, hence IF EXISTS.
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
        && sqlite3_exec(db,
                        "DROP TRIGGER find_key_added; DROP TRIGGER find_key_removed; DROP TRIGGER find_key_changed; "
                        "DROP TABLE find_key; "
                        "DROP INDEX entry_rcn; DROP INDEX entry_rdotted; DROP TABLE applied_change; "
                        "ALTER TABLE entry DROP COLUMN rcn_key; ALTER TABLE entry DROP COLUMN rdotted_key; "
                        "ALTER TABLE account DROP COLUMN password_must_change; "
                        "DROP TABLE IF EXISTS sqlite_stat1; PRAGMA user_version = 1",
                        nullptr, nullptr, nullptr)
            == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The account that file modes apply to when the tests run as root.
constexpr uid_t Nobody = 65534;

// Runs `body` in a child process and gives its exit code (100 + the signal
// when it was killed). With `unprivileged`, a child of root runs as an
// ordinary account, so that file and folder modes bind it.
int inChild(bool unprivileged, const std::function<int()>& body)
{
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: once the user id is given up, the process no longer has
        // the right to change its group. Exit code 90 tells this failure from the small numbers
        // the test bodies return.
        if (unprivileged && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(90);
        // _exit skips the exit handlers and static destructors, which belong to the parent's test
        // run. Only the low eight bits of the code reach the parent, so a body should return a
        // small number that is not negative.
        _exit(body());
    }
    int status = 0;
    // -1 means that there was no child or that its end could not be read; no exit code of a child
    // looks like that.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // For example, a body that returns 2 gives 2, and a child killed by signal 9 gives 109.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Keeps the permission, set-id and sticky bits and drops the file type, so a regular file with
// mode 0100600 gives 0600. A file that cannot be examined gives a value with all bits set, which
// no masked mode can equal.
mode_t fileMode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

// Qt Test calls initTestCase once before the tests and init before each test function and each
// data row, whatever their order in the class. Each row therefore starts from a freshly imported
// demo store that is open for writing in m_store, and may change it freely. Tests that touch the
// file itself first close the store with m_store.reset(). The format 1 store is built once and
// shared by all rows.
class TestDirectoryStore : public QObject
{
    Q_OBJECT

private:
    // Declared before m_store, so it is destroyed after it: the store is closed by the time the
    // folder and its files are deleted.
    QTemporaryDir m_dir;
    // The demo store that init deletes and imports again; changes made by one row do not reach the
    // next.
    QString m_storePath;
    // Shared by the whole run, so it may be opened read-only at most. A writer would bring it to
    // the current format, which is why firstFormatIsBroughtUpToDate works on a copy.
    QString m_format1Path;
    // Optional so that a test can close the store in the middle, before it changes, copies or
    // reads the file by other means.
    std::optional<DirectoryStore> m_store;

    // Looks the name up in m_store, so the store must be open. An unknown name gives a warning in
    // the test log and the id -1, so the check that uses the id then has a message to explain it.
    qint64 idOf(const QString& dotted)
    {
        auto e = m_store->findByDotted(dotted);
        if (!e.ok())
            qWarning("%s", qPrintable(e.error));
        return e.ok() ? e.value->id : -1;
    }

    // Imports `ldif` text into a new store; the error text (empty on success).
    QString importText(const QByteArray& ldif, const QString& storeName = u"t.kdir"_s)
    {
        // The fixed name matters: ldifErrors looks for "in.ldif" in the error text.
        const QString ldifPath = m_dir.filePath(u"in.ldif"_s);
        QFile f(ldifPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"cannot write fixture"_s;
        f.write(ldif);
        // Closing writes out what QFile still buffers; the importer opens the file by its path and
        // would otherwise miss the end.
        f.close();
        const QString store = m_dir.filePath(storeName);
        // The importer does not write over an existing store, so one left by an earlier call has
        // to go. Its log and shared-memory files go with it, since they would not belong to the
        // new file.
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s})
            QFile::remove(store + suffix);
        auto r = importLdif(ldifPath, store);
        return r.ok() ? QString() : r.error;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The old store has to be closed before its file is removed. SQLite clears away the log
        // and shared-memory files when the last connection closes, and the next lines delete the
        // main file alone.
        m_store.reset();
        m_storePath = m_dir.filePath(u"acme.kdir"_s);
        QFile::remove(m_storePath);
        auto imported = importLdif(DemoLdif, m_storePath);
        // A failure in init makes Qt Test skip the test function, so the tests can rely on an open
        // store.
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        auto opened = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        m_store.emplace(std::move(*opened.value));
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_format1Path = m_dir.filePath(u"format1.kdir"_s);
        QVERIFY(makeFormat1Store(m_format1Path));
        // Makes sure that the fixture really is of format 1. Without this check, the comparisons
        // with an old store could pass against a store of the current format.
        QCOMPARE(userVersion(m_format1Path), 1);
    }

    void wildcards_data()
    {
        // Keys and patterns are bytes here, given in the folded form: the matcher itself is tested
        // without any case folding.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << QByteArray("ABC") << QByteArray("ABC") << true;
        QTest::newRow("star is anything") << QByteArray("ABC") << QByteArray("*") << true;
        QTest::newRow("star is nothing too") << QByteArray("ABC") << QByteArray("ABC*") << true;
        QTest::newRow("empty key") << QByteArray() << QByteArray("**") << true;
        QTest::newRow("inner") << QByteArray("XABCY") << QByteArray("*BC*") << true;
        // With the star empty, ABA fits and then B meets C. The matcher has to go back and let the
        // star take more, until it covers the first two letters and ABAC fits the rest.
        QTest::newRow("back off to the last star") << QByteArray("ABABAC") << QByteArray("*ABAC") << true;
        // AB and BA need four letters and the key has three; the B in the middle must not be
        // counted for both ends.
        QTest::newRow("ends overlap") << QByteArray("ABA") << QByteArray("AB*BA") << false;
        QTest::newRow("suffix missing") << QByteArray("ABC") << QByteArray("*B") << false;
        QTest::newRow("longer pattern") << QByteArray("AB") << QByteArray("ABC") << false;
        // The last letter is two bytes in UTF-8, and the star has to end before the first of them.
        QTest::newRow("several characters") << QByteArray("REN\xc3\x89") << QByteArray("*\xc3\x89") << true;
    }
    void wildcards()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, matches);
        QCOMPARE(search::wildcardMatch(key, pattern), matches);
    }

    // A name outside ASCII: keys fold case, suffixes are read backwards by
    // characters, and a prefix range ends after the last of its bytes.
    void searchNamesOutsideAscii()
    {
        const qint64 hq = idOf(u"HQ.ACME"_s);
        QVERIFY(m_store->addEntry(EntryClass::User, u"REN\u00c9"_s, hq).ok());
        QVERIFY(m_store->addEntry(EntryClass::User, u"RENE"_s, hq).ok());
        // This character is two code units in a QString and four bytes in UTF-8. Reversing a name
        // by units or bytes would tear it apart, and the suffix search below would miss it.
        QVERIFY(m_store->addEntry(EntryClass::User, u"\U0001F34E"_s, hq).ok()); // outside the basic plane
        const QString rene = u"REN\u00c9.HQ.ACME"_s;
        auto names = [&](const QString& pattern) {
            return dottedNames(*m_store->search(pattern, EntryClass::User).value);
        };
        // The pattern is typed in lower case and the stored name is in upper case, so folding must
        // reach beyond ASCII letters.
        QCOMPARE(names(u"ren\u00e9"_s), QStringList{rene});
        QCOMPARE(names(u"*\u00c9"_s), QStringList{rene});
        QCOMPARE(names(u"*N\u00e9"_s), QStringList{rene});
        // RENE comes first because E is byte 0x45 while the accented letter starts with 0xC3. The
        // range for the prefix has to reach past ASCII, or the second name would be lost.
        QCOMPARE(names(u"REN*"_s), (QStringList{u"RENE.HQ.ACME"_s, rene}));
        // Folding concerns case alone: the accented letter does not count as a plain E.
        QCOMPARE(names(u"*E"_s).contains(rene), false);
        QCOMPARE(names(u"*\U0001F34E"_s), QStringList{u"\U0001F34E.HQ.ACME"_s});
        // The same suffix in a dotted pattern, which is compared with the whole name and not just
        // the first level.
        QCOMPARE(names(u"*\u00c9.HQ.ACME"_s), QStringList{rene});
    }

    // Each kind of search walks its index even when the statistics say
    // another index is better (the class index once made a short-name search
    // read every user).
    void searchPlans_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("withinSubtree");
        QTest::addColumn<QString>("index");
        QTest::newRow("short name") << u"JQUINCE"_s << false << u"entry_cn"_s;
        QTest::newRow("prefix") << u"JQUI*"_s << false << u"entry_cn"_s;
        QTest::newRow("suffix") << u"*QUINCE"_s << false << u"entry_rcn"_s;
        // With text at both ends, the longer end chooses the index: JQUI has four letters against
        // one for E, so the search goes by the beginning of the name.
        QTest::newRow("longer prefix") << u"JQUI*E"_s << false << u"entry_cn"_s;
        // Here the end is longer, UINCE with five letters against J with one, so the reversed
        // names are walked.
        QTest::newRow("longer suffix") << u"J*UINCE"_s << false << u"entry_rcn"_s;
        // Neither end is fixed, so no range can be formed. The search still has to walk the short
        // names instead of the class index.
        QTest::newRow("inner") << u"*QUI*"_s << false << u"entry_cn"_s;
        QTest::newRow("dotted suffix") << u"*.SALES.ACME"_s << false << u"entry_rdotted"_s;
        QTest::newRow("prefix in a subtree") << u"JQUI*"_s << true << u"entry_cn"_s;
        QTest::newRow("suffix in a subtree") << u"*QUINCE"_s << true << u"entry_rcn"_s;
        // The pattern fixes nothing, but the subtree does: names within it end in the same text,
        // which makes a range in the reversed dotted names.
        QTest::newRow("everything in a subtree") << u"*"_s << true << u"entry_rdotted"_s;
    }
    void searchPlans()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, withinSubtree);
        QFETCH(QString, index);
        // The store is closed while its statistics are replaced. ANALYZE comes first because it
        // creates sqlite_stat1. In each row the first number is the count of rows and the next the
        // average number of rows per key: 1 makes the class index look perfect, 500000 makes a
        // name index look as if it halved the table at best.
        m_store.reset();
        // Statistics that make the class index look ideal and the name indexes useless.
        rawSql(m_storePath,
               "ANALYZE; DELETE FROM sqlite_stat1 WHERE tbl = 'entry'; "
               "INSERT INTO sqlite_stat1 VALUES ('entry', 'entry_class', '1000000 1 1'), "
               "('entry', 'entry_cn', '1000000 500000'), ('entry', 'entry_rcn', '1000000 500000'), "
               "('entry', 'entry_rdotted', '1000000 500000'), ('entry', 'entry_parent', '1000000 500000')");
        // SQLite reads the statistics together with the schema, so a connection opened now plans
        // with the figures written above.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(m_storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        // Has to come before the prepare, since SQLite rejects a statement that names a function
        // the connection does not know.
        QCOMPARE(search::registerFunctions(db), SQLITE_OK);
        // Options takes a pointer to this list, so the list has to live until the query is built.
        const QStringList subtrees{u"SALES.ACME"_s};
        search::Options options;
        options.only = EntryClass::User;
        // A null pointer stands for a search without subtrees. An empty list is something else:
        // searchWithin finds nothing for it.
        options.subtrees = withinSubtree ? &subtrees : nullptr;
        options.limit = 10;
        const search::Query q = search::build(search::searchText(pattern), options);
        sqlite3_stmt* s = nullptr;
        // The statement is only explained and not run, so no values are bound to it.
        const QByteArray explain = "EXPLAIN QUERY PLAN " + q.sql;
        QCOMPARE(sqlite3_prepare_v2(db, explain.constData(), -1, &s, nullptr), SQLITE_OK);
        QStringList plan;
        // Column 3 of each row is the readable part of the plan, where SQLite names the index it
        // uses.
        while (sqlite3_step(s) == SQLITE_ROW)
            plan.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))));
        sqlite3_finalize(s);
        sqlite3_close(db);
        // The word INDEX with its blank keeps the names apart: "INDEX entry_cn" is not part of
        // "INDEX entry_rcn". A covering index is accepted too, as its text also ends in "INDEX"
        // before the name.
        QVERIFY2(plan.join(u'\n').contains(u"INDEX "_s + index), qPrintable(plan.join(u'\n')));
    }

    void searchWithin_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("subtrees");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("more");
        const QString jquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
        const QString mquince = u"MQUINCE.WAREHOUSE.ACME"_s;
        const QStringList sales{u"BPLUM.NORTH.SALES.ACME"_s, u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s,
                                u"SDESK.SALES.ACME"_s};
        QTest::newRow("one subtree") << u"*QUINCE"_s << QStringList{u"HQ.ACME"_s} << 10 << QStringList{jquince}
                                     << false;
        // The subtrees are given in the opposite order to the result, which is sorted by name over
        // both of them. The second one also shows that a leading dot and lower case are accepted.
        QTest::newRow("two subtrees, in name order") << u"*QUINCE"_s << QStringList{u"WAREHOUSE.ACME"_s, u".hq.acme"_s}
                                                     << 10 << QStringList{jquince, mquince} << false;
        // Four users of the demo tree begin with J, so a limit of 2 leaves two out and `more` must
        // be true.
        QTest::newRow("a page, and more")
            << u"J*"_s << QStringList{u"ACME"_s} << 2 << QStringList{jquince, u"JQUINTON.SALES.ACME"_s} << true;
        // SALES.ACME holds exactly four users. A full page alone must not be taken as a sign that
        // more exist.
        QTest::newRow("exactly a page") << u"*"_s << QStringList{u"SALES.ACME"_s} << 4 << sales << false;
        QTest::newRow("a subtree two levels down")
            << u"*"_s << QStringList{u"NORTH.SALES.ACME"_s} << 10 << QStringList{u"BPLUM.NORTH.SALES.ACME"_s} << false;
        // ALES.ACME is the end of SALES.ACME as text, but no level of the tree has that name.
        QTest::newRow("only whole levels") << u"*"_s << QStringList{u"ALES.ACME"_s} << 10 << QStringList{} << false;
        // The root of a subtree belongs to it, so a user can be given as a subtree of one.
        QTest::newRow("the user itself") << u"KCHERRY"_s << QStringList{u"KCHERRY.HQ.ACME"_s} << 10
                                         << QStringList{u"KCHERRY.HQ.ACME"_s} << false;
        QTest::newRow("outside every subtree")
            << u"JQUINCE"_s << QStringList{u"SALES.ACME"_s} << 10 << QStringList{} << false;
        // An empty list means no reach at all, not the whole tree.
        QTest::newRow("no subtrees") << u"*"_s << QStringList{} << 10 << QStringList{} << false;
        // A limit of 0 returns no entry but still reports that a match exists.
        QTest::newRow("no room") << u"JQUINCE"_s << QStringList{u"ACME"_s} << 0 << QStringList{} << true;
    }
    void searchWithin()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, subtrees);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        QFETCH(bool, more);
        auto page = m_store->searchWithin(pattern, EntryClass::User, subtrees, limit);
        QVERIFY2(page.ok(), qPrintable(page.error));
        QCOMPARE(dottedNames(page.value->entries), expected);
        QCOMPARE(page.value->more, more);
    }

    // A subtree ends at a level: X-SALES is not within SALES, though its name
    // ends in it and sorts next to it.
    void subtreesEndAtALevel()
    {
        // As text, X-SALES.ACME ends in SALES.ACME; only the character before it, a dash instead
        // of a dot, shows that it is another level.
        auto unit = m_store->addEntry(EntryClass::Unit, u"X-SALES"_s, idOf(u"ACME"_s));
        QVERIFY(unit.ok());
        QVERIFY(m_store->addEntry(EntryClass::User, u"XS1"_s, unit.value->id).ok());
        auto within = [&](const QString& subtree) {
            return dottedNames(m_store->searchWithin(u"*"_s, EntryClass::User, {subtree}, 50).value->entries);
        };
        QVERIFY(!within(u"SALES.ACME"_s).contains(u"XS1.X-SALES.ACME"_s));
        QCOMPARE(within(u"X-SALES.ACME"_s), QStringList{u"XS1.X-SALES.ACME"_s});
        // The same rule with a prefix. This search walks the short names, so membership in the
        // subtree has to be tested separately and not through the range that serves a plain star.
        QCOMPARE(dottedNames(m_store->searchWithin(u"XS*"_s, EntryClass::User, {u"SALES.ACME"_s}, 50).value->entries),
                 QStringList{});
    }

    void anyMatchTellsHiddenFromAbsent()
    {
        // anyMatch takes no subtrees and looks at the whole tree. After an empty searchWithin, it
        // lets a caller tell an entry outside its reach from one that does not exist.
        QVERIFY(*m_store->anyMatch(u"*QUINCE"_s, EntryClass::User).value);
        QVERIFY(!*m_store->anyMatch(u"NOBODY*"_s, EntryClass::User).value);
        // STAFF exists but is a group, so the class has to count in the answer.
        QVERIFY(!*m_store->anyMatch(u"STAFF"_s, EntryClass::User).value);
        QVERIFY(*m_store->anyMatch(u"STAFF"_s, EntryClass::Group).value);
        // A blank pattern is refused instead of being answered with "no match".
        QCOMPARE(m_store->anyMatch(u" "_s, EntryClass::User).code, ErrorCode::InvalidInput);
        // Without its leading dot this pattern is empty, so it is refused in the same way.
        QCOMPARE(m_store->searchWithin(u"."_s, EntryClass::User, {u"ACME"_s}, 5).code, ErrorCode::InvalidInput);
    }

    void counterRules_data()
    {
        QTest::addColumn<QString>("rule");
        // Holds the grace limit for the rule "grace" and the current maximum of logins for "up"
        // and "down". `remaining` is used by "grace" alone.
        QTest::addColumn<std::optional<int>>("limitOrCurrent");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<std::optional<int>>("next"); // no value: NotApplicable
        const std::optional<int> none;
        QTest::newRow("grace: one more") << u"grace"_s << std::optional<int>(6) << 2 << std::optional<int>(3);
        // The limit itself can be reached: 5 of 6 becomes 6, and the next row shows that 6 of 6 is
        // refused.
        QTest::newRow("grace: up to the limit") << u"grace"_s << std::optional<int>(6) << 5 << std::optional<int>(6);
        QTest::newRow("grace: at the limit") << u"grace"_s << std::optional<int>(6) << 6 << none;
        QTest::newRow("grace: not enabled") << u"grace"_s << none << 0 << none;
        QTest::newRow("grace: limit 0") << u"grace"_s << std::optional<int>(0) << 0 << none;
        // A stored -3 is taken as 0 before one is added, so the result is 1 and not -2.
        QTest::newRow("grace: below 0 counts as 0")
            << u"grace"_s << std::optional<int>(6) << -3 << std::optional<int>(1);
        QTest::newRow("up: one more") << u"up"_s << std::optional<int>(3) << 0 << std::optional<int>(4);
        QTest::newRow("up: at the most") << u"up"_s << std::optional<int>(MaxConcurrentLogins) << 0 << none;
        QTest::newRow("up: no limit") << u"up"_s << none << 0 << none;
        QTest::newRow("down: one fewer") << u"down"_s << std::optional<int>(2) << 0 << std::optional<int>(1);
        // The count does not go down to 0, which would shut the user out.
        QTest::newRow("down: at one") << u"down"_s << std::optional<int>(1) << 0 << none;
        QTest::newRow("down: no limit") << u"down"_s << none << 0 << none;
    }
    void counterRules()
    {
        QFETCH(QString, rule);
        QFETCH(std::optional<int>, limitOrCurrent);
        QFETCH(int, remaining);
        QFETCH(std::optional<int>, next);
        const QString who = u"A.B"_s;
        // Any rule other than "grace" and "up" is treated as "down", so a misspelt rule in the
        // data would run the wrong function.
        const Result<int> r = rule == u"grace"_s ? nextGraceRemaining(who, limitOrCurrent, remaining)
            : rule == u"up"_s                    ? nextConcurrentLimitUp(who, limitOrCurrent)
                                                 : nextConcurrentLimitDown(who, limitOrCurrent);
        // Compares two optionals: a refusal must carry no value, not even an unchanged one.
        QCOMPARE(r.value, next);
        if (!next) {
            QCOMPARE(r.code, ErrorCode::NotApplicable);
            // The message must name the user, since it may be shown without the request it belongs
            // to.
            QVERIFY(r.error.contains(who));
        }
    }

    // Every change records its ticket with it, and a ticket is applied once only.
    void ticketsApplyOnce_data()
    {
        // The number selects the branch in `apply` below; 6 is taken by the default branch, so a
        // new change needs a case before it.
        QTest::addColumn<int>("change");
        QTest::newRow("reset intruder lockout") << 0;
        QTest::newRow("add grace login") << 1;
        QTest::newRow("add concurrent login") << 2;
        QTest::newRow("subtract concurrent login") << 3;
        QTest::newRow("set password") << 4;
        QTest::newRow("add member") << 5;
        QTest::newRow("remove member") << 6;
    }
    void ticketsApplyOnce()
    {
        QFETCH(int, change);
        const qint64 kcherry = idOf(u"KCHERRY.HQ.ACME"_s);
        const qint64 staff = idOf(u"STAFF.ACME"_s);
        // Runs the row's change for any user and ticket, so that the first try, the repeat and the
        // refusal go through the same call.
        auto apply = [&](qint64 user, const QString& ticket) -> Status {
            switch (change) {
            case 0: return m_store->resetIntruderLockout(user, ticket);
            case 1: return m_store->addGraceLogin(user, ticket);
            case 2: return m_store->addConcurrentLogin(user, ticket);
            case 3: return m_store->subtractConcurrentLogin(user, ticket);
            case 4: return m_store->setPassword(user, u"Cherry-tree-9"_s, ticket);
            case 5: return m_store->addMember(staff, user, ticket);
            default: return m_store->removeMember(staff, user, ticket);
            }
        };
        // JQUINCE has used grace logins, KCHERRY may log in three times at once.
        const qint64 user = change == 1 ? idOf(u"JQUINCE.ORCHARD.HQ.ACME"_s) : kcherry;
        const QString ticket = u"REQ-%1"_s.arg(change);
        // init made a new store for this row, so tickets of other rows cannot be in it.
        QCOMPARE(*m_store->wasApplied(ticket).value, false);
        const AccountState before = *m_store->accountState(user).value;
        const Status first = apply(user, ticket);
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(*m_store->wasApplied(ticket).value, true);
        const AccountState after = *m_store->accountState(user).value;

        const Status again = apply(user, ticket); // applied before: not again
        // A repeat is answered with success and not with an error, so a caller who lost the first
        // answer can simply send the request again.
        QVERIFY2(again.ok(), qPrintable(again.error));
        const AccountState unchanged = *m_store->accountState(user).value;
        // The two counters are what a second run would move further, for instance from 4 to 5 for
        // the added concurrent login.
        QCOMPARE(unchanged.graceRemaining, after.graceRemaining);
        QCOMPARE(unchanged.maxConcurrentLogins, after.maxConcurrentLogins);
        // JQUINCE has 2 grace logins left of 6, so this expects 3.
        if (change == 1)
            QCOMPARE(after.graceRemaining, before.graceRemaining + 1);
        // KCHERRY starts at 3, so one more gives 4 and one fewer gives 2.
        if (change == 2 || change == 3)
            QCOMPARE(after.maxConcurrentLogins, std::optional<int>(change == 2 ? 4 : 2));

        // A refused change records nothing.
        const QString refusedTicket = ticket + u"-refused"_s;
        // Each change needs a target that refuses it. KCHERRY has no grace limit, and STAFF is a
        // group, so it is neither an account nor a possible member.
        const Status refused = change == 1 ? apply(kcherry, refusedTicket) : apply(staff, refusedTicket);
        QVERIFY(!refused.ok());
        // Ticket and change have to stand or fall together. A ticket recorded for refused work
        // would make a later, valid try look as if it had been done.
        QCOMPARE(*m_store->wasApplied(refusedTicket).value, false);
    }

    void ticketsWithTransactions()
    {
        const qint64 remote = idOf(u"REMOTE.ACME"_s);
        const qint64 jsmith = idOf(u"JSMITH.SALES.ACME"_s);
        // Work that fails takes its ticket with it.
        const Status failed = m_store->transaction(
            [&]() -> Status {
                // This part succeeds by itself; it is here to be undone by the failure of the
                // next.
                if (Status a = m_store->addMember(remote, jsmith); !a.ok())
                    return a;
                // SALES.ACME is a unit and not a user, so the work returns a failure, and the
                // transaction has to drop the first membership and the ticket.
                return m_store->addMember(remote, idOf(u"SALES.ACME"_s));
            },
            u"GROUPS-1"_s);
        QCOMPARE(failed.code, ErrorCode::NotApplicable);
        QVERIFY(!*m_store->wasApplied(u"GROUPS-1"_s).value);
        // The ticket of the failed try is still free: the same one is used again, and this time
        // the work has to run.
        QVERIFY(m_store->transaction([&]() { return m_store->addMember(remote, jsmith); }, u"GROUPS-1"_s).ok());
        QVERIFY(*m_store->wasApplied(u"GROUPS-1"_s).value);
        QVERIFY(dottedNames(*m_store->groupsOf(jsmith).value).contains(u"REMOTE.ACME"_s));

        // One character above the longest ticket allowed. It is refused for its form, before the
        // user's grace logins matter.
        QCOMPARE(m_store->addGraceLogin(jsmith, QString(DirectoryStore::MaxTicketLength + 1, u'x')).code,
                 ErrorCode::InvalidInput);
        // Tickets are kept in the file, so another connection sees them, even one that cannot
        // write.
        auto reader = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QVERIFY(*reader.value->wasApplied(u"GROUPS-1"_s).value);
    }

    void oldTicketsAreForgotten()
    {
        QVERIFY(m_store->resetIntruderLockout(idOf(u"PPEAR.ORCHARD.HQ.ACME"_s), u"RECENT"_s).ok());
        // Closed so that the open for writing below is a new one: that is the moment when old
        // tickets are dropped.
        m_store.reset();
        // Eight days are 691200 seconds. The row is written with raw SQL because the store stamps
        // its own tickets with the present time.
        const qint64 eightDaysAgo = QDateTime::currentSecsSinceEpoch() - 8 * 24 * 3600;
        rawSql(m_storePath,
               QByteArray("INSERT INTO applied_change(ticket, at) VALUES ('OLD', " + QByteArray::number(eightDaysAgo)
                          + ")")
                   .constData());
        auto reader = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QVERIFY(*reader.value->wasApplied(u"OLD"_s).value); // a reader changes nothing
        auto writer = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite);
        QVERIFY2(writer.ok(), qPrintable(writer.error));
        // Opening for writing has removed the ticket of eight days ago, while the one made a
        // moment ago must survive.
        QVERIFY(!*writer.value->wasApplied(u"OLD"_s).value);
        QVERIFY(*writer.value->wasApplied(u"RECENT"_s).value);
    }

    // A commit that cannot be written is a failure, and nothing of it stays.
    void failedCommitIsNotSuccess()
    {
        // Looked up while the store is still open; idOf uses m_store, which is closed on the next
        // line.
        const qint64 kcherry = idOf(u"KCHERRY.HQ.ACME"_s);
        // SQLite connections must not be carried across a fork, so the parent closes its own and
        // the child opens another.
        m_store.reset();
        const QString path = m_storePath;
        // The limit on file size holds for a whole process and would break the rest of the test
        // run. In a child it ends with the child.
        const int code = inChild(false, [&]() -> int {
            // Opening and a first read come before the limit, so that the files they need exist
            // already and only the change itself can fail. Code 2 means that this preparation went
            // wrong.
            auto store = DirectoryStore::open(path, DirectoryStore::Mode::ReadWrite);
            if (!store.ok() || !store.value->accountState(kcherry).ok())
                return 2;
            // From here on no file may grow: the log cannot take the change.
            signal(SIGXFSZ, SIG_IGN);
            // With the signal ignored, a write that would make a file grow fails with an error the
            // store can report; otherwise the process would be killed.
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0)
                return 3;
            const Status s = store.value->addConcurrentLogin(kcherry, u"FULL-1"_s);
            // Success is the bad result here and gives 1; the expected failure gives 0.
            return s.ok() ? 1 : 0;
        });
        QCOMPARE(code, 0);
        // Checked from a new connection in the parent: the limit is still 3, and the ticket is
        // unused, so the request could be sent again.
        auto store = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QVERIFY2(store.ok(), qPrintable(store.error));
        QCOMPARE(store.value->accountState(kcherry).value->maxConcurrentLogins, std::optional<int>(3));
        QVERIFY(!*store.value->wasApplied(u"FULL-1"_s).value);
    }

    void storeFilesAreOwnerOnly()
    {
        // With this mask, files created the ordinary way would be readable by everyone. Mode 0600
        // can then come only from the store's own care and not from the settings of whoever runs
        // the tests.
        const mode_t oldMask = umask(022);
        const QString path = m_dir.filePath(u"modes.kdir"_s);
        const auto imported = importLdif(DemoLdif, path);
        auto store = DirectoryStore::open(path, DirectoryStore::Mode::ReadWrite);
        QVERIFY(store.ok());
        // A change makes SQLite use its log and shared-memory files; both stay there as long as
        // the store is open, so their modes can be checked.
        QVERIFY(store.value->addGraceLogin(store.value->findByDotted(u"BPLUM.NORTH.SALES.ACME"_s).value->id).ok());
        // The new store also stays open in `created`, which keeps its log file in place for the
        // check below.
        auto created = DirectoryStore::create(m_dir.filePath(u"new.kdir"_s), u"NEW"_s);
        // The mask belongs to the whole process, so it is put back before the files are examined.
        umask(oldMask);
        QVERIFY(imported.ok() && created.ok());
        const QStringList files{path, path + u"-wal"_s, path + u"-shm"_s, m_dir.filePath(u"new.kdir"_s),
                                m_dir.filePath(u"new.kdir-wal"_s)};
        for (const QString& file : files) {
            // Asked first so that a missing file is reported by name and not as a strange mode.
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(fileMode(file), mode_t(0600));
        }
    }

    void unwritableStoreRefusedAtOpen_data()
    {
        QTest::addColumn<bool>("folderReadOnly");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void unwritableStoreRefusedAtOpen()
    {
        QFETCH(bool, folderReadOnly);
        // Closing the last connection brings the changes in the log into the main file, which is
        // the only one copied below.
        m_store.reset();
        const QString folder = m_dir.filePath(u"locked"_s);
        // The other row leaves its folder behind, and QFile::copy does not replace an existing
        // file.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u"/acme.kdir"_s;
        QVERIFY(QFile::copy(m_storePath, path));
        const QByteArray nativeFolder = QFile::encodeName(folder);
        const QByteArray nativePath = QFile::encodeName(path);
        if (geteuid() == 0) {
            // Root writes anything: the store belongs to an ordinary account, which opens it.
            QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) == 0);
            // Modes bind the owner of a file as well, so the ordinary account can own both and
            // still be kept from writing. The temporary folder above them was opened just enough
            // to pass through.
            QVERIFY(::chown(nativeFolder.constData(), Nobody, Nobody) == 0);
            QVERIFY(::chown(nativePath.constData(), Nobody, Nobody) == 0);
        }
        // One row locks the file (0400 in a folder of 0700), the other the folder (0600 in 0500).
        // The second must be refused too, because SQLite has to create its log beside the store.
        QVERIFY(::chmod(nativePath.constData(), folderReadOnly ? 0600 : 0400) == 0);
        QVERIFY(::chmod(nativeFolder.constData(), folderReadOnly ? 0500 : 0700) == 0);
        // When root runs the tests, the child gives up its rights first; root could write in spite
        // of the modes.
        const int code = inChild(true, [&]() -> int {
            auto store = DirectoryStore::open(path, DirectoryStore::Mode::ReadWrite);
            if (store.ok())
                return 1;
            // The refusal has to come when the store is opened and has to name the cause, so that
            // it does not appear later as a failed change.
            if (store.code != ErrorCode::Failed
                || !store.error.contains(u"cannot be written (read-only file or folder)"_s))
                return 2;
            // The file itself can still be read.
            return folderReadOnly || DirectoryStore::open(path, DirectoryStore::Mode::ReadOnly).ok() ? 0 : 3;
        });
        ::chmod(nativeFolder.constData(), 0700);
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
        // 1 means that the store opened for writing, 2 that the code or message was different, 3
        // that the file could not be read, and 90 that the child could not change its account. The
        // modes are restored before this line, so a failure does not leave a folder that cannot be
        // deleted.
        QCOMPARE(code, 0);
    }

    // Readers of a first-format store keep reading it as it is; a writer brings
    // it to the current format, and a reader that opened it before still reads it.
    void firstFormatIsBroughtUpToDate()
    {
        const QString path = m_dir.filePath(u"upgrade.kdir"_s);
        QFile::remove(path);
        // The writer below changes the file, and the shared format 1 store must stay as it is for
        // the other tests.
        QVERIFY(QFile::copy(m_format1Path, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        auto reader = DirectoryStore::open(path, DirectoryStore::Mode::ReadOnly);
        QVERIFY2(reader.ok(), qPrintable(reader.error));
        QCOMPARE(reader.value->formatVersion(), 1);
        // Format 1 has no record of tickets. The question is answered with "no" and not with an
        // error.
        QVERIFY(!*reader.value->wasApplied(u"X"_s).value);
        // Read from the file itself: opening it for reading has not changed it.
        QCOMPARE(userVersion(path), 1);

        // The reader stays open during the upgrade, so the new format has to be something its
        // connection can live with.
        auto writer = DirectoryStore::open(path, DirectoryStore::Mode::ReadWrite);
        QVERIFY2(writer.ok(), qPrintable(writer.error));
        QCOMPARE(writer.value->formatVersion(), DirectoryStore::FormatVersion);
        QCOMPARE(userVersion(path), DirectoryStore::FormatVersion);
        const QStringList quinces{u"JQUINCE.ORCHARD.HQ.ACME"_s, u"MQUINCE.WAREHOUSE.ACME"_s};
        // The suffix search uses reversed names, which format 1 lacks, so the upgrade must have
        // filled them in for the entries already there.
        QCOMPARE(dottedNames(*writer.value->search(u"*QUINCE"_s, EntryClass::User).value), quinces);
        const qint64 kcherry = writer.value->findByDotted(u"KCHERRY.HQ.ACME"_s).value->id;
        QVERIFY(writer.value->addConcurrentLogin(kcherry, u"AFTER-UPGRADE"_s).ok());
        QVERIFY(*writer.value->wasApplied(u"AFTER-UPGRADE"_s).value);
        // Names added after the upgrade are found by their ends too.
        QVERIFY(
            writer.value->addEntry(EntryClass::User, u"NQUINCE"_s, writer.value->findByDotted(u"HQ.ACME"_s).value->id)
                .ok());

        // The keys that find a caller are made for the values the store held
        // and kept for those written after the upgrade.
        const QStringList everywhere{u"ACME"_s};
        // An error comes back as a list holding its text, so a failed search shows its reason in
        // the comparison.
        auto byPhone = [&](const QString& number) {
            const auto found = writer.value->findUsersWithin(find::Kind::Telephone, number, everywhere, 10);
            return found.ok() ? dottedNames(found.value->entries) : QStringList{found.error};
        };
        // This number was in the store before the upgrade and is typed without its blanks.
        QCOMPARE(byPhone(u"+4412335550101"_s), QStringList{u"JQUINCE.ORCHARD.HQ.ACME"_s});
        // Written with blanks and found without them: the search key must be made anew for each
        // value stored after the upgrade.
        QVERIFY(writer.value->setValues(kcherry, u"mobile"_s, {u"+44 7700 900123"_s}).ok());
        QCOMPARE(byPhone(u"+447700900123"_s), QStringList{u"KCHERRY.HQ.ACME"_s});
        // An empty list takes the values away, and their search key must go with them, or the old
        // number would still find the user.
        QVERIFY(writer.value->setValues(kcherry, u"mobile"_s, {}).ok());
        QVERIFY(byPhone(u"+447700900123"_s).isEmpty());
        // A reader of the old format reads accounts without the must-change mark.
        const auto oldState = reader.value->accountState(kcherry);
        // The old reader must not ask for a column that the file did not have when it was opened.
        QVERIFY2(oldState.ok(), qPrintable(oldState.error));
        QVERIFY(!oldState.value->passwordMustChange);
        // A reader of the old format is told plainly that it has no such keys.
        QCOMPARE(reader.value->findUsersWithin(find::Kind::Telephone, u"+4412335550101"_s, everywhere, 10).code,
                 ErrorCode::NotApplicable);

        // 3 from the demo tree and the one added by the writer. The reader sees the new value
        // although it was opened before the upgrade.
        QCOMPARE(reader.value->accountState(kcherry).value->maxConcurrentLogins, std::optional<int>(4));
        QCOMPARE(dottedNames(*reader.value->search(u"*QUINCE"_s, EntryClass::User).value),
                 (quinces + QStringList{u"NQUINCE.HQ.ACME"_s}));
        // A reader opened after the upgrade has to agree with the one that was there before it.
        auto again = DirectoryStore::open(path, DirectoryStore::Mode::ReadOnly);
        QCOMPARE(dottedNames(*again.value->search(u"*QUINCE"_s, EntryClass::User).value),
                 (quinces + QStringList{u"NQUINCE.HQ.ACME"_s}));
    }

    // Telephone numbers, mail addresses, full names and employee numbers find
    // users whatever way they were typed, within the subtrees asked for only.
    void findsCallers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subtree");
        QTest::addColumn<QStringList>("expected");
        const int phone = int(find::Kind::Telephone);
        const int mail = int(find::Kind::Mail);
        const int name = int(find::Kind::FullName);
        const QString jquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
        const QString ppear = u"PPEAR.ORCHARD.HQ.ACME"_s;
        const QString mquince = u"MQUINCE.WAREHOUSE.ACME"_s;
        QTest::newRow("number as stored") << phone << u"+44 1233 555 0101"_s << u"ACME"_s << QStringList{jquince};
        QTest::newRow("number run together") << phone << u"+4412335550101"_s << u"ACME"_s << QStringList{jquince};
        // Brackets, dashes, dots and blanks are dropped on both sides, which leaves
        // +4412335550101.
        QTest::newRow("number with brackets, dashes, dots")
            << phone << u"(+44) 1233-555.0101"_s << u"ACME"_s << QStringList{jquince};
        // The national form is another key; the last digits find both.
        QTest::newRow("national form") << phone << u"01233 5550101"_s << u"ACME"_s << QStringList{ppear};
        // The digits 5550101 end both +4412335550101 and 012335550101, so the two users are found
        // although their full numbers differ.
        QTest::newRow("last digits") << phone << u"*555 0101"_s << u"ACME"_s << QStringList{jquince, ppear};
        // Keeps to numbers that begin with the country code. PPEAR is in HQ.ACME too, but
        // findsCallers gives that user the national form.
        QTest::newRow("prefix") << phone << u"+44 1233*"_s << u"HQ.ACME"_s
                                << QStringList{u"HDESK.IT.HQ.ACME"_s, jquince, u"KCHERRY.HQ.ACME"_s};
        // Without the +44 at the front, the ending would also find PPEAR, as in the row "last
        // digits".
        QTest::newRow("both ends") << phone << u"+44*0101"_s << u"ACME"_s << QStringList{jquince};
        // A mobile number is found by the same kind of search as a desk number, though it is kept
        // in another attribute and grouped differently.
        QTest::newRow("mobile") << phone << u"07700 900123"_s << u"ACME"_s << QStringList{ppear};
        QTest::newRow("mail, any case") << mail << u"j.quince@ACME.example"_s << u"ACME"_s << QStringList{jquince};
        // The group's address is no user's.
        QTest::newRow("mail domain") << mail << u"*@acme.example"_s << u"ACME"_s << QStringList{jquince, ppear};
        // Blanks at the ends are dropped, a run of blanks counts as one, and case does not matter.
        QTest::newRow("name, spaces and case")
            << name << u"  jonathan   QUINCE "_s << u"ACME"_s << QStringList{jquince};
        QTest::newRow("surname") << name << u"*quince"_s << u"ACME"_s << QStringList{jquince, mquince};
        QTest::newRow("surname, one subtree") << name << u"*quince"_s << u"WAREHOUSE.ACME"_s << QStringList{mquince};
        // Users with this name exist, but outside the subtree. The search itself succeeds with an
        // empty list.
        QTest::newRow("surname, outside reach") << name << u"*quince"_s << u"SALES.ACME"_s << QStringList{};
        // The display name is searched together with the full name, under the same kind.
        QTest::newRow("display name") << name << u"bernie plum"_s << u"ACME"_s
                                      << QStringList{u"BPLUM.NORTH.SALES.ACME"_s};
        QTest::newRow("employee number") << int(find::Kind::EmployeeId) << u"e-1001"_s << u"ACME"_s
                                         << QStringList{jquince};
        QTest::newRow("no such number") << phone << u"+44 1233 555 9999"_s << u"ACME"_s << QStringList{};
    }

    void findsCallers()
    {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(QString, subtree);
        QFETCH(QStringList, expected);
        DirectoryStore& store = *m_store;
        // Hides the member function of the same name. It has no warning for an unknown name, so
        // the names used here must be in the demo tree.
        auto idOf = [&](const QString& dotted) { return store.findByDotted(dotted).value->id; };
        const qint64 jquince = idOf(u"JQUINCE.ORCHARD.HQ.ACME"_s);
        const qint64 ppear = idOf(u"PPEAR.ORCHARD.HQ.ACME"_s);
        // These values are set again for each row, because init imports a fresh store each time.
        // Their case and spacing differ from what the rows type.
        QVERIFY(store.setValues(jquince, u"mail"_s, {u"J.Quince@Acme.Example"_s}).ok());
        QVERIFY(store.setValues(jquince, u"employeenumber"_s, {u"E-1001"_s}).ok());
        QVERIFY(store.setValues(ppear, u"telephonenumber"_s, {u"01233 555-0101"_s}).ok());
        QVERIFY(store.setValues(ppear, u"mobile"_s, {u"07700 900 123"_s}).ok());
        QVERIFY(store.setValues(ppear, u"mail"_s, {u"ppear@acme.example"_s}).ok());
        QVERIFY(store.setValues(idOf(u"BPLUM.NORTH.SALES.ACME"_s), u"displayname"_s, {u"Bernie Plum"_s}).ok());
        // A group with an address in the same domain: the row "mail domain" fails if the search
        // does not keep to users.
        QVERIFY(store.setValues(idOf(u"STAFF.ACME"_s), u"mail"_s, {u"staff@acme.example"_s}).ok());

        // The limit of 10 is above the number of users expected in any row, so no result is cut
        // short.
        const auto found = store.findUsersWithin(find::Kind(kind), pattern, {subtree}, 10);
        QVERIFY2(found.ok(), qPrintable(found.error));
        QCOMPARE(dottedNames(found.value->entries), expected);
    }

    void findsNobodyForOnlyWildcards()
    {
        // Stars and blanks leave no text to look for. Such a pattern is refused, where a search by
        // name would answer a star with everybody.
        for (const QString& pattern : {u"*"_s, u"**"_s, u" * "_s})
            QCOMPARE(m_store->findUsersWithin(find::Kind::Telephone, pattern, {u"ACME"_s}, 10).code,
                     ErrorCode::InvalidInput);
        // A page stops at the limit and says that more exist.
        const auto page = m_store->findUsersWithin(find::Kind::Telephone, u"+44*"_s, {u"ACME"_s}, 2);
        QVERIFY(page.ok());
        QCOMPARE(page.value->entries.size(), 2);
        QVERIFY(page.value->more);
    }

    void nameForms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dotted");
        // The type before each equals sign is dropped and the order of the levels stays the same.
        QTest::newRow("user") << u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s << u"JQUINCE.ORCHARD.HQ.ACME"_s;
        // The leading dot is accepted and does not appear in the result. The conversion works on
        // text alone, so the entry need not exist.
        QTest::newRow("leading dot") << u".CN=HDESK.OU=IT.O=ACME"_s << u"HDESK.IT.ACME"_s;
        QTest::newRow("top") << u"O=ACME"_s << u"ACME"_s;
        QTest::newRow("no type") << u"JQUINCE.ORCHARD"_s << QString();
        QTest::newRow("unknown type") << u"X=A.O=ACME"_s << QString();
        // Two dots in a row leave a level without a name, which makes the whole name invalid.
        QTest::newRow("empty level") << u"CN=A..O=ACME"_s << QString();
    }
    void nameForms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dotted);
        // value_or turns "no result" into an empty string, which is how the data rows mark a name
        // that cannot be converted.
        QCOMPARE(typedToDotted(typed).value_or(QString()), dotted);
    }

    void fullNames_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("object");
        // A doubled backslash in the source is one in the text, so this name starts with DS:, two
        // backslashes and the tree, and then has one more before the object.
        QTest::newRow("entry") << u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s << true << u"ACME"_s
                               << u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;
        // The prefix may be in lower case. A name without an object is valid and stands for the
        // tree itself.
        QTest::newRow("tree only") << u"ds:\\\\ACME"_s << true << u"ACME"_s << QString();
        QTest::newRow("no prefix") << u"ACME\\CN=HDESK.O=ACME"_s << false << QString() << QString();
        // The object has to be in the typed form, with CN=, OU= or O=; the dotted form is refused.
        QTest::newRow("dotted object") << u"DS:\\\\ACME\\HDESK.IT.ACME"_s << false << QString() << QString();
        // The third backslash follows the first two at once, so there is nothing between them to
        // be the tree.
        QTest::newRow("empty tree") << u"DS:\\\\\\CN=A.O=B"_s << false << QString() << QString();
    }
    void fullNames()
    {
        QFETCH(QString, fullName);
        QFETCH(bool, valid);
        QFETCH(QString, tree);
        QFETCH(QString, object);
        const auto parsed = parseFullName(fullName);
        QCOMPARE(parsed.has_value(), valid);
        if (parsed) {
            QCOMPARE(parsed->tree, tree);
            QCOMPARE(parsed->object, object);
            // Putting the parts together must give the name back. Both sides are raised to upper
            // case because the prefix of one row was typed in lower case.
            QCOMPARE(makeFullName(parsed->tree, parsed->object).toUpper(), fullName.toUpper());
        }
    }

    void shortNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"JQUINCE"_s << true;
        QTest::newRow("inner space and dash") << u"ORCHARD CREW-2"_s << true;
        QTest::newRow("empty") << QString() << false;
        // A dot separates the levels of a name, so one inside a short name would look like another
        // level.
        QTest::newRow("dot") << u"J.QUINCE"_s << false;
        // A star in a name could not be told from a wildcard in a search.
        QTest::newRow("wildcard") << u"J*"_s << false;
        // The backslash separates the tree from the object in a full name.
        QTest::newRow("backslash") << u"A\\B"_s << false;
        // Searches drop blanks at the ends of what was typed, so a name ending in one could not be
        // found as it is written.
        QTest::newRow("trailing space") << u"JQ "_s << false;
        QTest::newRow("line break") << u"A\nB"_s << false;
        QTest::newRow("65 characters") << QString(65, u'A') << false;
    }
    void shortNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isValidShortName(name), valid);
    }

    void importsDemoTree()
    {
        QCOMPARE(m_store->treeName(), u"ACME"_s);
        auto all = m_store->allEntries();
        QVERIFY(all.ok());
        // The counts and values in this test describe the demo file and have to follow when that
        // file changes.
        QCOMPARE(all.value->size(), 26);
        QCOMPARE(all.value->first().dotted, u"ACME"_s); // parents first

        // Typed in lower case; the entry comes back with its names as they are stored.
        auto jq = m_store->findByDotted(u"jquince.orchard.hq.acme"_s);
        QVERIFY2(jq.ok(), qPrintable(jq.error));
        QCOMPARE(jq.value->typed, u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s);
        QCOMPARE(jq.value->cn, u"JQUINCE"_s);
        QCOMPARE(jq.value->entryClass, EntryClass::User);
        QCOMPARE(m_store->findByTyped(u"cn=jquince.ou=orchard.ou=hq.o=acme"_s).value->id, jq.value->id);
        // `parent` is an id and not a name, so the unit above is fetched like any other entry.
        QCOMPARE(m_store->entry(jq.value->parent).value->dotted, u"ORCHARD.HQ.ACME"_s);

        const qint64 id = jq.value->id;
        QCOMPARE(*m_store->value(id, QString::fromUtf16(attr::FullName)).value, u"Jonathan Quince"_s);
        // An attribute can hold several values; both come back, in a fixed order.
        QCOMPARE(*m_store->values(id, QString::fromUtf16(attr::NetworkAddress)).value,
                 QStringList({u"00-1A-2B-3C-4D-5E"_s, u"00-1A-2B-3C-4D-5F"_s}));
        QVERIFY(m_store->value(id, QString::fromUtf16(attr::Description)).value->contains(u"; pruning"_s));
        QCOMPARE(*m_store->value(id, QString::fromUtf16(attr::PostalCode)).value, u"TN24 8AB"_s);
        QCOMPARE(*m_store->value(id, u"cn"_s).value, QString()); // the name lives in the entry, not as an attribute

        const AccountState a = *m_store->accountState(id).value;
        QCOMPARE(a.graceLimit, std::optional<int>(6));
        QCOMPARE(a.graceRemaining, 2);
        QCOMPARE(a.minimumPasswordLength, 5);
        QCOMPARE(a.maxConcurrentLogins, std::optional<int>(1));
        QCOMPARE(a.loginTime, u"2026-12-01 08:15:00"_s);
        // hasPassword is false for a freshly imported user, because an LDIF file with passwords is
        // refused (see ldifErrors).
        QVERIFY(a.passwordRequired && a.passwordUniqueRequired && !a.loginDisabled && !a.hasPassword);

        const AccountState locked = *m_store->accountState(idOf(u"PPEAR.ORCHARD.HQ.ACME"_s)).value;
        QVERIFY(locked.lockedByIntruder);
        QCOMPARE(locked.intruderAttempts, 7);
        QCOMPARE(locked.intruderAddress, u"10.1.20.77"_s);
        QCOMPARE(m_store->accountState(idOf(u"BPLUM.NORTH.SALES.ACME"_s)).value->graceRemaining, 0);
        QCOMPARE(m_store->accountState(idOf(u"KCHERRY.HQ.ACME"_s)).value->maxConcurrentLogins, std::optional<int>(3));
        // No value means that grace logins are not limited at all, which is different from a limit
        // of 0.
        QCOMPARE(m_store->accountState(idOf(u"KCHERRY.HQ.ACME"_s)).value->graceLimit, std::nullopt);

        // Sorted by dotted name; PRINTERS and STAFF sit at the top of the tree and ORCHARD-CREW
        // further down.
        QCOMPARE(dottedNames(*m_store->groupsOf(id).value),
                 QStringList({u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s}));
        QCOMPARE(m_store->allGroups().value->size(), 7);
        // A group has no account. The code tells this apart from an id that does not exist.
        QCOMPARE(m_store->accountState(idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);

        // Filled in bulk, the store has its search keys and its triggers back,
        // and says in its header that it keeps a write-ahead log, as any new store.
        QCOMPARE(dottedNames(m_store->findUsersWithin(find::Kind::Telephone, u"*5550101"_s, {u"ACME"_s}, 10)
                                 .value->entries),
                 QStringList{u"JQUINCE.ORCHARD.HQ.ACME"_s});
        // A value written after the import must get its search key from the triggers; the import
        // may have worked without them.
        QVERIFY(m_store->setValues(id, u"mobile"_s, {u"07700 900 555"_s}).ok());
        QCOMPARE(m_store->findUsersWithin(find::Kind::Telephone, u"07700900555"_s, {u"ACME"_s}, 10)
                     .value->entries.size(),
                 1);
        QFile file(m_storePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Bytes 18 and 19 of an SQLite file are its write and read versions, and 2 in both stands
        // for the write-ahead log.
        QCOMPARE(file.read(20).mid(18, 2), QByteArray("\x02\x02", 2));
    }

    void search_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        const QString jquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("short name") << u"JQUINCE"_s << QStringList{jquince};
        QTest::newRow("any case, spaces") << u"  jquince "_s << QStringList{jquince};
        // Expected lists are in name order, here JQUINCE before JQUINTON, and the order is
        // compared too.
        QTest::newRow("prefix") << u"JQUI*"_s << QStringList{jquince, u"JQUINTON.SALES.ACME"_s};
        QTest::newRow("suffix") << u"*QUINCE"_s << QStringList{jquince, u"MQUINCE.WAREHOUSE.ACME"_s};
        QTest::newRow("inside") << u"*JQUI*"_s << QStringList{jquince, u"JQUINTON.SALES.ACME"_s};
        QTest::newRow("dotted") << u"JQUINCE.ORCHARD.HQ.ACME"_s << QStringList{jquince};
        QTest::newRow("absolute dotted") << u".jquince.orchard.hq.acme"_s << QStringList{jquince};
        QTest::newRow("typed") << u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s << QStringList{jquince};
        // A short name need not be unique in the tree; a search gives both users, while findByName
        // reports the name as ambiguous.
        QTest::newRow("same short name") << u"JSMITH"_s
                                         << QStringList{u"JSMITH.SALES.ACME"_s, u"JSMITH.WAREHOUSE.ACME"_s};
        QTest::newRow("dotted wildcard") << u"*.WAREHOUSE.ACME"_s
                                         << QStringList{u"JSMITH.WAREHOUSE.ACME"_s, u"MQUINCE.WAREHOUSE.ACME"_s,
                                                        u"OLDTEMP.WAREHOUSE.ACME"_s};
        // The type names are taken out and the wildcard is kept, so this asks for the same as
        // J*.SALES.ACME.
        QTest::newRow("typed wildcard") << u"CN=J*.OU=SALES.O=ACME"_s
                                        << QStringList{u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s};
        // A pattern with a dot is compared with the whole dotted name up to the tree, and this one
        // stops two levels short.
        QTest::newRow("dotted needs whole name") << u"JQUINCE.ORCHARD"_s << QStringList{};
        QTest::newRow("not found") << u"NOBODY"_s << QStringList{};
        // Percent and underscore are the wildcards of SQL's LIKE. They must not act as such when a
        // user types them.
        QTest::newRow("percent is literal") << u"J%"_s << QStringList{};
        QTest::newRow("underscore is literal") << u"JSMIT_"_s << QStringList{};
        QTest::newRow("groups are not users") << u"STAFF"_s << QStringList{};
        QTest::newRow("both ends") << u"J*E"_s << QStringList{jquince};
        // JQUINCE and NCE need at least ten letters, and the name has seven: its own ending must
        // not be counted twice.
        QTest::newRow("ends that overlap") << u"JQUINCE*NCE"_s << QStringList{};
        // Only a Q followed somewhere by an N is asked for, so no end of the name is fixed and
        // each candidate has to be matched in full.
        QTest::newRow("two inner stars") << u"*Q*N*"_s
                                         << QStringList{jquince, u"JQUINTON.SALES.ACME"_s, u"MQUINCE.WAREHOUSE.ACME"_s};
        QTest::newRow("prefix, any case") << u"jqu*"_s << QStringList{jquince, u"JQUINTON.SALES.ACME"_s};
        QTest::newRow("star only, dotted") << u"*.NORTH.SALES.ACME"_s << QStringList{u"BPLUM.NORTH.SALES.ACME"_s};
        // In a dotted pattern the star runs across dots, so it finds users at different depths
        // below ACME.
        QTest::newRow("dotted, both ends")
            << u"J*.ACME"_s
            << QStringList{jquince, u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s, u"JSMITH.WAREHOUSE.ACME"_s};
    }
    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        auto found = m_store->search(pattern, EntryClass::User);
        QVERIFY2(found.ok(), qPrintable(found.error));
        QCOMPARE(dottedNames(*found.value), expected);

        // The same answers within the whole tree, and from a store of the first format.
        auto within = m_store->searchWithin(pattern, EntryClass::User, {u"ACME"_s}, 100);
        QVERIFY2(within.ok(), qPrintable(within.error));
        QCOMPARE(dottedNames(within.value->entries), expected);
        QVERIFY(!within.value->more);
        // anyMatch must agree with the search: true exactly when the row expects at least one
        // user.
        QCOMPARE(*m_store->anyMatch(pattern, EntryClass::User).value, !expected.isEmpty());
        // Opened read-only, since a writer would upgrade the file that the other rows share.
        auto old = DirectoryStore::open(m_format1Path, DirectoryStore::Mode::ReadOnly);
        QVERIFY2(old.ok(), qPrintable(old.error));
        QCOMPARE(old.value->formatVersion(), 1);
        // Format 1 has no reversed names, so suffixes must be found another way there, with the
        // same entries in the same order.
        QCOMPARE(dottedNames(*old.value->search(pattern, EntryClass::User).value), expected);
        QCOMPARE(dottedNames(old.value->searchWithin(pattern, EntryClass::User, {u"ACME"_s}, 100).value->entries),
                 expected);
    }

    void findByNameForms()
    {
        QCOMPARE(m_store->findByName(u"KCHERRY"_s).value->dotted, u"KCHERRY.HQ.ACME"_s);
        // The tree's name may be in any case, and doubled backslashes are single ones in the text.
        QCOMPARE(m_store->findByName(u"DS:\\\\acme\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s).value->dotted,
                 u"HDESK.IT.HQ.ACME"_s);
        // There are two users of this name. A lookup that has to give one entry refuses instead of
        // taking the first.
        QCOMPARE(m_store->findByName(u"JSMITH"_s).code, ErrorCode::Ambiguous);
        // The object exists in this store, but the name asks for another tree.
        QCOMPARE(m_store->findByName(u"DS:\\\\OTHER\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s).code, ErrorCode::NotFound);
        QCOMPARE(m_store->findByName(u"NOBODY.ACME"_s).code, ErrorCode::NotFound);
        QCOMPARE(m_store->search(u"  "_s).code, ErrorCode::InvalidInput);
    }

    void accountChanges()
    {
        // Reads the account afresh on each call, so a check sees what is stored and not an earlier
        // copy.
        auto state = [&](const QString& dotted) { return *m_store->accountState(idOf(dotted)).value; };
        const QString ppear = u"PPEAR.ORCHARD.HQ.ACME"_s;
        QVERIFY(m_store->resetIntruderLockout(idOf(ppear)).ok());
        QVERIFY(!state(ppear).lockedByIntruder);
        QCOMPARE(state(ppear).intruderAttempts, 0);
        QCOMPARE(state(ppear).intruderAddress, QString());

        const QString bplum = u"BPLUM.NORTH.SALES.ACME"_s;
        // BPLUM had no grace login left, so one more gives 1.
        QVERIFY(m_store->addGraceLogin(idOf(bplum)).ok());
        QCOMPARE(state(bplum).graceRemaining, 1);
        QCOMPARE(m_store->addGraceLogin(idOf(u"JQUINTON.SALES.ACME"_s)).code, ErrorCode::NotApplicable); // 6 of 6
        QCOMPARE(m_store->addGraceLogin(idOf(u"KCHERRY.HQ.ACME"_s)).code, ErrorCode::NotApplicable);     // no limit

        const QString kcherry = u"KCHERRY.HQ.ACME"_s;
        QVERIFY(m_store->addConcurrentLogin(idOf(kcherry)).ok());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(4));
        // Three steps down from 4 end at 1, the lowest limit allowed.
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(1));
        // The fourth step would give 0. It is refused with a message, and the limit stays at 1.
        const Status belowOne = m_store->subtractConcurrentLogin(idOf(kcherry));
        QCOMPARE(belowOne.code, ErrorCode::NotApplicable);
        QVERIFY(!belowOne.error.isEmpty());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(1));
        QCOMPARE(m_store->addConcurrentLogin(idOf(u"MQUINCE.WAREHOUSE.ACME"_s)).code, ErrorCode::NotApplicable);

        QCOMPARE(m_store->resetIntruderLockout(idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);
        // An id that no entry has, which must be reported as not found and not as a wrong kind of
        // entry.
        QCOMPARE(m_store->addGraceLogin(987654).code, ErrorCode::NotFound);
    }

    void changesAreSeenByAnotherReader()
    {
        // A connection of its own, opened before the change. It has to see the change without
        // being opened again.
        auto reader = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QVERIFY(reader.ok());
        const qint64 id = idOf(u"KCHERRY.HQ.ACME"_s);
        QCOMPARE(reader.value->accountState(id).value->maxConcurrentLogins, std::optional<int>(3));
        QVERIFY(m_store->addConcurrentLogin(id).ok());
        QCOMPARE(reader.value->accountState(id).value->maxConcurrentLogins, std::optional<int>(4));
        QCOMPARE(reader.value->addConcurrentLogin(id).code, ErrorCode::Failed); // read-only
        QCOMPARE(reader.value->setPassword(id, u"whatever1"_s).code, ErrorCode::Failed);
    }

    // A read sees one state of the store and holds no writer up.
    void readTransactionSeesOneState()
    {
        auto reader = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        // Waits 50 milliseconds at most. If the open read held the writer up, the change would
        // fail quickly and the test with it.
        auto writer = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite, std::chrono::milliseconds(50));
        QVERIFY(reader.ok() && writer.ok());
        const qint64 kcherry = idOf(u"KCHERRY.HQ.ACME"_s);
        auto logins = [&] { return reader.value->accountState(kcherry).value->maxConcurrentLogins; };
        const Status read = reader.value->readTransaction([&]() -> Status {
            // The first read inside the transaction fixes the state that the later ones see.
            const auto first = logins();
            // Commits 4 through the other connection while the read is still open. A failure here
            // means that the reader was in the way.
            if (Status s = writer.value->addConcurrentLogin(kcherry); !s.ok())
                return s;
            // Still 3 in here, although 4 is in the store by now; the check after the transaction
            // sees 4.
            return first == logins() ? Status::success() : Status::failure(ErrorCode::Failed, u"changed"_s);
        });
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(logins(), std::optional<int>(4));
        // m_store is open for writing, yet a change within a read transaction is refused.
        QCOMPARE(m_store->readTransaction([&] { return m_store->addGraceLogin(kcherry); }).code, ErrorCode::Failed);
    }

    void rightsAndProtection()
    {
        const qint64 hdesk = idOf(u"HDESK.IT.HQ.ACME"_s);
        const qint64 sdesk = idOf(u"SDESK.SALES.ACME"_s);
        const qint64 trainee = idOf(u"TRAINEE.IT.HQ.ACME"_s);
        const qint64 jquince = idOf(u"JQUINCE.ORCHARD.HQ.ACME"_s);
        const qint64 bplum = idOf(u"BPLUM.NORTH.SALES.ACME"_s);
        QVERIFY(*m_store->hasHelpdeskRights(hdesk, jquince).value);
        QVERIFY(*m_store->hasHelpdeskRights(sdesk, bplum).value); // two levels below SALES
        // The rights include the unit they were given for and not just what lies below it.
        QVERIFY(*m_store->hasHelpdeskRights(sdesk, idOf(u"SALES.ACME"_s)).value);
        QVERIFY(!*m_store->hasHelpdeskRights(sdesk, jquince).value);
        // TRAINEE sits in the same unit as HDESK: rights come from what is granted to a user and
        // not from the place in the tree.
        QVERIFY(!*m_store->hasHelpdeskRights(trainee, jquince).value);
        // Nobody has rights over their own entry merely because it is their own.
        QVERIFY(!*m_store->hasHelpdeskRights(trainee, trainee).value);
        QCOMPARE(dottedNames(*m_store->helpdeskSubtrees(sdesk).value), QStringList{u"SALES.ACME"_s});
        // The second form takes a name, in any case, and must give the same list as the id.
        QCOMPARE(dottedNames(*m_store->helpdeskSubtrees(u"sdesk.sales.acme"_s).value), QStringList{u"SALES.ACME"_s});
        QCOMPARE(m_store->helpdeskSubtrees(u"STAFF.ACME"_s).code, ErrorCode::NotApplicable);
        QCOMPARE(m_store->helpdeskSubtrees(u"NOBODY.ACME"_s).code, ErrorCode::NotFound);

        QVERIFY(*m_store->isProtectedGroup(idOf(u"ADMINS.IT.HQ.ACME"_s)).value);
        QVERIFY(*m_store->isProtectedGroup(idOf(u"PAYROLL.HQ.ACME"_s)).value);
        QVERIFY(!*m_store->isProtectedGroup(idOf(u"STAFF.ACME"_s)).value);
        // The question makes sense for groups alone; a user is an error and not a "no".
        QCOMPARE(m_store->isProtectedGroup(jquince).code, ErrorCode::NotApplicable);
    }

    void memberships()
    {
        const qint64 remote = idOf(u"REMOTE.ACME"_s);
        const qint64 jsmith = idOf(u"JSMITH.SALES.ACME"_s);
        // Kept so that the end of the test can show that adding and removing leaves no trace.
        const QStringList before = dottedNames(*m_store->groupsOf(jsmith).value);
        QVERIFY(!before.contains(u"REMOTE.ACME"_s));
        QVERIFY(m_store->addMember(remote, jsmith).ok());
        QVERIFY(m_store->addMember(remote, jsmith).ok()); // again: no change, no error
        // The second addMember must not have made a second row.
        QCOMPARE(dottedNames(*m_store->groupsOf(jsmith).value).count(u"REMOTE.ACME"_s), 1);
        QVERIFY(m_store->removeMember(remote, jsmith).ok());
        // Removing somebody who is no member succeeds as well, so either request can be repeated.
        QVERIFY(m_store->removeMember(remote, jsmith).ok());
        QCOMPARE(dottedNames(*m_store->groupsOf(jsmith).value), before);
        // A group cannot be a member of another group.
        QCOMPARE(m_store->addMember(remote, idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);
        // Here the wrong part is the group: JSMITH is a user and cannot hold members.
        QCOMPARE(m_store->addMember(jsmith, jsmith).code, ErrorCode::NotApplicable);
    }

    void changesRollBackTogether()
    {
        const qint64 remote = idOf(u"REMOTE.ACME"_s);
        const Status s = m_store->transaction([&]() -> Status {
            if (Status a = m_store->addMember(remote, idOf(u"JSMITH.SALES.ACME"_s)); !a.ok())
                return a;
            return m_store->addMember(remote, idOf(u"SALES.ACME"_s)); // not a user: the whole change fails
        });
        QCOMPARE(s.code, ErrorCode::NotApplicable);
        // The first addition had succeeded, so its absence shows that the transaction took it
        // back.
        QVERIFY(!dottedNames(*m_store->groupsOf(idOf(u"JSMITH.SALES.ACME"_s)).value).contains(u"REMOTE.ACME"_s));
    }

    void passwords()
    {
        const qint64 jquince = idOf(u"JQUINCE.ORCHARD.HQ.ACME"_s);
        const QString secret = u"Pomona-1x"_s;
        QVERIFY(m_store->setPassword(jquince, secret).ok());
        QVERIFY(m_store->accountState(jquince).value->hasPassword);
        QCOMPARE(m_store->verifyPassword(jquince, secret).value, std::optional<bool>(true));
        // Passwords are compared with regard to case, unlike names.
        QCOMPARE(m_store->verifyPassword(jquince, u"pomona-1x"_s).value, std::optional<bool>(false));
        QCOMPARE(m_store->verifyPassword(u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s, secret).value,
                 std::optional<bool>(true));
        // No such user, and a user without a password: a plain "no", not an error.
        QCOMPARE(m_store->verifyPassword(u"NOBODY.ACME"_s, secret).value, std::optional<bool>(false));
        QCOMPARE(m_store->verifyPassword(idOf(u"MQUINCE.WAREHOUSE.ACME"_s), secret).value, std::optional<bool>(false));
        // An empty password is a plain "no" and must not pass, even for a user whose password is
        // set.
        QCOMPARE(m_store->verifyPassword(jquince, QString()).value, std::optional<bool>(false));

        // The minimum length counts characters: one short of it is refused, the length itself taken.
        const qint64 jquinton = idOf(u"JQUINTON.SALES.ACME"_s); // minimum 8
        // Seven characters but eight bytes in UTF-8, because the second letter takes two. A count
        // of bytes would let it pass the minimum of 8.
        QCOMPARE(m_store->setPassword(jquinton, u"Pömona1"_s).code, ErrorCode::PasswordTooShort);
        QVERIFY(m_store->setPassword(jquinton, u"Pömona-1"_s).ok());
        QCOMPARE(m_store->setPassword(jquince, u"abc"_s).code, ErrorCode::PasswordTooShort); // minimum 5
        // An empty password has its own answer, not the one for a password that is too short.
        QCOMPARE(m_store->setPassword(idOf(u"KCHERRY.HQ.ACME"_s), QString()).code, ErrorCode::InvalidInput);
        QCOMPARE(m_store->setPassword(idOf(u"STAFF.ACME"_s), secret).code, ErrorCode::NotApplicable);
        QCOMPARE(m_store->verifyPassword(jquince, secret).value, std::optional<bool>(true)); // unchanged

        // Only a salted hash reaches the file.
        m_store.reset();
        // The store was closed first, which brings the log into the main file, so reading that one
        // file is enough.
        QFile f(m_storePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains(secret.toUtf8()));
        // $y$ is how a yescrypt hash begins. Finding it shows that a hash was stored and that the
        // search for the plain text looked in the right file.
        QVERIFY(bytes.contains("$y$"));
    }

    void storeFileProblems()
    {
        // A missing file has its own code, so a caller can tell it from a damaged one. Opening it
        // must not create it either.
        auto missing = DirectoryStore::open(m_dir.filePath(u"none.kdir"_s), DirectoryStore::Mode::ReadOnly);
        QCOMPARE(missing.code, ErrorCode::Missing);
        QVERIFY(missing.error.contains(u"does not exist"_s));

        const QString garbage = m_dir.filePath(u"garbage.kdir"_s);
        QFile g(garbage);
        QVERIFY(g.open(QIODevice::WriteOnly));
        // Large enough to hold an SQLite header, but with none in it.
        g.write(QByteArray(8192, 'x'));
        g.close();
        auto corrupt = DirectoryStore::open(garbage, DirectoryStore::Mode::ReadWrite);
        QCOMPARE(corrupt.code, ErrorCode::Corrupt);
        QVERIFY2(corrupt.error.contains(u"not a directory store"_s), qPrintable(corrupt.error));

        const QString empty = m_dir.filePath(u"empty.kdir"_s);
        // The temporary QFile creates the file and closes it at the end of the statement, which
        // leaves it with no bytes.
        QVERIFY(QFile(empty).open(QIODevice::WriteOnly));
        // SQLite itself takes a file without content as an empty database, so the store has to
        // notice that its own tables are not there.
        QCOMPARE(DirectoryStore::open(empty, DirectoryStore::Mode::ReadOnly).code, ErrorCode::Corrupt);

        const QString foreign = m_dir.filePath(u"foreign.db"_s);
        // A sound SQLite file that belongs to something else; it has to be refused as well.
        rawSql(foreign, "CREATE TABLE t(x)");
        QCOMPARE(DirectoryStore::open(foreign, DirectoryStore::Mode::ReadOnly).code, ErrorCode::Corrupt);

        // Closed before its version is changed behind its back. The number is one above what this
        // program writes, so the store must refuse it instead of guessing at its tables.
        m_store.reset();
        rawSql(
            m_storePath,
            QByteArray("PRAGMA user_version = " + QByteArray::number(DirectoryStore::FormatVersion + 1)).constData());
        auto newer = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QCOMPARE(newer.code, ErrorCode::NewerVersion);
        QVERIFY(newer.error.contains(u"newer version"_s));
    }

    void busyStoreGivesUp()
    {
        // A short wait of 50 milliseconds keeps the test quick, since the lock below is not
        // released while the store waits.
        auto store = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite, std::chrono::milliseconds(50));
        QVERIFY(store.ok());
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_storePath).constData(), &other), SQLITE_OK);
        // Takes SQLite's write lock at once, without changing anything, and plays the part of
        // another writer.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const qint64 id = store.value->findByDotted(u"KCHERRY.HQ.ACME"_s).value->id;
        const Status s = store.value->addConcurrentLogin(id);
        QCOMPARE(s.code, ErrorCode::Busy);
        QVERIFY(s.error.contains(u"locked"_s));
        QVERIFY(store.value->accountState(id).ok()); // reading still works while another writes
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // The refusal must leave no open transaction behind: the same store can write as soon as
        // the lock is gone.
        QVERIFY(store.value->addConcurrentLogin(id).ok());
    }

    void createRefusals()
    {
        QCOMPARE(DirectoryStore::create(m_storePath, u"ACME"_s).code, ErrorCode::InvalidInput); // exists
        QCOMPARE(DirectoryStore::create(m_dir.filePath(u"n.kdir"_s), u"BAD TREE"_s).code, ErrorCode::InvalidInput);
        // The name is refused before anything is created, so no half-made store is left at the
        // path.
        QVERIFY(!QFile::exists(m_dir.filePath(u"n.kdir"_s)));
        QCOMPARE(importLdif(DemoLdif, m_storePath).code, ErrorCode::InvalidInput); // never over an existing store
    }

    void ldifForms()
    {
        // Version line, comments, a folded line, a base64 value, CR LF line ends,
        // and a child before its parent.
        const QByteArray ldif = "version: 1\r\n"
                                "# a comment\r\n"
                                "\r\n"
                                "dn: cn=A1,ou=U,o=T\r\n"
                                "objectClass: person\r\n"
                                "description: folded\r\n"
                                "  across lines\r\n"
                                "title:: w4ljb2xl\r\n"
                                "\r\n"
                                "dn: ou=U,o=T\r\n"
                                "objectClass: organizationalUnit\r\n"
                                "\r\n"
                                "dn: o=T\r\n"
                                "objectClass: organization\r\n";
        // The folded line starts with two blanks. The first marks the fold and is dropped, the
        // second belongs to the value, which gives "folded across lines".
        QCOMPARE(importText(ldif), QString());
        auto store = DirectoryStore::open(m_dir.filePath(u"t.kdir"_s), DirectoryStore::Mode::ReadOnly);
        QVERIFY(store.ok());
        // The tree takes its name from the one entry that has no parent.
        QCOMPARE(store.value->treeName(), u"T"_s);
        const qint64 id = store.value->findByDotted(u"A1.U.T"_s).value->id;
        QCOMPARE(*store.value->value(id, u"description"_s).value, u"folded across lines"_s);
        // The double colon marks a base64 value, whose bytes are read as UTF-8.
        QCOMPARE(*store.value->value(id, u"title"_s).value, u"\u00c9cole"_s);
    }

    void ldifFromMemory()
    {
        const QString store = m_dir.filePath(u"memory.kdir"_s);
        // The second argument takes the place of a file name in messages, so an error can point to
        // a request that was never a file.
        auto bad = importLdifData("dn: o=T\nobjectClass organization\n", u"request 7"_s, store);
        QCOMPARE(bad.code, ErrorCode::InvalidInput);
        QVERIFY2(bad.error.startsWith(u"request 7 line 2: expected"_s), qPrintable(bad.error));
        // A failed import leaves no file, which is also why the next call can use the same path.
        QVERIFY(!QFile::exists(store));
        auto good = importLdifData("dn: o=T\nobjectClass: organization\n\ndn: cn=A,o=T\nobjectClass: person\n",
                                   u"request 8"_s, store);
        QVERIFY2(good.ok(), qPrintable(good.error));
        QCOMPARE(good.value->users, 1);
    }

    // The file is read one record at a time, yet its order does not matter:
    // children before their parents, groups before their members, the top last.
    void ldifInAnyOrder()
    {
        const QByteArray ldif = "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=A,ou=IN,ou=OUT,o=T\n\n"
                                "dn: cn=A,ou=IN,ou=OUT,o=T\nobjectClass: person\nkestraHelpdeskOver: ou=OUT,o=T\n\n"
                                "dn: ou=IN,ou=OUT,o=T\nobjectClass: organizationalUnit\n\n"
                                "dn: ou=OUT,o=T\nobjectClass: organizationalUnit\n\n"
                                "dn: o=T\nobjectClass: organization\n";
        const QString ldifPath = m_dir.filePath(u"order.ldif"_s);
        QFile f(ldifPath);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(ldif) == ldif.size());
        f.close();
        const QString path = m_dir.filePath(u"order.kdir"_s);
        QList<qint64> done;
        int lastEntries = 0;
        // The callback gets the position in the text, its full size and the number of entries so
        // far.
        auto r = importLdif(ldifPath, path, {}, [&](qint64 at, qint64 total, int entries) {
            // A failed comparison returns from the callback only; the import goes on and the test
            // is marked as failed.
            QCOMPARE(total, qint64(ldif.size()));
            done.append(at);
            lastEntries = entries;
        });
        QVERIFY2(r.ok(), qPrintable(r.error));
        // The five are G, A, IN, OUT and the top, T.
        QCOMPARE(r.value->entries(), 5);
        QCOMPARE(r.value->memberships, 1);
        // The position may stand still but must not go back, even though entries wait for parents
        // that come later in the file.
        QVERIFY(!done.isEmpty() && std::is_sorted(done.begin(), done.end()));
        // The last report has to reach the end of the text, so that a progress display can finish.
        QCOMPARE(done.last(), qint64(ldif.size()));
        QCOMPARE(lastEntries, 5);
        auto store = DirectoryStore::open(path, DirectoryStore::Mode::ReadOnly);
        QVERIFY(store.ok());
        const qint64 a = store.value->findByDotted(u"A.IN.OUT.T"_s).value->id;
        // G was read before its member A existed, so the membership has to be settled later.
        QCOMPARE(store.value->groupsOf(a).value->size(), 1);
        // The rights were also given for a unit that comes further down in the file.
        QCOMPARE(store.value->helpdeskSubtrees(a).value->first().dotted, u"OUT.T"_s);
    }

    // A group's members are added a run at a time; a run with a member named
    // twice, or one that comes later in the file, still adds each member once.
    void ldifMemberRuns()
    {
        QByteArray ldif = "dn: o=T\nobjectClass: organization\n\n";
        QByteArray members;
        // 150 users that come before the group, so their names can be resolved while its members
        // are read.
        for (int i = 0; i < 150; ++i) {
            ldif += "dn: cn=U" + QByteArray::number(i) + ",o=T\nobjectClass: person\n\n";
            members += "member: cn=U" + QByteArray::number(i) + ",o=T\n";
        }
        // U7 and U9 are already among the 150 and are named again. LATE stands between them and is
        // defined only after the group, so one run mixes repeated members with one that is not
        // known yet.
        ldif += "dn: cn=G,o=T\nobjectClass: groupOfNames\n" + members + "member: cn=U7,o=T\nmember: cn=LATE,o=T\n"
                + "member: cn=U9,o=T\n\ndn: cn=LATE,o=T\nobjectClass: person\n";
        const QString path = m_dir.filePath(u"runs.kdir"_s);
        const auto r = importLdifData(ldif, u"runs.ldif"_s, path);
        QVERIFY2(r.ok(), qPrintable(r.error));
        auto store = DirectoryStore::open(path, DirectoryStore::Mode::ReadOnly);
        QVERIFY(store.ok());
        // Takes the first and the last of the 150, one that is named twice and the one that comes
        // late.
        for (const QString& user : {u"U0.T"_s, u"U7.T"_s, u"U149.T"_s, u"LATE.T"_s}) {
            const auto groups = store.value->groupsOf(store.value->findByDotted(user).value->id);
            // Exactly one group: a lost member would give 0, a member added twice could give 2.
            QVERIFY2(groups.ok() && groups.value->size() == 1, qPrintable(user));
        }
    }

    // Lines are counted right after a long record (a group of 5,000 members).
    void ldifLineNumbersAfterLongRecords()
    {
        QByteArray ldif = "dn: o=T\nobjectClass: organization\n\n";
        QByteArray members;
        for (int i = 0; i < 5000; ++i) {
            ldif += "dn: cn=U" + QByteArray::number(i) + ",o=T\nobjectClass: person\n\n";
            members += "member: cn=U" + QByteArray::number(i) + ",o=T\n";
        }
        ldif += "dn: cn=G,o=T\nobjectClass: groupOfNames\n" + members + "description: folded\n  on\n";
        const int badLine = int(ldif.count('\n')) + 1;
        ldif += "kestraFoo: 1\n";
        const auto r = importLdifData(ldif, u"big.ldif"_s, m_dir.filePath(u"big.kdir"_s));
        // Attribute names appear in lower case in messages, whatever the file says.
        QVERIFY2(r.error.startsWith(u"big.ldif line %1: \"kestrafoo\""_s.arg(badLine)), qPrintable(r.error));

        // A line longer than the blocks the text is read in, then a zero byte.
        const QByteArray longLine = "description: " + QByteArray(200000, 'x') + "\n";
        const QString ldifPath = m_dir.filePath(u"long.ldif"_s);
        QFile f(ldifPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("dn: o=T\nobjectClass: organization\n" + longLine + longLine + QByteArray("l: a\0b\n", 7));
        f.close();
        const auto zero = importLdif(ldifPath, m_dir.filePath(u"long.kdir"_s));
        QVERIFY2(zero.error.contains(u"long.ldif line 5: the file holds a zero byte"_s), qPrintable(zero.error));
    }

    void ldifErrors_data()
    {
        QTest::addColumn<QByteArray>("ldif");
        QTest::addColumn<QString>("expected"); // "line N: words"
        const QByteArray top = "dn: o=T\nobjectClass: organization\n\n";
        QTest::newRow("missing colon") << QByteArray("dn: o=T\nobjectClass organization\n") << u"line 2: expected"_s;
        QTest::newRow("no dn") << QByteArray("objectClass: organization\n") << u"line 1: a record must begin"_s;
        // The error points to the dn line of the entry that cannot be placed.
        QTest::newRow("parent missing") << top + "dn: cn=A,ou=NONE,o=T\nobjectClass: person\n"
                                        << u"line 4: the entry above"_s;
        QTest::newRow("parent missing, children waiting") << top
                + "dn: cn=A,ou=X,ou=Y,o=T\nobjectClass: person\n\ndn: ou=X,ou=Y,o=T\nobjectClass: organizationalUnit\n"
                                                          << u"line 7: the entry above ou=X,ou=Y,o=T (ou=Y,o=T)"_s;
        // A.T exists but is a user, and a user cannot be a parent.
        QTest::newRow("under a user") << top
                + "dn: cn=A,o=T\nobjectClass: person\n\ndn: cn=B,cn=A,o=T\nobjectClass: person\n"
                                      << u"line 7: A.T cannot hold other entries"_s;
        QTest::newRow("password") << top + "dn: cn=A,o=T\nobjectClass: person\nuserPassword: secret\n"
                                  << u"line 6: passwords are not imported"_s;
        QTest::newRow("include") << top + "include: file:///etc/passwd\n" << u"line 4: \"include:\""_s;
        // With ":<" a value is given as a URL. It is refused, so that an import cannot bring in
        // other files of the machine.
        QTest::newRow("value from a file")
            << top + "dn: cn=A,o=T\nobjectClass: person\ndescription:< file:///etc/passwd\n"
            << u"line 6: values read from a file"_s;
        QTest::newRow("bad flag") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginDisabled: maybe\n"
                                  << u"line 6: kestralogindisabled must be TRUE or FALSE"_s;
        QTest::newRow("bad number") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginGraceLimit: -1\n"
                                    << u"line 6: kestralogingracelimit must be a whole number"_s;
        // The rule concerns two attributes together, so the message names the record's first line
        // and not one of theirs.
        QTest::newRow("remaining above limit")
            << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginGraceLimit: 2\nkestraLoginGraceRemaining: 3\n"
            << u"line 4: cn=A,o=T: The remaining grace logins"_s;
        QTest::newRow("unknown own attribute") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraFoo: 1\n"
                                               << u"line 6: \"kestrafoo\" is not an attribute"_s;
        QTest::newRow("unknown member") << top + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=X,o=T\n"
                                        << u"line 6: cn=X,o=T is not in the file"_s;
        // H is defined after the group that names it. The error is known only then, but it must
        // still point to the member line.
        QTest::newRow("group as member") << top
                + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=H,o=T\n\ndn: cn=H,o=T\nobjectClass: group\n"
                                         << u"line 6: cn=H,o=T is not a user"_s;
        // H is already known when the member line is read, so this error is found earlier than in
        // the row above. Its text is the same.
        QTest::newRow("earlier group as member")
            << top + "dn: cn=H,o=T\nobjectClass: group\n\ndn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=H,o=T\n"
            << u"line 9: cn=H,o=T is not a user"_s;
        // Members named in a run of users, with one that cannot be a member in the middle.
        const QByteArray users = top + "dn: ou=U,o=T\nobjectClass: organizationalUnit\n\ndn: cn=H,o=T\nobjectClass: group\n\n"
                                       "dn: cn=A,o=T\nobjectClass: person\n\ndn: cn=B,o=T\nobjectClass: person\n\n";
        QTest::newRow("group amid members")
            << users + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=A,o=T\nmember: cn=H,o=T\nmember: cn=B,o=T\n"
            << u"line 19: cn=H,o=T is not a user"_s;
        QTest::newRow("unit amid members")
            << users + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=A,o=T\nmember: cn=B,o=T\nmember: ou=U,o=T\n"
            << u"line 20: ou=U,o=T is not a user"_s;
        // A name that is unknown within the run can be judged only at the end of the file, since
        // it might still come; its line has to be remembered until then.
        QTest::newRow("unknown amid members")
            << users + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=A,o=T\nmember: cn=X,o=T\nmember: cn=B,o=T\n"
            << u"line 19: cn=X,o=T is not in the file"_s;
        QTest::newRow("two tops") << top + "dn: o=U\nobjectClass: organization\n"
                                  << u"line 4: the file must hold exactly one top entry"_s;
        // Names are equal without regard to case. The message repeats the spelling of the second
        // entry, so that it can be found in the file.
        QTest::newRow("duplicate") << top + "dn: cn=A,o=T\nobjectClass: person\n\ndn: CN=a,o=t\nobjectClass: person\n"
                                   << u"line 7: CN=a,o=t is already defined"_s;
        QTest::newRow("no class") << top + "dn: cn=A,o=T\ndescription: what am I\n"
                                  << u"line 4: cn=A,o=T needs an objectClass"_s;
        // Written in base64, a value can hold characters that a plain line cannot, so it has to be
        // checked after decoding.
        QTest::newRow("line break in value") << top + "dn: cn=A,o=T\nobjectClass: person\ndescription:: YQ0KYg==\n"
                                             << u"line 6: the value of description holds a line break"_s;
        QTest::newRow("dot in name") << QByteArray("dn: o=T.X\nobjectClass: organization\n")
                                     << u"line 1: the name \"o=T.X\" cannot be used"_s;
        QTest::newRow("line after a folded line")
            << top + "dn: cn=A,o=T\nobjectClass: person\ndescription: one\n  two\n  three\nkestraBar: 1\n"
            << u"line 9: \"kestrabar\""_s;
        // A comment alone leaves no entry to point to, so this message has no line number in the
        // expected text.
        QTest::newRow("empty file") << QByteArray("# nothing\n") << u"holds no entries"_s;
    }
    void ldifErrors()
    {
        QFETCH(QByteArray, ldif);
        QFETCH(QString, expected);
        const QString error = importText(ldif);
        QVERIFY2(error.contains(expected), qPrintable(error));
        // The name of the file has to be in each message, whatever the error.
        QVERIFY(error.contains(u"in.ldif"_s));
        QVERIFY(!QFile::exists(m_dir.filePath(u"t.kdir"_s))); // nothing left behind
        // The pattern also catches a log or a working file that was left beside the store.
        QCOMPARE(QDir(m_dir.path()).entryList({u"t.kdir*"_s}, QDir::Files), QStringList());
    }
};

// Makes a main function with a QCoreApplication and no window system. The moc file has to be
// included in this source because the class with Q_OBJECT is declared here and not in a header.
QTEST_GUILESS_MAIN(TestDirectoryStore)
#include "tst_directorystore.moc"
