// The session control's automation surface: interface and class identifiers
// and dispatch ids. Clients call every member through IDispatch::Invoke.
#pragma once

#include "Dispatch.h"

namespace dssess {

using automation::DispId;
using automation::Guid;

// The control (class name DSSessLib.DSSess).
// The interface keeps its published name, leading underscore and all.
class _DDSSess : public automation::IDispatch // NOLINT(bugprone-reserved-identifier)
{
public:
    using Parent = automation::IDispatch;
    static constexpr Guid iid = Guid::parse("{3F0A9C41-6E2B-5D17-9C84-2B5E7A1D0C63}");

protected:
    ~_DDSSess() = default;
};

// The collection of connected trees.
class IDSNetworkNames : public automation::IDispatch
{
public:
    using Parent = automation::IDispatch;
    static constexpr Guid iid = Guid::parse("{61E94972-1141-5C2E-83F0-A4727A9F334D}");

protected:
    ~IDSNetworkNames() = default;
};

// One connected tree.
class IDSNetworkName : public automation::IDispatch
{
public:
    using Parent = automation::IDispatch;
    static constexpr Guid iid = Guid::parse("{8C71DD07-3878-5C70-B0FD-942C299A096F}");

protected:
    ~IDSNetworkName() = default;
};

inline constexpr Guid CLSID_DSNetworkNames = Guid::parse("{A4A60E88-9537-5C7A-961C-9815F17B6BAA}");
inline constexpr Guid CLSID_DSNetworkName = Guid::parse("{0B7B3676-672F-50EB-8684-5A2E211FE68A}");

inline constexpr const char* DSSessClassName = "DSSessLib.DSSess";

// _DDSSess
inline constexpr DispId DISPID_ConnectedTrees = 10;
// IDSNetworkNames
inline constexpr DispId DISPID_Count = 1;
inline constexpr DispId DISPID_Item = 2;
// IDSNetworkName
inline constexpr DispId DISPID_FullName = 1;
inline constexpr DispId DISPID_ShortName = 2;

} // namespace dssess
