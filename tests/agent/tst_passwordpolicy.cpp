// A reset that knows the user's password policy (PolicyTable) on the
// in-memory fake and the store, and against a real slapd or Samba domain
// controller when built as tst_passwordpolicy_ldap or tst_passwordpolicy_ad.
#include "PolicyTable.h"

#include <QCoreApplication>
#include <QTest>

#ifndef KESTRA_POLICY_BACKENDS
#define KESTRA_POLICY_BACKENDS "fake", "store"
#endif

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    PolicyTable table(directoryBackends({KESTRA_POLICY_BACKENDS}));
    return QTest::qExec(&table, argc, argv);
}
