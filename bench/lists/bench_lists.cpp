// Worklists on a generated store of 100,000 users (or the count given first),
// every hundredth of them locked out (or the count given second):
//  1. LIST LOCKED over the whole tree, served by the agent's request handler
//     on the store in this process: the median of 21 runs (agent side);
//  2. the Worklists window's table filled from that answer: from the moment
//     the response file is published to the rows shown (median of 11);
//  3. a bulk reset of 500 of the listed accounts (or the count given third)
//     through the window against kestrad: the whole run, each account's
//     outcome, and the agent's IRESET audit records (one each, one batch);
//  4. 1 and 3 again on a throwaway slapd (tools/slapd-sandbox.sh) holding the
//     same users, the locked ones with pwdAccountLockedTime, the agent over
//     ldapi. A slapd that cannot be started is reported and the run fails.
#include "BenchSlapd.h"
#include "BenchTree.h"
#include "Clock.h"
#include "AgentConfig.h"
#include "DirectoryKind.h"
#include "DirectoryStore.h"
#include "Exchange.h"
#include "LdifImport.h"
#include "Process.h"
#include "Random.h"
#include "RequestHandler.h"
#include "StoreDirectory.h"
#include "Ui.h"
#include "Windows1252.h"
#include "WorklistsWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The generated tree with every `step`-th user locked out by intruder detection.
bool writeLockedLdif(const QString& path, int users, int step)
{
    const QString plain = path + u".plain"_s;
    if (!bench::writeLdif(plain, users))
        return false;
    QFile in(plain);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    int user = -1;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        out.write(line);
        if (line.startsWith("dn: cn=U")) {
            ++user;
            if (user % step == 0)
                out.write("kestraLockedByIntruder: TRUE\nkestraLoginIntruderAttempts: 3\n"
                          "kestraLoginIntruderAddress: 10.1.20.77\n");
        }
    }
    QFile::remove(plain);
    return out.error() == QFileDevice::NoError;
}

// Answers every confirmation Yes and prints any message.
class BenchUi final : public Ui
{
public:
    void message(const Message& m) override
    {
        std::printf("message: %s\n", qPrintable(QString(m.text).replace(u'\r', u' ')));
        ++messages;
    }
    int exec(QDialog&) override { return QMessageBox::Yes; }
    int messages = 0;
};


using bench::kGroups;
using bench::kOperator;
using bench::kUnits;
using bench::unitOf;
using bench::userCn;

// The same tree in LDAP form, every `step`-th user locked out (the policy's
// lockout has no end, so the lock stays in force).
bool writeLdapLdif(const QString& path, int users, int step)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text = bench::ldapTreeHead();
    for (int i = 0; i < users; ++i) {
        text += u"dn: cn=%1,ou=%2,o=BENCH\nobjectClass: inetOrgPerson\nobjectClass: kestraAccount\ncn: %1\n"
                "uid: %1\nsn: User %3\ndisplayName: Bench User %3\ntitle: Clerk\nou: %2\n"
                "pwdChangedTime: 20261201081500Z\n"_s.arg(userCn(i), unitOf(i))
                    .arg(i);
        if (i % step == 0)
            text += u"pwdAccountLockedTime: 20261217070000Z\npwdFailureTime: 20261217065900Z\n"
                    "pwdFailureTime: 20261217065930Z\npwdFailureTime: 20261217070000Z\n"_s;
        text += u'\n';
    }
    for (int g = 0; g < kGroups; ++g) {
        text += u"dn: cn=G%1,o=BENCH\nobjectClass: groupOfNames\ncn: G%1\n"_s.arg(g, 2, 10, QChar(u'0'));
        for (int i = g; i < users; i += kGroups / 2)
            text += u"member: cn=%1,ou=%2,o=BENCH\n"_s.arg(userCn(i), unitOf(i));
        text += u'\n';
    }
    return file.write(text.toUtf8()) > 0;
}

