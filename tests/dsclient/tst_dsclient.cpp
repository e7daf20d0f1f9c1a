// The connections file (format, trust, limits) and the directory client's
// contexts and connected-tree scan that read it.
#include "Connections.h"
#include "DsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Writes raw bytes as the connections file, private to the user as dslogin leaves it.
bool writeRaw(const QString& path, const QByteArray& bytes)
{
    // The file goes down through plain QFile calls instead of writeConnections, so a test can
    // plant bytes that writeConnections would refuse. Opening a file for writing does not create
    // its parent folder, and in a new runtime folder the kestra folder is not there yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.close();
    // The mode a new file gets depends on the umask, and readConnections refuses a file that
    // others may write. Without this step a row could be refused for its mode and not for its
    // content. A failure here comes back as false, like a failed open.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Builds store connections numbered from zero: trees(3) gives TREE0, TREE1 and TREE2, in that
// order. Only the first three fields are set, so the kind and the server settings keep their
// defaults. The full name is written with doubled backslashes; the string itself holds
// DS:\\TREE0\CN=HDESK.O=ACME.
QList<Connection> trees(int count)
{
    QList<Connection> list;
    for (int i = 0; i < count; ++i)
        list.append({u"TREE%1"_s.arg(i), u"/srv/store%1.db"_s.arg(i), u"DS:\\\\TREE%1\\CN=HDESK.O=ACME"_s.arg(i)});
    return list;
}

} // namespace

// Qt Test calls the private slots as tests in the order they are declared, with init before each
// test and again before each row of a table. A slot ending in _data fills the table for the slot
// of the same name. Each run so begins with an empty runtime folder, and a test that needs a
// connections file writes its own.
class TestDsClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void pathFollowsTheRuntimeFolder();
    void writeThenReadKeepsOrderAndIsPrivate();
    void aServerConnectionTakesTheFileToVersionTwo();
    void upsertReplacesInPlace();
    void malformedFilesReadAsNoConnections_data();
    void malformedFilesReadAsNoConnections();
    void untrustedOrUnreadableFilesAreIgnored();
    void writeRefusesWhatCannotBeReadBack();
    void contextSettings();
    void scanWritesAtMostTheSlotsItIsGiven();
    void scanOfNothingOrOfABadFileIsEmpty();

private:
    // Held by pointer because init replaces the folder for each run. Destroying the old
    // QTemporaryDir removes its files with it, so no connections file is carried over into the
    // next test.
    std::unique_ptr<QTemporaryDir> m_runtime;
    QString m_path;
};

void TestDsClient::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    // The variable has to be set before the path is asked for, since the path is built from it.
    // The DS calls take no path at all, so this is also what leads them to the file a test has
    // written.
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
    m_path = connectionsFilePath();
}

void TestDsClient::pathFollowsTheRuntimeFolder()
{
    QCOMPARE(m_path, m_runtime->path() + u"/kestra/connections"_s);
}

