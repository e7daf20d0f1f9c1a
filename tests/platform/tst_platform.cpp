// The platform unit on this system: which request files the agent's seam will
// read, which answers the program's seam will take, whom new files are shared
// with, and the agent's own folders. Cases that need another account chown
// files, which needs root (as in CI); without it they fail and say so.
#include "AgentFiles.h"
#include "FileOps.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Folder = AgentFiles::Folder;
using namespace testsupport;

namespace {

// Checks the agent's side (AgentFiles) and the program's side (FileOps) against real files, links,
// pipes and folders. A table-driven slot takes a "kind" from the _data function of the same name,
// builds that entry under a fixed name, makes the call and compares the outcome. AgentFiles has to
// be opened on the scan directory with an agent name before it can read, write or move. The id
// below plays a second account; expected texts further down spell it out as 12345, so they must
// change with it.
constexpr uid_t kStranger = 12345;

// The system calls take bytes in the file name encoding, not a QString. Callers use constData() on
// the returned temporary, which lives only to the end of that statement, so the pointer must not
// be stored.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The access control list of a file in its short text form ("" when none can be read).
QString aclText(const QString& path)
{
    acl_t acl = acl_get_file(native(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return {};
    // Numeric ids keep the text the same whether or not the system has a name for the account.
    // Comma separators and abbreviated tags give one line, such as "u::rw-,g::---,o::---", that
    // can be compared whole.
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    const QString result = text ? QString::fromLatin1(text) : QString();
    // The text and the list are separate libacl allocations. The text is already copied into
    // result, so both can go.
    acl_free(text);
    acl_free(acl);
    return result;
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before each slot and each data row, so no row sees another's files.
    // Dropping the old object deletes its directory, even after a check failed and left a slot
    // early.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Must not be empty: path() would then build names such as /claimed at the root of the file
    // system. The check in init() stops the row before that.
    QString m_scan;

    QString path(const QString& name) const { return m_scan + u'/' + name; }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_scan = makeScanDirectory(*m_tmp);
        QVERIFY(!m_scan.isEmpty());
    }

    void requestFiles_data()
    {
        // The kind picks a branch in requestFiles(); "none" matches no branch, so nothing is
        // created. The status travels as int and the real one is cast the same way, so a mismatch
        // prints both numbers.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("request") << u"file"_s << int(RequestRead::Status::Ok);
        QTest::newRow("gone") << u"none"_s << int(RequestRead::Status::NotThere);
        QTest::newRow("link to a request") << u"symlink"_s << int(RequestRead::Status::NotRegular);
        QTest::newRow("pipe") << u"fifo"_s << int(RequestRead::Status::NotRegular);
        QTest::newRow("folder") << u"folder"_s << int(RequestRead::Status::NotRegular);
        QTest::newRow("second name of a file") << u"hardlink"_s << int(RequestRead::Status::ManyLinks);
        QTest::newRow("too large") << u"large"_s << int(RequestRead::Status::TooLarge);
        QTest::newRow("still locked by its writer") << u"locked"_s << int(RequestRead::Status::Busy);
    }
    void requestFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // What the symbolic link and the second name lead to. Its content differs from the
        // request's, so bytes read through either name would show up.
        const QString target = m_tmp->path() + u"/target"_s;
        QVERIFY(writeFile(target, "secret\r\n"));
        const QString request = path(u"R0000001.1ST"_s);
        int lock = -1;
        if (kind == "file"_L1 || kind == "locked"_L1) {
            QVERIFY(writeFile(request, "A\r\nB\r\nINQUIRE\r\n"));
            if (kind == "locked"_L1) {
                // A flock lock belongs to this open descriptor, not to the process, so it
                // conflicts with a lock tried through another open in the same process. The
                // descriptor must therefore stay open until readRequest() has returned.
                lock = ::open(native(request).constData(), O_RDONLY);
                QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
            }
        } else if (kind == "symlink"_L1) {
            QVERIFY(QFile::link(target, request));
        } else if (kind == "fifo"_L1) {
            // Nobody writes to this pipe, so a plain blocking open for reading would hang the test
            // instead of failing it.
            QVERIFY(::mkfifo(native(request).constData(), 0600) == 0);
        } else if (kind == "folder"_L1) {
            QVERIFY(QDir().mkdir(request));
        } else if (kind == "hardlink"_L1) {
            QVERIFY(::link(native(target).constData(), native(request).constData()) == 0);
        } else if (kind == "large"_L1) {
            // 300 bytes against the limit of 256 passed to readRequest() below; the ordinary
            // request has 15.
            QVERIFY(writeFile(request, QByteArray(300, 'x')));
        }
        const auto files = AgentFiles::create();
        QVERIFY(files->open(m_scan, u"test"_s).ok());
        const RequestRead read = files->readRequest(Folder::Scan, native(u"R0000001.1ST"_s), 256);
        // Closing releases the lock. It comes before the comparisons because a failed one leaves
        // the slot at once.
        if (lock >= 0)
            ::close(lock);
        QCOMPARE(int(read.status), status);
        if (read.status == RequestRead::Status::Ok)
            QCOMPARE(read.bytes, QByteArray("A\r\nB\r\nINQUIRE\r\n"));
        else
            QVERIFY(read.bytes.isEmpty());
        // Whatever the name stood for, the file it led to is untouched.
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("secret\r\n"));
    }

