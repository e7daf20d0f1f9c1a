// The operator check: EntryByFullName, VerifyPassword, release.
#include "DirectoryOperatorCheck.h"

#include "DSDirTypes.h"
#include "TextRules.h"

#include <algorithm>

using namespace automation;

namespace {

// Prefers the code in the error record and falls back to the call's own status when the record
// holds no failure. An empty description is replaced by the general text for the chosen code.
QString describe(const QString& what, const ErrorInfo& error, HRESULT hr)
{
    const HRESULT code = failed(error.code) ? error.code : hr;
    QString description = QString::fromStdU16String(error.description);
    if (description.isEmpty())
        description = QString::fromStdU16String(statusDescription(code));
    return QStringLiteral("%1 failed (error %2): %3").arg(what, QString::fromStdString(statusHex(code)), description);
}

OperatorCheckOutcome failedWith(QString error)
{
    return {OperatorCheckResult::Failed, std::move(error)};
}

} // namespace

DirectoryOperatorCheck::DirectoryOperatorCheck(ComPtr<IDispatch> DSDir1)
    : m_control(std::move(DSDir1))
{}

// Verified is returned only at the very end, after the lookup, the password call and a true
// Boolean answer.
OperatorCheckOutcome DirectoryOperatorCheck::verify(const QString& operatorFullName, const QString& password)
{
    if (!m_control)
        return failedWith(QStringLiteral("The directory control is not available."));

    // Declared outside the block so that it outlives the lookup's own arguments and result.
    ComPtr<dsdir::IDSEntry> entry;
    {
        std::u16string name = operatorFullName.toStdU16String();
        // The argument refers to name, which must therefore stay alive until the call returns.
        Variant args[] = {Variant::byRef(&name)};
        Variant result;
        ErrorInfo error;
        if (const HRESULT hr = callMethod(m_control.get(), dsdir::DISPID_EntryByFullName, args, &result, &error);
            failed(hr))
            return failedWith(describe(QStringLiteral("Looking up your directory entry"), error, hr));
        ComPtr<IDispatch> dispatch;
        // A successful call may still bring no object, or one without the entry interface; both
        // end as Failed.
        if (failed(dispatchOf(result, dispatch)) || failed(dispatch.as(entry)))
            return failedWith(
                QStringLiteral("The directory control did not answer a directory entry for %1.").arg(operatorFullName));
    }

    std::u16string secret = password.toStdU16String();
    Variant args[] = {Variant::byRef(&secret)};
    Variant result;
    ErrorInfo error;
    const HRESULT hr = callMethod(entry.get(), dsdir::DISPID_VerifyPassword, args, &result, &error);
    // Wiped before the status is looked at, so a failed call passes through here too. The argument
    // still refers to this string and must not be used for another call.
    protocol::wipeSecret(secret);
    entry.reset();
    if (failed(hr))
        return failedWith(describe(QStringLiteral("Checking your password"), error, hr));

    // Only a Boolean answers the question; anything else is no answer.
    const Variant& answer = result.resolved();
    bool verified = false;
    // The type is tested before the conversion, so a numeric answer such as 1 is refused and not
    // taken for true.
    if (answer.type() != VarType::Bool || failed(answer.toBool(verified)))
        return failedWith(QStringLiteral("The directory control gave no yes-or-no answer to the password check."));
    if (!verified)
        return {OperatorCheckResult::WrongPassword, {}};
    return {OperatorCheckResult::Verified, {}};
}
