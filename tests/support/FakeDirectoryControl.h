// Stand-ins for the two directory controls, built on the automation runtime,
// and a loader that hands them out by class name: a scripted directory control
// that records every call in order, and a session control with a fixed list
// of connected trees.
#pragma once

#include "Automation.h"
#include "DSDirTypes.h"

#include <QHash>
#include <QString>
#include <QStringList>

class FakeDirectoryControl final : public automation::Implements<automation::IDispatch>
{
public:
    // The calls made, e.g. "put LocationFullName DS:\\ACME", "ObjectNameOf <name>".
    QStringList calls;
    QString location = QString::fromUtf16(dsdir::StartLocation);

    // Answers. A status in `failures` makes that member fail with it.
    automation::Variant loggedIn = automation::Variant(std::u16string(u"DS:\\\\ACME\\CN=HDESK.OU=IT.O=ACME"));
    automation::Variant objectName = automation::Variant(std::u16string(u"HDESK.IT.ACME"));
    automation::Variant treeName = automation::Variant(std::u16string(u"ACME"));
    automation::Variant verifyAnswer = automation::Variant(true);
    bool entryIsObject = true; // false: EntryByFullName answers a string
    QHash<automation::DispId, automation::HRESULT> failures;
    automation::HRESULT verifyFailure = automation::S_OK;

    // Entries handed out and not yet released.
    static int liveEntries;

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;
};

// A session control whose ConnectedTrees answers something that is no collection.
class NotACollectionSession final : public automation::Implements<automation::IDispatch>
{
public:
    automation::HRESULT Invoke(automation::DispId, automation::InvokeKind, std::span<automation::Variant>,
                               automation::Variant* result, automation::ErrorInfo*) override
    {
        *result = automation::Variant(std::int32_t(3));
        return automation::S_OK;
    }
};

// A session control whose ConnectedTrees lists the given trees, in order.
class FakeSessionControl final : public automation::Implements<automation::IDispatch>
{
public:
    QStringList trees;

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;
};

// Hands out the two fakes by their class names; refuses every other class, and
// both when `refuse` is set (as a missing component would).
class FakeControlsLoader final : public automation::ComponentLoader
{
public:
    FakeControlsLoader();

    automation::ComPtr<FakeSessionControl> session;
    automation::ComPtr<FakeDirectoryControl> directory;
    bool refuse = false;

    automation::HRESULT create(const std::string& className, automation::ComPtr<automation::IDispatch>& out,
                               std::string* error) override;
};
