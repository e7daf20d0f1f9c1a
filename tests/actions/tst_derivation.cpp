// The shared new-password derivation: fixed inputs and dates with their expected
// passwords (worked out by hand from the documented steps and constants), and the
// edge cases of the text form, the name rule, case and the reductions.
#include "Derivation.h"
#include "FakeClock.h"
#include "MainCode.h"
#include "PasswordDerivation.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestDerivation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedTable_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QString>("expected");

        const QString zz45 = QString(45, u'Z');
        // 3*31+15 + 'D' + 'S' + codes of A1B2C3D4 = 727 = 2D7
        QTest::newRow("typical") << u"ADMIN"_s << u"JSMITH"_s << u"H:\\KESTRA\\PASSWORD\\A1B2C3D4"_s << 0 << 3 << 15
                                 << u"2D72D"_s;
        QTest::newRow("lower case is the same")
            << u"admin"_s << u"jsmith"_s << u"h:\\kestra\\password\\a1b2c3d4"_s << 0 << 3 << 15 << u"2D72D"_s;
        // 403 + 'N' + 300*3 + nothing for "J." + 300*5 + N7A0FF3E after the last "/" = 3387
        QTest::newRow("seed, second char dot, slash")
            << u"CN=Admin.O=Org"_s << u"J.SMITH"_s << u"F:/SCAN/N7A0FF3E"_s << 300 << 12 << 31 << u"D3BD3"_s;
        QTest::newRow("path without separator counts whole")
            << u"ADMIN"_s << u"JSMITH"_s << u"N12AB"_s << 1 << 1 << 1 << u"1F31F"_s;
        // 32: short names add nothing; two digits of H, filler completes it
        QTest::newRow("short names, empty path") << u"A"_s << QString() << QString() << 0 << 1 << 1 << u"20209"_s;
        QTest::newRow("second char is dot") << u"X."_s << u"Y."_s << QString() << 7 << 6 << 9 << u"FBFB9"_s;
        QTest::newRow("total equal to bound not reduced")
            << QString() << QString() << zz45 << 0 << 1 << 14 << u"FFFFF"_s;
        QTest::newRow("total one above bound") << QString() << QString() << zz45 << 0 << 1 << 15 << u"119E3"_s;
        // 18045 - 2*4095 = 9855: still above the bound after both subtractions
        QTest::newRow("at most two reductions")
            << QString() << QString() << QString(200, u'Z') << 0 << 1 << 1 << u"26722"_s;
        QTest::newRow("zero total") << QString() << QString() << QString() << 0 << 0 << 0 << u"009E3"_s;
        // e-acute upper-cases to 0xC9
        QTest::newRow("code page letter") << u"OP"_s << u"J\u00e9"_s << QString() << 0 << 2 << 2 << u"15915"_s;
        // euro sign is 0x80 in the code page; a character it lacks counts as "?"
        QTest::newRow("euro and unmappable") << u"O\u20ac"_s << u"J\u4e2d"_s << QString() << 0 << 2 << 2 << u"FFFF9"_s;
    }

    void fixedTable()
    {
        QFETCH(QString, op);
        QFETCH(QString, user);
        QFETCH(QString, path);
        QFETCH(int, seed);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QString, expected);
        const QString opBefore = op, userBefore = user, pathBefore = path;
        QCOMPARE(deriveNewPassword(op, user, path, qint16(seed), month, day), expected);
        QCOMPARE(op, opBefore);
        QCOMPARE(user, userBefore);
        QCOMPARE(path, pathBefore);
    }

    void alwaysFiveHexDigits()
    {
        for (int seed : {0, 1, 150, 300}) {
            for (int month = 1; month <= 12; ++month) {
                for (int day = 1; day <= 31; day += 5) {
                    const QString p = deriveNewPassword(u"NoBody", u"jdoe", u"H:\\kestra\\password\\N0F3A9B",
                                                        qint16(seed), month, day);
                    QCOMPARE(p.size(), 5);
                    for (QChar c : p)
                        QVERIFY2(c.isDigit() || (c >= u'A' && c <= u'F'), qPrintable(p));
                }
            }
        }
    }

    void procedureReadsSeedAndClockDate()
    {
        MainCode code;
        code.SeedNumber = 300;
        FakeClock clock(QDate(2024, 12, 31));
        QString result = u"old"_s;
        const QString op = u"CN=Admin.O=Org"_s, user = u"J.SMITH"_s, path = u"F:/SCAN/N7A0FF3E"_s;
        PasswordDerivation(code, clock).DeriveNewPassword(result, op, user, path);
        QCOMPARE(result, u"D3BD3"_s);

        FakeClock nextDay(QDate(2025, 1, 1));
        PasswordDerivation(code, nextDay).DeriveNewPassword(result, op, user, path);
        QVERIFY(result != u"D3BD3"_s);
    }
};

QTEST_GUILESS_MAIN(TestDerivation)
#include "tst_derivation.moc"
