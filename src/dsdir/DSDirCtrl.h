// The directory control. It works in one location at a time (a tree's full
// name, "DS:\\HOME\home" until the first put of LocationFullName) and answers
// the operator's names and entries from the tree's directory, reached through
// the workstation's connection to the tree.
//
// Name forms:
//   full name    DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME  (tree and typed name)
//   object name  HDESK.IT.HQ.ACME  (the typeless dotted name, which the server
//                agent resolves; requests carry it on their first line)
//   tree name    ACME
//
// A location in a tree that has no connection at this workstation is kept as
// given. LoggedInFullName answers the empty string there: no one is logged in.
// The empty full name names no one: EntryByFullName("") answers an entry that
// stands for no one in the current location's tree, whose VerifyPassword fails
// with DSDIR_E_NOTLOGGEDIN, and ObjectNameOf("") and TreeNameOf("") answer the
// empty string. So the program starts without any connection and fails only
// where an identity is needed. EntryByFullName fails with DSDIR_E_NOTLOGGEDIN
// for any other name in a tree without a connection. ObjectNameOf and
// TreeNameOf only take names apart and need no connection.
#pragma once

#include "DSDirTypes.h"

#include <QString>

namespace dsdir {

class DSDirCtrl final : public automation::Implements<_DDSDir>
{
public:
    DSDirCtrl();

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;

private:
    automation::HRESULT dispatch(automation::DispId id, automation::InvokeKind kind,
                                 std::span<automation::Variant> args, automation::Variant* result,
                                 automation::ErrorInfo* error);
    automation::HRESULT locationFullName(automation::InvokeKind kind, std::span<automation::Variant> args,
                                         automation::Variant* result, automation::ErrorInfo* error);
    automation::HRESULT loggedInFullName(automation::Variant* result, automation::ErrorInfo* error) const;
    automation::HRESULT entryByFullName(const QString& fullName, automation::Variant* result,
                                        automation::ErrorInfo* error) const;
    automation::HRESULT objectNameOf(const QString& fullName, automation::Variant* result,
                                     automation::ErrorInfo* error) const;
    automation::HRESULT treeNameOf(const QString& fullName, automation::Variant* result,
                                   automation::ErrorInfo* error) const;

    QString m_location;
};

} // namespace dsdir
