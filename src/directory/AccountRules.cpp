// Account counter rules and the limits of account settings.
#include "AccountRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace directory {

// Refuses first and counts second, so a success is at least 1 and at most the limit: with a limit
// of 3, 2 remaining gives 3 and 3 remaining is refused.
Result<int> nextGraceRemaining(const QString& who, std::optional<int> limit, int remaining)
{
    using R = Result<int>;
    // An absent limit and a limit of 0 mean the same here, and the later lines may read *limit
    // only because this test came first.
    if (!limit || *limit <= 0)
        return R::failure(ErrorCode::NotApplicable, u"Grace logins are not enabled for %1."_s.arg(who));
    if (remaining >= *limit)
        return R::failure(ErrorCode::NotApplicable, u"%1 already has all %2 grace logins."_s.arg(who).arg(*limit));
    // A negative count is taken as 0 before adding, so -2 gives 1 rather than -1.
    return R::success(std::max(remaining, 0) + 1);
}

Result<int> nextConcurrentLimitUp(const QString& who, std::optional<int> current)
{
    using R = Result<int>;
    if (!current)
        return R::failure(ErrorCode::NotApplicable, u"%1 has no limit on concurrent logins."_s.arg(who));
    if (*current >= MaxConcurrentLogins)
        return R::failure(ErrorCode::NotApplicable,
                          u"%1 already may log in %2 times at once, the most allowed."_s.arg(who).arg(*current));
    // A stored limit of 0 or less counts as 0, so one step up lands on 1, the lowest limit
    // checkAccountState accepts.
    return R::success(std::max(*current, 0) + 1);
}

Result<int> nextConcurrentLimitDown(const QString& who, std::optional<int> current)
{
    using R = Result<int>;
    if (!current)
        return R::failure(ErrorCode::NotApplicable, u"%1 has no limit on concurrent logins."_s.arg(who));
    // From 2 the limit goes to 1, and from 1 it is refused, so a success here is never 0.
    if (*current <= 1)
        return R::failure(ErrorCode::NotApplicable,
                          u"%1 may log in only once at a time; the limit cannot go lower."_s.arg(who));
    return R::success(*current - 1);
}

// The first setting out of range decides the message. The grace limit is tested before the
// remaining count because that test uses the limit as its upper bound.
Status checkAccountState(const AccountState& a)
{
    auto bad = [](const QString& what) { return Status::failure(ErrorCode::InvalidInput, what); };
    if (a.graceLimit && (*a.graceLimit < 0 || *a.graceLimit > MaxGraceLogins))
        return bad(u"A grace login limit must lie between 0 and %1."_s.arg(MaxGraceLogins));
    // Without a limit the bound is MaxGraceLogins, so an account may keep a remaining count while
    // grace logins are off. With a limit of 0 only 0 passes.
    if (a.graceRemaining < 0 || a.graceRemaining > (a.graceLimit ? *a.graceLimit : MaxGraceLogins))
        return bad(u"The remaining grace logins must lie between 0 and the limit."_s);
    if (a.maxConcurrentLogins && (*a.maxConcurrentLogins < 1 || *a.maxConcurrentLogins > MaxConcurrentLogins))
        return bad(u"A concurrent-login limit must lie between 1 and %1."_s.arg(MaxConcurrentLogins));
    if (a.intruderAttempts < 0)
        return bad(u"The count of incorrect logins cannot be negative."_s);
    if (a.minimumPasswordLength < 0 || a.minimumPasswordLength > MaxPasswordBytes)
        return bad(u"A minimum password length must lie between 0 and %1."_s.arg(MaxPasswordBytes));
    return Status::success();
}

} // namespace directory
