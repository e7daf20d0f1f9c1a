// The agent's answer to one request: checks the sender and the operator's
// rights, carries out the verb against the directory, and builds the response
// lines and the audit record. The directory only answers questions and makes
// changes; who may do what, and every line of the answer, are decided here.
#pragma once

#include "AgentConfig.h"
#include "AgentDirectory.h"
#include "AuditLog.h"
#include "RequestFile.h"
#include "ResponseFile.h"
#include "Vocabulary.h"

#include <QDate>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Clock;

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
    // `clock` decides how long the list of groups is kept.
    RequestHandler(const AgentConfig& config, AgentDirectory& directory, const Clock& clock);

    // `exchangeName` is the request file's name without its extension; `today`
    // is the agent's local date (it enters the derived password).
    // `ticket` names this serving of the request to the directory, which keeps
    // it with each change it makes when it can (see AgentDirectory); ""
    // keeps no record.
    HandledRequest handle(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                          const QDate& today, const QString& ticket = {});

    // The answer to a request file that is text but lacks lines.
    HandledRequest incomplete(const AgentRequest& partial, const QString& exchangeName, const RequestSender& sender,
                              const QString& why);

    // ---- What the verb table knows, for the agent's loop.
    // Whether a request of this verb changes the directory (and so is
    // recorded before it is carried out); an unknown verb changes nothing.
    static bool changesDirectory(QStringView verbWord);
    // Whether it makes exactly one change (a directory that keeps tickets can
    // then say whether it was made).
    static bool makesOneChange(QStringView verbWord);
    // Whether the program reads an answer to it.
    static bool isAnswered(QStringView verbWord);
    // The answer to a request the agent did not carry out: `answer` for the
    // operator (a "KESTRA ERROR" line, where the verb has an answer at all),
    // `detail` for the audit record, whose outcome is FAILED.
    static HandledRequest notCarriedOut(const AgentRequest& request, const QString& exchangeName,
                                        const RequestSender& sender, const QString& answer, const QString& detail);

    // Longest operator, object or group name taken from a request.
    static constexpr int kMaxNameLength = 256;
    // How long the list of groups shown by an inquiry is kept.
    static constexpr qint64 kGroupListMs = 2000;
    // How much of an unusable group line the audit log keeps.
    static constexpr int kMaxAuditedLineLength = 60;

private:
    HandledRequest serve(const AgentRequest& request, const QString& exchangeName, const RequestSender& sender,
                         const QDate& today, const QString& ticket);

    struct Serving;
    using Serve = void (RequestHandler::*)(Serving&);
    // For the account actions: the one directory call that carries them out.
    using AccountChange = DirectoryResult<> (*)(AgentDirectory&, const QString& target, const QString& ticket);
    struct VerbRule
    {
        protocol::Verb verb;
        bool respond;     // false: the program reads no answer
        bool needsTarget; // line 2 names the one user acted on, and rights are checked
        Serve serve;
        const char* changes; // what the verb changes, for an answer saying the directory has no such thing
        AccountChange change = nullptr;
    };
    static const VerbRule* ruleFor(QStringView verbWord);

    void inquire(Serving& s);
    void accountAction(Serving& s);
    void resetLockout(Serving& s);
    void changePassword(Serving& s);
    void modifyGroups(Serving& s);
    void find(Serving& s);
    // The lines of an inquiry's answer for users found by `what`: the first
    // match's fields, a duplicate-name line for each further one.
    void answerMatches(Serving& s, const UserMatches& matches, bool firstOnly, const QString& what);

    // Resolves line 2 and checks the operator's rights over that user; false
    // when the answer has been given.
    bool findTarget(Serving& s);
    DirectoryResult<QList<DirectoryGroup>> groups();

    const AgentConfig& m_config;
    AgentDirectory& m_directory;
    const Clock& m_clock;
    QList<DirectoryGroup> m_groups;
    std::optional<qint64> m_groupsReadAt;
};

// Canonical form of a dotted name for comparisons: no leading ".", upper case.
QString comparableName(const QString& name);

// ---- The rights rules, on dotted names (compared without case; what lies
// within a subtree is protocol::isWithin's rule).

// Whether an operator holding rights over `operatorSubtrees` may act on
// `target`, which holds helpdesk rights of its own over `targetSubtrees`: the
// target must lie within the operator's reach, and so must every subtree of
// the target's (a new password would otherwise hand the operator wider rights).
bool mayActOn(const QStringList& operatorSubtrees, const QString& target, const QStringList& targetSubtrees);

// ---- The password a "CHANGE" or "SPECIFY " request sets.

struct PasswordRequest
{
    bool specify = false;  // "SPECIFY <proposal>" rather than "CHANGE"
    QString proposal;      // as line 3 carries it (upper case); a secret
    QString operatorLine;  // line 1 as written
    QString objectLine;    // line 2 as written
    QString exchangeName;  // the request file's name without its extension
    QDate today;           // the agent's local date
    QString dotted;        // the user, as the directory names it
    QString shortName;     // the user's short name
    int minimumLength = 0; // characters
};

struct PasswordChoice
{
    enum class Source { Derived, File, ShortName, Default, Specified };
    Source source = Source::Derived;
    QString password;            // a secret: wipe it once it has been used
    bool specifyRefused = false; // a proposal was made but the agent may not take it
    bool tooShort = false;       // shorter than the user's minimum (or empty): nothing may change
    bool tooLong = false;        // longer than protocol::kMaxPasswordBytes: nothing may change
};

// Which password the agent sets, from its settings and the request. Pure: no
// directory, no clock.
PasswordChoice choosePassword(const AgentConfig& config, const PasswordRequest& request);
// Whether a password set now must be changed at the next login: the agent's
// setting, and where it leaves the choice to the operator, the request's
// MUST-CHANGE line (must change without one). `problem` says what is wrong
// with the line (nothing may then change); `note`, for the audit record, that
// the setting overrode the line.
struct MustChangeRequest
{
    bool mustChange = true;
    QString problem;
    QString note;
};
MustChangeRequest readMustChange(MustChangeMode mode, const QStringList& furtherLines);

// The response keys that report a password set from `source`, in order.
QList<QLatin1StringView> passwordSetKeys(PasswordChoice::Source source);
