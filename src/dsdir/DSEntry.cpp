#include "DSEntry.h"

#include "TextRules.h"
#include "TreeAccess.h"

#include <new>

using namespace automation;
using namespace Qt::StringLiterals;

namespace dsdir {

DSEntry::DSEntry(QString tree, QString typed)
    : m_tree(std::move(tree))
    , m_typed(std::move(typed))
{}

HRESULT DSEntry::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    return guarded(error, [&] { return dispatch(id, kind, args, result, error); });
}

HRESULT DSEntry::dispatch(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    if (id != DISPID_VerifyPassword)
        return memberNotFound(id, error);
    if (const HRESULT hr = checkReadOnly(kind, u"VerifyPassword", error); failed(hr))
        return hr;
    QString password;
    if (const HRESULT hr = stringArgument(args, u"VerifyPassword", password, error); failed(hr))
        return hr;
    bool matches = false;
    const HRESULT hr = verifyPassword(password, matches, error);
    protocol::wipeSecret(password);
    if (failed(hr))
        return hr;
    if (result)
        *result = Variant(matches);
    return S_OK;
}

HRESULT DSEntry::verifyPassword(const QString& password, bool& matches, ErrorInfo* error) const
{
    // No one has no password to check: fail closed rather than answer false,
    // so the caller can say why.
    if (m_typed.isEmpty())
        return failNotLoggedIn(m_tree, error);
    std::unique_ptr<dsclient::WorkstationDirectory> directory;
    if (const HRESULT hr = openTreeDirectory(m_tree, directory, error); failed(hr))
        return hr;
    // The entry is found again by name: the directory may have been rebuilt
    // since. The check takes the same time for a wrong password, a user without
    // one and an entry that is no user.
    const auto checked = directory->verifyPassword(m_typed, password);
    if (!checked.ok()) {
        if (checked.code == dsclient::DirectoryError::NotFound)
            return fail(error, DSDIR_E_NOTFOUND,
                        u"The entry %1 is no longer in the directory tree %2."_s.arg(m_typed, m_tree));
        return fail(error, DSDIR_E_STORE, checked.error);
    }
    matches = *checked.value;
    return S_OK;
}

} // namespace dsdir
