// The component's one factory, found by the loader through the registry.
#include "CDSSessCtrl.h"

#include "AutomationExport.h"

#include <cstring>
#include <strings.h>

// Matches the class name without regard to case and makes a control on the process-wide heap. The
// result is nulled before the later checks, so it stays null on their failures; on success detach
// hands the reference to the caller.
extern "C" KESTRA_COMPONENT_EXPORT automation::HRESULT kestraCreateObject(const char* className,
                                                                          automation::IDispatch** out)
{
    using namespace automation;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!className || ::strcasecmp(className, dssess::DSSessClassName) != 0)
        return REGDB_E_CLASSNOTREG;
    ComPtr<dssess::CDSSessCtrl> control = dssess::create<dssess::CDSSessCtrl>(dssess::systemHeap());
    if (!control)
        return E_OUTOFMEMORY;
    *out = control.detach();
    return S_OK;
}