void TestDsClient::writeThenReadKeepsOrderAndIsPrivate()
{
    // The trees are not in alphabetical order, so a writer that sorted them would fail the loop
    // below. The second has only a name, which shows that empty fields survive, and the third
    // takes non-ASCII text through the UTF-8 file.
    const QList<Connection> written = {{u"ZULU"_s, u"/srv/zulu.db"_s, u"DS:\\\\ZULU\\CN=A.O=Z"_s},
                                       {u"ACME"_s, QString(), QString()},
                                       {u"Ünïcode-Tree"_s, u"/srv/u.db"_s, u"DS:\\\\Ünïcode-Tree\\CN=B"_s}};
    const ConnectionsWrite w = writeConnections(written);
    QVERIFY2(w.ok, qPrintable(w.error));

    const ConnectionsRead r = readConnections();
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.connections.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(r.connections[i].tree, written[i].tree);
        // The null strings written for ACME may come back as empty ones: QString compares the two
        // as equal.
        QCOMPARE(r.connections[i].address, written[i].address);
        QCOMPARE(r.connections[i].fullName, written[i].fullName);
    }
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions file = QFileInfo(m_path).permissions();
    QVERIFY(file.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    // The owner's execute bit is refused on the file only. The folder check below leaves it out,
    // because a folder without that bit cannot be entered by its owner.
    QVERIFY(!(file & (others | QFile::ExeOwner)));
    QVERIFY(!(QFileInfo(QFileInfo(m_path).absolutePath()).permissions() & others));

    QFile raw(m_path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // The tag comes without its line end, while readLine keeps it, hence the added newline.
    QVERIFY(raw.readLine() == connectionsFileTag().toUtf8() + '\n');
}

// Stores alone stay in version 1, which older programs read; a directory
// server in the list takes the whole file to version 2, and back again once it
// is gone.
void TestDsClient::aServerConnectionTakesTheFileToVersionTwo()
{
    // The fields are filled by position: tree, address, full name, kind, base, StartTLS and CA
    // file. The address holds two server URLs in one field, separated by a space, and has to come
    // back unsplit.
    const Connection server{u"CORP"_s,
                            u"ldaps://ldap1.corp.example ldaps://ldap2.corp.example"_s,
                            u"DS:\\\\CORP\\CN=HDESK.OU=IT.O=CORP"_s,
                            u"ldap"_s,
                            u"o=CORP"_s,
                            true,
                            u"/etc/kestra/corp-ca.pem"_s};
    QList<Connection> list = trees(1);
    list.append(server);
    QVERIFY(writeConnections(list).ok);
    QFile raw(m_path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.readLine(), QByteArray("kestra-connections 2\n"));
    // A QFile that is already open cannot be opened again, so it is closed here for the second
    // look at the end of the test.
    raw.close();
    Connection domain = server;
    domain.kind = u"ad"_s;
    Connection later = server;
    later.kind = u"beacon"_s;
    // The tag follows the line that needs the highest version: ldap asks for 2, ad for 3 and
    // beacon for 4. In the last of these lists beacon stands first and the tag is still 4, so the
    // order of the lines does not decide it. These lists are only tagged; the file on disk keeps
    // the two connections written above.
    QCOMPARE(connectionsFileTag({server}), u"kestra-connections 2"_s);
    QCOMPARE(connectionsFileTag({server, domain}), u"kestra-connections 3"_s);
    QCOMPARE(connectionsFileTag({later, server}), u"kestra-connections 4"_s);
    // A store line with a server's setting needs the layout of version 2.
    Connection storeWithBase = list[0];
    storeWithBase.base = u"o=ACME"_s;
    QCOMPARE(connectionsFileTag({storeWithBase}), u"kestra-connections 2"_s);

    const ConnectionsRead r = readConnections();
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.connections.size(), 2);
    // The first connection was built without naming a kind; it reads back as a store.
    QCOMPARE(r.connections[0].kind, u"store"_s);
    QCOMPARE(r.connections[0].address, list[0].address);
    const Connection& read = r.connections[1];
    QCOMPARE(read.kind, u"ldap"_s);
    QCOMPARE(read.address, server.address);
    QCOMPARE(read.fullName, server.fullName);
    QCOMPARE(read.base, server.base);
    QCOMPARE(read.startTls, true);
    QCOMPARE(read.caFile, server.caFile);

    // This changes the list in memory; the file follows with the write after it.
    QVERIFY(removeConnection(list, u"CORP"_s));
    QVERIFY(writeConnections(list).ok);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.readLine(), QByteArray("kestra-connections 1\n"));
}

void TestDsClient::upsertReplacesInPlace()
{
    QList<Connection> list = trees(3);
    // Tree names match in any case, so tree1 replaces TREE1 at index 1. The size stays 3, and the
    // new spelling is kept along with the new address.
    upsertConnection(list, {u"tree1"_s, u"/new.db"_s, u"DS:\\\\tree1\\CN=X"_s});
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[1].tree, u"tree1"_s);
    QCOMPARE(list[1].address, u"/new.db"_s);
    // A tree not yet in the list goes to the end. The order matters to the client, which takes the
    // last connection as the default tree.
    upsertConnection(list, {u"NEW"_s, {}, {}});
    QCOMPARE(list.last().tree, u"NEW"_s);
    // TREE0 is found as Tree0 and removed, leaving tree1, TREE2 and NEW. The second call finds
    // nothing and says so by returning false.
    QVERIFY(removeConnection(list, u"Tree0"_s));
    QVERIFY(!removeConnection(list, u"Tree0"_s));
    QCOMPARE(list.first().tree, u"tree1"_s);
}

