// The kinds of directory the workstation reaches, in one table. A row is all
// that the rest of the program knows of a kind: its name in the connection
// record (and so in the connections file), the dslogin option that picks it
// and the usage lines that explain it, which of the record's settings it takes,
// and how its directory opens. openWorkstationDirectory() and dslogin ask the
// table and never name a kind; a new kind is its own implementation of
// WorkstationDirectory and one row here.
#pragma once

#include "WorkstationDirectory.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <span>

namespace workstation {

struct WorkstationKind
{
    // The kind's name in the connection record, e.g. "ldap" (see isKindName in Connections.cpp).
    QStringView name;
    // What such a directory is called in messages, e.g. "directory server".
    QStringView noun;

    // dslogin's option that picks the kind, with the directory's address as
    // its value: "--ldap" and the value's name in the usage text, "URI".
    QStringView option;
    QStringView valueName;
    // Whether the option may be given again, each value one more address of
    // the same directory, tried in order (the addresses are kept separated by
    // spaces); otherwise the last one given counts.
    bool repeats = false;
    // Whether the record's base, StartTLS and CA file apply (dslogin's --base,
    // --starttls and --ca-file).
    bool serverSettings = false;
    // dslogin's usage lines for the kind: the synopsis after "dslogin ", then
    // the explanation, each line but the first indented by four spaces more.
    QStringView usage;

    // The address as the record keeps it, from the option's value or an
    // earlier record (a store's path made absolute).
    QString (*address)(const QString& given) = nullptr;
    // Where the directory of a tree is when neither the command line nor an
    // earlier login says; empty when nowhere. nullptr for a kind that has to
    // be named.
    QString (*locate)(const QString& tree) = nullptr;
    // Opens the directory the record names, for reading.
    DirectoryResult<std::unique_ptr<WorkstationDirectory>> (*open)(const Connection& connection) = nullptr;
};

// Every kind this program reaches. The first is the one dslogin takes when
// the command line names none and no earlier login to the tree does.
std::span<const WorkstationKind> workstationKinds();

// The kind of that name; nullptr when this program cannot reach it.
const WorkstationKind* workstationKind(QStringView name);

} // namespace workstation
