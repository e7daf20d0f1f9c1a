// The directory store: names, LDIF import of the demo tree, search, the account
// changes, rights and protection, passwords, and files that cannot be opened.
#include "DirectoryNames.h"
#include "DirectoryStore.h"
#include "LdifImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace directory;

namespace {

const QString DemoLdif = QStringLiteral(KESTRA_DEMO_LDIF);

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
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

class TestDirectoryStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_storePath;
    std::optional<DirectoryStore> m_store;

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
        const QString ldifPath = m_dir.filePath(u"in.ldif"_s);
        QFile f(ldifPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"cannot write fixture"_s;
        f.write(ldif);
        f.close();
        const QString store = m_dir.filePath(storeName);
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s})
            QFile::remove(store + suffix);
        auto r = importLdif(ldifPath, store);
        return r.ok() ? QString() : r.error;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_store.reset();
        m_storePath = m_dir.filePath(u"acme.kdir"_s);
        QFile::remove(m_storePath);
        auto imported = importLdif(DemoLdif, m_storePath);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        auto opened = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        m_store.emplace(std::move(*opened.value));
    }

    void nameForms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dotted");
        QTest::newRow("user") << u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s << u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("leading dot") << u".CN=HDESK.OU=IT.O=ACME"_s << u"HDESK.IT.ACME"_s;
        QTest::newRow("top") << u"O=ACME"_s << u"ACME"_s;
        QTest::newRow("no type") << u"JQUINCE.ORCHARD"_s << QString();
        QTest::newRow("unknown type") << u"X=A.O=ACME"_s << QString();
        QTest::newRow("empty level") << u"CN=A..O=ACME"_s << QString();
    }
    void nameForms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dotted);
        QCOMPARE(typedToDotted(typed).value_or(QString()), dotted);
    }

    void fullNames_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("object");
        QTest::newRow("entry") << u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s << true << u"ACME"_s
                               << u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;
        QTest::newRow("tree only") << u"ds:\\\\ACME"_s << true << u"ACME"_s << QString();
        QTest::newRow("no prefix") << u"ACME\\CN=HDESK.O=ACME"_s << false << QString() << QString();
        QTest::newRow("dotted object") << u"DS:\\\\ACME\\HDESK.IT.ACME"_s << false << QString() << QString();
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
        QTest::newRow("dot") << u"J.QUINCE"_s << false;
        QTest::newRow("wildcard") << u"J*"_s << false;
        QTest::newRow("backslash") << u"A\\B"_s << false;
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
        QCOMPARE(all.value->size(), 26);
        QCOMPARE(all.value->first().dotted, u"ACME"_s); // parents first

        auto jq = m_store->findByDotted(u"jquince.orchard.hq.acme"_s);
        QVERIFY2(jq.ok(), qPrintable(jq.error));
        QCOMPARE(jq.value->typed, u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s);
        QCOMPARE(jq.value->cn, u"JQUINCE"_s);
        QCOMPARE(jq.value->entryClass, EntryClass::User);
        QCOMPARE(m_store->findByTyped(u"cn=jquince.ou=orchard.ou=hq.o=acme"_s).value->id, jq.value->id);
        QCOMPARE(m_store->entry(jq.value->parent).value->dotted, u"ORCHARD.HQ.ACME"_s);

        const qint64 id = jq.value->id;
        QCOMPARE(*m_store->value(id, QString::fromUtf16(attr::FullName)).value, u"Jonathan Quince"_s);
        QCOMPARE(*m_store->values(id, QString::fromUtf16(attr::NetworkAddress)).value,
                 QStringList({u"00-1A-2B-3C-4D-5E"_s, u"00-1A-2B-3C-4D-5F"_s}));
        QVERIFY(m_store->value(id, QString::fromUtf16(attr::Description)).value->contains(u"; pruning"_s));
        QCOMPARE(*m_store->value(id, QString::fromUtf16(attr::PostalCode)).value, u"TN24 8AB"_s);
        QCOMPARE(*m_store->value(id, u"cn"_s).value, QString()); // the name lives in the entry, not as an attribute

        const AccountState a = *m_store->accountState(id).value;
        QCOMPARE(a.graceLimit, std::optional<int>(6));
        QCOMPARE(a.graceRemaining, 2);
        QCOMPARE(a.minimumPasswordLength, 6);
        QCOMPARE(a.maxConcurrentLogins, std::optional<int>(1));
        QCOMPARE(a.loginTime, u"2026-12-01 08:15:00"_s);
        QVERIFY(a.passwordRequired && a.passwordUniqueRequired && !a.loginDisabled && !a.hasPassword);

        const AccountState locked = *m_store->accountState(idOf(u"PPEAR.ORCHARD.HQ.ACME"_s)).value;
        QVERIFY(locked.lockedByIntruder);
        QCOMPARE(locked.intruderAttempts, 7);
        QCOMPARE(locked.intruderAddress, u"10.1.20.77"_s);
        QCOMPARE(m_store->accountState(idOf(u"BPLUM.NORTH.SALES.ACME"_s)).value->graceRemaining, 0);
        QCOMPARE(m_store->accountState(idOf(u"KCHERRY.HQ.ACME"_s)).value->maxConcurrentLogins, std::optional<int>(3));
        QCOMPARE(m_store->accountState(idOf(u"KCHERRY.HQ.ACME"_s)).value->graceLimit, std::nullopt);

        QCOMPARE(dottedNames(*m_store->groupsOf(id).value),
                 QStringList({u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s}));
        QCOMPARE(m_store->allGroups().value->size(), 7);
        QCOMPARE(m_store->accountState(idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);
    }

    void search_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        const QString jquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("short name") << u"JQUINCE"_s << QStringList{jquince};
        QTest::newRow("any case, spaces") << u"  jquince "_s << QStringList{jquince};
        QTest::newRow("prefix") << u"JQUI*"_s << QStringList{jquince, u"JQUINTON.SALES.ACME"_s};
        QTest::newRow("suffix") << u"*QUINCE"_s << QStringList{jquince, u"MQUINCE.WAREHOUSE.ACME"_s};
        QTest::newRow("inside") << u"*JQUI*"_s << QStringList{jquince, u"JQUINTON.SALES.ACME"_s};
        QTest::newRow("dotted") << u"JQUINCE.ORCHARD.HQ.ACME"_s << QStringList{jquince};
        QTest::newRow("absolute dotted") << u".jquince.orchard.hq.acme"_s << QStringList{jquince};
        QTest::newRow("typed") << u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s << QStringList{jquince};
        QTest::newRow("same short name") << u"JSMITH"_s
                                         << QStringList{u"JSMITH.SALES.ACME"_s, u"JSMITH.WAREHOUSE.ACME"_s};
        QTest::newRow("dotted wildcard") << u"*.WAREHOUSE.ACME"_s
                                         << QStringList{u"JSMITH.WAREHOUSE.ACME"_s, u"MQUINCE.WAREHOUSE.ACME"_s,
                                                        u"OLDTEMP.WAREHOUSE.ACME"_s};
        QTest::newRow("typed wildcard") << u"CN=J*.OU=SALES.O=ACME"_s
                                        << QStringList{u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s};
        QTest::newRow("dotted needs whole name") << u"JQUINCE.ORCHARD"_s << QStringList{};
        QTest::newRow("not found") << u"NOBODY"_s << QStringList{};
        QTest::newRow("percent is literal") << u"J%"_s << QStringList{};
        QTest::newRow("underscore is literal") << u"JSMIT_"_s << QStringList{};
        QTest::newRow("groups are not users") << u"STAFF"_s << QStringList{};
    }
    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        auto found = m_store->search(pattern, EntryClass::User);
        QVERIFY2(found.ok(), qPrintable(found.error));
        QCOMPARE(dottedNames(*found.value), expected);
    }

    void findByNameForms()
    {
        QCOMPARE(m_store->findByName(u"KCHERRY"_s).value->dotted, u"KCHERRY.HQ.ACME"_s);
        QCOMPARE(m_store->findByName(u"DS:\\\\acme\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s).value->dotted,
                 u"HDESK.IT.HQ.ACME"_s);
        QCOMPARE(m_store->findByName(u"JSMITH"_s).code, ErrorCode::Ambiguous);
        QCOMPARE(m_store->findByName(u"DS:\\\\OTHER\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s).code, ErrorCode::NotFound);
        QCOMPARE(m_store->findByName(u"NOBODY.ACME"_s).code, ErrorCode::NotFound);
        QCOMPARE(m_store->search(u"  "_s).code, ErrorCode::InvalidInput);
    }

    void accountChanges()
    {
        auto state = [&](const QString& dotted) { return *m_store->accountState(idOf(dotted)).value; };
        const QString ppear = u"PPEAR.ORCHARD.HQ.ACME"_s;
        QVERIFY(m_store->resetIntruderLockout(idOf(ppear)).ok());
        QVERIFY(!state(ppear).lockedByIntruder);
        QCOMPARE(state(ppear).intruderAttempts, 0);
        QCOMPARE(state(ppear).intruderAddress, QString());

        const QString bplum = u"BPLUM.NORTH.SALES.ACME"_s;
        QVERIFY(m_store->addGraceLogin(idOf(bplum)).ok());
        QCOMPARE(state(bplum).graceRemaining, 1);
        QCOMPARE(m_store->addGraceLogin(idOf(u"JQUINTON.SALES.ACME"_s)).code, ErrorCode::NotApplicable); // 6 of 6
        QCOMPARE(m_store->addGraceLogin(idOf(u"KCHERRY.HQ.ACME"_s)).code, ErrorCode::NotApplicable);     // no limit

        const QString kcherry = u"KCHERRY.HQ.ACME"_s;
        QVERIFY(m_store->addConcurrentLogin(idOf(kcherry)).ok());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(4));
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QVERIFY(m_store->subtractConcurrentLogin(idOf(kcherry)).ok());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(1));
        const Status belowOne = m_store->subtractConcurrentLogin(idOf(kcherry));
        QCOMPARE(belowOne.code, ErrorCode::NotApplicable);
        QVERIFY(!belowOne.error.isEmpty());
        QCOMPARE(state(kcherry).maxConcurrentLogins, std::optional<int>(1));
        QCOMPARE(m_store->addConcurrentLogin(idOf(u"MQUINCE.WAREHOUSE.ACME"_s)).code, ErrorCode::NotApplicable);

        QCOMPARE(m_store->resetIntruderLockout(idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);
        QCOMPARE(m_store->addGraceLogin(987654).code, ErrorCode::NotFound);
    }

    void changesAreSeenByAnotherReader()
    {
        auto reader = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QVERIFY(reader.ok());
        const qint64 id = idOf(u"KCHERRY.HQ.ACME"_s);
        QCOMPARE(reader.value->accountState(id).value->maxConcurrentLogins, std::optional<int>(3));
        QVERIFY(m_store->addConcurrentLogin(id).ok());
        QCOMPARE(reader.value->accountState(id).value->maxConcurrentLogins, std::optional<int>(4));
        QCOMPARE(reader.value->addConcurrentLogin(id).code, ErrorCode::Failed); // read-only
        QCOMPARE(reader.value->setPassword(id, u"whatever1"_s).code, ErrorCode::Failed);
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
        QVERIFY(*m_store->hasHelpdeskRights(sdesk, idOf(u"SALES.ACME"_s)).value);
        QVERIFY(!*m_store->hasHelpdeskRights(sdesk, jquince).value);
        QVERIFY(!*m_store->hasHelpdeskRights(trainee, jquince).value);
        QVERIFY(!*m_store->hasHelpdeskRights(trainee, trainee).value);
        QCOMPARE(dottedNames(*m_store->helpdeskSubtrees(sdesk).value), QStringList{u"SALES.ACME"_s});

        QVERIFY(*m_store->isProtectedGroup(idOf(u"ADMINS.IT.HQ.ACME"_s)).value);
        QVERIFY(*m_store->isProtectedGroup(idOf(u"PAYROLL.HQ.ACME"_s)).value);
        QVERIFY(!*m_store->isProtectedGroup(idOf(u"STAFF.ACME"_s)).value);
        QCOMPARE(m_store->isProtectedGroup(jquince).code, ErrorCode::NotApplicable);
    }

    void memberships()
    {
        const qint64 remote = idOf(u"REMOTE.ACME"_s);
        const qint64 jsmith = idOf(u"JSMITH.SALES.ACME"_s);
        const QStringList before = dottedNames(*m_store->groupsOf(jsmith).value);
        QVERIFY(!before.contains(u"REMOTE.ACME"_s));
        QVERIFY(m_store->addMember(remote, jsmith).ok());
        QVERIFY(m_store->addMember(remote, jsmith).ok()); // again: no change, no error
        QCOMPARE(dottedNames(*m_store->groupsOf(jsmith).value).count(u"REMOTE.ACME"_s), 1);
        QVERIFY(m_store->removeMember(remote, jsmith).ok());
        QVERIFY(m_store->removeMember(remote, jsmith).ok());
        QCOMPARE(dottedNames(*m_store->groupsOf(jsmith).value), before);
        QCOMPARE(m_store->addMember(remote, idOf(u"STAFF.ACME"_s)).code, ErrorCode::NotApplicable);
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
        QVERIFY(!dottedNames(*m_store->groupsOf(idOf(u"JSMITH.SALES.ACME"_s)).value).contains(u"REMOTE.ACME"_s));
    }

    void passwords()
    {
        const qint64 jquince = idOf(u"JQUINCE.ORCHARD.HQ.ACME"_s);
        const QString secret = u"Pomona-1x"_s;
        QVERIFY(m_store->setPassword(jquince, secret).ok());
        QVERIFY(m_store->accountState(jquince).value->hasPassword);
        QCOMPARE(m_store->verifyPassword(jquince, secret).value, std::optional<bool>(true));
        QCOMPARE(m_store->verifyPassword(jquince, u"pomona-1x"_s).value, std::optional<bool>(false));
        QCOMPARE(m_store->verifyPassword(u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s, secret).value,
                 std::optional<bool>(true));
        // No such user, and a user without a password: a plain "no", not an error.
        QCOMPARE(m_store->verifyPassword(u"NOBODY.ACME"_s, secret).value, std::optional<bool>(false));
        QCOMPARE(m_store->verifyPassword(idOf(u"MQUINCE.WAREHOUSE.ACME"_s), secret).value, std::optional<bool>(false));
        QCOMPARE(m_store->verifyPassword(jquince, QString()).value, std::optional<bool>(false));

        QCOMPARE(m_store->setPassword(jquince, u"abc"_s).code, ErrorCode::PasswordTooShort); // minimum 6
        QCOMPARE(m_store->setPassword(idOf(u"KCHERRY.HQ.ACME"_s), QString()).code, ErrorCode::InvalidInput);
        QCOMPARE(m_store->setPassword(idOf(u"STAFF.ACME"_s), secret).code, ErrorCode::NotApplicable);
        QCOMPARE(m_store->verifyPassword(jquince, secret).value, std::optional<bool>(true)); // unchanged

        // Only a salted hash reaches the file.
        m_store.reset();
        QFile f(m_storePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains(secret.toUtf8()));
        QVERIFY(bytes.contains("$y$"));
    }

    void storeFileProblems()
    {
        auto missing = DirectoryStore::open(m_dir.filePath(u"none.kdir"_s), DirectoryStore::Mode::ReadOnly);
        QCOMPARE(missing.code, ErrorCode::Missing);
        QVERIFY(missing.error.contains(u"does not exist"_s));

        const QString garbage = m_dir.filePath(u"garbage.kdir"_s);
        QFile g(garbage);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(QByteArray(8192, 'x'));
        g.close();
        auto corrupt = DirectoryStore::open(garbage, DirectoryStore::Mode::ReadWrite);
        QCOMPARE(corrupt.code, ErrorCode::Corrupt);
        QVERIFY2(corrupt.error.contains(u"not a directory store"_s), qPrintable(corrupt.error));

        const QString empty = m_dir.filePath(u"empty.kdir"_s);
        QVERIFY(QFile(empty).open(QIODevice::WriteOnly));
        QCOMPARE(DirectoryStore::open(empty, DirectoryStore::Mode::ReadOnly).code, ErrorCode::Corrupt);

        const QString foreign = m_dir.filePath(u"foreign.db"_s);
        rawSql(foreign, "CREATE TABLE t(x)");
        QCOMPARE(DirectoryStore::open(foreign, DirectoryStore::Mode::ReadOnly).code, ErrorCode::Corrupt);

        m_store.reset();
        rawSql(m_storePath, "PRAGMA user_version = 3");
        auto newer = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadOnly);
        QCOMPARE(newer.code, ErrorCode::NewerVersion);
        QVERIFY(newer.error.contains(u"newer version"_s));
    }

    void busyStoreGivesUp()
    {
        auto store = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite, std::chrono::milliseconds(50));
        QVERIFY(store.ok());
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_storePath).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const qint64 id = store.value->findByDotted(u"KCHERRY.HQ.ACME"_s).value->id;
        const Status s = store.value->addConcurrentLogin(id);
        QCOMPARE(s.code, ErrorCode::Busy);
        QVERIFY(s.error.contains(u"locked"_s));
        QVERIFY(store.value->accountState(id).ok()); // reading still works while another writes
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(store.value->addConcurrentLogin(id).ok());
    }

    void createRefusals()
    {
        QCOMPARE(DirectoryStore::create(m_storePath, u"ACME"_s).code, ErrorCode::InvalidInput); // exists
        QCOMPARE(DirectoryStore::create(m_dir.filePath(u"n.kdir"_s), u"BAD TREE"_s).code, ErrorCode::InvalidInput);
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
        QCOMPARE(importText(ldif), QString());
        auto store = DirectoryStore::open(m_dir.filePath(u"t.kdir"_s), DirectoryStore::Mode::ReadOnly);
        QVERIFY(store.ok());
        QCOMPARE(store.value->treeName(), u"T"_s);
        const qint64 id = store.value->findByDotted(u"A1.U.T"_s).value->id;
        QCOMPARE(*store.value->value(id, u"description"_s).value, u"folded across lines"_s);
        QCOMPARE(*store.value->value(id, u"title"_s).value, u"\u00c9cole"_s);
    }

    void ldifErrors_data()
    {
        QTest::addColumn<QByteArray>("ldif");
        QTest::addColumn<QString>("expected"); // "line N: words"
        const QByteArray top = "dn: o=T\nobjectClass: organization\n\n";
        QTest::newRow("missing colon") << QByteArray("dn: o=T\nobjectClass organization\n") << u"line 2: expected"_s;
        QTest::newRow("no dn") << QByteArray("objectClass: organization\n") << u"line 1: a record must begin"_s;
        QTest::newRow("parent missing") << top + "dn: cn=A,ou=NONE,o=T\nobjectClass: person\n"
                                        << u"line 4: the entry above"_s;
        QTest::newRow("password") << top + "dn: cn=A,o=T\nobjectClass: person\nuserPassword: secret\n"
                                  << u"line 6: passwords are not imported"_s;
        QTest::newRow("include") << top + "include: file:///etc/passwd\n" << u"line 4: \"include:\""_s;
        QTest::newRow("value from a file")
            << top + "dn: cn=A,o=T\nobjectClass: person\ndescription:< file:///etc/passwd\n"
            << u"line 6: values read from a file"_s;
        QTest::newRow("bad flag") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginDisabled: maybe\n"
                                  << u"line 6: kestralogindisabled must be TRUE or FALSE"_s;
        QTest::newRow("bad number") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginGraceLimit: -1\n"
                                    << u"line 6: kestralogingracelimit must be a whole number"_s;
        QTest::newRow("remaining above limit")
            << top + "dn: cn=A,o=T\nobjectClass: person\nkestraLoginGraceLimit: 2\nkestraLoginGraceRemaining: 3\n"
            << u"line 4: cn=A,o=T: The remaining grace logins"_s;
        QTest::newRow("unknown own attribute") << top + "dn: cn=A,o=T\nobjectClass: person\nkestraFoo: 1\n"
                                               << u"line 6: \"kestrafoo\" is not an attribute"_s;
        QTest::newRow("unknown member") << top + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=X,o=T\n"
                                        << u"line 6: cn=X,o=T is not in the file"_s;
        QTest::newRow("group as member") << top
                + "dn: cn=G,o=T\nobjectClass: groupOfNames\nmember: cn=H,o=T\n\ndn: cn=H,o=T\nobjectClass: group\n"
                                         << u"line 6: cn=H,o=T is not a user"_s;
        QTest::newRow("two tops") << top + "dn: o=U\nobjectClass: organization\n"
                                  << u"line 4: the file must hold exactly one top entry"_s;
        QTest::newRow("duplicate") << top + "dn: cn=A,o=T\nobjectClass: person\n\ndn: CN=a,o=t\nobjectClass: person\n"
                                   << u"line 7: CN=a,o=t is already defined"_s;
        QTest::newRow("no class") << top + "dn: cn=A,o=T\ndescription: what am I\n"
                                  << u"line 4: cn=A,o=T needs an objectClass"_s;
        QTest::newRow("line break in value") << top + "dn: cn=A,o=T\nobjectClass: person\ndescription:: YQ0KYg==\n"
                                             << u"line 6: the value of description holds a line break"_s;
        QTest::newRow("dot in name") << QByteArray("dn: o=T.X\nobjectClass: organization\n")
                                     << u"line 1: the name \"o=T.X\" cannot be used"_s;
        QTest::newRow("line after a folded line")
            << top + "dn: cn=A,o=T\nobjectClass: person\ndescription: one\n  two\n  three\nkestraBar: 1\n"
            << u"line 9: \"kestrabar\""_s;
        QTest::newRow("empty file") << QByteArray("# nothing\n") << u"holds no entries"_s;
    }
    void ldifErrors()
    {
        QFETCH(QByteArray, ldif);
        QFETCH(QString, expected);
        const QString error = importText(ldif);
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(error.contains(u"in.ldif"_s));
        QVERIFY(!QFile::exists(m_dir.filePath(u"t.kdir"_s))); // nothing left behind
        QCOMPARE(QDir(m_dir.path()).entryList({u"t.kdir*"_s}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDirectoryStore)
#include "tst_directorystore.moc"