void TestDsClient::malformedFilesReadAsNoConnections_data()
{
    // The table also holds contents that must be accepted, so that several limits are tested from
    // both sides. For a refused file the count is zero.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");

    const QByteArray tag = "kestra-connections 1\n";
    // A list of no connections is a valid file as long as the tag is there; the empty file below
    // lacks it and is refused.
    QTest::newRow("tag only") << tag << true << 0;
    // The carriage return must go with the line end. Left in place it would spoil the tag and put
    // a control character into the last field.
    QTest::newRow("CR LF line ebeacon") << QByteArray("kestra-connections 1\r\nACME\t\t\r\n") << true << 1;
    QTest::newRow("no final line end") << tag + "ACME\t/s\tDS:\\\\ACME" << true << 1;
    QTest::newRow("32-byte tree") << tag + QByteArray(32, 'T') + "\t\t\n" << true << 1;
    QTest::newRow("empty file") << QByteArray() << false << 0;
    QTest::newRow("no tag") << QByteArray("ACME\t\t\n") << false << 0;
    QTest::newRow("other version") << QByteArray("kestra-connections 99\nACME\t\t\n") << false << 0;
    QTest::newRow("two fields") << tag + "ACME\t/s\n" << false << 0;
    QTest::newRow("four fields") << tag + "ACME\t/s\tn\tx\n" << false << 0;
    // The lines around the blank one are good, yet the count is zero: one bad line refuses the
    // whole file.
    QTest::newRow("blank line") << tag + "ACME\t\t\n\nCORP\t\t\n" << false << 0;
    QTest::newRow("empty tree") << tag + "\t/s\tn\n" << false << 0;
    QTest::newRow("33-byte tree") << tag + QByteArray(33, 'T') + "\t\t\n" << false << 0;
    // The limit of 32 counts UTF-8 bytes, not characters. Here 31 letters and one Ü, stored as the
    // two bytes C3 9C, make 32 characters but 33 bytes.
    QTest::newRow("32 characters, 33 bytes") << tag + QByteArray(31, 'T') + "\xc3\x9c\t\t\n" << false << 0;
    QTest::newRow("backslash in tree") << tag + "A\\B\t\t\n" << false << 0;
    QTest::newRow("dot in tree") << tag + "AC.ME\t\t\n" << false << 0;
    QTest::newRow("space in tree") << tag + "AC ME\t\t\n" << false << 0;
    // The bytes C2 85 are valid UTF-8 for U+0085, so the line is refused for the character and not
    // for its encoding.
    QTest::newRow("C1 control character") << tag + "ACME\t/s\xc2\x85\t\n" << false << 0;
    // The repeated name differs in case and does not follow its twin directly, so comparing
    // neighbouring lines would not find it.
    QTest::newRow("same tree twice") << tag + "ACME\t\t\nCORP\t\t\nacme\t\t\n" << false << 0;
    // The bytes FF and FE occur nowhere in valid UTF-8.
    QTest::newRow("not UTF-8") << tag + "AC\xff\xfe\t\t\n" << false << 0;
    QTest::newRow("control character") << tag + "ACME\t/s\x01\t\n" << false << 0;

    // Version 2: the kind on each line, and a server's settings.
    const QByteArray v2 = "kestra-connections 2\n";
    // A version 2 line has seven fields: tree, kind, address, full name, base, yes or no for
    // StartTLS, and the CA file. An empty field still needs its tab.
    const QByteArray ldap = "CORP\tldap\tldaps://a ldaps://b\tDS:\\\\CORP\\CN=X.O=CORP\to=CORP\tno\t/etc/ca.pem\n";
    QTest::newRow("v2: a store and a server") << v2 + "ACME\tstore\t/s\tn\t\tno\t\n" + ldap << true << 2;
    QTest::newRow("v2: StartTLS, system CAs") << v2 + "CORP\tldap\tldap://h\t\to=CORP\tyes\t\n" << true << 1;
    QTest::newRow("v2: a version 1 line") << v2 + "ACME\t/s\tn\n" << false << 0;
    // The kind ad is refused because of the tag above it; under version 3 below, a line of that
    // kind is read.
    QTest::newRow("v2: unknown kind") << v2 + "CORP\tad\tldaps://a\t\to=CORP\tno\t\n" << false << 0;
    QTest::newRow("v2: StartTLS neither yes nor no") << v2 + "CORP\tldap\tldap://h\t\to=CORP\ttrue\t\n" << false << 0;
    QTest::newRow("v2: a relative CA file") << v2 + "CORP\tldap\tldap://h\t\to=CORP\tno\tca.pem\n" << false << 0;
    // What a kind needs of its line is its own, found when its directory is
    // opened: the file keeps such a line as it is.
    QTest::newRow("v2: a server without base") << v2 + "CORP\tldap\tldap://h\t\t\tno\t\n" << true << 1;
    QTest::newRow("v2: a store with a base") << v2 + "ACME\tstore\t/s\tn\to=ACME\tno\t\n" << true << 1;

    // Version 3: a domain besides; only a version 3 file may name one.
    const QByteArray v3 = "kestra-connections 3\n";
    const QByteArray ad = "DOM\tad\tldaps://dc1\tDS:\\\\DOM\\CN=X.O=DOM\tDC=dom,DC=example\tno\t/etc/ca.pem\n";
    QTest::newRow("v3: a store, a server and a domain") << v3 + "ACME\tstore\t/s\tn\t\tno\t\n" + ldap + ad << true << 3;
    // The same step again: beacon is refused in version 3 and accepted in version 4, where a kind
    // needs only a well-formed name.
    QTest::newRow("v3: a kind that came later") << v3 + "BEACON\tbeacon\tbeacon://h\t\t\tno\t\n" << false << 0;

    // Version 4: any kind by name, whether this program reaches it or not.
    const QByteArray v4 = "kestra-connections 4\n";
    QTest::newRow("v4: every kind") << v4 + "BEACON\tbeacon\tbeacon://h\t\tO=BEACON\tno\t\n" + ldap + ad << true << 3;
    QTest::newRow("v4: a kind with capitals") << v4 + "BEACON\tBEACON\tbeacon://h\t\t\tno\t\n" << false << 0;
    QTest::newRow("v4: no kind") << v4 + "BEACON\t\tbeacon://h\t\t\tno\t\n" << false << 0;
    QTest::newRow("v4: a kind of 17 characters") << v4 + "BEACON\taaaaaaaaaaaaaaaaa\th\t\t\tno\t\n" << false << 0;
}

