// The request handler's verb table and every byte of an inquiry's answer,
// written once and run against the directory backends a test executable
// names: tst_requesthandler runs them on the in-memory fake and the store (no
// server), tst_requesthandler_ldap on a real slapd and tst_requesthandler_ad
// on a real Samba domain controller. Also what the handler's other tests share:
// the demo tree's names, the operator's configuration, one request served.
#pragma once

#include "AgentConfig.h"
#include "DirectoryBackend.h"
#include "RequestHandler.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace handlertest {

inline const QString kHdesk = QStringLiteral("HDESK.IT.HQ.ACME");
inline const QString kTrainee = QStringLiteral("TRAINEE.IT.HQ.ACME");
inline const QString kSdesk = QStringLiteral("SDESK.SALES.ACME");
inline const QString kJquince = QStringLiteral("JQUINCE.ORCHARD.HQ.ACME");
inline const QString kJquinton = QStringLiteral("JQUINTON.SALES.ACME");
inline const QString kPpear = QStringLiteral("PPEAR.ORCHARD.HQ.ACME");
inline const QString kKcherry = QStringLiteral("KCHERRY.HQ.ACME");
inline const QString kBplum = QStringLiteral("BPLUM.NORTH.SALES.ACME");

inline const QString kExchangeName = QStringLiteral("H1A2B3C4");
inline const QDate kToday{2026, 12, 1};
inline constexpr int kSeed = 17;
inline const RequestSender kSender{QStringLiteral("ops"), QStringLiteral("1000")};

// The password the program shows for a "CHANGE" answered by "SUCCESSFUL".
QString derived(const QString& operatorLine, const QString& objectLine);

// The seed, and the sender's account mapped to `operatorName`.
AgentConfig configFor(const QString& operatorName);

// One request through the handler, from the bytes the program writes. The
// answer comes back as the lines of the response file.
struct Served
{
    HandledRequest handled;
    QStringList lines;
};

Served serve(RequestHandler& handler, const QString& operatorName, const QStringList& lines);

} // namespace handlertest

class HandlerTable : public QObject
{
    Q_OBJECT

public:
    explicit HandlerTable(QList<BackendMaker> backends, QObject* parent = nullptr);

private Q_SLOTS:
    void verbs_data();
    void verbs();
    // Every byte of an inquiry's answer, from each directory.
    void inquiryBytes_data();
    void inquiryBytes();

private:
    std::unique_ptr<DirectoryBackend> makeBackend(int index);

    QList<BackendMaker> m_backends;
};
