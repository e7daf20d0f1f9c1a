// The agent's answer to one request: checks the sender and the operator's
// rights, carries out the verb against the directory and builds the response
// lines and the audit record.
#pragma once

#include "AgentConfig.h"
#include "AgentDirectory.h"
#include "AuditLog.h"
#include "RequestFile.h"
#include "ResponseFile.h"

#include <QDate>
#include <QString>

// Who sent the request: the owner of the request file.
struct RequestSender
{
    QString account;   // system account name ("" when it has none)
    QString accountId; // numeric id, as text
};

struct HandledRequest
{
    bool respond = true; // false for requests that nobody reads an answer to
    Response response;
    AuditRecord audit;
};

class RequestHandler
{
public:
    RequestHandler(const AgentConfig& config, AgentDirectory& directory);

    // `exchangeName` is the request file's name without its extension; `today`
    // is the agent's local date (it enters the derived password).
    HandledRequest handle(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                          const QDate& today);

    // The answer to a request file that is text but lacks lines.
    HandledRequest incomplete(const AgentRequest& partial, const QString& exchangeName, const RequestSender& sender,
                              const QString& why);

    static constexpr int kMaxNameLength = 256;

private:
    void inquire(const AgentRequest& request, HandledRequest& out);
    void accountAction(const AgentRequest& request, HandledRequest& out);
    void changePassword(const AgentRequest& request, const QString& exchangeName, const QDate& today,
                        HandledRequest& out);
    void modifyGroups(const AgentRequest& request, HandledRequest& out);
    // Resolves line 2 and checks the operator's rights; false when `out` holds the answer.
    bool targetFor(const AgentRequest& request, HandledRequest& out, QString* dotted);

    const AgentConfig& m_config;
    AgentDirectory& m_directory;
};

// Canonical form of a dotted name for comparisons: no leading ".", upper case.
QString comparableName(const QString& name);
