// Discovery of the operator's directory identity at start-up, through the
// session control (the connected trees) and the directory control (names and
// tree), and its release when the main window is unloaded.
#pragma once

#include "Automation.h"

#include <QString>

struct MainCode;

// The two directory controls that sit on the main window, created by class name.
struct NetworkControls
{
    automation::ComPtr<automation::IDispatch> DSSess1; // the session control
    automation::ComPtr<automation::IDispatch> DSDir1;  // the directory control
};

// The outcome of discovery (or of creating the controls). A failure names the
// control call that failed, with its status and description.
struct [[nodiscard]] NetworkResult
{
    automation::HRESULT code = automation::S_OK;
    QString operation;   // "ConnectedTrees", "LoggedInFullName", ...
    QString description; // the control's own words

    bool ok() const { return automation::succeeded(code); }
};

// Class names of the two controls.
inline constexpr char SessionControlClass[] = "DSSessLib.DSSess";
inline constexpr char DirectoryControlClass[] = "DSDirLib.DSDir";

// Creates both controls through the loader. The directory control starts in its
// own start location.
NetworkResult createNetworkControls(automation::ComponentLoader& loader, NetworkControls& out);

// Environment discovery, in this order: the Identify values to "not coded yet."
// and ContextID to 0; every connected tree's FullName put into the directory
// control's LocationFullName (the last one listed stays); OperatorFullName from
// LoggedInFullName; the operator's entry looked up and held; DefaultContext and
// UserObjectName from ObjectNameOf(OperatorFullName); PreferredDSTree from
// TreeNameOf(OperatorFullName); the entry released; NetworkReady set.
// Stops at the first failure of a control call, leaving NetworkReady clear.
NetworkResult InitNetwork(MainCode& code, automation::IDispatch* DSSess1, automation::IDispatch* DSDir1);

// Clears NetworkReady if it is set; calls neither control. Harmless twice.
void ShutdownNetworkStuff(MainCode& code);

// The message shown when discovery fails: what failed, the status number in
// hexadecimal and the description. Lines are separated by a carriage return.
QString discoveryFailureText(const NetworkResult& failure);
