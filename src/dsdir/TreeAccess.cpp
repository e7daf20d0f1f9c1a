/*
 * Turns a tree name into an open directory and gives the control's members their shared argument
 * checks and error reports. openTreeDirectory looks up the connection through findConnection,
 * opens what it names and hands it over only if it holds the requested tree. Failures found here
 * go through fail, so they carry the same source name and callers can return its result directly.
 * No state is kept between calls.
 */
#include "TreeAccess.h"

#include "DSDirTypes.h"
#include "TextRules.h"

using namespace automation;
using namespace Qt::StringLiterals;

namespace dsdir {

namespace {
constexpr char16_t Source[] = u"DSDir";
}

HRESULT fail(ErrorInfo* error, HRESULT code, const QString& description)
{
    return setError(error, code, Source, description.toStdU16String());
}

std::optional<QString> treeOfFullName(const QString& fullName)
{
    // The escaped literal is five characters, DS: and two backslashes. For ds:\\ACME\bob the rest
    // is ACME\bob, the backslash is at index 4 and the tree is ACME; without a further backslash
    // the whole rest is the tree.
    static constexpr QStringView prefix = u"DS:\\\\";
    if (!fullName.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView rest = QStringView(fullName).mid(prefix.size());
    const qsizetype slash = rest.indexOf(u'\\');
    const QString tree = (slash < 0 ? rest : rest.left(slash)).toString();
    if (!protocol::isValidTreeName(tree))
        return std::nullopt;
    return tree;
}

HRESULT findConnection(const QString& tree, Connection& found, ErrorInfo* error)
{
    const ConnectionsRead read = readConnections();
    if (!read.ok)
        return fail(error, DSDIR_E_CONNECTIONS, read.error);
    // The first match wins, and found is written only on a match.
    for (const Connection& connection : read.connections) {
        if (connection.tree.compare(tree, Qt::CaseInsensitive) == 0) {
            found = connection;
            return S_OK;
        }
    }
    return failNotLoggedIn(tree, error);
}

HRESULT failNotLoggedIn(const QString& tree, ErrorInfo* error)
{
    return fail(error, DSDIR_E_NOTLOGGEDIN,
                u"No one is logged in to the directory tree %1 at this workstation."_s.arg(tree));
}

HRESULT openTreeDirectory(const QString& tree, std::unique_ptr<workstation::WorkstationDirectory>& directory,
                          ErrorInfo* error)
{
    // Emptied first, so that every failure below leaves the caller with a null pointer instead of
    // an earlier directory.
    directory.reset();
    Connection connection;
    if (const HRESULT hr = findConnection(tree, connection, error); failed(hr))
        return hr;
    if (connection.address.isEmpty())
        return fail(error, DSDIR_E_STORE,
                    u"The connection to the directory tree %1 names no directory; log in to it again."_s.arg(tree));
    auto opened = workstation::openWorkstationDirectory(connection);
    if (!opened.ok())
        return fail(error, DSDIR_E_STORE, u"The directory of the tree %1 cannot be read: %2"_s.arg(tree, opened.detail));
    const QString held = opened.value->treeName();
    // A directory that opens may still hold another tree, so ownership passes to the caller only
    // after the names match, ignoring case.
    if (held.compare(tree, Qt::CaseInsensitive) != 0)
        return fail(error, DSDIR_E_STORE,
                    u"The directory %1 holds the tree %2, not %3."_s.arg(opened.value->location(), held, tree));
    directory = std::move(opened.value);
    return S_OK;
}

HRESULT stringArgument(std::span<Variant> args, const char16_t* member, QString& out, ErrorInfo* error)
{
    // The count is checked before args[0] is touched, since indexing an empty span is undefined.
    // On either failure out keeps its old value.
    if (args.size() != 1)
        return fail(error, DISP_E_BADPARAMCOUNT, u"%1 takes one argument."_s.arg(QString::fromUtf16(member)));
    const std::u16string* text = args[0].string();
    if (!text)
        return fail(error, DISP_E_TYPEMISMATCH, u"The argument of %1 must be text."_s.arg(QString::fromUtf16(member)));
    out = QString::fromStdU16String(*text);
    return S_OK;
}

HRESULT checkReadOnly(InvokeKind kind, const char16_t* member, ErrorInfo* error)
{
    // Only Put is refused; every other kind passes.
    if (kind == InvokeKind::Put)
        return fail(error, CTL_E_SETNOTSUPPORTED, u"%1 cannot be set."_s.arg(QString::fromUtf16(member)));
    return S_OK;
}

HRESULT memberNotFound(DispId id, ErrorInfo* error)
{
    return fail(error, DISP_E_MEMBERNOTFOUND, u"There is no member with dispatch id %1."_s.arg(id));
}

} // namespace dsdir