// LIST LOCKED served by the agent's handler in this process, on the directory
// the configuration names: the median of 21 runs. The answer's bytes are kept.
bool listInProcess(const char* label, const QString& configPath, QByteArray* answerBytes)
{
    const ConfigResult loaded = loadAgentConfig(configPath);
    if (!loaded.ok) {
        std::printf("%s: %s\n", label, qPrintable(loaded.message));
        return false;
    }
    SystemClock clock;
    OpenedDirectory opened = loaded.config.directorySettings->open(loaded.config, clock);
    if (!opened.directory) {
        std::printf("%s: %s\n", label, qPrintable(opened.error));
        return false;
    }
    RequestHandler handler(loaded.config, *opened.directory, clock);
    const AgentRequest request{kOperator, u"BENCH"_s, u"LIST"_s, u"LOCKED"_s, {}};
    const RequestSender sender{platform::currentAccountName(), {}};
    std::vector<double> ms;
    qsizetype lines = 0;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer one;
        one.start();
        const HandledRequest handled = handler.handle(request, u"B0000000"_s, sender, QDate::currentDate());
        *answerBytes = encodeResponse(handled.response);
        ms.push_back(one.nsecsElapsed() / 1e6);
        lines = handled.response.size();
    }
    std::printf("%s: LIST LOCKED, agent side: median %.1f ms (min %.1f, max %.1f), %lld answer lines, last %s\n",
                label, median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                static_cast<long long>(lines), answerBytes->right(22).trimmed().constData());
    return true;
}

