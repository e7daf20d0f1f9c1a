// The directory control's automation surface: interface identifiers, dispatch
// ids, its class name and the status codes of its own failures. Clients call
// every member through IDispatch::Invoke; string arguments may come by value
// or by reference.
#pragma once

#include "Dispatch.h"

namespace dsdir {

using automation::DispId;
using automation::Guid;
using automation::HRESULT;

// The control (class name DSDirLib.DSDir).
// The interface keeps its published name, leading underscore and all.
class _DDSDir : public automation::IDispatch // NOLINT(bugprone-reserved-identifier)
{
public:
    using Parent = automation::IDispatch;
    static constexpr Guid iid = Guid::parse("{5B0E7D3A-2C41-5F86-A913-6E4D2B8C7F15}");

protected:
    ~_DDSDir() = default;
};

// One directory entry, as EntryByFullName hands it out.
class IDSEntry : public automation::IDispatch
{
public:
    using Parent = automation::IDispatch;
    static constexpr Guid iid = Guid::parse("{37C56F86-F9D9-5150-8373-0F55875A0933}");

protected:
    ~IDSEntry() = default;
};

inline constexpr const char* DSDirClassName = "DSDirLib.DSDir";

// Where a new control instance starts, until the first put of LocationFullName.
inline constexpr char16_t StartLocation[] = u"DS:\\\\HOME\\home";

// _DDSDir
inline constexpr DispId DISPID_LocationFullName = 1; // read and write: a full name
inline constexpr DispId DISPID_LoggedInFullName = 7; // read only
inline constexpr DispId DISPID_EntryByFullName = 10; // method (full name) -> IDSEntry
inline constexpr DispId DISPID_ObjectNameOf = 11;    // method (full name) -> dotted name
inline constexpr DispId DISPID_TreeNameOf = 13;      // method (full name) -> tree name
// IDSEntry
inline constexpr DispId DISPID_VerifyPassword = 13; // method (password) -> Boolean

// The control's own failures; each comes with a description in plain words.
// No one is logged in to the tree at this workstation (no connection for it).
inline constexpr HRESULT DSDIR_E_NOTLOGGEDIN = automation::makeStatus(0x80040201u);
// The tree's directory cannot be opened, read or reached (missing, busy,
// damaged, another tree's, a server that does not answer).
inline constexpr HRESULT DSDIR_E_STORE = automation::makeStatus(0x80040202u);
// No entry of that name in the tree.
inline constexpr HRESULT DSDIR_E_NOTFOUND = automation::makeStatus(0x80040203u);
// Not a full name ("DS:\\TREE" or "DS:\\TREE\CN=NAME.OU=UNIT.O=ORG").
inline constexpr HRESULT DSDIR_E_BADNAME = automation::makeStatus(0x80040204u);
// The connections file cannot be read or is not trusted.
inline constexpr HRESULT DSDIR_E_CONNECTIONS = automation::makeStatus(0x80040205u);
// The account may not log in (disabled, locked after incorrect logins, password
// expired), so its password is not taken as verified.
inline constexpr HRESULT DSDIR_E_ACCOUNT = automation::makeStatus(0x80040206u);

} // namespace dsdir
