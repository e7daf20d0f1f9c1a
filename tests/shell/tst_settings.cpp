// The command-line switches and the number reader behind /S= and /TI=.
#include "MainCode.h"
#include "Settings.h"

#include <QTest>
#include <cmath>

// Checks the start values, the command-line switches and the number handling beneath them. Each
// _data method fills a table that Qt Test feeds, row by row, to the test method of the same name.
// The command-line test sets start values first and applies the switches second, because a switch
// overrides a default. The other two tables test the reading of a number at the start of a text
// and its rounding to 16 bits, the two rules that the /S= and /TI= rows rely on.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void fallbackScanDirectory();
    void leadingNumber_data();
    void leadingNumber();
    void rounding_data();
    void rounding();
};

void TestSettings::commandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("seed");
    QTest::addColumn<QString>("scanDirectory");
    QTest::addColumn<int>("setsTillTimeOut");
    QTest::addColumn<int>("specifyAllowed");
    QTest::addColumn<bool>("firstMatch");

    // Rows without /D= or /P= expect this directory back, so it must equal the one commandLine()
    // passes to setStartValues.
    const QString home = QStringLiteral("/opt/kestra");
    QTest::newRow("none") << QString() << 0 << home << 2 << 0 << false;
    // Switch names match in any case; the directory keeps the case it was given in.
    QTest::newRow("seed and directory") << QStringLiteral("/s=5 /d=f:/kestra/password") << 5
                                        << QStringLiteral("f:/kestra/password") << 2 << 0 << false;
    QTest::newRow("/P= is /D=") << QStringLiteral("/p=/srv/Kestra/Scan") << 0 << QStringLiteral("/srv/Kestra/Scan") << 2
                                << 0 << false;
    QTest::newRow("/D= empty") << QStringLiteral("/D=") << 0 << QString() << 2 << 0 << false;
    QTest::newRow("two /D=, second wins")
        << QStringLiteral("/D=/a /D=/b") << 0 << QStringLiteral("/b") << 2 << 0 << false;
    // The line is cut at spaces, so the directory ends at "/my" and "scan" is a separate word with
    // no effect.
    QTest::newRow("path with a space") << QStringLiteral("/D=/my scan") << 0 << QStringLiteral("/my") << 2 << 0
                                       << false;
    // Accepted values run from 1 to 9999. Anything else gives 3, which differs from the start
    // value 2 that stays when /TI= is absent.
    QTest::newRow("/TI=0") << QStringLiteral("/TI=0") << 0 << home << 3 << 0 << false;
    QTest::newRow("/TI=10000") << QStringLiteral("/TI=10000") << 0 << home << 3 << 0 << false;
    QTest::newRow("/TI=X") << QStringLiteral("/TI=X") << 0 << home << 3 << 0 << false;
    QTest::newRow("/TI=99999") << QStringLiteral("/TI=99999") << 0 << home << 3 << 0 << false;
    QTest::newRow("/TI=1") << QStringLiteral("/TI=1") << 0 << home << 1 << 0 << false;
    QTest::newRow("/TI=9999") << QStringLiteral("/TI=9999") << 0 << home << 9999 << 0 << false;
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding halves up would give
    // 3 here, the same as a refused value.
    QTest::newRow("/TI=2.5 to even") << QStringLiteral("/TI=2.5") << 0 << home << 2 << 0 << false;
    QTest::newRow("/ti=3.5 to even") << QStringLiteral("/ti=3.5") << 0 << home << 4 << 0 << false;
    QTest::newRow("/S=-1") << QStringLiteral("/S=-1") << 0 << home << 2 << 0 << false;
    // For /S= the top value 300 still counts, while 301 and negative numbers give 0.
    QTest::newRow("/S=301") << QStringLiteral("/S=301") << 0 << home << 2 << 0 << false;
    QTest::newRow("/S=300") << QStringLiteral("/S=300") << 300 << home << 2 << 0 << false;
    QTest::newRow("/S=&H1F") << QStringLiteral("/S=&H1F") << 31 << home << 2 << 0 << false;
    QTest::newRow("/S=&o17") << QStringLiteral("/S=&o17") << 15 << home << 2 << 0 << false;
    QTest::newRow("/S=12X") << QStringLiteral("/S=12X") << 12 << home << 2 << 0 << false;
    // D works as an exponent letter like E, so 1D2 is 1 times 10 squared, or 100.
    QTest::newRow("/S=1D2") << QStringLiteral("/S=1D2") << 100 << home << 2 << 0 << false;
    QTest::newRow("/S=70000 out of 16 bits") << QStringLiteral("/S=70000") << 0 << home << 2 << 0 << false;
    // The last /S= decides even when it holds no number: the 5 is replaced by 0, not kept.
    QTest::newRow("later /S= replaces") << QStringLiteral("/S=5 /S=x") << 0 << home << 2 << 0 << false;
    QTest::newRow("/SPECIFYME") << QStringLiteral("/SPECIFYME") << 0 << home << 2 << 1 << false;
    // Extra letters after the switch name do no harm: /FOO acts like /f, and /SPECIFYME like
    // /specify.
    QTest::newRow("/FOO") << QStringLiteral("/FOO") << 0 << home << 2 << 0 << true;
    // /SX= is not taken for /S=, and words without a leading slash are not switches.
    QTest::newRow("/SX=3 ignored") << QStringLiteral("/SX=3 SPECIFY F") << 0 << home << 2 << 0 << false;
    // Only a space starts a new switch. The number reader stops at the second slash, which leaves
    // 5, and the directory stays as it was.
    QTest::newRow("/S=5/D=X one word") << QStringLiteral("/S=5/D=X") << 5 << home << 2 << 0 << false;
    QTest::newRow("runs of spaces") << QStringLiteral("  /f   /S=7   /specify /TI=4  ") << 7 << home << 4 << 1 << true;
}

