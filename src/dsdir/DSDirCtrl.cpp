/*
 * Answers the directory control's automation calls. Invoke passes each call through guarded() to
 * dispatch, which checks the call kind and arguments and then hands over to one method per member.
 * The only state is the current location: putting LocationFullName changes it, and
 * LoggedInFullName and the entry for the empty name take their tree from it. The other lookups use
 * the tree inside the name they are given. Only the logged-in name and the lookup of a named entry
 * go beyond taking names apart, to the connection or the directory behind it.
 */
#include "DSDirCtrl.h"

#include "DSEntry.h"
#include "DirectoryNames.h"
#include "TreeAccess.h"

#include <new>

using namespace automation;
using namespace Qt::StringLiterals;

namespace dsdir {

namespace {

Variant text(const QString& value)
{
    return Variant(value.toStdU16String());
}

QString notAFullName(const QString& name)
{
    return u"\"%1\" is not a full directory name such as DS:\\\\ACME\\CN=HDESK.OU=IT.O=ACME."_s.arg(name);
}

} // namespace

DSDirCtrl::DSDirCtrl()
    : m_location(QString::fromUtf16(StartLocation))
{}

HRESULT DSDirCtrl::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    return guarded(error, [&] { return dispatch(id, kind, args, result, error); });
}

// Works in two passes: the first switch finishes the two location properties and rejects unknown
// ids, and the second runs the three members that share one string argument, once the common
// checks have passed.
HRESULT DSDirCtrl::dispatch(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    const char16_t* member = nullptr;
    switch (id) {
    case DISPID_LocationFullName: return locationFullName(kind, args, result, error);
    case DISPID_LoggedInFullName:
        if (const HRESULT hr = checkReadOnly(kind, u"LoggedInFullName", error); failed(hr))
            return hr;
        if (!args.empty())
            return fail(error, DISP_E_BADPARAMCOUNT, u"LoggedInFullName takes no arguments."_s);
        return loggedInFullName(result, error);
    case DISPID_EntryByFullName: member = u"EntryByFullName"; break;
    case DISPID_ObjectNameOf: member = u"ObjectNameOf"; break;
    case DISPID_TreeNameOf: member = u"TreeNameOf"; break;
    default: return memberNotFound(id, error);
    }

    if (const HRESULT hr = checkReadOnly(kind, member, error); failed(hr))
        return hr;
    QString name;
    if (const HRESULT hr = stringArgument(args, member, name, error); failed(hr))
        return hr;
    switch (id) {
    case DISPID_EntryByFullName: return entryByFullName(name, result, error);
    case DISPID_ObjectNameOf: return objectNameOf(name, result, error);
    // Only DISPID_TreeNameOf can arrive here, because the first switch has already returned for
    // unknown ids. A new one-string member needs a case in both switches, or it would end up here.
    default: return treeNameOf(name, result, error);
    }
}

HRESULT DSDirCtrl::locationFullName(InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    // Every kind other than Put is treated as a read.
    if (kind != InvokeKind::Put) {
        if (!args.empty())
            return fail(error, DISP_E_BADPARAMCOUNT, u"LocationFullName takes no arguments when read."_s);
        // A null result is allowed throughout this class: the call still does its checks and
        // reports its status, but the answer is dropped.
        if (result)
            *result = text(m_location);
        return S_OK;
    }
    QString location;
    if (const HRESULT hr = stringArgument(args, u"LocationFullName", location, error); failed(hr))
        return hr;
    // Any full name in a valid tree is a location; whether the tree can be
    // reached shows at the first call that needs it.
    if (!treeOfFullName(location))
        return fail(error, DSDIR_E_BADNAME, notAFullName(location));
    // Assigned only after both checks, so a refused put leaves the previous location in force.
    m_location = location;
    return S_OK;
}

HRESULT DSDirCtrl::loggedInFullName(Variant* result, ErrorInfo* error) const
{
    const std::optional<QString> tree = treeOfFullName(m_location);
    if (!tree)
        return fail(error, DSDIR_E_BADNAME, notAFullName(m_location));
    Connection connection;
    // No connection to the tree: no one is logged in there, which is an
    // answer, not a failure. An unreadable connections file still fails.
    ErrorInfo lookup;
    // The lookup reports into its own ErrorInfo, so that when a missing connection is turned into
    // success the caller's error does not keep a description of a failure.
    if (const HRESULT hr = findConnection(*tree, connection, &lookup); failed(hr)) {
        if (hr != DSDIR_E_NOTLOGGEDIN) {
            if (error)
                *error = std::move(lookup);
            return hr;
        }
        // Makes the answer empty whatever the lookup may have left in the record.
        connection.fullName.clear();
    }
    if (result)
        *result = text(connection.fullName);
    return S_OK;
}

