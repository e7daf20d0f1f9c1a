// The Worklists window's rules: a list answer taken whole or refused whole,
// and one reset's outcome.
#include "WorklistRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

// QTest keeps table values in QVariant, so both enums must be known as meta types before addColumn
// and QFETCH use them.
Q_DECLARE_METATYPE(ListAnswer::Kind)
Q_DECLARE_METATYPE(ResetOutcome::Kind)

namespace {

// Lets the tables hold raw bytes as an agent would send them, so that the parser is tested
// together with the rules.
QList<ResponsePair> pairsOf(const QByteArray& bytes)
{
    return parseResponse(bytes);
}

} // namespace

class TestWorklistRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the bytes of an answer and what must be made of them. The refused rows expect
    // no names even where the bytes hold good accounts, which is the rule that an answer is taken
    // whole or not at all.
    void listAnswers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ListAnswer::Kind>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("message"); // a part of it

        using K = ListAnswer::Kind;
        // The fields after the key are separated by TABs: name, full name, time, count, detail and
        // mark. The first account has a count of 7 and no time, the second a time and no count, so
        // an empty field must keep its place.
        const QByteArray two =
            "ACCOUNT: PPEAR.ORCHARD.HQ.ACME\tPatricia Pear\t\t7\t10.1.20.77\t\r\n"
            "ACCOUNT: BPLUM.NORTH.SALES.ACME\tBernard Plum\t2026-11-01 08:00:00\t\tpassword\tPROTECTED\r\n";
        const QStringList names{u"PPEAR.ORCHARD.HQ.ACME"_s, u"BPLUM.NORTH.SALES.ACME"_s};
        QTest::newRow("whole") << two + "LIST COMPLETE: TRUE\r\n" << K::List << names << true << QString();
        // A list cut at the limit is still a valid list. Only `complete` tells it from a whole
        // one.
        QTest::newRow("cut at the limit") << two + "LIST COMPLETE: FALSE\r\n" << K::List << names << false << QString();
        QTest::newRow("empty") << QByteArray("LIST COMPLETE: TRUE\r\n") << K::List << QStringList() << true
                               << QString();
        QTest::newRow("a later agent's extra line is passed over")
            << "NOTE: something new\r\n" + two + "LIST COMPLETE: TRUE\r\n"
            << K::List << names << true << QString();
        // Without the closing line there is no telling whether accounts are missing, so the two
        // good ones are dropped too.
        QTest::newRow("cut short") << two << K::Malformed << QStringList() << false << u"was cut short"_s;
        QTest::newRow("an empty file") << QByteArray() << K::Malformed << QStringList() << false << u"was cut short"_s;
        // The closing line has to come last: accounts after it make the answer malformed, even
        // though both parts are there.
        QTest::newRow("an account after the end")
            << "LIST COMPLETE: TRUE\r\n" + two << K::Malformed << QStringList() << false << u"was cut short"_s;
        QTest::newRow("an end that says nothing") << two + "LIST COMPLETE: MAYBE\r\n"
                                                  << K::Malformed << QStringList() << false << u"whether the list"_s;
        // Two closing lines that contradict each other are not resolved in favour of either.
        QTest::newRow("two ends") << "LIST COMPLETE: FALSE\r\n" + two + "LIST COMPLETE: TRUE\r\n"
                                  << K::Malformed << QStringList() << false << u"more than one list"_s;
        QTest::newRow("an account without a name") << QByteArray("ACCOUNT: \tNobody\r\nLIST COMPLETE: TRUE\r\n")
                                                   << K::Malformed << QStringList() << false << u"without a name"_s;
        QTest::newRow("out of reach") << QByteArray("ACCESS DENIED\r\n") << K::AccessDenied << QStringList() << false
                                      << u"no helpdesk rights within SALES.ACME"_s;
        // NOT FOUND decides the kind, although an error line follows it.
        QTest::newRow("no such subtree") << QByteArray("NOT FOUND\r\nKESTRA ERROR: line 2 must name one subtree\r\n")
                                         << K::NotFound << QStringList() << false << u"There is no subtree"_s;
        // Exactly this error means that the agent does not know the request at all. The next row's
        // error comes from an agent that does, and stays a plain Error with its own text.
        QTest::newRow("an agent without lists") << QByteArray("KESTRA ERROR: unknown request\r\n") << K::NoLists
                                                << QStringList() << false << u"This agent offers no lists."_s;
        QTest::newRow("a directory without lists")
            << QByteArray("KESTRA ERROR: lists are not supported by this directory\r\n") << K::Error << QStringList()
            << false << u"lists are not supported"_s;
    }

    void listAnswers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ListAnswer::Kind, kind);
        QFETCH(QStringList, names);
        QFETCH(bool, complete);
        QFETCH(QString, message);

        // The subtree passed here is the one the "out of reach" message has to name.
        const ListAnswer a = interpretListAnswer(pairsOf(bytes), u"SALES.ACME"_s);
        QCOMPARE(a.kind, kind);
        QStringList got;
        for (const protocol::ListedAccount& account : a.accounts)
            got.append(account.dotted);
        QCOMPARE(got, names);
        QCOMPARE(a.complete, complete);
        // Only a part of the message is compared. Any text contains the empty one, so rows with
        // QString() leave the message unchecked.
        QVERIFY2(a.message.contains(message), qPrintable(a.message));
    }

    // The fields of an account line, and the mark, come back as the agent wrote them.
    void accountFields()
    {
        protocol::ListedAccount written;
        written.dotted = u"BPLUM.NORTH.SALES.ACME"_s;
        // The TAB is the field separator, so the writer must turn it into something else. It comes
        // back as a space, which is why fullName is compared with a literal below.
        written.fullName = u"Bernard\tPlum"_s; // a TAB in a field cannot move the others
        written.when = u"2026-11-01 08:00:00"_s;
        written.detail = u"password"_s;
        written.isProtected = true;
        const auto read = protocol::parseAccountLineValue(protocol::accountLineValue(written));
        // QVERIFY leaves the test when nothing was parsed, so the lines below may dereference
        // `read`.
        QVERIFY(read);
        QCOMPARE(read->dotted, written.dotted);
        QCOMPARE(read->fullName, u"Bernard Plum"_s);
        QCOMPARE(read->when, written.when);
        // `count` was not set above, so this shows that an empty field between two filled ones is
        // read back as empty.
        QCOMPARE(read->count, QString());
        QCOMPARE(read->detail, written.detail);
        QVERIFY(read->isProtected);
    }

    // The words are compared whole, since they are the text shown for the account, with "refused:
    // " or "failed: " put before the reason.
    void resetOutcomes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ResetOutcome::Kind>("kind");
        QTest::addColumn<QString>("words");

        using K = ResetOutcome::Kind;
        QTest::newRow("done") << QByteArray("SUCCESSFUL\r\n") << K::Done << u"done"_s;
        // A success line outweighs a refusal before it, and the key is recognised in lower case
        // and with a value after it.
        QTest::newRow("success wins") << QByteArray("ACCESS DENIED\r\nsuccessful: yes\r\n") << K::Done << u"done"_s;
        QTest::newRow("refused") << QByteArray("ACCESS DENIED\r\n") << K::Refused << u"refused: access denied"_s;
        // The words carry the agent's reason without the KESTRA ERROR key.
        QTest::newRow("the directory stopped") << QByteArray("KESTRA ERROR: the directory is not available\r\n")
                                               << K::Failed << u"failed: the directory is not available"_s;
        QTest::newRow("not found") << QByteArray("NOT FOUND\r\n") << K::Failed << u"failed: not found"_s;
        // An empty answer must count as a failure, so that silence is not shown as a reset that
        // was done.
        QTest::newRow("empty") << QByteArray() << K::Failed << u"failed: no answer the program understands"_s;
    }

    void resetOutcomes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ResetOutcome::Kind, kind);
        QFETCH(QString, words);
        const ResetOutcome o = interpretResetAnswer(pairsOf(bytes));
        QCOMPARE(o.kind, kind);
        QCOMPARE(o.words, words);
    }
};

// These rules need no widgets, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestWorklistRules)
#include "tst_worklistrules.moc"
