// The session control. Of its members only ConnectedTrees is offered: a new
// collection of the trees this workstation is connected to, on every read.
#pragma once

#include "DSNetObjects.h"
#include "DSSessTypes.h"
#include "ObjectSupport.h"

namespace dssess {

class CDSSessCtrl final : public automation::Implements<_DDSSess>, private Counted
{
public:
    explicit CDSSessCtrl(Heap& heap);

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;

    // Scans the connected trees into a new collection; the caller holds its only reference.
    automation::HRESULT connectedTrees(automation::ComPtr<DSNetObjects>& out, automation::ErrorInfo* error);
};

} // namespace dssess