HRESULT DSDirCtrl::entryByFullName(const QString& fullName, Variant* result, ErrorInfo* error) const
{
    // The empty name is what LoggedInFullName answers where no one is logged
    // in: its entry stands for no one and verifies no password.
    if (fullName.isEmpty()) {
        const std::optional<QString> tree = treeOfFullName(m_location);
        if (!tree)
            return fail(error, DSDIR_E_BADNAME, notAFullName(m_location));
        // An empty typed name is what marks the entry as no one's. No directory is opened, so this
        // works in a tree without a connection.
        ComPtr<DSEntry> noOne = makeObject<DSEntry>(*tree, QString());
        if (!noOne)
            return fail(error, E_OUTOFMEMORY, u"Out of memory"_s);
        if (result)
            *result = Variant(ComPtr<IDispatch>(std::move(noOne)));
        return S_OK;
    }
    const std::optional<directory::FullName> name = directory::parseFullName(fullName);
    // A bare tree name such as DS:\\ACME parses, but with an empty object part, and so is refused
    // here; objectNameOf accepts the same name.
    if (!name || name->object.isEmpty())
        return fail(error, DSDIR_E_BADNAME, notAFullName(fullName));
    std::unique_ptr<workstation::WorkstationDirectory> directory;
    // Opens the tree written in the name, which may differ from the tree of the current location.
    if (const HRESULT hr = openTreeDirectory(name->tree, directory, error); failed(hr))
        return hr;
    const auto entry = directory->resolve(name->object);
    if (!entry.ok()) {
        // Only a missing entry gets its own status. Other failures, such as an ambiguous name,
        // share DSDIR_E_STORE and carry the directory's own explanation.
        if (entry.outcome == DirectoryOutcome::NotFound)
            return fail(error, DSDIR_E_NOTFOUND,
                        u"There is no entry %1 in the directory tree %2."_s.arg(name->object, name->tree));
        return fail(error, DSDIR_E_STORE, entry.detail);
    }
    // The entry gets the tree name and typed name as the directory gives them, not as the caller
    // spelled them.
    ComPtr<DSEntry> object = makeObject<DSEntry>(directory->treeName(), entry.value.typed);
    if (!object)
        return fail(error, E_OUTOFMEMORY, u"Out of memory"_s);
    if (result)
        *result = Variant(ComPtr<IDispatch>(std::move(object)));
    return S_OK;
}

HRESULT DSDirCtrl::objectNameOf(const QString& fullName, Variant* result, ErrorInfo* error) const
{
    // The empty name names no one, so it has no object name.
    if (fullName.isEmpty()) {
        if (result)
            *result = text(QString());
        return S_OK;
    }
    const std::optional<directory::FullName> name = directory::parseFullName(fullName);
    if (!name)
        return fail(error, DSDIR_E_BADNAME, notAFullName(fullName));
    // A tree's own full name names no object: its object name is empty.
    QString dotted;
    // DS:\\ACME\CN=HDESK.OU=IT.O=ACME gives HDESK.IT.ACME, while DS:\\ACME skips the conversion
    // and gives an empty string.
    if (!name->object.isEmpty()) {
        const std::optional<QString> converted = directory::typedToDotted(name->object);
        if (!converted)
            return fail(error, DSDIR_E_BADNAME, notAFullName(fullName));
        // Strips a leading dot so that the answer has the plain form HDESK.IT.ACME.
        dotted = directory::withoutLeadingDot(*converted);
    }
    if (result)
        *result = text(dotted);
    return S_OK;
}

HRESULT DSDirCtrl::treeNameOf(const QString& fullName, Variant* result, ErrorInfo* error) const
{
    // No one is in no tree.
    if (fullName.isEmpty()) {
        if (result)
            *result = text(QString());
        return S_OK;
    }
    // Works on the text alone, so DS:\\ACME and a full name below it both give ACME, whether or
    // not that tree can be reached.
    const std::optional<QString> tree = treeOfFullName(fullName);
    if (!tree)
        return fail(error, DSDIR_E_BADNAME, notAFullName(fullName));
    if (result)
        *result = text(*tree);
    return S_OK;
}

} // namespace dsdir
