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
    std::unique_ptr<workstation::WorkstationDirectory> directory;
    if (const HRESULT hr = openTreeDirectory(m_tree, directory, error); failed(hr))
        return hr;
    // The entry is found again by name: the directory may have been rebuilt
    // since. A store checks the password with the same work for a wrong
    // password, a user without one and an entry that is no user; a directory
    // server gets a fresh bind as the entry.
    const auto checked = directory->checkLogin(m_typed, password);
    if (!checked.ok()) {
        if (checked.outcome == DirectoryOutcome::NotFound)
            return fail(error, DSDIR_E_NOTFOUND,
                        u"The entry %1 is no longer in the directory tree %2."_s.arg(m_typed, m_tree));
        return fail(error, DSDIR_E_STORE, checked.detail);
    }
    // An account that may not log in verifies nothing, even with its own
    // password; the caller is told why instead of hearing "wrong password".
    switch (checked.value.outcome) {
    case workstation::LoginOutcome::Accepted: matches = true; return S_OK;
    case workstation::LoginOutcome::WrongPassword: matches = false; return S_OK;
    case workstation::LoginOutcome::Disabled:
        return fail(error, DSDIR_E_ACCOUNT, u"The account %1 is disabled."_s.arg(m_typed));
    case workstation::LoginOutcome::IntruderLocked:
        return fail(error, DSDIR_E_ACCOUNT,
                    u"The account %1 is locked after incorrect logins; the intruder lockout must be reset "
                    "first."_s.arg(m_typed));
    case workstation::LoginOutcome::PasswordExpired:
        return fail(error, DSDIR_E_ACCOUNT,
                    u"The password of %1 has expired and no grace logins are left."_s.arg(m_typed));
    case workstation::LoginOutcome::MustChange:
        return fail(
            error, DSDIR_E_ACCOUNT,
            u"The password of %1 is right, but the directory takes it for nothing until it is changed."_s.arg(m_typed));
    case workstation::LoginOutcome::AccountExpired:
        return fail(error, DSDIR_E_ACCOUNT, u"The account %1 has expired."_s.arg(m_typed));
    }
    return fail(error, E_FAIL, u"The password check gave no answer."_s);
}

} // namespace dsdir
