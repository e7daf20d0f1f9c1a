// One connected tree: its name in directory-path form and as the scan gave it.
#pragma once

#include "DSSessTypes.h"
#include "ObjectSupport.h"

#include <string>

namespace dssess {

class DSNetObj final : public automation::Implements<IDSNetworkName>, private Counted
{
public:
    // The full name is "DS:\\" followed by the tree name.
    DSNetObj(Heap& heap, const std::u16string& shortName);

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;

    const std::u16string& fullName() const { return m_fullName; }
    const std::u16string& shortName() const { return m_shortName; }

private:
    std::u16string m_fullName;
    std::u16string m_shortName;
};

} // namespace dssess
