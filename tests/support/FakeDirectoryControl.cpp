/*
 * Answers automation calls from values that a test sets beforehand. The loader hands out a session
 * control and a directory control. The session control leads through a collection and its
 * enumerator to one name object per tree, and the directory control hands out entries that check a
 * password. Directory and entry calls land in one shared list, so a test can check their order
 * across both objects.
 */
#include "FakeDirectoryControl.h"

#include "DSSessTypes.h"

using namespace automation;

// One count for all controls in the process: entries add themselves when built and subtract
// themselves when destroyed, so a return to the earlier value shows that every reference was
// released.
int FakeDirectoryControl::liveEntries = 0;

namespace {

// Only the first argument is turned into text; a call without arguments gives an empty string.
QString argumentText(std::span<Variant> args)
{
    std::u16string text;
    if (!args.empty())
        (void)args[0].toString(text);
    return QString::fromStdU16String(text);
}

// Holds a plain reference to its control, which does not keep it alive, so the control must
// outlive the entry.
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
        // The call is already in the list at this point, so a scripted failure is recorded too,
        // and the result is left unset.
        if (failed(m_control.verifyFailure))
            return setError(error, m_control.verifyFailure, u"FakeEntry", u"The store is damaged.");
        *result = m_control.verifyAnswer;
        return S_OK;
    }

private:
    FakeDirectoryControl& m_control;
};

} // namespace

// Works in a fixed order: name the member, record the call, apply a scripted failure, then answer.
// An unknown id returns from the first switch, so it is never recorded and the second switch needs
// no default.
HRESULT FakeDirectoryControl::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                                     ErrorInfo* error)
{
    const QString argument = argumentText(args);
    QString name;
    switch (id) {
    case dsdir::DISPID_LocationFullName: name = QStringLiteral("LocationFullName"); break;
    case dsdir::DISPID_LoggedInFullName: name = QStringLiteral("LoggedInFullName"); break;
    case dsdir::DISPID_EntryByFullName: name = QStringLiteral("EntryByFullName"); break;
    case dsdir::DISPID_ObjectNameOf: name = QStringLiteral("ObjectNameOf"); break;
    case dsdir::DISPID_TreeNameOf: name = QStringLiteral("TreeNameOf"); break;
    default: return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeDSDir", u"No such member.");
    }
    calls.append((kind == InvokeKind::Put ? QStringLiteral("put ") : QString()) + name
                 + (args.empty() ? QString() : u' ' + argument));
    if (const auto failure = failures.constFind(id); failure != failures.constEnd())
        return setError(error, *failure, u"FakeDSDir",
                        QString(u"The control failed in " + name + u'.').toStdU16String());

    switch (id) {
    case dsdir::DISPID_LocationFullName:
        // A put changes what later reads return. With a scripted failure for this member the code
        // does not get here, and the old location stays.
        if (kind == InvokeKind::Put)
            location = argument;
        else
            *result = Variant(location.toStdU16String());
        break;
    case dsdir::DISPID_LoggedInFullName: *result = loggedIn; break;
    case dsdir::DISPID_EntryByFullName:
        // The string form lets a test see how a caller copes when it gets the name back instead of
        // an object.
        if (entryIsObject)
            *result = Variant(ComPtr<IDispatch>(makeObject<FakeEntry>(*this)));
        else
            *result = Variant(argument.toStdU16String());
        break;
    case dsdir::DISPID_ObjectNameOf: *result = objectName; break;
    case dsdir::DISPID_TreeNameOf: *result = treeName; break;
    }
    return S_OK;
}

namespace {

class FakeNetworkName final : public Implements<dssess::IDSNetworkName>
{
public:
    // The escaped literal stands for DS: and two backslashes, so tree ACME becomes DS:\\ACME.
    explicit FakeNetworkName(const QString& tree)
        : m_fullName(u"DS:\\\\" + tree.toStdU16String())
    {}
    HRESULT Invoke(DispId id, InvokeKind, std::span<Variant>, Variant* result, ErrorInfo* error) override
    {
        if (id != dssess::DISPID_FullName)
            return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeNetworkName", u"No such member.");
        *result = Variant(m_fullName);
        return S_OK;
    }

private:
    std::u16string m_fullName;
};

class FakeEnumerator final : public Implements<IEnumVARIANT>
{
public:
    explicit FakeEnumerator(QList<ComPtr<IDispatch>> items)
        : m_items(std::move(items))
    {}
    // Returns S_FALSE when fewer items are left than asked for, which ends a caller's loop. With
    // three items, Next(2) gives two and S_OK, and a second Next(2) gives one and S_FALSE.
    HRESULT Next(std::uint32_t count, Variant* items, std::uint32_t* fetched) override
    {
        std::uint32_t copied = 0;
        while (copied < count && m_position < m_items.size())
            items[copied++] = Variant(m_items.at(m_position++));
        if (fetched)
            *fetched = copied;
        return copied == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override
    {
        const qsizetype left = m_items.size() - m_position;
        // The step is limited to what is left so that the position never passes the end: at
        // position 2 of 3, Skip(5) moves to 3 and returns S_FALSE.
        m_position += std::min<qsizetype>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT**) override { return E_FAIL; }

private:
    QList<ComPtr<IDispatch>> m_items;
    qsizetype m_position = 0;
};

class FakeNetworkNames final : public Implements<dssess::IDSNetworkNames>
{
public:
    explicit FakeNetworkNames(const QStringList& trees)
    {
        for (const QString& tree : trees)
            m_items.append(ComPtr<IDispatch>(makeObject<FakeNetworkName>(tree)));
    }
    HRESULT Invoke(DispId id, InvokeKind, std::span<Variant>, Variant* result, ErrorInfo* error) override
    {
        // DISPID_NEWENUM is the standard member behind a For Each loop. Each request builds a new
        // enumerator, so every loop starts at the first item.
        if (id != DISPID_NEWENUM)
            return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeNetworkNames", u"No such member.");
        *result = Variant(ComPtr<IUnknown>(makeObject<FakeEnumerator>(m_items)));
        return S_OK;
    }

private:
    QList<ComPtr<IDispatch>> m_items;
};

} // namespace

HRESULT FakeSessionControl::Invoke(DispId id, InvokeKind, std::span<Variant>, Variant* result, ErrorInfo* error)
{
    if (id != dssess::DISPID_ConnectedTrees)
        return setError(error, DISP_E_MEMBERNOTFOUND, u"FakeDSSess", u"No such member.");
    *result = Variant(ComPtr<IDispatch>(makeObject<FakeNetworkNames>(trees)));
    return S_OK;
}

// Both controls exist from the start, so a test can script them before the program asks, and
// repeated requests get the same objects.
FakeControlsLoader::FakeControlsLoader()
    : session(makeObject<FakeSessionControl>())
    , directory(makeObject<FakeDirectoryControl>())
{}

HRESULT FakeControlsLoader::create(const std::string& className, ComPtr<IDispatch>& out, std::string* error)
{
    // Cleared first, because a filled pointer is the sign of success below and a refusal must not
    // leave an old object behind.
    out.reset();
    if (!refuse && className == "DSSessLib.DSSess")
        out = session;
    else if (!refuse && className == "DSDirLib.DSDir")
        out = directory;
    if (out)
        return S_OK;
    if (error)
        *error = "The component class " + className + " is not registered.";
    return REGDB_E_CLASSNOTREG;
}
