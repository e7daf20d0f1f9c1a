// The request handler's verb table and an inquiry's bytes (HandlerTable)
// against a directory server the test starts itself on loopback: built once
// per server, with KESTRA_HANDLER_BACKEND naming it ("ldap": slapd, "ad":
// Samba's domain controller).
#include "HandlerTable.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    HandlerTable table(directoryBackends({KESTRA_HANDLER_BACKEND}));
    return QTest::qExec(&table, argc, argv);
}