void TestDsClient::malformedFilesReadAsNoConnections()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QVERIFY(writeRaw(m_path, content));
    const ConnectionsRead r = readConnections();
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.connections.size(), count);
    // The message has to name the file, so that the user can tell which one was refused.
    if (!ok)
        QVERIFY(r.error.contains(m_path));
    // Another version is refused by name, not read as a file without a tag.
    if (content.startsWith("kestra-connections 99"))
        QVERIFY2(r.error.contains(u"of version \"99\""_s), qPrintable(r.error));
}

void TestDsClient::untrustedOrUnreadableFilesAreIgnored()
{
    // Missing: no connections, and no complaint.
    ConnectionsRead r = readConnections();
    QVERIFY(r.ok);
    QVERIFY(r.connections.isEmpty());

    QVERIFY(writeRaw(m_path, "kestra-connections 1\nACME\t\t\n"));
    // The content is valid, so the write permission for others is the only reason left to refuse
    // it.
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
    r = readConnections();
    QVERIFY(!r.ok);
    QVERIFY(r.connections.isEmpty());
    QVERIFY(r.error.contains(u"not private"_s));

    if (::geteuid() != 0) { // the superuser reads whatever the mode says
        // This mode is private enough but denies reading to the owner, so the failure now comes
        // from opening the file.
        QVERIFY(QFile::setPermissions(m_path, QFile::WriteOwner));
        r = readConnections();
        QVERIFY(!r.ok);
        QVERIFY(r.connections.isEmpty());
    }

    // An empty path is an error, unlike a missing file at a known path, which reads as no
    // connections.
    QVERIFY(!readConnections(QString()).ok);
}

