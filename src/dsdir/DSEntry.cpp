#include "DSEntry.h"

#include "TreeAccess.h"

#include <new>

using namespace automation;
using namespace Qt::StringLiterals;

namespace dsdir {

namespace {

// Overwrites a copy of a password before its memory is given back.
void wipe(QString& secret)
{
    secret.fill(u'\0');
    secret.clear();
}

} // namespace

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
    wipe(password);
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
    std::optional<directory::DirectoryStore> store;
    if (const HRESULT hr = openTreeStore(m_tree, store, error); failed(hr))
        return hr;
    // The entry is found again by name: the store may have been rebuilt since.
    const auto entry = store->findByTyped(m_typed);
    if (!entry.ok()) {
        if (entry.code == directory::ErrorCode::NotFound)
            return fail(error, DSDIR_E_NOTFOUND,
                        u"The entry %1 is no longer in the directory tree %2."_s.arg(m_typed, m_tree));
        return fail(error, DSDIR_E_STORE, entry.error);
    }
    // The store's check takes the same time for a wrong password, a user
    // without one and an entry that is no user, and it never keeps the password.
    const auto checked = store->verifyPassword(entry.value->id, password);
    if (!checked.ok())
        return fail(error, DSDIR_E_STORE, checked.error);
    matches = *checked.value;
    return S_OK;
}

} // namespace dsdir
