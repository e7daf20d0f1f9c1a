// The LDAP client library against a real slapd started for the test (the
// project's configuration, schema and the demo tree): binds and the password
// policy, searches, changes with controls, failover, TLS, a lost or hung
// server; and the pure parts: escapes, dotted names, times, the transport rule,
// and what Active Directory adds (file times, a domain named by a tree name,
// why a domain controller refused a bind).
#include "AdDiagnostic.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "LdapTime.h"
#include "LdapTransport.h"
#include "SlapdFixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace ldapclient;

namespace {

// Exercises the client library from one Qt Test class, whose slots run in the order they are
// declared. A slot ending in _data fills a table, and the slot it is named after runs once per
// row. One slapd is started before the first test and shared by the rest, so a change made by one
// test or row is still there for the next. The private helpers open a fresh connection for each
// bind or read, so what a test checks comes from the server and not from the connection that made
// the change. Tests of the pure functions come first and send nothing to the server.
const QString kKcherry = u"cn=KCHERRY,ou=HQ,o=ACME"_s;
const QString kJquinton = u"cn=JQUINTON,ou=SALES,o=ACME"_s;
const QString kMquince = u"cn=MQUINCE,ou=WAREHOUSE,o=ACME"_s;
const QString kWarehouseSmith = u"cn=JSMITH,ou=WAREHOUSE,o=ACME"_s;
const QString kSalesSmith = u"cn=JSMITH,ou=SALES,o=ACME"_s;
const QString kOldtemp = u"cn=OLDTEMP,ou=WAREHOUSE,o=ACME"_s;
const QString kPpear = u"cn=PPEAR,ou=ORCHARD,ou=HQ,o=ACME"_s;
const QString kBplum = u"cn=BPLUM,ou=NORTH,ou=SALES,o=ACME"_s;
const QString kTrainee = u"cn=TRAINEE,ou=IT,ou=HQ,o=ACME"_s;
const QString kSdesk = u"cn=SDESK,ou=SALES,o=ACME"_s;
const QString kHdesk = u"cn=HDESK,ou=IT,ou=HQ,o=ACME"_s;
const QString kJquince = u"cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME"_s;

// The change that CHANGE and SPECIFY make: a new password that must be changed
// at the next login, never on an account an administrator disabled.
QList<Modification> newPassword(const QString& password)
{
    // Both replacements travel in one modify, so the server applies both or neither: a new
    // password cannot be stored without the flag that makes its owner change it. Replace works
    // whether or not pwdReset is already on the entry, where Add would fail on a second call.
    return {{Modification::Op::Replace, u"userPassword"_s, {password}},
            {Modification::Op::Replace, u"pwdReset"_s, {u"TRUE"_s}}};
}

// The server evaluates this filter on the target entry as part of the modify it is attached to, so
// no gap opens between checking the lock and changing the password. An entry without a lock time,
// or with an ordinary one, passes. The one value that marks an administrator's lock makes the
// modify fail with AssertionFailed.
const Control kNotDisabled = Control::assertion(u"(!(pwdAccountLockedTime=000001010000Z))"_s);

// Gives the base64 form that LDIF expects after a double colon. Plain LDIF text cannot carry a
// value that starts with a space, holds non-ASCII letters or contains a line break, and the escape
// test needs such values to arrive unchanged.
QString ldifValue(const QString& value)
{
    return QString::fromLatin1(value.toUtf8().toBase64());
}

} // namespace

// The tests share out the demo accounts, and that division has to be kept. KCHERRY keeps its
// password because the bind, transport and failover tests log in with it. WAREHOUSE's JSMITH is
// locked and unlocked, and SALES's JSMITH collects failures. HDESK, JQUINTON, MQUINCE and SDESK
// get new passwords, so userPassword() no longer opens them after passwordChange, and TRAINEE is
// left disabled. A new test that binds as one of these must come earlier or use another account.
class TestLdap : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase. Qt Test calls the _data slots after that, which is why they may
    // read the fixture's names, as bind_data does with agentDn().
    SlapdFixture m_slapd;

    // The common settings for connections to the fixture. With withCa false the CA path stays
    // empty, so the server's certificate cannot be checked and a TLS connection is expected not to
    // open. Tests that wait for a time-out copy the result and lower the limits, as ten seconds
    // per operation would make them slow.
    ConnectionOptions options(const QString& uris, bool startTls = false, bool withCa = true) const
    {
        ConnectionOptions o;
        o.uris = uris;
        o.startTls = startTls;
        o.caFile = withCa ? m_slapd.caFile() : QString();
        o.networkTimeoutMs = 3000;
        o.operationTimeoutMs = 10000;
        return o;
    }

    // kestrad's own connection: ldapi, bound with its password, its access rules.
    Status openAgent(Connection& connection) const
    {
        // A failed open is returned as it is, so the caller sees the transport's error and no bind
        // is tried on a connection that is not open.
        Status opened = connection.open(options(m_slapd.ldapiUri()));
        if (!opened.ok())
            return opened;
        return connection.simpleBind(m_slapd.agentDn(), Secret(m_slapd.agentPassword().toUtf8())).status;
    }

    // Binds on a connection of its own that ends with the call, so trying a user's password never
    // changes the identity of a connection the test is still using. If the open fails, its status
    // is returned with a default policy part. askPolicy decides whether the bind asks the server
    // for password policy details, which is what tells a locked account from a wrong password.
    BindResult bindAs(const QString& dn, const QString& password, bool askPolicy = true) const
    {
        Connection connection;
        const Status opened = connection.open(options(m_slapd.ldapiUri()));
        if (!opened.ok())
            return {opened, {}};
        return connection.simpleBind(dn, Secret(password.toUtf8()), askPolicy);
    }

    // The entry as the agent sees it, with the operational attributes.
    Entry readAsAgent(const QString& dn, const QStringList& attributes = {u"*"_s, u"+"_s}) const
    {
        // The default attribute list asks for "*", the ordinary attributes, and "+", the
        // operational ones. The lock, failure and grace times are operational and would be left
        // out by "*" alone. An empty Entry is returned when the open, the bind or the search
        // fails, or when the result is not exactly one entry.
        Connection connection;
        if (!openAgent(connection).ok())
            return {};
        SearchRequest request;
        request.base = dn;
        request.scope = Scope::Base;
        request.attributes = attributes;
        SearchResult found = connection.search(request);
        return found.status.ok() && found.entries.size() == 1 ? found.entries.first() : Entry{};
    }