void TestDsClient::writeRefusesWhatCannotBeReadBack()
{
    // Each entry is one whole list to write. In turn: no tree name, 33 bytes of name, a tab, a
    // line break, one tree in two spellings, an empty kind, a space in the kind, a relative CA
    // file, and a tab in the address. A tab would read back as a field boundary and a line break
    // as the end of the line.
    const QList<QList<Connection>> refused = {
        {{QString(), {}, {}}},
        {{QString(33, u'T'), {}, {}}},
        {{u"A\tB"_s, {}, {}}},
        {{u"ACME"_s, u"line\nbreak"_s, {}}},
        {{u"ACME"_s, {}, {}}, {u"Acme"_s, {}, {}}},
        {{u"CORP"_s, u"ldaps://a"_s, {}, QString(), u"o=CORP"_s}},
        {{u"CORP"_s, u"ldaps://a"_s, {}, u"ld ap"_s, u"o=CORP"_s}},
        {{u"CORP"_s, u"ldaps://a"_s, {}, u"ldap"_s, u"o=CORP"_s, false, u"relative.pem"_s}},
        {{u"CORP"_s, u"ldaps://a\tb"_s, {}, u"ldap"_s, u"o=CORP"_s}},
    };
    // A good file has to be in place first; its two connections are what the last check counts.
    QVERIFY(writeConnections(trees(2)).ok);
    for (const QList<Connection>& list : refused) {
        const ConnectionsWrite w = writeConnections(list);
        QVERIFY(!w.ok);
        QVERIFY(!w.error.isEmpty());
    }
    // A refused write leaves the file as it was.
    QCOMPARE(readConnections().connections.size(), 2);
}

void TestDsClient::contextSettings()
{
    QVERIFY(writeConnections(trees(3)).ok);

    DSContextHandle handle = DS_NO_CONTEXT;
    QCOMPARE(DSCreateContext(&handle), DS_OK);
    QVERIFY(handle != DS_NO_CONTEXT);

    char text[260] = {};
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_TREE_NAME, text, sizeof text), DS_OK);
    QCOMPARE(QByteArray(text), QByteArray("TREE2")); // the tree logged in to last
    // The buffer still holds TREE2 from the call before, so this passes only if the empty value is
    // really written into it.
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_NAME_CONTEXT, text, sizeof text), DS_OK);
    QCOMPARE(QByteArray(text), QByteArray());
    uint32_t flags = 0;
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_FLAGS, &flags, sizeof flags), DS_OK);
    QCOMPARE(flags, DS_FLAG_UNTYPED_NAMES);

    QCOMPARE(DSSetContextSetting(handle, DS_CTX_NAME_CONTEXT, "OU=IT.O=ACME"), DS_OK);
    // The size counts the terminating zero: OU=IT.O=ACME has 12 characters and needs 13 bytes. The
    // call below offers 12 and is refused, not given a shortened name.
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_NAME_CONTEXT, text, 13), DS_OK);
    QCOMPARE(QByteArray(text), QByteArray("OU=IT.O=ACME"));
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_NAME_CONTEXT, text, 12), DS_ERR_BUFFER_TOO_SMALL);
    QCOMPARE(DSSetContextSetting(handle, DS_CTX_TREE_NAME, ""), DS_ERR_BAD_ARGUMENT);
    // A tree name set by hand obeys the same limit of 32 bytes as one in the file.
    QCOMPARE(DSSetContextSetting(handle, DS_CTX_TREE_NAME, QByteArray(33, 'T').constData()), DS_ERR_BAD_ARGUMENT);
    QCOMPARE(DSSetContextSetting(handle, DS_CTX_TREE_NAME, nullptr), DS_ERR_BAD_ARGUMENT);
    QCOMPARE(DSSetContextSetting(handle, 7, "x"), DS_ERR_BAD_SETTING);

    QCOMPARE(DSFreeContext(handle), DS_OK);
    // A freed handle is refused from then on, by a second free as well as by a read.
    QCOMPARE(DSFreeContext(handle), DS_ERR_BAD_CONTEXT);
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_FLAGS, &flags, sizeof flags), DS_ERR_BAD_CONTEXT);

    // Logged in nowhere: a context has no tree to give.
    QVERIFY(QFile::remove(m_path));
    QCOMPARE(DSCreateContext(&handle), DS_OK);
    QCOMPARE(DSGetContextSetting(handle, DS_CTX_TREE_NAME, text, sizeof text), DS_ERR_NO_DEFAULT_TREE);
    QCOMPARE(DSFreeContext(handle), DS_OK);
}

