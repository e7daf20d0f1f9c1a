// The inquiry's rules without any window: search text, number reading, the
// grace, description and comma rules, and the interpretation of whole responses.
#include "InquiryRules.h"
#include "ResponseInterpreter.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace inquiry;

namespace {
// Local to this file, so interpretResponse has to accept it without knowing the type by name. Keep
// key before value: pairs() fills the struct by position, and swapping the members would still
// compile because both are QString.
struct Pair
{
    QString key;
    QString value;
};
using Pairs = QList<Pair>;

// "KEY:value" lines as the exchange hands them over (key upper case, both trimmed).
Pairs pairs(const QStringList& lines)
{
    Pairs out;
    for (const QString& line : lines) {
        // Only the first colon splits, so "LOGIN TIME:9:00:01" becomes key "LOGIN TIME" and value
        // "9:00:01".
        const qsizetype colon = line.indexOf(u':');
        // A line without a colon becomes a key with a null value. That is how bare status lines
        // such as "ACCESS DENIED" reach the interpreter.
        if (colon < 0)
            out.append({line.trimmed().toUpper(), QString()});
        else
            out.append({line.left(colon).trimmed().toUpper(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

// Runs text lines through pairs() and then the interpreter. The default removes a leading dot from
// names, so only a test about keeping the dot needs to pass the second argument.
InquiryResult interpret(const QStringList& lines, LeadingDot dots = LeadingDot::Remove)
{
    return interpretResponse(pairs(lines), dots);
}
} // namespace

// Qt Test runs the private slots in declaration order. For a slot with a matching _data slot it
// runs the _data slot first and then the test once per row, so the two names must stay in step.
class TestInquiryRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slashRule_data();
    void slashRule();
    void valueNumber_data();
    void valueNumber();
    void graceCount_data();
    void graceCount();
    void graceText();
    void descriptionRule_data();
    void descriptionRule();
    void commaRule_data();
    void commaRule();
    void shownIndex();

    void placeholdersWithoutLines();
    void attributeKeys_data();
    void attributeKeys();
    void laterLineWinsListsGather();
    void buttonsEnabled_data();
    void buttonsEnabled();
    void outcome_data();
    void outcome();
    void namesAndLeadingDot();
    void groupListsKeepEveryLine();
    void messages();
};

void TestInquiryRules::slashRule_data()
{
    // Each slash or backslash becomes exactly one space and nothing else changes. The length is
    // kept: "/\" gives two spaces, and blanks at the ends and the star survive.
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("slashes") << u"JQUINCE/ORCHARD\\HQ"_s << u"JQUINCE ORCHARD HQ"_s;
    QTest::newRow("case and spaces kept") << u"  jQui*  "_s << u"  jQui*  "_s;
    QTest::newRow("only slashes") << u"/\\"_s << u"  "_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestInquiryRules::slashRule()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(applySlashRule(in), out);
}

void TestInquiryRules::valueNumber_data()
{
    // The number is read from the start of the text, after leading blanks, for as long as the
    // characters still form a number. What follows is ignored, and a text that doesn't begin with
    // a number gives 0 rather than an error.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::newRow("whole") << u"2"_s << 2.0;
    QTest::newRow("fraction") << u"1.5"_s << 1.5;
    QTest::newRow("leading blanks") << u"  \t 7"_s << 7.0;
    QTest::newRow("sign") << u"-3"_s << -3.0;
    QTest::newRow("plus") << u"+4"_s << 4.0;
    QTest::newRow("exponent") << u"1.5E3"_s << 1500.0;
    QTest::newRow("lower exponent") << u"2e-1"_s << 0.2;
    // An exponent counts only when digits follow it. Here the E is dropped and the 3 before it
    // stands.
    QTest::newRow("exponent without digits") << u"3E"_s << 3.0;
    QTest::newRow("stops at text") << u"12 logins"_s << 12.0;
    // The second point ends the number, so 1.2 is read and ".3" is left over.
    QTest::newRow("stops at second point") << u"1.2.3"_s << 1.2;
    QTest::newRow("leading point") << u".5"_s << 0.5;
    QTest::newRow("trailing point") << u"5."_s << 5.0;
    QTest::newRow("no number") << u"unlimited"_s << 0.0;
    QTest::newRow("sign alone") << u"-"_s << 0.0;
    QTest::newRow("point alone") << u"."_s << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("hexadecimal is not read") << u"&H1F"_s << 0.0;
    // Too large a number becomes infinity instead of failing. graceCount has to cope with that,
    // which its "huge" row checks.
    QTest::newRow("overflow") << u"1E999"_s << std::numeric_limits<double>::infinity();
}

void TestInquiryRules::valueNumber()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    // The inquiry:: prefix is required. Inside this class the plain name finds the test slot
    // valueNumber(), which hides the namespace function; graceCount, graceText and shownIndex need
    // it for the same reason.
    QCOMPARE(inquiry::valueNumber(text), number);
}

void TestInquiryRules::graceCount_data()
{
    // Accepted values run from 0 to 9999, and anything outside gives 0 rather than the nearest
    // limit. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 2.51 is
    // past the half and gives 3.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("6") << u"6"_s << 6;
    QTest::newRow("0") << u"0"_s << 0;
    QTest::newRow("9999") << u"9999"_s << 9999;
    QTest::newRow("10000") << u"10000"_s << 0;
    QTest::newRow("-1") << u"-1"_s << 0;
    QTest::newRow("2.5 to even") << u"2.5"_s << 2;
    QTest::newRow("3.5 to even") << u"3.5"_s << 4;
    QTest::newRow("2.51") << u"2.51"_s << 3;
    // The range is tested before rounding. Rounding first would turn 9999.4 into 9999 and accept
    // it; here it is already above the limit and gives 0.
    QTest::newRow("9999.4 is above 9999") << u"9999.4"_s << 0;
    QTest::newRow("0.5 to even") << u"0.5"_s << 0;
    QTest::newRow("-0.4 is below 0") << u"-0.4"_s << 0;
    QTest::newRow("9999.5 is out of range") << u"9999.5"_s << 0;
    QTest::newRow("not a number") << u"none"_s << 0;
    QTest::newRow("huge") << u"1E999"_s << 0;
}

void TestInquiryRules::graceCount()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    // The text passes through valueNumber first, as the count itself takes a number. "none"
    // therefore arrives as 0 and "1E999" as infinity, and both end as 0.
    QCOMPARE(int(inquiry::graceCount(inquiry::valueNumber(text))), count);
}

void TestInquiryRules::graceText()
{
    // The spacing is part of the result: one space before the remaining count, and two between the
    // slash and the limit.
    QCOMPARE(inquiry::graceText(2, 6), u" 2 /  6"_s);
    QCOMPARE(inquiry::graceText(0, 9999), u" 0 /  9999"_s);
}

void TestInquiryRules::descriptionRule_data()
{
    // An entry ends just after the earliest dot, comma or semicolon, which stays with it, or after
    // 40 characters if none comes sooner. The search starts afresh for each remaining piece, and
    // the entries joined together give back the original value.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("entries");
    const QString hundred = QString(100, u'x');
    QTest::newRow("100 characters, no separator")
        << hundred << QStringList{QString(40, u'x'), QString(40, u'x'), QString(20, u'x')};
    QTest::newRow("three separators") << u"Room 12. Floor 3; Building A"_s
                                      << QStringList{u"Room 12."_s, u" Floor 3;"_s, u" Building A"_s};
    QTest::newRow("dot in first place only") << u".Short note"_s << QStringList{u".Short note"_s};
    // The dot is the second character of the piece and is passed over, so the cut falls after the
    // comma. The next row shows the same on a later piece: "f.g" stays whole.
    QTest::newRow("dot in second place, comma later") << u"A.bc,def"_s << QStringList{u"A.bc,"_s, u"def"_s};
    QTest::newRow("earliest of three wins") << u"abc,de;f.g"_s << QStringList{u"abc,"_s, u"de;"_s, u"f.g"_s};
    QTest::newRow("semicolon before a far dot") << u"one;two.three"_s << QStringList{u"one;"_s, u"two."_s, u"three"_s};
    // The dot is the 46th character, too far for the first entry, which is cut at 40. The
    // remaining five letters and the dot form the second entry.
    QTest::newRow("separator beyond 40 cut at 40")
        << QString(45, u'y') + u'.' << QStringList{QString(40, u'y'), QString(5, u'y') + u'.'};
    QTest::newRow("exactly 40") << QString(40, u'z') << QStringList{QString(40, u'z')};
    QTest::newRow("two characters") << u"ab"_s << QStringList{u"ab"_s};
    // Spaces are kept on both sides of the cut, so the two blanks after the dot become an entry of
    // their own.
    QTest::newRow("nothing trimmed") << u"  a.  "_s << QStringList{u"  a."_s, u"  "_s};
    // An empty value gives no entries at all, not a list holding one empty text.
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestInquiryRules::descriptionRule()
{
    QFETCH(QString, value);
    QFETCH(QStringList, entries);
    QCOMPARE(descriptionEntries(value), entries);
}

void TestInquiryRules::commaRule_data()
{
    // Values split at commas and each entry loses the spaces around it. Empty entries at the start
    // or in the middle are kept, so positions in the list still match the positions in the value.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty entry kept") << u"a , b,,c"_s << QStringList{u"a"_s, u"b"_s, QString(), u"c"_s};
    QTest::newRow("one") << u"00001B2C3D4E"_s << QStringList{u"00001B2C3D4E"_s};
    // Nothing follows the last comma, so no empty entry is added for it. The next row shows that
    // spaces alone after that comma don't count either.
    QTest::newRow("trailing comma ends the list") << u"a,"_s << QStringList{u"a"_s};
    QTest::newRow("trailing comma and spaces") << u"a,  "_s << QStringList{u"a"_s};
    QTest::newRow("leading comma") << u",a"_s << QStringList{QString(), u"a"_s};
    // Differs from the empty value below: spaces alone give one empty entry, an empty value gives
    // none.
    QTest::newRow("spaces only") << u"   "_s << QStringList{QString()};
    // Only spaces are stripped here. In a whole response the outer tabs would already be gone,
    // because pairs() trims all white space from the value.
    QTest::newRow("tabs are not spaces") << u"\ta\t,b"_s << QStringList{u"\ta\t"_s, u"b"_s};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestInquiryRules::commaRule()
{
    QFETCH(QString, value);
    QFETCH(QStringList, entries);
    QCOMPARE(commaEntries(value), entries);
}

void TestInquiryRules::shownIndex()
{
    // The index is 0 when the first entry has text, and -1 when it is empty or the list is. A
    // later entry with text, like "b" in the next check, is not chosen instead.
    QCOMPARE(inquiry::shownIndex({u"a"_s, u"b"_s}), 0);
    QCOMPARE(inquiry::shownIndex({QString(), u"b"_s}), -1);
    QCOMPARE(inquiry::shownIndex({}), -1);
}

void TestInquiryRules::placeholdersWithoutLines()
{
    // With no lines at all, the fields hold their starting texts. These are what remains on any
    // field whose key never arrives.
    const InquiryResult r = interpret({});
    const AttributeFields& f = r.fields;
    QCOMPARE(f.fLoginName, QString());
    QCOMPARE(f.fDefaultServer, u" (still needs to be set)"_s);
    QCOMPARE(f.fPreviousLogin, u" (none)"_s);
    QCOMPARE(f.fLastLogin, u" (never logged in)"_s);
    QCOMPARE(f.fMaxConcurrentConnections, u" (no limit)"_s);
    QCOMPARE(f.fAccountDisabled, u" (not disabled)"_s);
    QCOMPARE(f.fAccountExpires, u" (does not expire)"_s);
    QCOMPARE(f.fRequirePassword, u" (not required)"_s);
    QCOMPARE(f.fRequireUniquePassword, u" (not required)"_s);
    QCOMPARE(f.fPasswordExpires, u" (does not expire)"_s);
    // The one placeholder here without a leading space; the others begin with one.
    QCOMPARE(f.fRemainingGraceLogins, u"(not enabled)"_s);
    QCOMPARE(f.fAccountLockout, u" (not locked out)"_s);
    QCOMPARE(f.fIncorrectLoginCount, u" (not since last login)"_s);
    QCOMPARE(f.fLastIntruderAddr, u" (none)"_s);
    QVERIFY(f.fDescription.isEmpty() && f.fNetworkAddress.isEmpty() && f.fGroups.isEmpty());
    QVERIFY(r.PostalStreet.isEmpty() && r.PostalCode.isEmpty());
    // Silence counts as success: an outcome other than Success needs a line that says so.
    QCOMPARE(r.outcome(), Outcome::Success);
    QVERIFY(r.CurrentUserName.isEmpty());
    QVERIFY(!r.hasGroups());
}

namespace {
// Reads one named text out of a result, for the key table.
QString textOf(const InquiryResult& r, const QString& name)
{
    // Lists are joined with a bar so that the key table can hold one text per row. An empty entry
    // shows as two bars together: "a|b||c" is four entries.
    const AttributeFields& f = r.fields;
    const QHash<QString, QString> all{
        {u"fLoginName"_s, f.fLoginName},
        {u"fDefaultServer"_s, f.fDefaultServer},
        {u"fFullName"_s, f.fFullName},
        {u"fOtherName"_s, f.fOtherName},
        {u"fLocation"_s, f.fLocation},
        {u"fTitle"_s, f.fTitle},
        {u"fDepartment"_s, f.fDepartment},
        {u"fTelephone"_s, f.fTelephone},
        {u"fPreviousLogin"_s, f.fPreviousLogin},
        {u"fLastLogin"_s, f.fLastLogin},
        {u"fMaxConcurrentConnections"_s, f.fMaxConcurrentConnections},
        {u"fAccountDisabled"_s, f.fAccountDisabled},
        {u"fAccountExpires"_s, f.fAccountExpires},
        {u"fRequirePassword"_s, f.fRequirePassword},
        {u"fRequireUniquePassword"_s, f.fRequireUniquePassword},
        {u"fPasswordExpires"_s, f.fPasswordExpires},
        {u"fRemainingGraceLogins"_s, f.fRemainingGraceLogins},
        {u"fAccountLockout"_s, f.fAccountLockout},
        {u"fIncorrectLoginCount"_s, f.fIncorrectLoginCount},
        {u"fLastIntruderAddr"_s, f.fLastIntruderAddr},
        {u"fDescription"_s, f.fDescription.join(u'|')},
        {u"fNetworkAddress"_s, f.fNetworkAddress.join(u'|')},
        {u"fGroups"_s, f.fGroups.join(u'|')},
        {u"PostalStreet"_s, r.PostalStreet},
        {u"PostalBox"_s, r.PostalBox},
        {u"PostalCity"_s, r.PostalCity},
        {u"PostalState"_s, r.PostalState},
        {u"PostalCode"_s, r.PostalCode},
        {u"MemberGroups"_s, r.MemberGroups.join(u'|')},
        {u"NonMemberGroups"_s, r.NonMemberGroups.join(u'|')},
        {u"CurrentUserName"_s, r.CurrentUserName},
    };
    // A misspelt target must not come back empty, or it would pass in a row that expects an empty
    // text, such as the one for "SAX".
    return all.value(name, u"<unknown target>"_s);
}
} // namespace

void TestInquiryRules::attributeKeys_data()
{
    // Each row sends a single line and reads one target. Single-value fields hold one space plus
    // the value, while list entries and CurrentUserName get no added space.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    // The space in the expected text is not the one after the colon, since pairs() has trimmed
    // that away. The interpreter adds its own.
    QTest::newRow("NETWORK NAME") << u"NETWORK NAME: JQUINCE.ORCHARD"_s << u"fLoginName"_s << u" JQUINCE.ORCHARD"_s;
    // The same key fills two targets: the field with the leading space, and the user name without
    // it.
    QTest::newRow("NETWORK NAME user") << u"NETWORK NAME:JQUINCE.ORCHARD"_s << u"CurrentUserName"_s
                                       << u"JQUINCE.ORCHARD"_s;
    QTest::newRow("MESSAGE SERVER") << u"MESSAGE SERVER:FS1"_s << u"fDefaultServer"_s << u" FS1"_s;
    QTest::newRow("FULL NAME") << u"FULL NAME:Jane Quince"_s << u"fFullName"_s << u" Jane Quince"_s;
    QTest::newRow("CN") << u"CN:JQ"_s << u"fOtherName"_s << u" JQ"_s;
    QTest::newRow("L") << u"L:Leeds"_s << u"fLocation"_s << u" Leeds"_s;
    QTest::newRow("TITLE") << u"TITLE:Clerk"_s << u"fTitle"_s << u" Clerk"_s;
    QTest::newRow("OU") << u"OU:Sales"_s << u"fDepartment"_s << u" Sales"_s;
    QTest::newRow("TELEPHONE NUMBER") << u"telephone number: 555-0100"_s << u"fTelephone"_s << u" 555-0100"_s;
    // Mind the crossed names: LAST LOGIN TIME fills fPreviousLogin, while LOGIN TIME in the next
    // row fills fLastLogin.
    QTest::newRow("LAST LOGIN TIME") << u"LAST LOGIN TIME:1/2/98 9:00:01"_s << u"fPreviousLogin"_s
                                     << u" 1/2/98 9:00:01"_s;
    QTest::newRow("LOGIN TIME") << u"LOGIN TIME:3/2/98"_s << u"fLastLogin"_s << u" 3/2/98"_s;
    // The field shows the text as received. Writing out the parsed number would lose the trailing
    // zero of "1.50".
    QTest::newRow("LOGIN MAXIMUM SIMULTANEOUS")
        << u"LOGIN MAXIMUM SIMULTANEOUS:1.50"_s << u"fMaxConcurrentConnections"_s << u" 1.50"_s;
    QTest::newRow("LOGIN DISABLED") << u"LOGIN DISABLED:False"_s << u"fAccountDisabled"_s << u" False"_s;
    QTest::newRow("LOGIN EXPIRATION TIME") << u"LOGIN EXPIRATION TIME:never"_s << u"fAccountExpires"_s << u" never"_s;
    QTest::newRow("PASSWORD REQUIRED") << u"PASSWORD REQUIRED:True"_s << u"fRequirePassword"_s << u" True"_s;
    QTest::newRow("PASSWORD UNIQUE REQUIRED")
        << u"PASSWORD UNIQUE REQUIRED:No"_s << u"fRequireUniquePassword"_s << u" No"_s;
    QTest::newRow("PASSWORD EXPIRATION TIME")
        << u"PASSWORD EXPIRATION TIME:4/4/98"_s << u"fPasswordExpires"_s << u" 4/4/98"_s;
    QTest::newRow("ACCOUNT LOCKOUT") << u"ACCOUNT LOCKOUT:False"_s << u"fAccountLockout"_s << u" False"_s;
    // Shares its field with ACCOUNT LOCKOUT above, so two keys write to fAccountLockout.
    QTest::newRow("LOCKED BY INTRUDER") << u"LOCKED BY INTRUDER:True"_s << u"fAccountLockout"_s << u" True"_s;
    QTest::newRow("LOGIN INTRUDER ATTEMPTS") << u"LOGIN INTRUDER ATTEMPTS:3"_s << u"fIncorrectLoginCount"_s << u" 3"_s;
    QTest::newRow("LOGIN INTRUDER ADDRESS")
        << u"LOGIN INTRUDER ADDRESS:IPX 1:2"_s << u"fLastIntruderAddr"_s << u" IPX 1:2"_s;
    QTest::newRow("DESCRIPTION") << u"DESCRIPTION:Room 12. Floor 3"_s << u"fDescription"_s << u"Room 12.| Floor 3"_s;
    QTest::newRow("NETWORK ADDRESS") << u"NETWORK ADDRESS:a , b,,c"_s << u"fNetworkAddress"_s << u"a|b||c"_s;
    QTest::newRow("GROUP MEMBERSHIP") << u"GROUP MEMBERSHIP:STAFF, SALES"_s << u"fGroups"_s << u"STAFF|SALES"_s;
    QTest::newRow("SA") << u"SA:1 High St"_s << u"PostalStreet"_s << u" 1 High St"_s;
    QTest::newRow("POSTAL OFFICE BOX") << u"POSTAL OFFICE BOX:12"_s << u"PostalBox"_s << u" 12"_s;
    QTest::newRow("PHYSICAL DELIVERY OFFICE NAME")
        << u"PHYSICAL DELIVERY OFFICE NAME:York"_s << u"PostalCity"_s << u" York"_s;
    QTest::newRow("S") << u"S:Yorks"_s << u"PostalState"_s << u" Yorks"_s;
    QTest::newRow("POSTAL CODE") << u"POSTAL CODE:YO1 1AA"_s << u"PostalCode"_s << u" YO1 1AA"_s;
    QTest::newRow("YES-GROUP no space") << u"YES-GROUP:=*= ADMINS"_s << u"MemberGroups"_s << u"=*= ADMINS"_s;
    QTest::newRow("NO-GROUP") << u"NO-GROUP:SALES"_s << u"NonMemberGroups"_s << u"SALES"_s;
    // A key that arrives with an empty value still sets the field, leaving just the added space.
    QTest::newRow("empty value gives one space") << u"TITLE:"_s << u"fTitle"_s << u" "_s;
    // Keys must match in full. "SAX" begins with "SA" but leaves PostalStreet untouched.
    QTest::newRow("whole keys are not prefixes") << u"SAX:1"_s << u"PostalStreet"_s << QString();
    QTest::newRow("lower-case key") << u"ou:Sales"_s << u"fDepartment"_s << u" Sales"_s;
    QTest::newRow("colons in the value") << u"LOGIN TIME:9:00:01"_s << u"fLastLogin"_s << u" 9:00:01"_s;
}

void TestInquiryRules::attributeKeys()
{
    QFETCH(QString, line);
    QFETCH(QString, target);
    QFETCH(QString, text);
    QCOMPARE(textOf(interpret({line}), target), text);
}

void TestInquiryRules::laterLineWinsListsGather()
{
    // Repeated keys behave in two ways: a single-value field is replaced by the later line, while
    // a list field appends the new entries after the earlier ones.
    const InquiryResult r =
        interpret({u"TITLE:First"_s, u"TITLE:Second"_s, u"SA:One"_s, u"SA:Two"_s, u"NETWORK ADDRESS:a,b"_s,
                   u"NETWORK ADDRESS:c"_s, u"DESCRIPTION:x"_s, u"DESCRIPTION:y"_s, u"GROUP MEMBERSHIP:"_s});
    QCOMPARE(r.fields.fTitle, u" Second"_s);
    QCOMPARE(r.PostalStreet, u" Two"_s);
    QCOMPARE(r.fields.fNetworkAddress, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(r.fields.fDescription, (QStringList{u"x"_s, u"y"_s}));
    // The key arrived, but an empty value adds no entry, so the list doesn't end up with one blank
    // group.
    QVERIFY(r.fields.fGroups.isEmpty());
}

void TestInquiryRules::buttonsEnabled_data()
{
    // Each row gives the three button flags and the grace text for one set of lines. Rows about
    // one button also check that the other two stay off.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("subtract");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("add1");
    QTest::addColumn<QString>("grace");
    const QString notEnabled = u"(not enabled)"_s;
    QTest::newRow("maximum 1") << QStringList{u"LOGIN MAXIMUM SIMULTANEOUS:1"_s} << false << false << false
                               << notEnabled;
    QTest::newRow("maximum 2") << QStringList{u"LOGIN MAXIMUM SIMULTANEOUS:2"_s} << true << false << false
                               << notEnabled;
    // The limit is compared as a fraction: 1.5 is above 1 and enables the button. Cutting it to a
    // whole number first would give 1 and leave it off.
    QTest::newRow("maximum 1.5") << QStringList{u"LOGIN MAXIMUM SIMULTANEOUS:1.5"_s} << true << false << false
                                 << notEnabled;
    // Text without a number reads as 0, which is not above 1.
    QTest::newRow("maximum text") << QStringList{u"LOGIN MAXIMUM SIMULTANEOUS:none"_s} << false << false << false
                                  << notEnabled;
    QTest::newRow("lockout true") << QStringList{u"ACCOUNT LOCKOUT:tRuE"_s} << false << true << false << notEnabled;
    QTest::newRow("locked by intruder TRUE")
        << QStringList{u"LOCKED BY INTRUDER:TRUE"_s} << false << true << false << notEnabled;
    QTest::newRow("lockout yes") << QStringList{u"ACCOUNT LOCKOUT:Yes"_s} << false << false << false << notEnabled;
    // Once a line has said true, the reset button stays enabled; a later false doesn't take it
    // back. The comparison with "true" ignores case, and "Yes" doesn't count.
    QTest::newRow("lockout true then false stays enabled")
        << QStringList{u"ACCOUNT LOCKOUT:TRUE"_s, u"ACCOUNT LOCKOUT:FALSE"_s} << false << true << false << notEnabled;
    QTest::newRow("grace 6 of 6") << QStringList{u"LOGIN GRACE LIMIT:6"_s, u"LOGIN GRACE REMAINING:6"_s} << false
                                  << false << false << u" 6 /  6"_s;
    // Remaining arrives before the limit here and after it in the row above. The two can be
    // compared only once all lines are in, so the result must not depend on their order.
    QTest::newRow("grace 2 of 6") << QStringList{u"LOGIN GRACE REMAINING:2"_s, u"LOGIN GRACE LIMIT:6"_s} << false
                                  << false << true << u" 2 /  6"_s;
    // A limit of 0 means grace logins are not enabled, whatever remains. A missing limit and one
    // out of range, such as 10000, end the same way.
    QTest::newRow("grace limit 0") << QStringList{u"LOGIN GRACE REMAINING:2"_s, u"LOGIN GRACE LIMIT:0"_s} << false
                                   << false << false << notEnabled;
    QTest::newRow("grace limit missing") << QStringList{u"LOGIN GRACE REMAINING:2"_s} << false << false << false
                                         << notEnabled;
    QTest::newRow("grace limit 10000") << QStringList{u"LOGIN GRACE LIMIT:10000"_s} << false << false << false
                                       << notEnabled;
    // The remaining count of -1 is out of range and becomes 0. As 0 is below 6, a login can be
    // added and the text shows 0 of 6.
    QTest::newRow("grace remaining -1") << QStringList{u"LOGIN GRACE REMAINING:-1"_s, u"LOGIN GRACE LIMIT:6"_s} << false
                                        << false << true << u" 0 /  6"_s;
    // Too large a remaining count also becomes 0, not 9999, so it counts as below the limit of 3
    // and enables the button.
    QTest::newRow("grace remaining 10000") << QStringList{u"LOGIN GRACE REMAINING:10000"_s, u"LOGIN GRACE LIMIT:3"_s}
                                           << false << false << true << u" 0 /  3"_s;
    // Both values round to 2 before they are compared. They are then equal, so the button stays
    // off.
    QTest::newRow("grace halves to even") << QStringList{u"LOGIN GRACE REMAINING:2.5"_s, u"LOGIN GRACE LIMIT:2.5"_s}
                                          << false << false << false << u" 2 /  2"_s;
}

void TestInquiryRules::buttonsEnabled()
{
    QFETCH(QStringList, lines);
    const InquiryResult r = interpret(lines);
    // QTEST fetches the expected value itself from the column named in the string, so these names
    // must match those in buttonsEnabled_data().
    QTEST(r.enableSubtractLogin, "subtract");
    QTEST(r.enableResetIntruderLockout, "reset");
    QTEST(r.enableAdd1GraceLogin, "add1");
    QTEST(r.fields.fRemainingGraceLogins, "grace");
}

void TestInquiryRules::outcome_data()
{
    // Outcomes are stored as int in the table, and outcome() casts the result the same way, so
    // both sides of the comparison have one type.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("duplicates");
    QTest::newRow("empty response") << QStringList{} << int(Outcome::Success) << 0;
    QTest::newRow("access denied") << QStringList{u"ACCESS DENIED"_s} << int(Outcome::AccessDenied) << 0;
    // Only the key decides. pairs() turns "not found " into "NOT FOUND", and the value after the
    // colon plays no part.
    QTest::newRow("not found") << QStringList{u"not found : x"_s} << int(Outcome::NotFound) << 0;
    // Denied wins even though it comes second, so the later line doesn't simply replace the
    // earlier one.
    QTest::newRow("both: denied wins") << QStringList{u"NOT FOUND"_s, u"ACCESS DENIED"_s} << int(Outcome::AccessDenied)
                                       << 0;
    // Order matters for this key: after a duplicate name has been seen, ACCESS DENIED no longer
    // changes the outcome. The next row reverses the two lines and the denial stands.
    QTest::newRow("denied after a duplicate is ignored")
        << QStringList{u"KESTRA DUPLICATE NAME:A.X"_s, u"ACCESS DENIED"_s, u"NETWORK NAME:B.X"_s}
        << int(Outcome::Success) << 1;
    QTest::newRow("denied before a duplicate counts")
        << QStringList{u"ACCESS DENIED"_s, u"KESTRA DUPLICATE NAME:A.X"_s} << int(Outcome::AccessDenied) << 1;
    // Only KESTRA DUPLICATE NAME lines switch off a later denial and raise the count. A NETWORK
    // NAME line does neither.
    QTest::newRow("network names are not duplicates")
        << QStringList{u"NETWORK NAME:A.X"_s, u"ACCESS DENIED"_s} << int(Outcome::AccessDenied) << 0;
    // Unlike a denial, NOT FOUND is not suppressed by an earlier duplicate.
    QTest::newRow("not found after a duplicate still counts")
        << QStringList{u"KESTRA DUPLICATE NAME:A.X"_s, u"NOT FOUND"_s} << int(Outcome::NotFound) << 1;
}

void TestInquiryRules::outcome()
{
    QFETCH(QStringList, lines);
    const InquiryResult r = interpret(lines);
    QTEST(int(r.outcome()), "outcome");
    QTEST(r.DuplicateCount, "duplicates");
}

void TestInquiryRules::namesAndLeadingDot()
{
    // The lines mix both name keys. duplicateNames collects all four in order of arrival, but
    // DuplicateCount counts only the two duplicate lines, so the list size and the count differ.
    const QStringList lines{u"KESTRA DUPLICATE NAME:.CN=JQUINCE.OU=HQ"_s, u"NETWORK NAME:.JQUINCE.ORCHARD"_s,
                            u"KESTRA DUPLICATE NAME:..TWO"_s, u"NETWORK NAME:LAST.ONE"_s};
    const InquiryResult found = interpret(lines, LeadingDot::Remove);
    // At most one dot is removed from each name: "..TWO" keeps its second dot and becomes ".TWO".
    QCOMPARE(found.duplicateNames,
             (QStringList{u"CN=JQUINCE.OU=HQ"_s, u"JQUINCE.ORCHARD"_s, u".TWO"_s, u"LAST.ONE"_s}));
    // With several NETWORK NAME lines the last one supplies the user name and the login field.
    QCOMPARE(found.CurrentUserName, u"LAST.ONE"_s);
    QCOMPARE(found.fields.fLoginName, u" LAST.ONE"_s);
    QCOMPARE(found.DuplicateCount, 2);

    // With Keep the dot survives in all three places the name is stored: the user name, the login
    // field and the name list.
    const InquiryResult refreshed = interpret({u"NETWORK NAME:.JQUINCE.ORCHARD"_s}, LeadingDot::Keep);
    QCOMPARE(refreshed.CurrentUserName, u".JQUINCE.ORCHARD"_s);
    QCOMPARE(refreshed.fields.fLoginName, u" .JQUINCE.ORCHARD"_s);
    QCOMPARE(refreshed.duplicateNames, QStringList{u".JQUINCE.ORCHARD"_s});
}

void TestInquiryRules::groupListsKeepEveryLine()
{
    QStringList lines{u"YES-GROUP:ONLY"_s};
    InquiryResult r = interpret(lines);
    // Size minus one is the last valid index: 0 for a single group, and -1 for the empty list
    // below. This works because Qt sizes are signed.
    QCOMPARE(r.MemberGroups.size() - 1, 0);
    QCOMPARE(r.NonMemberGroups.size() - 1, -1);
    QVERIFY(r.hasGroups());

    lines.clear();
    // Many lines with the same key must all be kept, in order. The numbers run from G0 to G149, so
    // the last entry shows that nothing was cut off or reordered.
    for (int i = 0; i < 150; ++i)
        lines << u"NO-GROUP:G%1"_s.arg(i);
    r = interpret(lines);
    QCOMPARE(r.NonMemberGroups.size(), 150);
    QCOMPARE(r.NonMemberGroups.last(), u"G149"_s);
}

void TestInquiryRules::messages()
{
    // The name is inserted exactly as given, including its leading space, between the single
    // quotes.
    QCOMPARE(notFoundMessage(u" JQUI X"_s),
             u"Error: Object ' JQUI X' was not found.\rConfirm spelling and submit request again."_s);
    // Line breaks in these messages are carriage returns alone. A newline would change how code
    // that splits on them sees the text.
    QVERIFY(!noResponseMessage().contains(u'\n'));
    QCOMPARE(noResponseMessage().count(u'\r'), 5);
    QCOMPARE(unableToOpenMessage(), u"Unable to open Find user results.\rNotify the Network Adminstrator."_s);
}

// Creates a QCoreApplication rather than a GUI application, so the tests run without a display.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestInquiryRules)
#include "tst_inquiryrules.moc"