    // The program takes an answer only when the scan directory's owner (the
    // agent's account) made it, as one regular file with one name.
    void answers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("the agent's answer") << u"own"_s << int(FileStatus::Ok);
        QTest::newRow("none yet") << u"none"_s << int(FileStatus::NotThere);
        QTest::newRow("another account's file") << u"foreign"_s << int(FileStatus::Untrusted);
        QTest::newRow("a link to an answer") << u"symlink"_s << int(FileStatus::Untrusted);
        QTest::newRow("a second name of an answer") << u"hardlink"_s << int(FileStatus::Untrusted);
        // The one refused entry that is expected as Failed, not Untrusted: its owner is right, but
        // it is not a regular file.
        QTest::newRow("a folder of the agent's") << u"folder"_s << int(FileStatus::Failed);
    }
    void answers()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // The file both link rows lead to. It has the same owner as a good answer, so in those
        // rows only the link itself can be the ground for refusal.
        const QString other = path(u"OTHER001.2ND"_s);
        QVERIFY(writeFile(other, "ACCESS DENIED\r\n"));
        const QString answer = path(u"A0000001.2ND"_s);
        if (kind == "own"_L1 || kind == "foreign"_L1) {
            QVERIFY(writeFile(answer, "SUCCESSFUL\r\n"));
            if (kind == "foreign"_L1)
                QVERIFY2(::lchown(native(answer).constData(), kStranger, gid_t(-1)) == 0,
                         "chown needs root: run this test as root");
        } else if (kind == "symlink"_L1) {
            QVERIFY(QFile::link(other, answer));
        } else if (kind == "hardlink"_L1) {
            QVERIFY(::link(native(other).constData(), native(answer).constData()) == 0);
        } else if (kind == "folder"_L1) {
            QVERIFY(QDir().mkdir(answer));
        }
        std::unique_ptr<OpenedResponse> opened;
        const FileOutcome outcome = FileOps::system().openResponse(answer, &opened);
        QCOMPARE(int(outcome.status), status);
        // Status and handle must agree: a response object is handed out for Ok, and the pointer
        // stays null in the other rows.
        QCOMPARE(bool(opened), outcome.ok());
    }

    // What was accepted is what is read, even when the name goes away or
    // comes to stand for another file meanwhile; then the new file stays.
    void acceptedAnswerIsHeld()
    {
        const QString answer = path(u"A0000001.2ND"_s);
        QVERIFY(writeFile(answer, "SUCCESSFUL\r\n"));
        std::unique_ptr<OpenedResponse> opened;
        QVERIFY(FileOps::system().openResponse(answer, &opened).ok());
        // Removing the name does not end the file while a handle keeps it open. Its inode stays in
        // use as long, so the new file written next cannot get the same inode number and pass for
        // the old one.
        QVERIFY(QFile::remove(answer));
        QVERIFY(writeFile(answer, "NOT FOUND\r\n"));
        QByteArray bytes;
        QVERIFY(opened->readAll(1024, bytes).ok());
        QCOMPARE(bytes, QByteArray("SUCCESSFUL\r\n"));
        QVERIFY(!opened->remove().ok());
        QVERIFY(QFile::exists(answer));
    }

    // A request is shared with the scan directory's owner (the agent) and
    // nobody else; an answer with its request's sender and nobody else.
    void newFilesAreShared()
    {
        // Makes the scan directory belong to someone else, so that createNew() has another account
        // to share the request with.
        QVERIFY2(::chown(native(m_scan).constData(), kStranger, gid_t(-1)) == 0,
                 "chown needs root: run this test as root");
        const QString request = path(u"R0000001.1ST"_s);
        QVERIFY(FileOps::system().createNew(request, "A\r\nB\r\nINQUIRE\r\n", true).ok());
        const QString acl = aclText(request);
        // The writer reads and writes, account 12345 reads, group and others get nothing. The mask
        // m::r-- caps the named entry; without its r, account 12345 could not read either.
        QVERIFY2(acl == "u::rw-,u:12345:r--,g::---,m::r--,o::---"_L1, qPrintable(acl));
        // Hidden files are listed too, so a temporary dot file left behind would also show.
        QCOMPARE(QDir(m_scan).entryList(QDir::Files | QDir::Hidden), QStringList{u"R0000001.1ST"_s});

        // Gives the directory back to the account running the test, which plays the agent from
        // here on.
        QVERIFY(::chown(native(m_scan).constData(), ::geteuid(), gid_t(-1)) == 0);
        const auto files = AgentFiles::create();
        QVERIFY(files->open(m_scan, u"test"_s).ok());
        QVERIFY(files->writeFile(Folder::Claimed, "R0000001.2ND", "SUCCESSFUL\r\n", kStranger, false).ok());
        QVERIFY(files->move(Folder::Claimed, "R0000001.2ND", Folder::Scan, "R0000001.2ND").ok());
        // The sharing was set in the claimed folder, so this shows that it survives the move.
        QCOMPARE(aclText(path(u"R0000001.2ND"_s)), u"u::rw-,u:12345:r--,g::---,m::r--,o::---"_s);
        // Its own file and its own folders are the agent's alone.
        QVERIFY(files->writeFile(Folder::Claimed, "OWN.2ND", "x", std::nullopt, false).ok());
        struct stat st;
        QCOMPARE(::stat(native(path(u"claimed/test/OWN.2ND"_s)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(native(path(u"claimed/test"_s)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        // Moves never replace.
        QVERIFY(files->writeFile(Folder::Claimed, "R0000001.2ND", "NOT FOUND\r\n", kStranger, false).ok());
        // The first answer still lies in the scan directory under this name, so the second move
        // has to report Exists.
        QCOMPARE(files->move(Folder::Claimed, "R0000001.2ND", Folder::Scan, "R0000001.2ND").status, FileStatus::Exists);
    }

    void claimFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a link") << u"link"_s << u"symbolic link"_s;
        QTest::newRow("another account's") << u"foreign"_s << u"belongs to the account with id 12345"_s;
        QTest::newRow("writable by others") << u"open"_s << u"others than its owner may write"_s;
        QTest::newRow("held by a running agent of that name") << u"busy"_s << u"Another agent named \"test\""_s;
    }
    void claimFolders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString claimed = path(u"claimed"_s);
        // Declared out here, not in the last branch, so that in the "busy" row it lives on and
        // keeps the name "test" while the second object tries to open. The other rows never open
        // it.
        const auto first = AgentFiles::create();
        if (kind == "link"_L1) {
            QVERIFY(QDir().mkpath(m_tmp->path() + u"/elsewhere"_s));
            QVERIFY(QFile::link(m_tmp->path() + u"/elsewhere"_s, claimed));
        } else if (kind == "foreign"_L1) {
            QVERIFY(QDir().mkpath(claimed));
            QVERIFY2(::chown(native(claimed).constData(), kStranger, gid_t(-1)) == 0,
                     "chown needs root: run this test as root");
        } else if (kind == "open"_L1) {
            QVERIFY(QDir().mkpath(claimed));
            // A separate chmod is needed because the umask trims the mode of a new folder: with
            // 022, 0777 would become 0755 and others could not write.
            QVERIFY(::chmod(native(claimed).constData(), 0777) == 0);
        } else {
            QVERIFY(first->open(m_scan, u"test"_s).ok());
        }
        const auto files = AgentFiles::create();
        const FileOutcome opened = files->open(m_scan, u"test"_s);
        QVERIFY(!opened.ok());
        QVERIFY2(opened.reason.contains(reason), qPrintable(opened.reason));
        QVERIFY(!files->isOpen());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