void TestDsClient::scanWritesAtMostTheSlotsItIsGiven()
{
    // There are 130 trees, 128 slots on offer and 129 buffers. The scan must stop at the slots
    // with two trees still to come, and the spare buffer shows whether it did.
    QVERIFY(writeConnections(trees(130)).ok);
    DSContextHandle handle = DS_NO_CONTEXT;
    QCOMPARE(DSCreateContext(&handle), DS_OK);

    static char table[129][DS_MAX_TREE_NAME_BYTES + 1];
    // No tree here has a name starting with this character, so finding it in the spare buffer
    // proves that nothing was written there.
    std::memset(table, '#', sizeof table);
    char* slots[129];
    for (int i = 0; i < 129; ++i)
        slots[i] = table[i];
    unsigned count = 999;
    QCOMPARE(DSScanConnectedTrees(handle, 128, &count, slots), DS_OK);
    // The count is the number of names written, not the 130 in the file, and running out of slots
    // is no error. The names come in file order, so TREE128 and TREE129 are the ones left out.
    QCOMPARE(count, 128u);
    QCOMPARE(QByteArray(table[0]), QByteArray("TREE0"));
    QCOMPARE(QByteArray(table[127]), QByteArray("TREE127"));
    QCOMPARE(table[128][0], '#'); // nothing past the slots it was given

    QCOMPARE(DSFreeContext(handle), DS_OK);
}

void TestDsClient::scanOfNothingOrOfABadFileIsEmpty()
{
    char table[4][DS_MAX_TREE_NAME_BYTES + 1] = {};
    char* slots[4] = {table[0], table[1], table[2], table[3]};
    // The count starts at a value no scan here could give, so a zero afterwards was set by the
    // call, even when that call fails.
    unsigned count = 999;
    QCOMPARE(DSScanConnectedTrees(DS_NO_CONTEXT, 4, &count, slots), DS_ERR_BAD_CONTEXT);
    QCOMPARE(count, 0u);

    DSContextHandle handle = DS_NO_CONTEXT;
    QCOMPARE(DSCreateContext(&handle), DS_OK);
    count = 999;
    QCOMPARE(DSScanConnectedTrees(handle, 4, &count, slots), DS_OK); // no file: logged in nowhere
    QCOMPARE(count, 0u);

    // The context was created while there was no file, and the same context now reports the bad
    // one. The scan therefore reads the file when it is called, not when the context is made.
    QVERIFY(writeRaw(m_path, "garbage\n"));
    count = 999;
    QCOMPARE(DSScanConnectedTrees(handle, 4, &count, slots), DS_ERR_CONNECTIONS_FILE);
    QCOMPARE(count, 0u);
    QCOMPARE(DSScanConnectedTrees(handle, 4, nullptr, slots), DS_ERR_BAD_ARGUMENT);
    QCOMPARE(DSFreeContext(handle), DS_OK);
}

// Supplies a main function with a QCoreApplication, so the test runs without a display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestDsClient)
#include "tst_dsclient.moc"
