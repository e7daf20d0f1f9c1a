// What the program and the agent both speak: the verbs, the Windows-1252 code
// page, the string splitters, the request and response files, and the small
// text rules, each against its documented contract.
#include "Derivation.h"
#include "RequestFile.h"
#include "ResponseFile.h"
#include "Splitters.h"
#include "TextRules.h"
#include "Vocabulary.h"
#include "Windows1252.h"

#include <QStringEncoder>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

// Feeds fixed text and bytes through both directions of the protocol, encoding and decoding, and
// compares exact results. Table-driven slots take their rows from the _data function of the same
// name, and no slot leaves state for another, so they can run in any order. Where a slot bears the
// name of the function it tests, the call needs a leading "::", since the plain name would find
// the slot itself. The macro below lets the parse status be a column type in parseRequest_data().
Q_DECLARE_METATYPE(RequestParse::Status)

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each verb is read back from its own word only: exactly, in upper case.
    void verbs()
    {
        using protocol::Verb;
        // The list is written out by hand, so a new verb is checked only once it is added here.
        for (Verb v : {Verb::Inquire, Verb::IReset, Verb::Reset, Verb::ALogin, Verb::SLogin, Verb::Change,
                       Verb::Specify, Verb::GroupModify, Verb::Find}) {
            const QLatin1StringView word = protocol::verbWord(v);
            QVERIFY(!word.isEmpty());
            QCOMPARE(protocol::verbFromWord(QString(word)), std::optional<Verb>(v));
        }
        // Near misses: lower case, a trailing space, a verb with its argument, nothing, and a
        // verb's word with more behind it. Upper-casing and splitting off the argument are left to
        // parseRequest(), whose rows cover both.
        for (const QString& other : {u"inquire"_s, u"INQUIRE "_s, u"SPECIFY X"_s, QString(), u"IRESET2"_s})
            QVERIFY2(!protocol::verbFromWord(other), qPrintable(other));
    }

    // Every byte decodes to one character and encodes back to itself, the
    // five undefined ones included.
    void everyByteRoundTrips()
    {
        QByteArray all(256, Qt::Uninitialized);
        // Fills all 256 places, which the array needs because it starts uninitialized. From 128
        // on, char(b) may be negative, but the bits are the same.
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = fromWindows1252(all);
        QCOMPARE(text.size(), 256);
        // The round trip alone would also pass for a plain byte-to-same-number mapping. These
        // places tell the code page apart: 0x80 is the euro sign and 0x9f is U+0178, while the
        // undefined 0x81 becomes U+0081.
        QCOMPARE(text.at(0x80), QChar(u'\u20ac'));
        QCOMPARE(text.at(0x81), QChar(u'\u0081'));
        QCOMPARE(text.at(0x9f), QChar(u'\u0178'));
        // Starts at a value that is neither a success mark nor a likely result, so the -1 below
        // proves that the call wrote it.
        qsizetype bad = 7;
        QCOMPARE(toWindows1252(text, &bad), all);
        QCOMPARE(bad, qsizetype(-1));
        QCOMPARE(encodeWindows1252Lossy(text), all);
    }

    // A character the code page lacks: refused with its place, or a "?".
    void charactersTheCodePageLacks()
    {
        const QString text = u"Zo\u00eb \u4e2d\u20ac"_s;
        qsizetype bad = -1;
        QVERIFY(toWindows1252(text, &bad).isEmpty());
        // Counted from 0: Z, o, U+00EB and the space take places 0 to 3, so U+4E2D is at 4. The
        // result is empty, not the part before it.
        QCOMPARE(bad, qsizetype(4));
        // Only U+4E2D turns into "?"; the euro sign after it still gets its byte 0x80. In the
        // literal, the space also ends the escape \xeb.
        QCOMPARE(encodeWindows1252Lossy(text), QByteArray("Zo\xeb ?\x80"));
    }

    void windows1252Codes()
    {
        // This function takes one code point and returns a number. It has no error value: a
        // character without a byte counts as "?", which is 63.
        QCOMPARE(derivation::windows1252Code(U'A'), 65);
        QCOMPARE(derivation::windows1252Code(U'\u20ac'), 0x80);
        QCOMPARE(derivation::windows1252Code(U'\u0178'), 0x9F);
        QCOMPARE(derivation::windows1252Code(U'\u00ff'), 0xFF);
        QCOMPARE(derivation::windows1252Code(U'\u4e2d'), int('?'));
    }

    // Every character has the byte the platform's Windows-1252 encoder gives it,
    // and the derivation counts it so ("?" when there is none).
    void codesAgreeWithTheEncoder()
    {
        // Not every Qt build knows this encoding by name. Without it, stop here with a clear
        // failure, not one that blames a character in the loop.
        QVERIFY(QStringEncoder("windows-1252").isValid());
        for (char32_t c = 0; c < 0x10000; ++c) {
            // Surrogates are halves of a pair, not characters, so there is nothing to encode.
            if (c >= 0xD800 && c < 0xE000)
                continue;
            // A fresh encoder per character: its error state sticks.
            QStringEncoder encoder("windows-1252");
            const QByteArray bytes = encoder.encode(QString::fromUcs4(&c, 1));
            // -1 stands for "no byte". The error state is asked as well as the size, since a
            // replacement character of one byte would otherwise pass for a real code.
            const int byte = encoder.hasError() || bytes.size() != 1 ? -1 : int(uchar(bytes.at(0)));
            // The two functions report a gap differently: for U+4E2D the first must give -1 and
            // the second 63. For the euro sign both must give 0x80.
            if (windows1252Byte(c) != byte || derivation::windows1252Code(c) != (byte < 0 ? int('?') : byte))
                QFAIL(qPrintable(u"U+%1"_s.arg(uint(c), 4, 16, QChar(u'0'))));
        }
    }

    void splitters_data()
    {
        // The splitters change their first argument: "rest" is the text going in and "restAfter"
        // what must be left of it once "head" is split off.
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("restAfter");
        // A run of spaces counts as one separator, and spaces at either end vanish: the head is
        // "one", and "two three" remains without its last space.
        QTest::newRow("words") << QChar(u' ') << u"  one  two three "_s << u"one"_s << u"two three"_s;
        QTest::newRow("one word") << QChar(u' ') << u" alone "_s << u"alone"_s << QString();
        QTest::newRow("empty") << QChar(u' ') << QString() << QString() << QString();
        // Only the space splits and is trimmed, so both tabs stay in the head.
        QTest::newRow("tabs are ordinary") << QChar(u' ') << u"\ta\t b"_s << u"\ta\t"_s << u"b"_s;
        // Spaces next to the colon go, while the one inside "NOT FOUND" stays.
        QTest::newRow("colon spaced") << QChar(u':') << u"NOT FOUND : x"_s << u"NOT FOUND"_s << u"x"_s;
        QTest::newRow("first colon only") << QChar(u':') << u"A:B:C"_s << u"A"_s << u"B:C"_s;
        QTest::newRow("leading colon") << QChar(u':') << u" :value"_s << QString() << u"value"_s;
        QTest::newRow("trailing colon") << QChar(u':') << u"KEY : "_s << u"KEY"_s << QString();
        QTest::newRow("comma") << QChar(u',') << u"CN=A , OU=B,O=C"_s << u"CN=A"_s << u"OU=B,O=C"_s;
        // An empty head does not mean the end of the list, since "x" is still to come. A loop over
        // items has to look at the rest instead.
        QTest::newRow("empty item") << QChar(u',') << u",x"_s << QString() << u"x"_s;
    }
    void splitters()
    {
        QFETCH(QChar, separator);
        QFETCH(QString, rest);
        QFETCH(QString, head);
        QFETCH(QString, restAfter);
        // Filled beforehand so that the rows with an empty head show that the splitter clears it
        // and does not just leave it alone.
        QString gotHead = u"stale"_s;
        // The last branch takes anything that is neither space nor colon, so a row with a new
        // separator needs a branch of its own.
        if (separator == u' ')
            SplitAtSpace(rest, gotHead);
        else if (separator == u':')
            SplitAtColon(rest, gotHead);
        else
            SplitAtComma(rest, gotHead);
        QCOMPARE(gotHead, head);
        QCOMPARE(rest, restAfter);
    }

    void trimSpacesOnly()
    {
        // Trimming from the end stops at the tab, so only the space behind it goes.
        // QString::trimmed() would take the tab as well.
        QCOMPARE(trimSpaces(u"  a b \t "_s), u"a b \t"_s);
        QCOMPARE(trimSpaces(u"   "_s), QString());
    }

    void parseRequest_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<RequestParse::Status>("status");
        // For Ok rows the first four entries are always present, empty if need be. Incomplete rows
        // list only the lines that were read, and Binary rows are not compared by fields.
        QTest::addColumn<QStringList>("fields"); // operator, object, verb, argument, further lines...
        QTest::addColumn<QString>("message");    // part of it

        using S = RequestParse::Status;
        QTest::newRow("three lines") << QByteArray("HDESK.IT\r\nJQUINCE\r\nINQUIRE\r\n") << S::Ok
                                     << QStringList{u"HDESK.IT"_s, u"JQUINCE"_s, u"INQUIRE"_s, QString()} << QString();
        // Trimming applies to the first three lines, and the verb is upper-cased. The last line
        // counts though no line end follows it.
        QTest::newRow("bare LF, no final line end, spaces")
            << QByteArray(" HDESK.IT \n JQUINCE \n inquire  \nFIRSTONLY") << S::Ok
            << QStringList{u"HDESK.IT"_s, u"JQUINCE"_s, u"INQUIRE"_s, QString(), u"FIRSTONLY"_s} << QString();
        // The run of spaces after the verb is one separator. The argument keeps its case and inner
        // spaces but loses the space at its end.
        QTest::newRow("verb and its argument")
            << QByteArray("H\r\nJ\r\nspecify  Cider Press 7 \r\n") << S::Ok
            << QStringList{u"H"_s, u"J"_s, u"SPECIFY"_s, u"Cider Press 7"_s} << QString();
        // Unlike the first three lines, these are not trimmed: "Add-Group: X " keeps its last
        // space and the empty line stays as an empty entry. The final line end adds no entry.
        QTest::newRow("further lines as written")
            << QByteArray("H\r\nJ\r\nGROUPMODIFY\r\nAdd-Group: X \r\n\r\nDel-Group:Y\r\n") << S::Ok
            << QStringList{u"H"_s, u"J"_s, u"GROUPMODIFY"_s, QString(), u"Add-Group: X "_s, QString(),
                           u"Del-Group:Y"_s}
            << QString();
        QTest::newRow("code page characters")
            << QByteArray("H\r\nZO\xcb\x80\r\nINQUIRE\r\n") << S::Ok
            << QStringList{u"H"_s, u"ZO\u00cb\u20ac"_s, u"INQUIRE"_s, QString()} << QString();
        // The tab is a control character that requests may hold, unlike NUL and DEL below.
        QTest::newRow("tab is text") << QByteArray("H\r\nA\tB\r\nINQUIRE\r\n") << S::Ok
                                     << QStringList{u"H"_s, u"A\tB"_s, u"INQUIRE"_s, QString()} << QString();
        QTest::newRow("two lines") << QByteArray("H\r\nJ\r\n") << S::Incomplete << QStringList{u"H"_s, u"J"_s}
                                   << u"2 of its 3 lines"_s;
        QTest::newRow("empty") << QByteArray() << S::Incomplete << QStringList{} << u"0 of its 3 lines"_s;
        // The length is given because the constructor would otherwise stop at the NUL and leave
        // "H", "J", an Incomplete request. Counted out: 3 bytes for the first line, 4 for the
        // second, 9 for the third, 16 in all.
        QTest::newRow("a NUL byte") << QByteArray("H\r\nJ\0\r\nINQUIRE\r\n", 16) << S::Binary << QStringList{}
                                    << u"byte 0x00"_s;
        QTest::newRow("DEL") << QByteArray("H\r\nJ\x7f\r\nINQUIRE\r\n") << S::Binary << QStringList{}
                             << u"byte 0x7f"_s;
        // In a request a carriage return counts only as part of CR LF. parseResponse() differs:
        // there a lone one ends a line.
        QTest::newRow("a bare CR inside a line")
            << QByteArray("H\r\nJ\rX\r\nINQUIRE\r\n") << S::Binary << QStringList{} << u"bare carriage return"_s;
    }
    void parseRequest()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(RequestParse::Status, status);
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        const RequestParse parsed = ::parseRequest(bytes);
        QCOMPARE(parsed.status, status);
        // An empty expected message is contained in any text, so this proves nothing for Ok rows;
        // they get their own check for an empty message below.
        QVERIFY2(parsed.message.contains(message), qPrintable(parsed.message));
        if (status == RequestParse::Status::Ok) {
            QVERIFY(parsed.message.isEmpty());
            const AgentRequest& r = parsed.request;
            QCOMPARE(QStringList({r.operatorName, r.object, r.verb, r.argument}) + r.furtherLines, fields);
        } else if (status == RequestParse::Status::Incomplete) {
            // Incomplete requests still hand over the lines they had. value() gives an empty
            // string past the end of the list, so the "empty" row compares against empty fields.
            QCOMPARE(parsed.request.operatorName, fields.value(0));
            QCOMPARE(parsed.request.object, fields.value(1));
        }
    }

    // What the program writes, the agent reads back line for line.
    void encodeRequestRoundTrips()
    {
        const QStringList lines{u"HDESK.IT.HQ.ACME"_s, u"ZO\u00cb\u20ac"_s, u"SPECIFY caf\u00e9 au lait"_s,
                                u"Add-Group:X"_s};
        const EncodedRequest encoded = encodeRequest(lines);
        QVERIFY2(encoded.ok(), qPrintable(encoded.error));
        // Each line gets CR LF, the last one too, and the characters beyond ASCII take one byte
        // each.
        QCOMPARE(encoded.bytes, QByteArray("HDESK.IT.HQ.ACME\r\nZO\xcb\x80\r\nSPECIFY caf\xe9 au lait\r\nAdd-Group:X\r\n"));
        const RequestParse parsed = ::parseRequest(encoded.bytes);
        QCOMPARE(parsed.status, RequestParse::Status::Ok);
        QCOMPARE(parsed.request.object, lines.at(1));
        QCOMPARE(parsed.request.argument, u"caf\u00e9 au lait"_s);
        QCOMPARE(parsed.request.furtherLines, QStringList{u"Add-Group:X"_s});
    }

    // A line that cannot be carried is refused whole, saying which line and why.
    void encodeRequestRefuses_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("message");
        // Written as it stands, this would reach the agent as four lines, with FORGED in the
        // verb's place and INQUIRE pushed down to the further lines.
        QTest::newRow("a line break") << QStringList{u"H"_s, u"J\nFORGED"_s, u"INQUIRE"_s}
                                      << u"Line 2 of the request holds a line break"_s;
        QTest::newRow("a carriage return") << QStringList{u"H"_s, u"J"_s, u"SPECIFY a\rb"_s}
                                           << u"Line 3 of the request holds a line break"_s;
        // Lines are counted from 1 in the message, and the code point is given in lower-case hex.
        QTest::newRow("a character the code page lacks")
            << QStringList{u"H"_s, u"J\u4e2d"_s, u"INQUIRE"_s} << u"Line 2 of the request holds the character U+4e2d"_s;
    }
    void encodeRequestRefuses()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, message);
        const EncodedRequest encoded = encodeRequest(lines);
        QVERIFY(!encoded.ok());
        QVERIFY2(encoded.error.startsWith(message), qPrintable(encoded.error));
        QVERIFY(encoded.error.endsWith(u"Nothing was sent."_s));
        QVERIFY(encoded.bytes.isEmpty());
    }

    // Keys and values as the agent writes them; a value never breaks a line.
    void encodeResponse()
    {
        const Response response{{u"NETWORK NAME"_s, u"JQUINCE.ORCHARD.HQ.ACME"_s, false},
                                {u"DESCRIPTION"_s, u"line one\r\nline\ttwo\u2028three\u007f"_s, false},
                                {u"FULL NAME"_s, u"Zo\u00eb \u4e2d"_s, false},
                                {u"SUCCESSFUL"_s, {}, true}};
        // In the description CR, LF, tab, U+2028 and DEL become one space each, which gives two
        // spaces after "one" and one at the end. U+4E2D becomes "?", so unlike a request, a
        // response is never refused for its characters.
        QCOMPARE(::encodeResponse(response), QByteArray("NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME\r\n"
                                                        "DESCRIPTION: line one  line two three \r\n"
                                                        "FULL NAME: Zo\xeb ?\r\n"
                                                        "SUCCESSFUL\r\n"));
    }

    void parseResponse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each pair is joined with "=", so a key that stood alone shows as "SUCCESSFUL=".
        QTest::addColumn<QStringList>("pairs"); // "KEY=value"

        QTest::newRow("key and value, key alone")
            << QByteArray("NETWORK NAME: JQUINCE.HQ\r\nSUCCESSFUL\r\n")
            << QStringList{u"NETWORK NAME=JQUINCE.HQ"_s, u"SUCCESSFUL="_s};
        QTest::newRow("keys upper-cased and trimmed, value case kept")
            << QByteArray("  full name  :  Jonathan Quince  \r\n")
            << QStringList{u"FULL NAME=Jonathan Quince"_s};
        // The colons inside the time belong to the value. The line also counts without a line end.
        QTest::newRow("first colon only") << QByteArray("LOGIN TIME: 2026-12-01 08:15:00")
                                          << QStringList{u"LOGIN TIME=2026-12-01 08:15:00"_s};
        // CR LF is one line end, not two: otherwise an empty pair would appear between C and D.
        QTest::newRow("CR, LF and CR LF each end a line") << QByteArray("A:1\rB:2\nC:3\r\nD:4")
                                                          << QStringList{u"A=1"_s, u"B=2"_s, u"C=3"_s, u"D=4"_s};
        // The empty line is not skipped but gives a pair with empty key and empty value, so
        // readers of the result must expect one.
        QTest::newRow("an empty line in between") << QByteArray("A:1\r\n\r\nB:2\r\n")
                                                  << QStringList{u"A=1"_s, u"="_s, u"B=2"_s};
        QTest::newRow("code page characters") << QByteArray("FULL NAME: Zo\xeb \x80\r\n")
                                              << QStringList{u"FULL NAME=Zo\u00eb \u20ac"_s};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
    }
    void parseResponse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, pairs);
        QStringList parsed;
        for (const ResponsePair& p : ::parseResponse(bytes))
            parsed.append(p.key + u'=' + p.value);
        QCOMPARE(parsed, pairs);
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("control");
        QTest::newRow("plain") << u"Jonathan Quince, Zo\u00eb \u20ac"_s << false;
        // In UTF-16 this is a surrogate pair, and neither half may be taken for a control
        // character.
        QTest::newRow("beyond the basic plane") << u"\U0001F34E"_s << false;
        QTest::newRow("empty") << QString() << false;
        // Stricter than parseRequest(), which lets a tab through as text.
        QTest::newRow("tab") << u"a\tb"_s << true;
        // Built from a QChar so that the string really holds one character, the NUL, and is not
        // empty.
        QTest::newRow("NUL") << QString(QChar(u'\0')) << true;
        QTest::newRow("DEL") << u"a\u007f"_s << true;
        QTest::newRow("C1") << u"\u0085"_s << true;
    }
    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, control);
        QCOMPARE(protocol::hasControlCharacters(text), control);
    }

    void treeNames_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"ACME"_s << true;
        QTest::newRow("32 bytes") << QString(32, u'T') << true;
        QTest::newRow("33 bytes") << QString(33, u'T') << false;
        // The limit of 32 is in UTF-8 bytes: 16 letters of two bytes just fit, and the 17 of the
        // next row make 34. A count of characters would let both pass.
        QTest::newRow("16 two-byte letters") << QString(16, u'\u00c9') << true;
        QTest::newRow("17 two-byte letters, 34 bytes") << QString(17, u'\u00c9') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("a dot") << u"ACME.ORG"_s << false;
        QTest::newRow("a backslash") << u"AC\\ME"_s << false;
        QTest::newRow("a space") << u"AC ME"_s << false;
        QTest::newRow("a control character") << u"ACME\u0001"_s << false;
    }
    void treeNames()
    {
        QFETCH(QString, tree);
        QFETCH(bool, valid);
        QCOMPARE(protocol::isValidTreeName(tree), valid);
    }

    // Counted in characters: one beyond the basic plane is one, not two.
    void passwordLengthInCharacters()
    {
        QCOMPARE(protocol::passwordLength(u"Cider7"_s), 6);
        // Three characters in five UTF-16 units: one for U+00E4 and two for each of the others.
        // QString::size() would say 5.
        QCOMPARE(protocol::passwordLength(u"\u00e4\U0001F34E\U0001F350"_s), 3);
        QCOMPARE(protocol::passwordLength(QString()), 0);
    }

    // The secret's own buffer is overwritten before it is let go.
    void wipedSecretLeavesNothing()
    {
        std::u16string secret = u"Cider-Press-77";
        // Length and address are taken first, because the wipe leaves the string empty and its old
        // length could not be asked for afterwards.
        const std::size_t size = secret.size();
        const char16_t* buffer = secret.data();
        protocol::wipeSecret(secret);
        QVERIFY(secret.empty());
        QVERIFY(secret.data() == buffer); // clear() keeps the buffer it wiped
        // Goes over the old length, beyond the string's present end but within the buffer it still
        // owns, which the check above confirms. Emptying a string sets only its first unit to
        // zero, so the units from 1 on show the actual overwriting.
        for (std::size_t i = 0; i < size; ++i)
            QVERIFY2(buffer[i] == u'\0', qPrintable(QString::number(i)));
    }
};

// The functions under test need no window system, so a core application is enough to run the
// slots.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
