// LDAP result codes in plain words.
#include "LdapStatus.h"

#include <ldap.h>

using namespace Qt::StringLiterals;

namespace ldapclient {

namespace {

// What one LDAP result code turns into: the Error that callers branch on, and a clause that
// statusFromResult sets between the operation's name and the code number.
struct Meaning
{
    Error error;
    QString words;
};

// Several codes may share one Error, so only the code kept in Status tells them apart.
// ConnectionLost is never given here, since a result code alone does not say whether the request
// had gone out before the connection broke.
Meaning meaningOf(int code)
{
    switch (code) {
    case LDAP_SERVER_DOWN:
        return {Error::ServerGone, u"the directory server cannot be reached or has closed the connection"_s};
    case LDAP_CONNECT_ERROR: return {Error::ServerGone, u"could not connect to the directory server"_s};
    case LDAP_UNAVAILABLE:
        return {Error::ServerGone, u"the directory server is not serving (starting or shutting down)"_s};
    // This is the client library's own time-out, where no answer came. LDAP_TIMELIMIT_EXCEEDED
    // below is an answer from a live server, so it maps to Failed and Status::unavailable() stays
    // false for it.
    case LDAP_TIMEOUT: return {Error::TimedOut, u"the directory server did not answer in time"_s};
    case LDAP_INVALID_CREDENTIALS: return {Error::WrongCredentials, u"the name or the password is wrong"_s};
    case LDAP_NO_SUCH_OBJECT: return {Error::NoSuchEntry, u"there is no such entry"_s};
    case LDAP_NO_SUCH_ATTRIBUTE:
        return {Error::NoSuchValue, u"a value to remove is not there (it was changed meanwhile)"_s};
    case LDAP_TYPE_OR_VALUE_EXISTS: return {Error::ValueExists, u"the value is there already"_s};
    case LDAP_ASSERTION_FAILED:
        return {Error::AssertionFailed, u"the entry is not in the state the change was meant for"_s};
    case LDAP_CONSTRAINT_VIOLATION:
        return {Error::ConstraintViolated, u"the directory's rules do not allow this value"_s};
    case LDAP_INSUFFICIENT_ACCESS:
        return {Error::AccessDenied, u"the directory does not allow this account to do that"_s};
    case LDAP_UNWILLING_TO_PERFORM: return {Error::Refused, u"the directory server is unwilling to do that"_s};
    case LDAP_UNAVAILABLE_CRITICAL_EXTENSION:
        return {Error::Refused, u"the directory server does not support a control that the request needs"_s};
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
        return {Error::Refused, u"the directory server requires a better protected connection"_s};
    // Failed rather than ServerGone: a busy server did answer, so serverGone() stays false and the
    // caller is not told to open a new connection.
    case LDAP_BUSY: return {Error::Failed, u"the directory server is too busy"_s};
    case LDAP_INVALID_DN_SYNTAX: return {Error::InvalidInput, u"the name is not a valid DN"_s};
    case LDAP_FILTER_ERROR: return {Error::InvalidInput, u"the search filter is not valid"_s};
    case LDAP_INVALID_SYNTAX: return {Error::InvalidInput, u"a value does not have the form its attribute needs"_s};
    case LDAP_UNDEFINED_TYPE:
        return {Error::InvalidInput, u"the directory does not know an attribute that the request names"_s};
    // This is code 65, the value of kObjectClassViolation. InvalidInput covers many other cases,
    // so a caller who cares about this one has to compare Status::code.
    case LDAP_OBJECT_CLASS_VIOLATION:
        return {Error::InvalidInput, u"the change would break the entry's object classes"_s};
    case LDAP_NAMING_VIOLATION:
    case LDAP_NOT_ALLOWED_ON_RDN: return {Error::InvalidInput, u"the change would break the entry's name"_s};
    case LDAP_INAPPROPRIATE_MATCHING: return {Error::InvalidInput, u"an attribute cannot be compared that way"_s};
    case LDAP_PARAM_ERROR: return {Error::InvalidInput, u"the request is not valid"_s};
    case LDAP_SIZELIMIT_EXCEEDED: return {Error::Failed, u"more entries match than the size limit allows"_s};
    case LDAP_TIMELIMIT_EXCEEDED: return {Error::Failed, u"the directory server's time limit ran out"_s};
    case LDAP_ADMINLIMIT_EXCEEDED: return {Error::Failed, u"the directory server's administrative limit was reached"_s};
    case LDAP_REFERRAL: return {Error::Failed, u"the entry is held by another server (referrals are not followed)"_s};
    case LDAP_NO_MEMORY: return {Error::Failed, u"out of memory"_s};
    // For codes not listed above, the library's own text stands in, and the number still reaches
    // the message through statusFromResult.
    default: return {Error::Failed, QString::fromUtf8(ldap_err2string(code))};
    }
}

} // namespace

QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // Line feed, carriage return and tab are in the Other_Control category. The Unicode line
        // and paragraph separators have categories of their own, so they need their own tests.
        // Each character is replaced one for one, which keeps the length.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    return out;
}

// For code 32 and "searching o=ACME" the message is "searching o=ACME: there is no such entry
// (LDAP 32)"; with a diagnostic "x" the end becomes "(LDAP 32; the server says: x)". On success
// both texts are dropped.
Status statusFromResult(int code, const QString& diagnostic, const QString& what)
{
    if (code == LDAP_SUCCESS)
        return Status::success();
    const Meaning meaning = meaningOf(code);
    QString message = printable(what) + u": "_s + meaning.words + u" (LDAP "_s + QString::number(code);
    // Trimming comes before printable(), so a trailing line break disappears instead of turning
    // into "?", and a diagnostic of blanks alone adds no clause.
    const QString said = printable(diagnostic.trimmed());
    if (!said.isEmpty())
        message += u"; the server says: "_s + said;
    message += u')';
    return Status::failure(meaning.error, message, code);
}

} // namespace ldapclient
