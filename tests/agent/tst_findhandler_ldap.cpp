// Finding a caller (FindTable) against a real slapd that the test starts on
// loopback with the project's configuration and demo tree.
#include "FindTable.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FindTable table(directoryBackends({"ldap"}));
    return QTest::qExec(&table, argc, argv);
}