// kestrad on the configuration: the list through the window, then a bulk
// reset of the first `resets` rows; the run's time, the rows done and the
// agent's IRESET records.
bool bulkThroughKestrad(const char* label, const QString& configPath, const QString& scan, const QString& audit,
                        int resets)
{
    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s, {u"--allow-root"_s, u"--config"_s, configPath});
    QByteArray agentLog;
    for (int i = 0; i < 300 && !agentLog.contains(" serving "); ++i) {
        agent.waitForReadyRead(100);
        agentLog += agent.readAll();
    }
    if (!agentLog.contains(" serving ")) {
        std::printf("%s: kestrad did not start: %s\n", label, agentLog.constData());
        return false;
    }
    QString operatorName = kOperator;
    QString scanDirectory = scan;
    QString exchangePath;
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    BenchUi ui;
    Exchange exchange({scanDirectory, operatorName, exchangePath}, clock, random);
    WorklistsWindow window(exchange, ui, u"BENCH"_s);
    window.show();
    QElapsedTimer listed;
    listed.start();
    window.refresh();
    std::printf("%s: LIST LOCKED through kestrad and into the window: %.1f ms, %d rows\n", label,
                listed.nsecsElapsed() / 1e6, window.model()->rowCount());
    auto* view = window.findChild<QTableView*>(u"tblAccounts"_s);
    const int n = std::min(resets, window.model()->rowCount());
    if (n == 0)
        return false;
    view->selectionModel()->select(QItemSelection(view->model()->index(0, 0), view->model()->index(n - 1, 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QElapsedTimer run;
    run.start();
    window.resetSelected();
    const double seconds = run.elapsed() / 1000.0;
    int done = 0;
    for (int r = 0; r < window.model()->rowCount(); ++r)
        done += window.model()->item(r, WorklistsWindow::OutcomeColumn)->text() == u"done"_s ? 1 : 0;
    // The agent writes each record just after its answer.
    QThread::msleep(500);
    QFile log(audit);
    int records = 0;
    QSet<QString> targets;
    QSet<QString> batches;
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("verb"_L1).toString() != u"IRESET"_s)
                continue;
            ++records;
            targets.insert(o.value("target"_L1).toString());
            batches.insert(o.value("batch"_L1).toString());
        }
    }
    std::printf("%s: bulk reset of %d through the window: %.2f s, %d done, %d audit records for %lld accounts, "
                "%lld batch id(s)\n",
                label, n, seconds, done, records, static_cast<long long>(targets.size()),
                static_cast<long long>(batches.size()));
    agent.terminate();
    agent.waitForFinished(10000);
    return done == n && records == n && targets.size() == n && batches.size() == 1;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int users = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int locked = args.size() > 2 ? args.at(2).toInt() : 1000;
    const int resets = args.size() > 3 ? args.at(3).toInt() : 500;
    const int step = std::max(1, users / std::max(1, locked));

    QTemporaryDir dir;
    const QString ldif = dir.filePath(u"bench.ldif"_s);
    const QString storePath = dir.filePath(u"bench.kdir"_s);
    QElapsedTimer t;
    t.start();
    if (!writeLockedLdif(ldif, users, step)) {
        std::printf("cannot write the LDIF\n");
        return 1;
    }
    const auto imported = directory::importLdif(ldif, storePath, u"BENCH"_s);
    if (!imported.ok()) {
        std::printf("import failed: %s\n", qPrintable(imported.error));
        return 1;
    }
    std::printf("store: %d users, every %dth locked out, built in %.1f s\n", users, step, t.elapsed() / 1000.0);

    // 1. The handler on the store, in this process.
    const QString scan = dir.filePath(u"scan"_s);
    QDir().mkpath(scan);
    const QString config = dir.filePath(u"kestrad.conf"_s);
    const QString audit = dir.filePath(u"audit.log"_s);
    QFile conf(config);
    if (!bench::writeAgentConfig(config, scan, storePath, audit) || !conf.open(QIODevice::Append)
        || conf.write("audit_format = json\n") < 0) {
        std::printf("cannot write the agent's configuration\n");
        return 1;
    }
    conf.close();
    QByteArray answerBytes;
    if (!listInProcess("store", config, &answerBytes))
        return 1;

    // 2. The window, from the published answer to the rows shown.
    {
        QTemporaryDir scanDir;
        QString scan = scanDir.path();
        QString operatorName = bench::kOperator;
        QString exchangePath;
        SystemClock clock;
        SeededRandom random;
        random.seed(clock.secondsSinceMidnight());
        BenchUi ui;
        Exchange exchange({scan, operatorName, exchangePath}, clock, random);
        WorklistsWindow window(exchange, ui, u"BENCH"_s);
        window.show();
        std::vector<double> ms;
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer published;
            QTimer answer;
            answer.setInterval(0);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                const QStringList requests = QDir(scan).entryList({u"*.1ST"_s}, QDir::Files);
                if (requests.isEmpty())
                    return;
                const QString name = requests.first().chopped(4);
                QFile::remove(scan + u'/' + requests.first());
                QFile tmp(scan + u'/' + name + u".tmp"_s);
                if (!tmp.open(QIODevice::WriteOnly) || tmp.write(answerBytes) != answerBytes.size())
                    return;
                tmp.close();
                published.start();
                QFile::rename(tmp.fileName(), scan + u'/' + name + u".2ND"_s);
                answer.stop();
            });
            answer.start();
            window.refresh();
            QApplication::processEvents();
            ms.push_back(published.nsecsElapsed() / 1e6);
            if (window.model()->rowCount() != locked && i == 0)
                std::printf("the window shows %d rows\n", window.model()->rowCount());
        }
        std::printf("window: %d rows shown, median %.1f ms after the answer was published (max %.1f)\n",
                    window.model()->rowCount(), median(ms), *std::max_element(ms.begin(), ms.end()));
    }

    // 3. A bulk reset through the window against kestrad.
    bool ok = bulkThroughKestrad("store", config, scan, audit, resets);

    // 4. The same on slapd.
    bench::SlapdSandbox slapd(dir.filePath(u"slapd"_s));
    const QString ldapLdif = dir.filePath(u"bench-ldap.ldif"_s);
    const QString ldapScan = dir.filePath(u"scan-ldap"_s);
    const QString ldapConfig = dir.filePath(u"kestrad-ldap.conf"_s);
    const QString ldapAudit = dir.filePath(u"audit-ldap.log"_s);
    QDir().mkpath(ldapScan);
    t.restart();
    QString why;
    if (!writeLdapLdif(ldapLdif, users, step) || !slapd.start(ldapLdif, &why)) {
        std::printf("LDAP: the sandbox did not start: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("LDAP server: %d users loaded and started in %.1f s\n", users, t.elapsed() / 1000.0);
    QFile file(ldapConfig);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(u"scan_directory = %1\naudit_log = %2\naudit_format = json\nrequests_per_minute = 0\naccount.%3 = %4\n"
               "directory = ldap\nldap_uri = %5\nldap_base = %6\nldap_bind_dn = %7\n"
               "ldap_bind_password_file = %8\nldap_default_policy = %9\ntree = BENCH\n"_s
                   .arg(ldapScan, ldapAudit, platform::currentAccountName(), kOperator,
                        slapd.value(u"SANDBOX_LDAPI_URI"_s), slapd.value(u"SANDBOX_BASE"_s),
                        slapd.value(u"SANDBOX_AGENT_DN"_s), slapd.value(u"SANDBOX_AGENT_PASSWORD_FILE"_s),
                        slapd.value(u"SANDBOX_DEFAULT_POLICY"_s))
                   .toUtf8());
    file.close();
    QByteArray ldapAnswer;
    ok = listInProcess("LDAP", ldapConfig, &ldapAnswer) && ok;
    ok = bulkThroughKestrad("LDAP", ldapConfig, ldapScan, ldapAudit, resets) && ok;
    return ok ? 0 : 1;
}
