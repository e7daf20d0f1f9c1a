// Which connections may carry a password. A password travels to the server
// only over ldapi (a local socket), TLS (ldaps://, or ldap:// with StartTLS),
// or plain ldap:// to the loopback address of this machine.
#pragma once

#include "LdapStatus.h"

#include <QString>
#include <QStringList>

namespace ldapclient {

// The URIs of a server list ("ldap://a ldaps://b", spaces or commas between
// them). Each must be an ldap://, ldaps:// or ldapi:// URI without a DN,
// attributes or extensions; otherwise `status` says which is not.
struct [[nodiscard]] UriList
{
    QStringList uris;
    Status status;
};
UriList splitUris(const QString& list);

// Refuses a list with a plain ldap:// URI to a host other than the loopback
// address (127.0.0.0/8 or ::1, written as such) when StartTLS is off, saying
// which URI and why.
Status checkPasswordTransport(const QString& uriList, bool startTls);

// 127.0.0.0/8 or ::1, as a literal address.
bool isLoopbackAddress(const QString& host);

} // namespace ldapclient
