// The URI list and the rule for where a password may travel.
#include "LdapTransport.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <ldap.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

namespace ldapclient {

namespace {

// Holds copies of the two parts that decide whether a password may travel, so it outlives the
// library's URL description, which parseUri frees.
struct ParsedUri
{
    QString scheme; // lower case
    QString host;
};

// Nothing, with `why`, for a URI the connection would not use as given.
std::optional<ParsedUri> parseUri(const QString& uri, QString* why)
{
    LDAPURLDesc* desc = nullptr;
    const QByteArray utf8 = uri.toUtf8();
    if (ldap_url_parse(utf8.constData(), &desc) != LDAP_URL_SUCCESS || !desc) {
        *why = u"\"%1\" is not an LDAP URI"_s.arg(uri);
        return std::nullopt;
    }
    ParsedUri parsed{QString::fromUtf8(desc->lud_scheme).toLower(), QString::fromUtf8(desc->lud_host)};
    // Worked out before the description is freed, since it reads through its pointers. An empty DN
    // counts as none.
    const bool extras = (desc->lud_dn && *desc->lud_dn) || desc->lud_attrs || desc->lud_filter || desc->lud_exts;
    ldap_free_urldesc(desc);
    if (parsed.scheme != "ldap"_L1 && parsed.scheme != "ldaps"_L1 && parsed.scheme != "ldapi"_L1) {
        *why = u"\"%1\": only ldap://, ldaps:// and ldapi:// are served"_s.arg(uri);
        return std::nullopt;
    }
    if (extras) {
        *why = u"\"%1\": a server URI names only the scheme, host and port"_s.arg(uri);
        return std::nullopt;
    }
    return parsed;
}

} // namespace

UriList splitUris(const QString& list)
{
    static const QRegularExpression separators(u"[\\s,]+"_s);
    UriList result;
    const QStringList parts = list.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        result.status = Status::failure(Error::InvalidInput, u"no directory server URI is given"_s);
        return result;
    }
    for (const QString& part : parts) {
        QString why;
        if (!parseUri(part, &why)) {
            result.status = Status::failure(Error::InvalidInput, printable(why));
            // One bad URI fails the whole list: those accepted before it are dropped too, so a
            // caller never gets a partial list along with a failure.
            result.uris.clear();
            return result;
        }
        result.uris.append(part);
    }
    return result;
}

// The text is only parsed, never looked up, so a host name gives false, "localhost" included, and
// so does an empty host.
bool isLoopbackAddress(const QString& host)
{
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

Status checkPasswordTransport(const QString& uriList, bool startTls)
{
    const UriList list = splitUris(uriList);
    if (!list.status.ok())
        return list.status;
    for (const QString& uri : list.uris) {
        QString why;
        const auto parsed = parseUri(uri, &why);
        // `parsed` is used without a test because splitUris has already put the same text through
        // parseUri. A scheme other than ldap can only be ldaps or ldapi here, as parseUri turns
        // the rest away.
        if (parsed->scheme != "ldap"_L1 || startTls || isLoopbackAddress(parsed->host))
            continue;
        return Status::failure(
            Error::InsecureTransport,
            printable(u"%1: passwords would travel over the network unprotected. Use ldaps://, turn StartTLS on, "
                      "or use ldapi:// on the directory server itself; plain ldap:// is allowed only to the "
                      "loopback address (127.0.0.1 or [::1], written as such)"_s.arg(uri)));
    }
    return Status::success();
}

} // namespace ldapclient