private Q_SLOTS:
    // When this slot fails, Qt Test runs none of the test functions, the pure ones included. The
    // fixture's own explanation is therefore passed on as the failure message.
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_slapd.start(&why), qPrintable(why));
    }

    // --- Escapes, names, times and the transport rule -----------------------

    void escapes_data()
    {
        // Each row gives a raw value, then how it must look inside a filter and inside a DN. The
        // two rule sets differ: a star or a parenthesis is special in a filter and plain in a DN,
        // while a comma, plus or equals sign is the reverse. A backslash is escaped in both.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("dn");
        QTest::newRow("plain") << u"JQUINCE"_s << u"JQUINCE"_s << u"JQUINCE"_s;
        QTest::newRow("wildcard") << u"*"_s << u"\\2a"_s << u"*"_s;
        QTest::newRow("filter break-out")
            << u"*)(uid=*))(|(uid=*"_s << u"\\2a\\29\\28uid=\\2a\\29\\29\\28|\\28uid=\\2a"_s
            << u"*)(uid\\=*))(|(uid\\=*"_s;
        // The raw value is the five characters a\2ab. Put into a filter as it stands, \2a would be
        // read as an escaped star and match a*b, so the backslash itself becomes \5c.
        QTest::newRow("backslash") << u"a\\2ab"_s << u"a\\5c2ab"_s << u"a\\\\2ab"_s;
        // The length 3 is given because a NUL sits in the middle: a string built from the bare
        // pointer would end after the first letter and the row would test nothing special.
        QTest::newRow("NUL") << QString(reinterpret_cast<const QChar*>(u"a\0b"), 3) << u"a\\00b"_s << u"a\\00b"_s;
        QTest::newRow("line break") << u"a\r\nb"_s << u"a\\0d\\0ab"_s << u"a\\0d\\0ab"_s;
        QTest::newRow("DN break-out") << u"x,ou=IT,o=ACME"_s << u"x,ou=IT,o=ACME"_s << u"x\\,ou\\=IT\\,o\\=ACME"_s;
        QTest::newRow("second value") << u"x+uid=root"_s << u"x+uid=root"_s << u"x\\+uid\\=root"_s;
        // In a DN, spaces matter at the ends of a value, where an unescaped one is dropped. The
        // first and last are escaped and the inner one stays as it is.
        QTest::newRow("outer spaces") << u" a b "_s << u" a b "_s << u"\\ a b\\ "_s;
        // A leading # tells a DN parser that a hex-encoded value follows, so it is escaped there.
        // The next row shows the same character left alone inside a value.
        QTest::newRow("leading hash") << u"#04"_s << u"#04"_s << u"\\#04"_s;
        QTest::newRow("inner hash") << u"a#04"_s << u"a#04"_s << u"a#04"_s;
        QTest::newRow("specials") << u"q\"<>;"_s << u"q\"<>;"_s << u"q\\\"\\<\\>\\;"_s;
        QTest::newRow("non-ASCII") << u"Müller 日本"_s << u"Müller 日本"_s << u"Müller 日本"_s;
    }
    void escapes()
    {
        QFETCH(QString, input);
        QFETCH(QString, filter);
        QFETCH(QString, dn);
        QCOMPARE(escapeFilterValue(input), filter);
        QCOMPARE(escapeDnValue(input), dn);
        // The client library's own parser reads the escaped value back as one
        // level holding exactly the input.
        const auto parsed = parseDn(QString(u"cn="_s + escapeDnValue(input) + u",o=ACME"_s));
        QVERIFY(parsed);
        // Two levels means the value stayed in one piece. With the "DN break-out" input
        // x,ou=IT,o=ACME left unescaped, the parser would find four: cn=x, ou=IT and o=ACME twice.
        QCOMPARE(parsed->size(), 2);
        QCOMPARE(parsed->first().value, input);
    }

    // filterPattern is for text in which the user may type wildcards: a star stays a wildcard, a
    // run of stars becomes one, and everything else special is escaped as in escapeFilterValue.
    // For example )*(uid=* becomes \29*\28uid=*, so the parentheses cannot end the condition. A
    // backslash before a star does not make the star literal: a\* becomes a\5c*.
    void filterPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("filter");
        QTest::newRow("trailing") << u"JQUI*"_s << u"JQUI*"_s;
        QTest::newRow("leading") << u"*QUINCE"_s << u"*QUINCE"_s;
        QTest::newRow("runs count once") << u"**QU**CE**"_s << u"*QU*CE*"_s;
        QTest::newRow("only a wildcard") << u"*"_s << u"*"_s;
        QTest::newRow("parentheses stay values") << u")*(uid=*"_s << u"\\29*\\28uid=*"_s;
        QTest::newRow("backslash") << u"a\\*"_s << u"a\\5c*"_s;
    }
    void filterPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, filter);
        QCOMPARE(filterPattern(pattern), filter);
    }

    // Entries named by hostile values: the escaped DN creates exactly that
    // entry, and the escaped filter finds exactly it and nothing else.
    void escapesAgainstServer()
    {
        const QStringList hostile{u"*"_s,           u"*)(uid=*))(|(uid=*"_s,
                                  u"a\\2ab"_s,      u"x,ou=IT,o=ACME"_s,
                                  u"x+uid=root"_s,  u" a b "_s,
                                  u"#04"_s,         u"q\"<>;"_s,
                                  u"Müller 日本"_s, u"(objectClass=*)"_s,
                                  u"a\\"_s};
        // The unit comes first in the LDIF because a server refuses an entry whose parent does not
        // exist yet. The entries under it are devices, so the later searches for inetOrgPerson or
        // for a uid do not pick them up.
        QString ldif = u"dn: ou=ESCAPES,o=ACME\nchangetype: add\nobjectClass: organizationalUnit\nou: ESCAPES\n\n"_s;
        for (const QString& value : hostile) {
            const QString dn = u"cn="_s + escapeDnValue(value) + u",ou=ESCAPES,o=ACME"_s;
            // Both the DN and the cn use the double-colon form, so LDIF's own rules cannot alter
            // the value and only the DN escaping is being tested.
            ldif +=
                u"dn:: %1\nchangetype: add\nobjectClass: device\ncn:: %2\n\n"_s.arg(ldifValue(dn), ldifValue(value));
        }
        QString why;
        QVERIFY2(m_slapd.modify(ldif, &why), qPrintable(why));

        Connection agent;
        const Status bound = openAgent(agent);
        QVERIFY2(bound.ok(), qPrintable(bound.message));
        for (const QString& value : hostile) {
            SearchRequest request;
            request.base = u"ou=ESCAPES,o=ACME"_s;
            request.scope = Scope::OneLevel;
            // The count of one below depends on this escape. With the value * left raw, the filter
            // would be (cn=*), a test for presence, and all eleven entries would come back.
            request.filter = u"(cn="_s + escapeFilterValue(value) + u')';
            const SearchResult found = agent.search(request);
            QVERIFY2(found.status.ok(), qPrintable(found.status.message));
            QVERIFY2(found.entries.size() == 1, qPrintable(value));
            QCOMPARE(found.entries.first().value(u"cn"_s), value);
            // The server may write an escape differently from escapeDnValue, for instance as a hex
            // pair. The returned DN is therefore parsed and its first value compared, not its
            // text.
            const auto rdns = parseDn(found.entries.first().dn);
            QVERIFY(rdns);
            QCOMPARE(rdns->first().value, value);
        }
    }

    // Both directions where `dn` and `dotted` are given; none where one is empty.
    void dottedNames_data()
    {
        // leafType is the attribute type for the first level when a DN is made from a dotted name,
        // because the dotted form does not say whether ORCHARD is a cn or an ou. An empty dn with
        // a dotted name means the name must be refused; a dn with an empty dotted means the DN has
        // no dotted form.
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("leafType");
        QTest::addColumn<QString>("dotted");
        QTest::newRow("user") << kJquince << u"o=ACME"_s << u"cn"_s << u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("group at the top") << u"cn=STAFF,o=ACME"_s << u"o=ACME"_s << u"cn"_s << u"STAFF.ACME"_s;
        QTest::newRow("unit") << u"ou=ORCHARD,ou=HQ,o=ACME"_s << u"o=ACME"_s << u"ou"_s << u"ORCHARD.HQ.ACME"_s;
        QTest::newRow("the base") << u"o=ACME"_s << u"o=ACME"_s << u"cn"_s << u"ACME"_s;
        // The base sets what counts as inside and supplies the upper levels' types, but it is not
        // cut from the dotted name: with base ou=HQ,o=ACME the result still ends in HQ.ACME. The
        // later row "dotted above the base" shows that plain ACME is then refused.
        QTest::newRow("deeper base") << kJquince << u"ou=HQ,o=ACME"_s << u"cn"_s << u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("dc base") << u"cn=JDOE,ou=STAFF,dc=example,dc=org"_s << u"dc=example,dc=org"_s << u"cn"_s
                                 << u"JDOE.STAFF.example.org"_s;
        QTest::newRow("escaped comma") << u"cn=SMITH\\, J,o=ACME"_s << u"o=ACME"_s << u"cn"_s << u"SMITH, J.ACME"_s;
        QTest::newRow("hostile level") << u"cn=x\\,ou\\=IT,o=ACME"_s << u"o=ACME"_s << u"cn"_s << u"x,ou=IT.ACME"_s;
        // A dot inside a value would be read back as a level boundary, J.DOE.ACME becoming DOE
        // below ACME, so such a DN gets no dotted name at all.
        QTest::newRow("dot in a value") << u"cn=J.DOE,o=ACME"_s << u"o=ACME"_s << u"cn"_s << QString();
        QTest::newRow("outside the base") << u"cn=X,o=OTHER"_s << u"o=ACME"_s << u"cn"_s << QString();
        QTest::newRow("dotted outside the base") << QString() << u"o=ACME"_s << u"cn"_s << u"X.OTHER"_s;
        QTest::newRow("dotted above the base") << QString() << u"ou=HQ,o=ACME"_s << u"cn"_s << u"ACME"_s;
        QTest::newRow("two values") << u"cn=X+uid=Y,o=ACME"_s << u"o=ACME"_s << u"cn"_s << QString();
        QTest::newRow("hex value") << u"cn=#04024869,o=ACME"_s << u"o=ACME"_s << u"cn"_s << QString();
        QTest::newRow("not a DN") << u"JQUINCE.ORCHARD"_s << u"o=ACME"_s << u"cn"_s << QString();
        QTest::newRow("empty level") << QString() << u"o=ACME"_s << u"cn"_s << u"JQUINCE..HQ.ACME"_s;
        QTest::newRow("empty name") << QString() << u"o=ACME"_s << u"cn"_s << u""_s;
    }
    void dottedNames()
    {
        QFETCH(QString, dn);
        QFETCH(QString, base);
        QFETCH(QString, leafType);
        QFETCH(QString, dotted);
        if (!dn.isEmpty()) {
            QString why;
            const auto toDotted = dnToDotted(dn, base, &why);
            // A DN without a dotted form must also give a reason, since that text is what a caller
            // has to show.
            if (dotted.isEmpty()) {
                QVERIFY(!toDotted);
                QVERIFY(!why.isEmpty());
            } else {
                QVERIFY2(toDotted, qPrintable(why));
                QCOMPARE(*toDotted, dotted);
            }
        }
        // Rows with a DN but no dotted name stop before this point, as they have nothing to
        // convert back. The "empty name" row has both fields empty and must still get here, to
        // show that an empty string is refused and not taken for the base.
        if (!dotted.isEmpty() || dn.isEmpty()) {
            const auto toDn = dottedToDn(dotted, base, leafType);
            if (dn.isEmpty()) {
                QVERIFY(!toDn);
            } else {
                QVERIFY(toDn);
                QCOMPARE(*toDn, dn);
            }
        }
    }

    // Letter case does not matter for matching, but the two directions keep different spellings.
    // From a dotted name, the levels keep the case typed while the base is copied from the
    // argument, so acme becomes o=ACME. From a DN, the DN's own spelling is kept to the end, which
    // gives a last level of acme.
    void dottedNamesIgnoreCase()
    {
        QCOMPARE(dottedToDn(u"jquince.orchard.hq.acme"_s, u"o=ACME"_s).value_or(QString()),
                 u"cn=jquince,ou=orchard,ou=hq,o=ACME"_s);
        QCOMPARE(dnToDotted(u"CN=JQUINCE,OU=ORCHARD,OU=HQ,O=acme"_s, u"o=ACME"_s).value_or(QString()),
                 u"JQUINCE.ORCHARD.HQ.acme"_s);
        // Compared with a filled optional, so an empty answer fails the test instead of passing
        // for false.
        QCOMPARE(isWithin(kJquince, u"OU=hq,o=acme"_s), std::optional<bool>(true));
        QCOMPARE(isWithin(kJquince, u"ou=SALES,o=ACME"_s), std::optional<bool>(false));
    }

    // An invalid QDateTime in the utc column marks text that must be refused, and its local text
    // is then empty. The last column is the same moment on a London clock, so a summer row is one
    // hour ahead: 22:59:59 UTC on 30 June shows as 23:59:59.
    void times_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QString>("london");
        const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("winter") << u"20261127070110Z"_s << at(2026, 11, 27, 7, 1, 10) << u"2026-11-27 07:01:10"_s;
        QTest::newRow("summer") << u"20270630225959Z"_s << at(2027, 6, 30, 22, 59, 59) << u"2027-06-30 23:59:59"_s;
        QTest::newRow("microseconds") << u"20261216181756.870344Z"_s << at(2026, 12, 16, 18, 17, 56, 870)
                                      << u"2026-12-16 18:17:56"_s;
        QTest::newRow("comma fraction") << u"20261127070110,5Z"_s << at(2026, 11, 27, 7, 1, 10, 500)
                                        << u"2026-11-27 07:01:10"_s;
        QTest::newRow("no seconds") << u"202611270701Z"_s << at(2026, 11, 27, 7, 1, 0) << u"2026-11-27 07:01:00"_s;
        // The fraction belongs to the last unit written. After the hour, .5 is half an hour, so
        // 07.5 is 07:30:00; in the comma row above it follows the seconds and gives 500 ms.
        QTest::newRow("hour fraction") << u"2026112707.5Z"_s << at(2026, 11, 27, 7, 30, 0) << u"2026-11-27 07:30:00"_s;
        QTest::newRow("east of UTC") << u"20261127070110+0100"_s << at(2026, 11, 27, 6, 1, 10)
                                     << u"2026-11-27 06:01:10"_s;
        // An offset is taken away to reach UTC, so one west of Greenwich adds time: 07:01:10 with
        // -0530 is 12:31:10 UTC. The row before goes the other way, from 07:01:10 to 06:01:10.
        QTest::newRow("west of UTC") << u"20261127070110-0530"_s << at(2026, 11, 27, 12, 31, 10)
                                     << u"2026-11-27 12:31:10"_s;
        // Second 60 is accepted and carried over. 23:59:60 on 31 December 2016 becomes midnight on
        // 1 January 2017, since QTime cannot hold a second 60.
        QTest::newRow("leap second") << u"20161231235960Z"_s << at(2017, 1, 1, 0, 0, 0) << u"2017-01-01 00:00:00"_s;
        // The value that marks an administrator's lock has the shape of a time but must not parse
        // as one. Code that shows a lock time has to ask isAdministrativeLock as well.
        QTest::newRow("administrative lock") << u"000001010000Z"_s << QDateTime() << QString();
        QTest::newRow("month 13") << u"20261327070110Z"_s << QDateTime() << QString();
        QTest::newRow("30 February") << u"20260230070110Z"_s << QDateTime() << QString();
        QTest::newRow("no zone") << u"20261127070110"_s << QDateTime() << QString();
        QTest::newRow("trailing text") << u"20261127070110Zjunk"_s << QDateTime() << QString();
        QTest::newRow("ISO form") << u"2026-11-27 07:01:10"_s << QDateTime() << QString();
        QTest::newRow("empty fraction") << u"20261127070110.Z"_s << QDateTime() << QString();
        QTest::newRow("offset 24 hours") << u"20261127070110+2400"_s << QDateTime() << QString();
        QTest::newRow("empty") << QString() << QDateTime() << QString();
    }
    // Whether a row expects a time is read from utc.isValid(), and parser and local text must
    // agree on it. London is used because its clock differs from UTC for part of the year only, so
    // a zone that was ignored would show in the summer row.
    void times()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        QFETCH(QString, london);
        const QTimeZone zone("Europe/London");
        QVERIFY(zone.isValid());
        const auto parsed = parseGeneralizedTime(text);
        QCOMPARE(parsed.has_value(), utc.isValid());
        QCOMPARE(generalizedTimeToLocalText(text, zone), london);
        if (!utc.isValid())
            return;
        QCOMPARE(*parsed, utc);
        // Written back in whole seconds, it reads as the same second.
        const QString written = formatGeneralizedTime(utc);
        QVERIFY(written.endsWith(u'Z'));
        // Writing drops the fraction, so the milliseconds are taken off the expected value before
        // comparing: 18:17:56.870 must come back as 18:17:56.000.
        QCOMPARE(parseGeneralizedTime(written), std::optional(utc.addMSecs(-utc.time().msec())));
    }

    // Active Directory's file times: 100 ns steps since 1601 in UTC, with two
    // ways of writing "never".
    void fileTimes_data()
    {
        // As in times_data, an invalid utc means that no time may be returned. One millisecond is
        // 10000 steps.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QString>("london");
        const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        // 23:59:59 UTC on 30 June falls on the next day in London's summer time, so this row also
        // shows that the date moves along with the hour.
        QTest::newRow("summer") << u"134588735990000000"_s << at(2027, 6, 30, 23, 59, 59) << u"2027-07-01 00:59:59"_s;
        QTest::newRow("winter, milliseconds")
            << u"134402364701230000"_s << at(2026, 11, 27, 7, 1, 10, 123) << u"2026-11-27 07:01:10"_s;
        // The last digits, 9999 steps, are just under one millisecond. They are cut and not
        // rounded up, so the result stays at 23:59:59.000 and does not become 23:59:59.001.
        QTest::newRow("steps finer than a millisecond are dropped")
            << u"134588735990009999"_s << at(2027, 6, 30, 23, 59, 59) << u"2027-07-01 00:59:59"_s;
        QTest::newRow("never: 0") << u"0"_s << QDateTime() << QString();
        QTest::newRow("never: the largest value") << u"9223372036854775807"_s << QDateTime() << QString();
        // The domain stores lengths of time as negative counts in the same format. This one is
        // 7776000 seconds, or 90 days, and must not be turned into a date before 1601.
        QTest::newRow("a duration (negative)") << u"-77760000000000"_s << QDateTime() << QString();
        QTest::newRow("forever (a duration)") << u"-9223372036854775808"_s << QDateTime() << QString();
        // One more than the largest signed 64-bit number. It has to be refused as a failed
        // conversion, not wrapped round to a negative count.
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_s << QDateTime() << QString();
        QTest::newRow("a GeneralizedTime") << u"20261127070110Z"_s << QDateTime() << QString();
        QTest::newRow("empty") << QString() << QDateTime() << QString();
    }
    void fileTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        QFETCH(QString, london);
        const QTimeZone zone("Europe/London");
        QVERIFY(zone.isValid());
        const auto parsed = parseFileTime(text);
        QCOMPARE(parsed.has_value(), utc.isValid());
        QCOMPARE(fileTimeToLocalText(text, zone), london);
        if (!utc.isValid())
            return;
        QCOMPARE(*parsed, utc);
        // The way back needs no rounding here, unlike in times(): the expected times hold whole
        // milliseconds, and each of those is an exact number of steps.
        QCOMPARE(parseFileTime(QString::number(toFileTime(utc))), std::optional(utc));
    }

    // A domain's DNs below its base and the tree name that stands for the base.
    void treeNames_data()
    {
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("dotted");
        // Both DC levels together stand for the single name ACME. This differs from the "dc base"
        // row of dottedNames_data, where dc=example,dc=org gives two levels, example.org.
        const QString base = u",DC=acme,DC=test"_s;
        QTest::newRow("user") << u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s + base << u"JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("group at the top") << u"CN=STAFF"_s + base << u"STAFF.ACME"_s;
        QTest::newRow("the domain") << u"DC=acme,DC=test"_s << u"ACME"_s;
        QTest::newRow("types in any case") << u"cn=JSMITH,ou=SALES,dc=ACME,dc=TEST"_s << u"JSMITH.SALES.ACME"_s;
        QTest::newRow("dot in a value") << u"CN=J.DOE,OU=SALES"_s + base << QString();
        QTest::newRow("another domain") << u"CN=X,DC=other,DC=test"_s << QString();
    }
    void treeNames()
    {
        QFETCH(QString, dn);
        QFETCH(QString, dotted);
        const QString base = u"DC=acme,DC=test"_s;
        // A refusal is turned into an empty string, so one comparison serves the rows that have a
        // tree name and those that must not have one.
        QCOMPARE(dnToTreeDotted(dn, base, u"ACME").value_or(QString()), dotted);
        if (dotted.isEmpty())
            return;
        // Made back from the dotted name: CN first, OU between, the base as it is.
        const auto back = treeDottedToDn(dotted.toLower(), base, u"ACME");
        QVERIFY(back);
        QVERIFY2(sameDn(*back, dn), qPrintable(*back));
    }
    // The name's last level has to be the tree name given, and no level may be empty. The final
    // check is not a refusal: X,OU=IT is a single level because only a dot separates levels, so
    // its comma and equals sign are escaped into the CN and cannot place the entry in another
    // unit.
    void treeNamesRefused()
    {
        const QString base = u"DC=acme,DC=test"_s;
        QVERIFY(!treeDottedToDn(u"JQUINCE.ORCHARD.OTHER"_s, base, u"ACME"));
        QVERIFY(!treeDottedToDn(u"JQUINCE..ACME"_s, base, u"ACME"));
        QVERIFY(!treeDottedToDn(QString(), base, u"ACME"));
        QCOMPARE(treeDottedToDn(u"X,OU=IT.ACME"_s, base, u"ACME").value_or(QString()),
                 u"CN=X\\,OU\\=IT,DC=acme,DC=test"_s);
    }

    // Why a domain controller refused a bind, from the code after "data ".
    void adBindDiagnostics_data()
    {
        // passwordRight says whether a refusal shows that the password itself was correct. An
        // unknown code and a missing code both count as no, so a caller does not take a password
        // as proven without a code it knows.
        QTest::addColumn<QString>("text");
        QTest::addColumn<AdBindRefusal>("refusal");
        QTest::addColumn<bool>("passwordRight");
        const QString text =
            u"80090308: LdapErr: DSID-0C0903A9, comment: AcceptSecurityContext error, data %1, v1db1"_s;
        QTest::newRow("wrong password") << text.arg(u"52e"_s) << AdBindRefusal::WrongPassword << false;
        QTest::newRow("locked out") << text.arg(u"775"_s) << AdBindRefusal::LockedOut << true;
        QTest::newRow("disabled") << text.arg(u"533"_s) << AdBindRefusal::Disabled << true;
        QTest::newRow("password expired") << text.arg(u"532"_s) << AdBindRefusal::PasswordExpired << true;
        QTest::newRow("must change") << text.arg(u"773"_s) << AdBindRefusal::MustChange << true;
        QTest::newRow("account expired") << text.arg(u"701"_s) << AdBindRefusal::AccountExpired << true;
        // The code is hexadecimal text, so 52E and 52e must give the same answer.
        QTest::newRow("upper case") << text.arg(u"52E"_s) << AdBindRefusal::WrongPassword << false;
        QTest::newRow("another code") << text.arg(u"530"_s) << AdBindRefusal::Other << false;
        QTest::newRow("no code") << u"Invalid credentials"_s << AdBindRefusal::None << false;
        // Looking for the letters "data " alone would find them at the end of "metadata " and
        // report a locked account. The marker has to be a word by itself.
        QTest::newRow("\"data\" inside a word") << u"metadata 775"_s << AdBindRefusal::None << false;
    }
    void adBindDiagnostics()
    {
        QFETCH(QString, text);
        QFETCH(AdBindRefusal, refusal);
        QFETCH(bool, passwordRight);
        QCOMPARE(adBindRefusal(text), refusal);
        QCOMPARE(adPasswordWasRight(adBindRefusal(text)), passwordRight);
    }

    // Why a domain refused a new password (result 19), from its diagnostic's words.
    void adPasswordRefusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<protocol::PasswordRejection>("reason");
        using protocol::PasswordRejection;
        // The reason is found from the sentence after the code, so the rows use the server's whole
        // sentences. A sentence that matches no known rule gives None, not a guess.
        const QString rule = u"0000052D: Constraint violation - check_password_restrictions: %1"_s;
        QTest::newRow("too short")
            << rule.arg(u"the password is too short. It should be equal or longer than 8 characters!"_s)
            << PasswordRejection::TooShort;
        QTest::newRow("in history") << rule.arg(u"the password was already used (in history)!"_s)
                                    << PasswordRejection::InHistory;
        QTest::newRow("too simple") << rule.arg(u"the password does not meet the complexity criteria!"_s)
                                    << PasswordRejection::TooSimple;
        QTest::newRow("too young") << rule.arg(u"password is too young to change!"_s) << PasswordRejection::TooRecent;
        QTest::newRow("a rule it does not name") << rule.arg(u"something else"_s) << PasswordRejection::None;
        // The words without the domain's code are not taken for its rule.
        QTest::newRow("no code") << u"the password is too short"_s << PasswordRejection::None;
    }
    void adPasswordRefusals()
    {
        QFETCH(QString, text);
        QFETCH(protocol::PasswordRejection, reason);
        QCOMPARE(adPasswordRejection(text), reason);
    }

    // Goes with the "administrative lock" row of times_data: this text is no time, and only this
    // function recognises it. An ordinary lock time must not count, or a lockout from wrong
    // passwords would look like an account that was disabled on purpose.
    void administrativeLock()
    {
        QVERIFY(isAdministrativeLock(u"000001010000Z"));
        QVERIFY(!isAdministrativeLock(u"20261127070110Z"));
    }

    // A password may be sent when each server in the list is reached over a local socket, TLS or a
    // loopback address. StartTLS covers an ldap URI to another host. A list that cannot be used is
    // InvalidInput whatever the StartTLS setting, as the http and blank rows show.
    void passwordTransport_data()
    {
        QTest::addColumn<QString>("uris");
        QTest::addColumn<bool>("startTls");
        QTest::addColumn<int>("error");
        const int none = int(Error::None);
        const int insecure = int(Error::InsecureTransport);
        const int invalid = int(Error::InvalidInput);
        QTest::newRow("ldapi") << u"ldapi://%2Fvar%2Frun%2Fslapd%2Fldapi"_s << false << none;
        QTest::newRow("ldaps to another host") << u"ldaps://directory.example.org"_s << false << none;
        QTest::newRow("loopback") << u"ldap://127.0.0.1:389"_s << false << none;
        QTest::newRow("loopback range") << u"ldap://127.1.2.3"_s << false << none;
        QTest::newRow("IPv6 loopback") << u"ldap://[::1]:389"_s << false << none;
        QTest::newRow("another host") << u"ldap://directory.example.org"_s << false << insecure;
        QTest::newRow("another host, StartTLS") << u"ldap://directory.example.org"_s << true << none;
        QTest::newRow("an address") << u"ldap://10.1.2.3"_s << false << insecure;
        // Only loopback given as an address counts. What a name leads to depends on the resolver,
        // so localhost is treated like any other host name.
        QTest::newRow("a name for loopback") << u"ldap://localhost"_s << false << insecure;
        QTest::newRow("default host") << u"ldap:///"_s << false << insecure;
        // One unprotected server is enough to refuse the list, because failover could end up
        // there. The first being loopback does not help.
        QTest::newRow("second of two") << u"ldap://127.0.0.1 ldap://directory.example.org"_s << false << insecure;
        QTest::newRow("commas") << u"ldaps://a.example.org,ldap://b.example.org"_s << false << insecure;
        QTest::newRow("two protected") << u"ldaps://a.example.org  ldapi://"_s << false << none;
        QTest::newRow("not LDAP") << u"http://directory.example.org"_s << true << invalid;
        QTest::newRow("with a DN") << u"ldaps://directory.example.org/o=ACME"_s << false << invalid;
        QTest::newRow("nothing") << u"  "_s << true << invalid;
    }
    void passwordTransport()
    {
        QFETCH(QString, uris);
        QFETCH(bool, startTls);
        QFETCH(int, error);
        const Status status = checkPasswordTransport(uris, startTls);
        QCOMPARE(int(status.error), error);
        // The message must be empty on success and filled on failure, so a caller can show it
        // without looking at the error code first.
        QCOMPARE(status.message.isEmpty(), status.ok());
    }

    // --- Binds and the password policy --------------------------------------

    void bind_data()
    {
        QTest::addColumn<QString>("dn");
        // The words "user" and "agent" stand for the fixture's passwords and are replaced in
        // bind(). Anything else in this column is sent as written.
        QTest::addColumn<QString>("password"); // "user", "agent", or the password itself
        QTest::addColumn<bool>("askPolicy");
        QTest::addColumn<int>("error");
        QTest::newRow("right password") << kKcherry << u"user"_s << true << int(Error::None);
        QTest::newRow("the agent") << m_slapd.agentDn() << u"agent"_s << true << int(Error::None);
        QTest::newRow("wrong password") << kKcherry << u"not-the-password"_s << true << int(Error::WrongCredentials);
        // An unknown name gives the same error as a wrong password, so the answer does not reveal
        // which accounts exist.
        QTest::newRow("unknown user") << u"cn=NOBODY,ou=HQ,o=ACME"_s << u"user"_s << true
                                      << int(Error::WrongCredentials);
        // In LDAP a name with an empty password asks for an anonymous session, which a server may
        // grant with a success code. It has to come back as wrong credentials, or a login with no
        // password would look like a good one.
        QTest::newRow("empty password") << kKcherry << QString() << true << int(Error::WrongCredentials);
        QTest::newRow("disabled") << kOldtemp << u"user"_s << true << int(Error::AccountLocked);
        QTest::newRow("locked out") << kPpear << u"user"_s << true << int(Error::AccountLocked);
        // The same account and password as the row above, but without asking for the policy. The
        // reason for the refusal then does not arrive, and the result cannot be told from a wrong
        // password.
        QTest::newRow("locked out, not asked") << kPpear << u"user"_s << false << int(Error::WrongCredentials);
        QTest::newRow("expired, no grace left") << kBplum << u"user"_s << true << int(Error::WrongCredentials);
    }
    void bind()
    {
        QFETCH(QString, dn);
        QFETCH(QString, password);
        QFETCH(bool, askPolicy);
        QFETCH(int, error);
        const QString secret = password == "user"_L1 ? m_slapd.userPassword()
            : password == "agent"_L1                 ? m_slapd.agentPassword()
                                                     : password;
        const BindResult bound = bindAs(dn, secret, askPolicy);
        QVERIFY2(int(bound.status.error) == error, qPrintable(bound.status.message));
        // An error text may end up in a log or on a screen, so it must not contain the password.
        // The second half is needed for the empty password row, because every string contains the
        // empty string.
        QVERIFY(!bound.status.message.contains(secret) || secret.isEmpty());
        if (bound.status.error == Error::AccountLocked)
            QVERIFY(bound.policy.locked);
    }

    // opens is the expected result of open() itself, before any bind. In the two rows without a CA
    // the certificate cannot be verified and the connection must fail there, before a password
    // could be sent. ldapi and plain loopback open without encryption, as passwordTransport
    // allows.
    void transports_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("startTls");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("ldapi") << u"ldapi"_s << false << true << true << false;
        QTest::newRow("loopback, plain") << u"ldap"_s << false << true << true << false;
        QTest::newRow("StartTLS") << u"ldap"_s << true << true << true << true;
        QTest::newRow("ldaps") << u"ldaps"_s << false << true << true << true;
        QTest::newRow("StartTLS, CA unknown") << u"ldap"_s << true << false << false << false;
        QTest::newRow("ldaps, CA unknown") << u"ldaps"_s << false << false << false << false;
    }
    void transports()
    {
        QFETCH(QString, which);
        QFETCH(bool, startTls);
        QFETCH(bool, withCa);
        QFETCH(bool, opens);
        QFETCH(bool, encrypted);
        const QString uri = which == "ldapi"_L1 ? m_slapd.ldapiUri()
            : which == "ldap"_L1                ? m_slapd.ldapUri()
                                                : m_slapd.ldapsUri();
        Connection connection;
        const Status opened = connection.open(options(uri, startTls, withCa));
        QVERIFY2(opened.ok() == opens, qPrintable(opened.message));
        if (!opens) {
            // A failed open must leave the object closed, so later code cannot use a connection
            // whose TLS was refused.
            QVERIFY(!connection.isOpen());
            return;
        }
        QCOMPARE(connection.isEncrypted(), encrypted);
        const BindResult bound = connection.simpleBind(kKcherry, Secret(m_slapd.userPassword().toUtf8()));
        QVERIFY2(bound.status.ok(), qPrintable(bound.status.message));
    }

    // The server's own administrator over the local socket, as the tests and
    // tools set data up; over TCP there is no such identity.
    void externalBind()
    {
        Connection local;
        QVERIFY(local.open(options(m_slapd.ldapiUri())).ok());
        const Status bound = local.bindExternal();
        QVERIFY2(bound.ok(), qPrintable(bound.message));
        // A bind that succeeds does not show which identity was given. The change to another
        // person's entry does, because it needs write access.
        const Status changed =
            local.modify(kKcherry, {{Modification::Op::Replace, u"title"_s, {u"Finance Director"_s}}});
        QVERIFY2(changed.ok(), qPrintable(changed.message));
        Connection remote;
        QVERIFY(remote.open(options(m_slapd.ldapUri())).ok());
        QVERIFY(!remote.bindExternal().ok());
    }

    // A port with nothing listening refuses at once, so the first address fails without waiting
    // for a time-out. StartTLS is asked for the list as a whole, and the checks make sure that it
    // was carried out on the second server, the one really reached.
    void failover()
    {
        const int closed = SlapdFixture::closedLoopbackPort();
        QVERIFY(closed > 0);
        const QString down = u"ldap://127.0.0.1:%1"_s.arg(closed);

        Connection connection;
        const Status opened = connection.open(options(down + u' ' + m_slapd.ldapUri(), true));
        QVERIFY2(opened.ok(), qPrintable(opened.message));
        // peer() gives host and port without the scheme, which is added here to compare it with
        // the fixture's address.
        QCOMPARE(u"ldap://"_s + connection.peer(), m_slapd.ldapUri());
        QVERIFY(connection.isEncrypted());
        const BindResult bound = connection.simpleBind(kKcherry, Secret(m_slapd.userPassword().toUtf8()));
        QVERIFY2(bound.status.ok(), qPrintable(bound.status.message));

        Connection nowhere;
        // When no address is left to try, the result is ServerGone and not TimedOut, since the
        // refusal came straight away.
        const Status refused = nowhere.open(options(down));
        QCOMPARE(refused.error, Error::ServerGone);
        QVERIFY(refused.serverGone());
        QVERIFY(!nowhere.isOpen());
    }

    // The default policy locks an account after three wrong passwords; deleting
    // the lock time that was read unlocks it and slapd drops the failures.
    void lockoutByWrongBinds()
    {
        // The third wrong password sets the lock but is itself still answered as wrong
        // credentials. The lock first shows in the next bind, which fails although its password is
        // right.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(bindAs(kWarehouseSmith, u"not-the-password"_s).status.error, Error::WrongCredentials);
        const BindResult locked = bindAs(kWarehouseSmith, m_slapd.userPassword());
        QCOMPARE(locked.status.error, Error::AccountLocked);

        const Entry entry = readAsAgent(kWarehouseSmith);
        QCOMPARE(entry.values(u"pwdFailureTime"_s).size(), 3);
        const QString lockTime = entry.value(u"pwdAccountLockedTime"_s);
        QVERIFY(parseGeneralizedTime(lockTime));
        QVERIFY(!isAdministrativeLock(lockTime));

        Connection agent;
        QVERIFY(openAgent(agent).ok());
        // The value read is named in the delete. Had the account been locked again in the
        // meantime, the value would no longer match and the modify would fail instead of lifting
        // the newer lock.
        const Status reset =
            agent.modify(kWarehouseSmith, {{Modification::Op::Delete, u"pwdAccountLockedTime"_s, {lockTime}}});
        QVERIFY2(reset.ok(), qPrintable(reset.message));
        const Entry after = readAsAgent(kWarehouseSmith);
        QVERIFY(!after.has(u"pwdAccountLockedTime"_s));
        QVERIFY(!after.has(u"pwdFailureTime"_s));
        const BindResult unlocked = bindAs(kWarehouseSmith, m_slapd.userPassword());
        QVERIFY2(unlocked.status.ok(), qPrintable(unlocked.status.message));
    }

    // --- Searches --------------------------------------------------------------

    // A paged search gathers every page: the same entries as one search, however small the page.
    void pagedSearch_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::newRow("one entry a page") << 1;
        QTest::newRow("two a page") << 2;
        QTest::newRow("all in one page") << 1000;
    }
    void pagedSearch()
    {
        QFETCH(int, pageSize);
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        SearchRequest request;
        request.base = u"o=ACME"_s;
        request.filter = u"(objectClass=inetOrgPerson)"_s;
        request.attributes = {u"uid"_s};
        const SearchResult whole = agent.search(request);
        QVERIFY2(whole.status.ok(), qPrintable(whole.status.message));
        // At least four people are needed, so that page sizes 1 and 2 really take several
        // requests. With fewer, the test could pass without a second page being fetched.
        QVERIFY(whole.entries.size() > 3);
        request.pageSize = pageSize;
        const SearchResult paged = agent.search(request);
        QVERIFY2(paged.status.ok(), qPrintable(paged.status.message));
        auto dns = [](const SearchResult& r) {
            QStringList list;
            for (const Entry& e : r.entries)
                list.append(e.dn.toLower());
            list.sort();
            return list;
        };
        // A server promises no order of entries, so both lists are sorted before they are
        // compared. A page fetched twice would show as a duplicate, and a lost one as a gap.
        QCOMPARE(dns(paged), dns(whole));
        QVERIFY(!paged.truncated);
    }

    void search_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("attributes");
        QTest::addColumn<int>("sizeLimit");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<bool>("truncated");
        const int subtree = int(Scope::Subtree);
        const int none = int(Error::None);
        QTest::newRow("two users, one short name") << u"o=ACME"_s << subtree << u"(uid=JSMITH)"_s << QStringList() << 0
                                                   << none << QStringList{kSalesSmith, kWarehouseSmith} << false;
        // Reaching the limit is not an error: the status is None and truncated is set. The list of
        // DNs is left empty because the server decides which of the two entries comes first, and
        // search() checks just the count.
        QTest::newRow("size limit") << u"o=ACME"_s << subtree << u"(uid=JSMITH)"_s << QStringList() << 1 << none
                                    << QStringList() << true;
        QTest::newRow("base") << kJquince << int(Scope::Base) << u"(objectClass=*)"_s << QStringList{u"displayName"_s}
                              << 0 << none << QStringList{kJquince} << false;
        // One level leaves out deeper units: BPLUM is in ou=NORTH below SALES and must not appear,
        // although the filter would match.
        QTest::newRow("one level") << u"ou=SALES,o=ACME"_s << int(Scope::OneLevel) << u"(objectClass=inetOrgPerson)"_s
                                   << QStringList{u"uid"_s} << 0 << none << QStringList{kJquinton, kSalesSmith, kSdesk}
                                   << false;
        QTest::newRow("pattern") << u"o=ACME"_s << subtree << u"(uid="_s + filterPattern(u"JQUI*") + u')'
                                 << QStringList{u"uid"_s} << 0 << none << QStringList{kJquince, kJquinton} << false;
        // No user has a star as uid, so the correct answer is an empty list with a good status. An
        // unescaped star would return everyone with a uid.
        QTest::newRow("a star is a value") << u"o=ACME"_s << subtree << u"(uid="_s + escapeFilterValue(u"*") + u')'
                                           << QStringList() << 0 << none << QStringList() << false;
        // A base that does not exist is an error, unlike a filter that matches nothing in the row
        // before.
        QTest::newRow("no such base") << u"ou=NOWHERE,o=ACME"_s << subtree << u"(uid=JSMITH)"_s << QStringList() << 0
                                      << int(Error::NoSuchEntry) << QStringList() << false;
        QTest::newRow("bad filter") << u"o=ACME"_s << subtree << u"(uid=JSMITH"_s << QStringList() << 0
                                    << int(Error::InvalidInput) << QStringList() << false;
    }
    void search()
    {
        QFETCH(QString, base);
        QFETCH(int, scope);
        QFETCH(QString, filter);
        QFETCH(QStringList, attributes);
        QFETCH(int, sizeLimit);
        QFETCH(int, error);
        QFETCH(QStringList, dns);
        QFETCH(bool, truncated);
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        SearchRequest request;
        request.base = base;
        request.scope = Scope(scope);
        request.filter = filter;
        request.attributes = attributes;
        request.sizeLimit = sizeLimit;
        const SearchResult found = agent.search(request);
        QVERIFY2(int(found.status.error) == error, qPrintable(found.status.message));
        QCOMPARE(found.truncated, truncated);
        if (truncated) {
            QCOMPARE(found.entries.size(), sizeLimit);
            return;
        }
        QStringList got;
        for (const Entry& entry : found.entries) {
            got.append(entry.dn);
            // Only what was asked for comes back.
            if (!attributes.isEmpty())
                QCOMPARE(entry.attributes.keys(), QStringList{attributes.first().toLower()});
        }
        got.sort();
        dns.sort();
        QCOMPARE(got, dns);
    }

    // slapadd runs no overlay: the sandbox writes memberOf from the groups'
    // members, and the two agree everywhere.
    void memberOfMatchesMembers()
    {
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        SearchRequest groups;
        groups.base = u"o=ACME"_s;
        groups.filter = u"(objectClass=groupOfNames)"_s;
        groups.attributes = {u"member"_s};
        const SearchResult found = agent.search(groups);
        QVERIFY2(found.status.ok(), qPrintable(found.status.message));
        QVERIFY(found.entries.size() >= 8);
        QMap<QString, QStringList> expected; // member DN (lower case) -> groups
        for (const Entry& group : found.entries) {
            for (const QString& member : group.values(u"member"_s)) {
                // A groupOfNames must have a member, so a group without people can name itself.
                // That entry is no user's membership and is left out.
                if (member.compare(group.dn, Qt::CaseInsensitive) != 0)
                    expected[member.toLower()].append(group.dn.toLower());
            }
        }
        SearchRequest users;
        users.base = u"o=ACME"_s;
        users.filter = u"(objectClass=inetOrgPerson)"_s;
        users.attributes = {u"memberOf"_s};
        const SearchResult people = agent.search(users);
        QVERIFY2(people.status.ok(), qPrintable(people.status.message));
        for (const Entry& user : people.entries) {
            QStringList got;
            for (const QString& group : user.values(u"memberOf"_s))
                got.append(group.toLower());
            // A user in no group has no key in the map and gets an empty list, so a stray memberOf
            // on such a user fails as well.
            QStringList want = expected.value(user.dn.toLower());
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        }
    }

    // --- Changes with controls ------------------------------------------------

    // CHANGE and SPECIFY: one modify with the assertion that the account is not
    // disabled. slapd checks the policy's minimum length in UTF-8 bytes, and any
    // password change lifts an intruder lockout.
    void passwordChange_data()
    {
        // Rows on the same account build on each other. JQUINTON is first refused with five
        // characters and then takes pearapple, which also shows that the refusal changed nothing
        // that would stop the next attempt.
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("lockBefore"); // a pwdAccountLockedTime to set first, or empty
        QTest::addColumn<int>("error");
        QTest::newRow("five characters, default policy") << kHdesk << u"pears"_s << QString() << int(Error::None);
        QTest::newRow("too short for a minimum of 8")
            << kJquinton << u"pears"_s << QString() << int(Error::ConstraintViolated);
        QTest::newRow("minimum of 8") << kJquinton << u"pearapple"_s << QString() << int(Error::None);
        QTest::newRow("too short for a minimum of 6")
            << kMquince << u"pears"_s << QString() << int(Error::ConstraintViolated);
        // Five characters, six bytes: slapd takes it, so the agent must count
        // characters itself.
        QTest::newRow("bytes, not characters") << kMquince << u"pëars"_s << QString() << int(Error::None);
        // The account carries the administrator's mark, so kNotDisabled makes the whole modify
        // fail and the lock stays. In the next row an ordinary lock time passes the same
        // assertion, and the password change removes it.
        QTest::newRow("disabled stays disabled")
            << kTrainee << u"plums"_s << QString::fromUtf16(kAdministrativeLock) << int(Error::AssertionFailed);
        QTest::newRow("intruder lockout lifted") << kSdesk << u"plums"_s << u"20261127070110Z"_s << int(Error::None);
    }
    void passwordChange()
    {
        QFETCH(QString, dn);
        QFETCH(QString, password);
        QFETCH(QString, lockBefore);
        QFETCH(int, error);
        QString why;
        if (!lockBefore.isEmpty()) {
            QVERIFY2(m_slapd.modify(u"dn: %1\nchangetype: modify\nreplace: pwdAccountLockedTime\n"
                                    "pwdAccountLockedTime: %2\n"_s.arg(dn, lockBefore),
                                    &why),
                     qPrintable(why));
        }
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        const Status changed = agent.modify(dn, newPassword(password), {kNotDisabled});
        QVERIFY2(int(changed.error) == error, qPrintable(changed.message));
        QVERIFY(!changed.message.contains(password));

        // Read before the two binds, because a wrong password makes the server write a failure
        // time to the entry. What is compared here is what the modify left behind.
        const Entry entry = readAsAgent(dn);
        const BindResult withNew = bindAs(dn, password);
        const BindResult withOld = bindAs(dn, m_slapd.userPassword());
        if (changed.ok()) {
            // Set by someone else, so it must be changed at the next login.
            QCOMPARE(entry.value(u"pwdReset"_s), u"TRUE"_s);
            QVERIFY(!entry.has(u"pwdAccountLockedTime"_s));
            QVERIFY2(withNew.status.ok(), qPrintable(withNew.status.message));
            QVERIFY(withNew.policy.mustChange);
            QCOMPARE(withOld.status.error, Error::WrongCredentials);
        } else {
            // After a refusal the lock must be what it was before: the value set above, or empty
            // for an account that had none. The new password must not work either.
            QCOMPARE(entry.value(u"pwdAccountLockedTime"_s), lockBefore);
            QVERIFY(!withNew.status.ok());
        }
    }

    // The failure and grace-login times are the server's own: changing them
    // takes the Relax Rules control (and "manage" in the access rules).
    void relaxRules_data()
    {
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("value"); // to delete; empty: every value
        QTest::addColumn<bool>("relax");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("left");
        // These rows depend on their order. Six grace logins are recorded; the attempt without the
        // control leaves six, the next removes the oldest and leaves five, and repeating it finds
        // the value gone and still leaves five.
        QTest::newRow("grace login, without")
            << kBplum << u"pwdGraceUseTime"_s << u"20261110080000Z"_s << false << int(Error::ConstraintViolated) << 6;
        QTest::newRow("grace login, oldest")
            << kBplum << u"pwdGraceUseTime"_s << u"20261110080000Z"_s << true << int(Error::None) << 5;
        QTest::newRow("grace login, gone meanwhile")
            << kBplum << u"pwdGraceUseTime"_s << u"20261110080000Z"_s << true << int(Error::NoSuchValue) << 5;
        QTest::newRow("failures, without")
            << kSalesSmith << u"pwdFailureTime"_s << QString() << false << int(Error::ConstraintViolated) << 2;
        QTest::newRow("failures") << kSalesSmith << u"pwdFailureTime"_s << QString() << true << int(Error::None) << 0;
    }
    void relaxRules()
    {
        QFETCH(QString, dn);
        QFETCH(QString, attribute);
        QFETCH(QString, value);
        QFETCH(bool, relax);
        QFETCH(int, error);
        QFETCH(int, left);
        // Runs for the first of the two failure rows only. The second finds the two failures still
        // there and skips this, since further wrong passwords would reach three and lock the
        // account.
        if (dn == kSalesSmith && readAsAgent(dn).values(attribute).isEmpty()) {
            // Two failures and no lock: what two wrong passwords leave.
            QCOMPARE(bindAs(dn, u"wrong-1"_s).status.error, Error::WrongCredentials);
            QCOMPARE(bindAs(dn, u"wrong-2"_s).status.error, Error::WrongCredentials);
        }
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        const QList<Control> controls = relax ? QList<Control>{Control::relaxRules()} : QList<Control>{};
        // An empty value list in a Delete removes the attribute with all its values, while a
        // listed value removes just that one. The failures row uses the first form, the grace
        // logins the second.
        const Status changed = agent.modify(
            dn, {{Modification::Op::Delete, attribute, value.isEmpty() ? QStringList() : QStringList{value}}},
            controls);
        QVERIFY2(int(changed.error) == error, qPrintable(changed.message));
        QCOMPARE(readAsAgent(dn).values(attribute).size(), left);
    }

    // ALOGIN / SLOGIN: delete the value read and add the new one in one modify;
    // a value read before someone else's change makes it fail, changing nothing.
    void concurrentLoginSwap()
    {
        const QString attribute = u"kestraLoginMaximumSimultaneous"_s;
        const auto swap = [&](Connection& c, const QString& from, const QString& to) {
            return c.modify(kKcherry,
                            {{Modification::Op::Delete, attribute, {from}}, {Modification::Op::Add, attribute, {to}}});
        };
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        QCOMPARE(readAsAgent(kKcherry).value(attribute), u"3"_s);
        const Status first = swap(agent, u"3"_s, u"4"_s);
        QVERIFY2(first.ok(), qPrintable(first.message));
        // Repeats a swap whose old value has already gone. The delete of 3 fails, and because a
        // modify is applied as a whole, the add does not take effect either.
        const Status stale = swap(agent, u"3"_s, u"4"_s);
        QCOMPARE(stale.error, Error::NoSuchValue);
        QCOMPARE(readAsAgent(kKcherry).values(attribute), QStringList{u"4"_s});
        // Puts the value back to 3, so the account ends as the demo data has it and the compares
        // below have a known value.
        const Status down = swap(agent, u"4"_s, u"3"_s);
        QVERIFY2(down.ok(), qPrintable(down.message));
        QCOMPARE(readAsAgent(kKcherry).values(attribute), QStringList{u"3"_s});
        // A compare answers without reading the entry.
        const CompareResult same = agent.compare(kKcherry, attribute, u"3"_s);
        QVERIFY2(same.status.ok() && same.matches, qPrintable(same.status.message));
        // A value that does not match is a normal answer: the status stays good and only matches
        // is false.
        const CompareResult other = agent.compare(kKcherry, attribute, u"4"_s);
        QVERIFY(other.status.ok() && !other.matches);
    }

    // GROUPMODIFY: one modify per group. Protected groups are closed to the
    // agent by the access rules; a group cannot lose its last member.
    void groupMembers_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("error");
        QTest::newRow("join") << u"cn=SALES-TEAM,ou=SALES,o=ACME"_s << true << kJquince << int(Error::None);
        QTest::newRow("leave") << u"cn=STAFF,o=ACME"_s << false << kTrainee << int(Error::None);
        QTest::newRow("protected") << u"cn=ADMINS,ou=IT,ou=HQ,o=ACME"_s << true << kJquince << int(Error::AccessDenied);
        QTest::newRow("protected, leave")
            << u"cn=PAYROLL,ou=HQ,o=ACME"_s << false << kKcherry << int(Error::AccessDenied);
        QTest::newRow("member already") << u"cn=STAFF,o=ACME"_s << true << kHdesk << int(Error::ValueExists);
        QTest::newRow("not a member") << u"cn=PRINTERS,o=ACME"_s << false << kHdesk << int(Error::NoSuchValue);
        // JQUINCE is the one member of PRINTERS. Removing it would leave the group without the
        // member its object class requires, so the server refuses the change as an invalid entry,
        // which is a different error from removing someone who was not there.
        QTest::newRow("last member") << u"cn=PRINTERS,o=ACME"_s << false << kJquince << int(Error::InvalidInput);
    }
    void groupMembers()
    {
        QFETCH(QString, group);
        QFETCH(bool, add);
        QFETCH(QString, member);
        QFETCH(int, error);
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        const Status changed =
            agent.modify(group, {{add ? Modification::Op::Add : Modification::Op::Delete, u"member"_s, {member}}});
        QVERIFY2(int(changed.error) == error, qPrintable(changed.message));
        if (changed.ok()) {
            // The memberof overlay keeps the user's side in step at once.
            const QStringList memberOf = readAsAgent(member, {u"memberOf"_s}).values(u"memberOf"_s);
            // One comparison serves both directions: after a join the group must be listed, after
            // a leave it must not be. Case is ignored because the server may spell the DN
            // differently.
            QCOMPARE(memberOf.contains(group, Qt::CaseInsensitive), add);
        }
    }

    // --- A hung server, a lost server ----------------------------------------

    void timeOut()
    {
        Connection agent;
        QVERIFY(openAgent(agent).ok());
        // This second connection gives up after 300 ms. The first keeps the long limit and is
        // opened before the freeze, so it can show afterwards that the server itself was not
        // harmed.
        ConnectionOptions quick = options(m_slapd.ldapiUri());
        quick.operationTimeoutMs = 300;
        Connection impatient;
        QVERIFY(impatient.open(quick).ok());

        QString why;
        QVERIFY2(m_slapd.freeze(&why), qPrintable(why));
        SearchRequest request;
        request.base = kKcherry;
        request.scope = Scope::Base;
        const SearchResult hung = impatient.search(request);
        // Comes before the first check on the result. A failed check leaves the function at once,
        // and the server would then stay frozen for the tests that follow.
        m_slapd.thaw();
        QCOMPARE(hung.status.error, Error::TimedOut);
        // Closed, but not "gone": asking the same server again would wait again.
        QVERIFY(!hung.status.serverGone());
        QVERIFY(hung.status.unavailable());
        QVERIFY(!impatient.isOpen());
        // After a time-out the connection is closed for good. A late answer to the old request
        // could otherwise be taken for the answer to a new one, so the next search fails straight
        // away.
        QCOMPARE(impatient.search(request).status.error, Error::ServerGone);
        const SearchResult fine = agent.search(request);
        QVERIFY2(fine.status.ok(), qPrintable(fine.status.message));
    }

    // A server that takes the connection and never answers costs one time-out
    // and says so: the connection's own when its listen queue is full, the
    // request's when it takes the connection.
    void hungListener_data()
    {
        QTest::addColumn<bool>("fullQueue");
        QTest::newRow("never accepts") << false;
        QTest::newRow("full listen queue") << true;
    }
    void hungListener()
    {
        QFETCH(bool, fullQueue);
        const HungListener hung(fullQueue);
        QVERIFY(hung.port() > 0);
        // StartTLS is asked for so that open() has to send a request and wait for the reply.
        // Without it, a system that completes the connection by itself would let open() succeed
        // although no one ever accepts.
        ConnectionOptions quick = options(hung.uri(), true);
        quick.networkTimeoutMs = 400;
        quick.operationTimeoutMs = 400;
        Connection connection;
        QElapsedTimer timer;
        timer.start();
        const Status opened = connection.open(quick);
        QCOMPARE(opened.error, Error::TimedOut);
        // The two cases word their time-out differently, so either phrase will do.
        QVERIFY2(opened.message.contains(u"in time"_s) || opened.message.contains(u"within"_s),
                 qPrintable(opened.message));
        QVERIFY(!opened.serverGone());
        QVERIFY(!connection.isOpen());
        // The bound is loose on purpose: one time-out is 400 ms and a busy machine may add to it.
        // It still catches a wait that ignores the limit, such as the system's own, much longer
        // one for connecting.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // A lost server is reported as such; the connection never comes back by
    // itself (it would be unbound, and unprotected); a new one works once the
    // server is back.
    void serverGoneAndBack()
    {
        Connection overTls;
        QVERIFY(overTls.open(options(m_slapd.ldapUri(), true)).ok());
        QVERIFY(overTls.simpleBind(m_slapd.agentDn(), Secret(m_slapd.agentPassword().toUtf8())).status.ok());
        Connection local;
        QVERIFY(openAgent(local).ok());

        QString why;
        QVERIFY2(m_slapd.stop(&why), qPrintable(why));
        SearchRequest request;
        request.base = kKcherry;
        request.scope = Scope::Base;
        // Both kinds of connection are checked, TLS over TCP and the local socket, since the loss
        // reaches the client by different ways. The search notices it and closes the connection;
        // the modify after it must fail as gone without being sent anywhere.
        for (Connection* connection : {&overTls, &local}) {
            const SearchResult lost = connection->search(request);
            QVERIFY2(lost.status.serverGone(), qPrintable(lost.status.message));
            QVERIFY(!connection->isOpen());
            const Status change = connection->modify(kKcherry, {{Modification::Op::Replace, u"title"_s, {u"x"_s}}});
            QCOMPARE(change.error, Error::ServerGone);
        }
        Connection meanwhile;
        QCOMPARE(meanwhile.open(options(m_slapd.ldapUri())).error, Error::ServerGone);

        QVERIFY2(m_slapd.restart(&why), qPrintable(why));
        // The server is up again at this point, so a connection that quietly reconnected would
        // succeed here. It has to stay gone, and the caller must open and bind a new one, as is
        // done next.
        QCOMPARE(overTls.search(request).status.error, Error::ServerGone);
        Connection again;
        QVERIFY(again.open(options(m_slapd.ldapUri(), true)).ok());
        QVERIFY(again.simpleBind(m_slapd.agentDn(), Secret(m_slapd.agentPassword().toUtf8())).status.ok());
        const SearchResult found = again.search(request);
        QVERIFY2(found.status.ok() && found.entries.size() == 1, qPrintable(found.status.message));
    }
};

// The guiless form creates a core application, so the tests run without a display. The class is
// declared in a source file, and for that reason the generated moc code has to be included below
// it.
QTEST_GUILESS_MAIN(TestLdap)
#include "tst_ldap.moc"
