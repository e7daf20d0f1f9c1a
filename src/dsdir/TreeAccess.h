// How the directory control reaches a tree: the workstation's connection to it
// (the per-user connections file that dslogin writes) names the logged-in user
// and the directory the login was made against. A tree without a connection
// cannot be reached: no one is logged in to it here.
#pragma once

#include "Connections.h"
#include "Dispatch.h"
#include "WorkstationDirectory.h"

#include <QString>

#include <memory>
#include <new>
#include <optional>

namespace dsdir {

// "DS:\\TREE" or "DS:\\TREE\anything": the tree part of a location or full
// name ("DS:" in any case). Nothing when there is no valid tree name.
std::optional<QString> treeOfFullName(const QString& fullName);

// The connection to `tree` (compared without regard to case). Fails with
// DSDIR_E_CONNECTIONS when the connections file cannot be read, and with
// DSDIR_E_NOTLOGGEDIN when no connection to the tree is listed.
automation::HRESULT findConnection(const QString& tree, Connection& found, automation::ErrorInfo* error);

// Fails with DSDIR_E_NOTLOGGEDIN: no one is logged in to `tree` here.
automation::HRESULT failNotLoggedIn(const QString& tree, automation::ErrorInfo* error);

// The directory of a connected tree, as its connection names it. Fails with
// DSDIR_E_STORE when it is missing, busy, damaged, of a newer format, or holds
// another tree.
automation::HRESULT openTreeDirectory(const QString& tree, std::unique_ptr<workstation::WorkstationDirectory>& directory,
                                      automation::ErrorInfo* error);

// The one string argument of a method (by value or by reference). Fails with
// DISP_E_BADPARAMCOUNT for another number of arguments and DISP_E_TYPEMISMATCH
// for anything but text.
automation::HRESULT stringArgument(std::span<automation::Variant> args, const char16_t* member, QString& out,
                                   automation::ErrorInfo* error);

// The checks of a member that may only be read or called.
automation::HRESULT checkReadOnly(automation::InvokeKind kind, const char16_t* member, automation::ErrorInfo* error);

automation::HRESULT memberNotFound(automation::DispId id, automation::ErrorInfo* error);

automation::HRESULT fail(automation::ErrorInfo* error, automation::HRESULT code, const QString& description);

// Runs one member call so that nothing escapes into the caller's code: an
// exception becomes a failure status with a description.
template<typename Call>
automation::HRESULT guarded(automation::ErrorInfo* error, Call&& call)
{
    using namespace Qt::StringLiterals;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return fail(error, automation::E_OUTOFMEMORY, u"Out of memory"_s);
    } catch (...) {
        return fail(error, automation::E_FAIL, u"The directory control failed unexpectedly."_s);
    }
}

} // namespace dsdir