void TestSettings::commandLine()
{
    QFETCH(QString, line);
    MainCode code;
    // These two fields start with leftovers so that the checks at the end prove they were cleared,
    // not merely never set.
    code.NetworkReady = 1;
    code.SpecifiedPassword = QStringLiteral("left over");
    setStartValues(code, QStringLiteral("/opt/kestra"));
    const bool firstMatch = applyCommandLine(code, line);

    QCOMPARE(code.CommandLine, line);
    // QTEST fetches the column using the type of its first argument, so the value is cast to the
    // column's int.
    QTEST(int(code.SeedNumber), "seed");
    QTEST(code.ScanDirectory, "scanDirectory");
    QTEST(int(code.SetsTillTimeOut), "setsTillTimeOut");
    QTEST(code.SpecifyAllowed, "specifyAllowed");
    QTEST(firstMatch, "firstMatch");
    QCOMPARE(code.UserObjectName, QStringLiteral("NoBody"));
    QCOMPARE(code.NetworkReady, 0);
    QVERIFY(code.SpecifiedPassword.isEmpty());
}

void TestSettings::fallbackScanDirectory()
{
    MainCode code;
    // An empty directory argument selects the built-in fallback path.
    setStartValues(code, QString());
    QCOMPARE(code.ScanDirectory, QStringLiteral("H:/kestra/password"));
    // Once a switch sets it, even to nothing, the fallback is not used.
    (void)applyCommandLine(code, QStringLiteral("/D="));
    QCOMPARE(code.ScanDirectory, QString());
}

void TestSettings::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("empty") << QString() << 0.0;
    // The number must come first, apart from spaces; digits after other text are not searched for.
    QTest::newRow("no number") << QStringLiteral("X12") << 0.0;
    QTest::newRow("leading spaces") << QStringLiteral("   12") << 12.0;
    QTest::newRow("signs") << QStringLiteral("-3") << -3.0;
    QTest::newRow("plus") << QStringLiteral("+4x") << 4.0;
    QTest::newRow("point only") << QStringLiteral(".") << 0.0;
    QTest::newRow("fraction") << QStringLiteral(".5") << 0.5;
    QTest::newRow("trailing point") << QStringLiteral("7.") << 7.0;
    QTest::newRow("exponent") << QStringLiteral("1E+2X") << 100.0;
    // 25d-1 is 25 times 10 to the power -1, or 2.5.
    QTest::newRow("D exponent") << QStringLiteral("25d-1") << 2.5;
    // An exponent letter with no digits after it is dropped and the 3 before it still counts.
    QTest::newRow("exponent without digits") << QStringLiteral("3E") << 3.0;
    QTest::newRow("second point stops") << QStringLiteral("1.5.5") << 1.5;
    QTest::newRow("hex") << QStringLiteral("&HfF") << 255.0;
    QTest::newRow("hex without digits") << QStringLiteral("&H") << 0.0;
    // Octal reading stops at the 8, which is no octal digit: 77 is 7 * 8 + 7 = 63.
    QTest::newRow("octal") << QStringLiteral("&O778") << 63.0;
    QTest::newRow("ampersand only") << QStringLiteral("&X1") << 0.0;
}

void TestSettings::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(ReadLeadingNumber(text), value);
}

void TestSettings::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("rounded");

    QTest::newRow("2.5") << 2.5 << true << 2;
    QTest::newRow("3.5") << 3.5 << true << 4;
    QTest::newRow("-2.5") << -2.5 << true << -2;
    QTest::newRow("2.51") << 2.51 << true << 3;
    QTest::newRow("32767.4") << 32767.4 << true << 32767;
    // The range is checked after rounding: 32767.5 goes to the even 32768, one too many, while
    // -32768.5 goes to the even -32768 and still fits.
    QTest::newRow("32767.5") << 32767.5 << false << 0;
    QTest::newRow("-32768.5") << -32768.5 << true << -32768;
    QTest::newRow("-32769") << -32769.0 << false << 0;
    // 1E999 is beyond what a double can hold, so whatever the reader returns for it must be
    // refused here.
    QTest::newRow("huge exponent") << ReadLeadingNumber(u"1E999") << false << 0;
}

void TestSettings::rounding()
{
    QFETCH(double, value);
    QFETCH(bool, fits);
    QFETCH(int, rounded);
    const std::optional<qint16> result = roundToInt16(value);
    QCOMPARE(result.has_value(), fits);
    // In rows that do not fit, the rounded column is only a filler, and an empty optional must not
    // be dereferenced.
    if (fits)
        QCOMPARE(int(*result), rounded);
}

// No test needs a window, so a core application is enough. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
