/*
 * Stands in for the directory control in tests: late-bound calls are answered from fields the test
 * sets, and each known member called is first written as text into `calls`. A failure set for a
 * member's id replaces its answer, but the call is on record by then. A lookup by full name hands
 * out an entry object that refers back to the control, so a password check on it joins the same
 * record and takes its answer from the control's fields. The entries keep one shared count, which
 * shows whether they were all released.
 */
#include "FakeDirectoryControl.h"

using namespace automation;

// One count for the whole process, not per control, so it has to be set to 0 before a test relies
// on it.
int FakeDirectoryControl::liveEntries = 0;

namespace {

QString argumentText(std::span<Variant> args)
{
    std::u16string text;
    if (!args.empty())
        (void)args[0].toString(text);
    return QString::fromStdU16String(text);
}

// Holds the control by plain reference and does not keep it alive, so the control must outlive its
// entries.
class FakeEntry final : public Implements<dsdir::IDSEntry>
{
public:
    explicit FakeEntry(FakeDirectoryControl& control)
        : m_control(control)
    {
        ++FakeDirectoryControl::liveEntries;
    }
    ~FakeEntry() override { --FakeDirectoryControl::liveEntries; }

    HRESULT Invoke(DispId id, InvokeKind, std::span<Variant> args, Variant* result, ErrorInfo* error) override
    {
        if (id != dsdir::DISPID_VerifyPassword)
            return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeEntry", u"No such member.");
        // The password itself is never recorded.
        m_control.calls.append(QStringLiteral("VerifyPassword"));
        Q_UNUSED(args);
        if (failed(m_control.verifyFailure))
            return setError(error, m_control.verifyFailure, u"FakeEntry", u"The store is damaged.");
        *result = m_control.verifyAnswer;
        return S_OK;
    }

private:
    FakeDirectoryControl& m_control;
};

} // namespace

HRESULT FakeDirectoryControl::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                                     ErrorInfo* error)
{
    const QString argument = argumentText(args);
    QString name;
    switch (id) {
    case dsdir::DISPID_LocationFullName:
        name = QStringLiteral("LocationFullName");
        break;
    case dsdir::DISPID_LoggedInFullName:
        name = QStringLiteral("LoggedInFullName");
        break;
    case dsdir::DISPID_EntryByFullName:
        name = QStringLiteral("EntryByFullName");
        break;
    case dsdir::DISPID_ObjectNameOf:
        name = QStringLiteral("ObjectNameOf");
        break;
    case dsdir::DISPID_TreeNameOf:
        name = QStringLiteral("TreeNameOf");
        break;
    default:
        return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeDSDir", u"No such member.");
    }
    // A put of the location reads "put LocationFullName DS:\\ACME"; a read without arguments is
    // the bare member name.
    calls.append((kind == InvokeKind::Put ? QStringLiteral("put ") : QString()) + name
                 + (args.empty() ? QString() : u' ' + argument));
    // Tested before the answers below, so a refused put leaves `location` as it was.
    if (const auto failure = failures.constFind(id); failure != failures.constEnd())
        return setError(error, *failure, u"FakeDSDir", QString(u"The control failed in " + name + u'.').toStdU16String());

    switch (id) {
    case dsdir::DISPID_LocationFullName:
        if (kind == InvokeKind::Put)
            location = argument;
        else
            *result = Variant(location.toStdU16String());
        break;
    case dsdir::DISPID_LoggedInFullName:
        *result = loggedIn;
        break;
    case dsdir::DISPID_EntryByFullName:
        if (entryIsObject)
            *result = Variant(ComPtr<IDispatch>(makeObject<FakeEntry>(*this)));
        else
            *result = Variant(argument.toStdU16String());
        break;
    case dsdir::DISPID_ObjectNameOf:
        *result = objectName;
        break;
    case dsdir::DISPID_TreeNameOf:
        *result = treeName;
        break;
    }
    return S_OK;
}
