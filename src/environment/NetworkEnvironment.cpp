// Environment discovery over the two directory controls.
#include "NetworkEnvironment.h"

#include "DSDirTypes.h"
#include "DSSessTypes.h"
#include "MainCode.h"

#include <QStringList>

#include <utility>

using namespace automation;

namespace {

constexpr char16_t NotCodedYet[] = u"not coded yet.";

QString fromUtf16(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

NetworkResult failure(const QString& operation, const ErrorInfo& error, HRESULT hr)
{
    // The status inside the error record wins when it is itself a failure; otherwise hr is kept.
    // With error.code at S_OK and hr at DISP_E_TYPEMISMATCH, the result carries
    // DISP_E_TYPEMISMATCH. Callers pass an hr that has already failed, so the result never reads
    // as ok().
    const HRESULT code = failed(error.code) ? error.code : hr;
    QString description = fromUtf16(error.description);
    if (description.isEmpty())
        description = fromUtf16(statusDescription(code));
    return {code, operation, description};
}

// For failures detected on this side, such as an answer of the wrong type, where the call itself
// succeeded and left no error record to quote.
NetworkResult failure(const QString& operation, HRESULT code, const QString& description)
{
    return {code, operation, description};
}

// A text result: a string, or empty (taken as the empty string). A null or any
// other kind of value is not text.
HRESULT textOf(const Variant& value, QString& out)
{
    // The type tests below look at the resolved value, not at the variant as handed in. On a
    // mismatch `out` keeps what it held before.
    const Variant& v = value.resolved();
    if (const std::u16string* s = v.string()) {
        out = fromUtf16(*s);
        return S_OK;
    }
    if (v.type() == VarType::Empty) {
        out.clear();
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// A method of the directory control that takes one full name by reference and
// answers text.
NetworkResult nameMethod(IDispatch* DSDir1, DispId id, const QString& operation, const QString& fullName, QString& out)
{
    // The variant below holds the address of this string, so it must be a named local that lives
    // until the call has returned.
    std::u16string argument = fullName.toStdU16String();
    Variant args[] = {Variant::byRef(&argument)};
    Variant result;
    ErrorInfo error;
    if (const HRESULT hr = callMethod(DSDir1, id, args, &result, &error); failed(hr))
        return failure(operation, error, hr);
    if (failed(textOf(result, out)))
        return failure(operation, DISP_E_TYPEMISMATCH, QStringLiteral("The directory control did not answer text."));
    return {};
}

} // namespace

NetworkResult createNetworkControls(ComponentLoader& loader, NetworkControls& out)
{
    // Emptied first and filled only after both creations succeed. If the second control fails,
    // `out` holds two null pointers and `made` releases the first control on return.
    out = {};
    NetworkControls made;
    const std::pair<const char*, ComPtr<IDispatch>*> controls[] = {{SessionControlClass, &made.DSSess1},
                                                                   {DirectoryControlClass, &made.DSDir1}};
    for (const auto& [className, target] : controls) {
        ComPtr<IDispatch>& slot = *target;
        std::string error;
        const HRESULT hr = loader.create(className, slot, &error);
        // A loader that reports success but leaves the slot null counts as a failure with
        // E_POINTER, so a successful result means that both controls are present.
        if (failed(hr) || !slot) {
            const HRESULT code = failed(hr) ? hr : E_POINTER;
            QString description = QString::fromStdString(error);
            if (description.isEmpty())
                description = fromUtf16(statusDescription(code));
            return failure(QStringLiteral("Creating %1").arg(QLatin1StringView(className)), code, description);
        }
    }
    out = std::move(made);
    return {};
}

// The steps depend on each other: the location set in step 2 precedes the login query, and the
// name from step 3 is the argument of all later lookups. Values are stored as they arrive, so
// after a failure the Identify fields not yet reached still read "not coded yet.".
NetworkResult InitNetwork(MainCode& code, IDispatch* DSSess1, IDispatch* DSDir1)
{
    // 1. Every value that discovery fills starts out as "not coded yet.".
    code.DefaultServer = QString::fromUtf16(NotCodedYet);
    code.PreferredDSTree = QString::fromUtf16(NotCodedYet);
    code.DefaultContext = QString::fromUtf16(NotCodedYet);
    code.UserObjectName = QString::fromUtf16(NotCodedYet);
    // No later step assigns ContextID, so it is still 0 after a successful discovery.
    code.ContextID = 0;

    // 2. Each connected tree in turn becomes the directory control's location;
    // the last one listed stays.
    {
        const QString operation = QStringLiteral("ConnectedTrees");
        Variant trees;
        ErrorInfo error;
        if (const HRESULT hr = getProperty(DSSess1, dssess::DISPID_ConnectedTrees, trees, &error); failed(hr))
            return failure(operation, error, hr);
        ComPtr<IDispatch> dispatch;
        ComPtr<dssess::IDSNetworkNames> collection;
        if (failed(dispatchOf(trees, dispatch)) || failed(dispatch.as(collection)))
            return failure(operation, DISP_E_TYPEMISMATCH,
                           QStringLiteral("The session control did not answer a collection of network names."));

        // Carries the detailed failure out of the callback, which can hand back only a status. It
        // stays ok() as long as no entry fails.
        NetworkResult step;
        const HRESULT hr = forEach(
            collection.get(),
            [&](IDispatch* item) -> HRESULT {
                ComPtr<dssess::IDSNetworkName> name;
                if (failed(ComPtr<IDispatch>(item).as(name))) {
                    step = failure(operation, DISP_E_TYPEMISMATCH,
                                   QStringLiteral("An entry of the connected trees is not a network name."));
                    return step.code;
                }
                Variant fullName;
                ErrorInfo itemError;
                if (const HRESULT got = getProperty(name.get(), dssess::DISPID_FullName, fullName, &itemError);
                    failed(got)) {
                    step = failure(QStringLiteral("FullName"), itemError, got);
                    return step.code;
                }
                QString text;
                if (failed(textOf(fullName, text))) {
                    step = failure(QStringLiteral("FullName"), DISP_E_TYPEMISMATCH,
                                   QStringLiteral("A connected tree's full name is not text."));
                    return step.code;
                }
                // Each put replaces the one before: with trees A, B and C the location ends at C.
                // If no entry is visited, nothing is put, and the later steps run against the
                // location the control already had.
                if (const HRESULT put =
                        putProperty(DSDir1, dsdir::DISPID_LocationFullName, Variant(text.toStdU16String()), &itemError);
                    failed(put)) {
                    step = failure(QStringLiteral("LocationFullName"), itemError, put);
                    return step.code;
                }
                return S_OK;
            },
            &error);
        // Checked before hr because it names the property that failed, FullName or
        // LocationFullName. What remains for hr is a failure of the enumeration itself, reported
        // under ConnectedTrees.
        if (!step.ok())
            return step;
        if (failed(hr))
            return failure(operation, error, hr);
    }

    // 3. Who is logged in to that tree.
    {
        Variant loggedIn;
        ErrorInfo error;
        if (const HRESULT hr = getProperty(DSDir1, dsdir::DISPID_LoggedInFullName, loggedIn, &error); failed(hr))
            return failure(QStringLiteral("LoggedInFullName"), error, hr);
        // An Empty answer passes as text, so OperatorFullName may become an empty string here and
        // discovery still goes on to the lookups.
        if (failed(textOf(loggedIn, code.OperatorFullName)))
            return failure(QStringLiteral("LoggedInFullName"), DISP_E_TYPEMISMATCH,
                           QStringLiteral("The directory control did not answer text."));
    }

    // 4. The operator's entry is looked up and held until step 8; nothing reads it.
    ComPtr<dsdir::IDSEntry> entry;
    {
        const QString operation = QStringLiteral("EntryByFullName");
        // The control receives a reference to this copy, so nothing it writes there can reach
        // code.OperatorFullName.
        std::u16string argument = code.OperatorFullName.toStdU16String();
        Variant args[] = {Variant::byRef(&argument)};
        Variant result;
        ErrorInfo error;
        // The call matters even though the entry is not read: if the lookup fails, discovery stops
        // here, before any name is derived from OperatorFullName.
        if (const HRESULT hr = callMethod(DSDir1, dsdir::DISPID_EntryByFullName, args, &result, &error); failed(hr))
            return failure(operation, error, hr);
        ComPtr<IDispatch> dispatch;
        if (failed(dispatchOf(result, dispatch)) || failed(dispatch.as(entry)))
            return failure(operation, DISP_E_TYPEMISMATCH,
                           QStringLiteral("The directory control did not answer a directory entry."));
    }

    // 5 and 6. The same lookup twice: the Identify dialog shows the operator's
    // object name as the default context too.
    QString objectName;
    if (NetworkResult r = nameMethod(DSDir1, dsdir::DISPID_ObjectNameOf, QStringLiteral("ObjectNameOf"),
                                     code.OperatorFullName, objectName);
        !r.ok())
        return r;
    code.DefaultContext = objectName;
    // A failure of this second call leaves DefaultContext already filled while UserObjectName
    // still holds the placeholder.
    if (NetworkResult r = nameMethod(DSDir1, dsdir::DISPID_ObjectNameOf, QStringLiteral("ObjectNameOf"),
                                     code.OperatorFullName, objectName);
        !r.ok())
        return r;
    code.UserObjectName = objectName;

    // 7. The operator's tree.
    QString tree;
    if (NetworkResult r =
            nameMethod(DSDir1, dsdir::DISPID_TreeNameOf, QStringLiteral("TreeNameOf"), code.OperatorFullName, tree);
        !r.ok())
        return r;
    code.PreferredDSTree = tree;

    // 8 and 9.
    entry.reset();
    // Set last, after every step has succeeded; each early return above skips it.
    code.NetworkReady = 1;
    return {};
}

void ShutdownNetworkStuff(MainCode& code)
{
    // Only the flag changes; the discovered names stay in MainCode.
    if (code.NetworkReady)
        code.NetworkReady = 0;
}

QString discoveryFailureText(const NetworkResult& failure)
{
    const QString number = QString::fromStdString(statusHex(failure.code));
    // Both placeholders are filled by one arg() call, so a percent sign in the operation is not
    // expanded again. The description is a separate list item and is shown as it is.
    return QStringList{QStringLiteral("Unable to discover the network environment."),
                       QStringLiteral("Error %1 in %2:").arg(number, failure.operation), failure.description,
                       QStringLiteral("Kestra cannot start without it and will now close.")}
        .join(u'\r');
}
