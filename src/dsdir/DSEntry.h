// One directory entry as EntryByFullName hands it out. It keeps the entry's
// tree and typed name only, and reaches the directory again on every call, so
// it holds nothing open and always answers from the directory as it is now. An entry
// without a typed name stands for no one (EntryByFullName of the empty name):
// it verifies no password and says that no one is logged in to its tree.
#pragma once

#include "DSDirTypes.h"

#include <QString>

namespace dsdir {

class DSEntry final : public automation::Implements<IDSEntry>
{
public:
    DSEntry(QString tree, QString typed);

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;

private:
    automation::HRESULT dispatch(automation::DispId id, automation::InvokeKind kind,
                                 std::span<automation::Variant> args, automation::Variant* result,
                                 automation::ErrorInfo* error);
    automation::HRESULT verifyPassword(const QString& password, bool& matches, automation::ErrorInfo* error) const;

    QString m_tree;
    QString m_typed;
};

} // namespace dsdir
