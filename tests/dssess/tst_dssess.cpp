// The session control: the connected-tree collection, its items and
// enumerator, their lifetimes, and the out-of-memory paths. The control is made
// with a heap of the test's own, which refuses a chosen allocation and counts
// the objects alive; every test ends with no object left but the control
// itself. One test loads the control by class name, as the program does.
#include "Automation.h"
#include "CDSSessCtrl.h"
#include "Connections.h"
#include "DSSessTypes.h"
#include "DirectoryContext.h"
#include "Heap.h"

#include <QTemporaryDir>
#include <QTest>

using namespace automation;
using namespace dssess;
using namespace Qt::StringLiterals;

namespace {

// Converts where the variant allows it, so it also gives text for values that are not strings. A
// failed conversion gives a marker that differs from an empty string.
QString text(const Variant& v)
{
    std::u16string s;
    if (failed(v.toString(s)))
        return u"<not text>"_s;
    return QString::fromStdU16String(s);
}

// Lets a given number of allocations through and refuses the ones after, and
// counts the objects made through it that are still alive.
class TestHeap final : public Heap
{
public:
    // Lets the next `count` allocations succeed and refuses the ones after; -1 lifts the limit.
    void failAllocationsAfter(long count) { m_budget = count < 0 ? -1 : count; }
    // Counts objects, not allocations. Snapshots and item texts also ask mayAllocate and use up
    // the budget, but they do not show in this number.
    long liveObjects() const { return m_live; }

    // With a budget of 1 the first call returns true and leaves 0, and later calls return false.
    // The budget stays at 0 until failAllocationsAfter sets it again, so a refusal is not a single
    // event but lasts.
    bool mayAllocate() override
    {
        if (m_budget < 0)
            return true;
        if (m_budget == 0)
            return false;
        --m_budget;
        return true;
    }
    void objectCreated() override { ++m_live; }
    void objectDestroyed() override { --m_live; }

private:
    // -1 means no limit; 0 means that the next allocation is already refused.
    long m_budget = -1;
    long m_live = 0;
};

} // namespace

// One control serves the whole run, while the runtime directory is replaced for each test and data
// row. Counting starts from that control: a live count of 1 means that nothing else made through
// the heap is left.
class TestDSSess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noTreeGivesAnEmptyCollection_data();
    void noTreeGivesAnEmptyCollection();
    void oneTreeByPositionAndByName();
    void itemIndexRules_data();
    void itemIndexRules();
    void itemsComeInScanOrder();
    void moreThan128TreesGiveExactly128();
    void eachReadIsANewCollection();
    void itemsAndEnumeratorsOutliveTheCollection();
    void clonesShareTheSnapshotAndMoveApart();
    void nextAndSkipReportShortResults();
    void everyMemberRefusesPut_data();
    void everyMemberRefusesPut();
    void outOfMemoryWhileReading();
    void outOfMemoryInTheEnumerator();
    void aSecondControlByClassName();
    void directoryContextPreparesTypedNames();

private:
    void setTrees(const QStringList& trees);
    ComPtr<IDispatch> readTrees();
    QStringList walk(IDispatch* collection);
    int count(IDispatch* collection);
    HRESULT item(IDispatch* collection, Variant index, ComPtr<IDispatch>& out);

    long liveObjects() const { return m_heap.liveObjects(); }

    // Declared first: it outlives every object made through it.
    TestHeap m_heap;
    // Made in initTestCase and released in cleanupTestCase, it accounts for the constant 1 in the
    // live counts below.
    ComPtr<IDispatch> m_control;
    // Replaced by init; letting go of the old directory deletes the connections file of the test
    // before.
    std::unique_ptr<QTemporaryDir> m_runtime;
};

// Makes the control directly on the test's heap. Loading it by class name would give it a heap of
// its own, which the test could neither limit nor count.
void TestDSSess::initTestCase()
{
    m_control = create<CDSSessCtrl>(m_heap);
    QVERIFY(m_control);
    QCOMPARE(liveObjects(), 1L);
}

// Each test function and data row begins in an empty directory, so there is no connections file
// until setTrees writes one.
void TestDSSess::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
}

// Runs after failed tests too. A check that stops a test early can leave the heap refusing
// allocations, so the limit is lifted first. The count then catches a leaked collection, item or
// enumerator in the test that caused it.
void TestDSSess::cleanup()
{
    m_heap.failAllocationsAfter(-1);
    QCOMPARE(liveObjects(), 1L);
}

// Releasing the control must bring the count to zero, which also shows that the control was not
// kept alive by a reference from one of the tests.
void TestDSSess::cleanupTestCase()
{
    m_control.reset();
    QCOMPARE(liveObjects(), 0L);
}

// Writes one connection per name, in the order given. CORP becomes the store path /srv/CORP.db and
// the login DS:\\CORP\CN=HDESK.O=CORP. The tests create no store at these paths. As this is a
// helper, a failed write is recorded but does not stop the calling test.
void TestDSSess::setTrees(const QStringList& trees)
{
    QList<Connection> list;
    for (const QString& tree : trees)
        list.append({tree, u"/srv/%1.db"_s.arg(tree), u"DS:\\\\%1\\CN=HDESK.O=%1"_s.arg(tree)});
    const ConnectionsWrite w = writeConnections(list);
    QVERIFY2(w.ok, qPrintable(w.error));
}

// Reads ConnectedTrees once and returns a null pointer if the read fails or the object does not
// answer IDSNetworkNames, so callers have only the pointer to check.
ComPtr<IDispatch> TestDSSess::readTrees()
{
    Variant result;
    ErrorInfo error;
    const HRESULT hr = getProperty(m_control.get(), DISPID_ConnectedTrees, result, &error);
    if (failed(hr))
        return {};
    ComPtr<IDispatch> collection;
    (void)dispatchOf(result, collection);
    // The collection must answer its own interface.
    ComPtr<IDispatch> typed;
    ComPtr<IUnknown> asUnknown;
    // Asks through IUnknown for the interface by its own id, because a working IDispatch alone
    // does not show that the collection has the type a caller expects.
    if (failed(collection.as(asUnknown)) || failed(asUnknown->QueryInterface(IDSNetworkNames::iid, typed.putVoid())))
        return {};
    return collection;
}

// Collects the ShortName of the items in enumeration order. A failure adds "<failed>" to the list,
// so comparing it with the expected names fails and shows how far the walk came.
QStringList TestDSSess::walk(IDispatch* collection)
{
    QStringList names;
    ErrorInfo error;
    const HRESULT hr = forEach(
        collection,
        [&](IDispatch* item) {
            Variant shortName;
            const HRESULT got = getProperty(item, DISPID_ShortName, shortName);
            names.append(text(shortName));
            return got;
        },
        &error);
    if (failed(hr))
        names.append(u"<failed>"_s);
    return names;
}

// Returns -1 on failure and also when the value is not a 32-bit integer, so a Count of another
// numeric type fails the test even if its value is right.
int TestDSSess::count(IDispatch* collection)
{
    Variant n;
    std::int32_t value = -1;
    if (failed(getProperty(collection, DISPID_Count, n)) || n.type() != VarType::I4 || failed(n.toInt32(value)))
        return -1;
    return value;
}

// Reads Item with one index and checks the general rules on the way. E_FAIL marks a broken rule: a
// success that carries no object type, or a failure whose error record is empty or disagrees with
// the returned status. The index is taken by value because the call needs a span of writable
// variants.
HRESULT TestDSSess::item(IDispatch* collection, Variant index, ComPtr<IDispatch>& out)
{
    // Cleared first, so that a null reference in a successful answer shows as a null pointer and
    // not as the item of an earlier call.
    out.reset();
    Variant result;
    ErrorInfo error;
    const HRESULT hr = getProperty(collection, DISPID_Item, std::span<Variant>(&index, 1), result, &error);
    if (succeeded(hr)) {
        if (result.type() != VarType::Dispatch)
            return E_FAIL;
        out = ComPtr<IDispatch>(result.dispatch());
    } else if (error.code != hr || error.description.empty()) {
        return E_FAIL;
    }
    return hr;
}

void TestDSSess::noTreeGivesAnEmptyCollection_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no connections file at all
    QTest::newRow("no connections file") << QByteArray();
    QTest::newRow("logged in nowhere") << QByteArray("kestra-connections 1\n");
    // A file that cannot be read as connections counts as "no trees" here and raises no error,
    // unlike the directory control's LoggedInFullName, which reports one.
    QTest::newRow("malformed file") << QByteArray("kestra-connections 1\nCORP\n");
}

void TestDSSess::noTreeGivesAnEmptyCollection()
{
    QFETCH(QByteArray, file);
    if (!file.isEmpty()) {
        // Has the connections code write its own file first; the row's bytes then replace the
        // content. The QFile closes at the end of this block, which gets the bytes to disk before
        // the control reads them.
        setTrees({});
        QFile f(connectionsFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
    }
    ComPtr<IDispatch> trees = readTrees();
    QVERIFY(trees);
    QCOMPARE(count(trees.get()), 0);
    QCOMPARE(walk(trees.get()), QStringList());
    ComPtr<IDispatch> found;
    // The two ways to miss differ: a position outside the collection is an error, while an unknown
    // name succeeds with a null reference.
    QCOMPARE(item(trees.get(), Variant(std::int32_t(0)), found), DISP_E_BADINDEX);
    QCOMPARE(item(trees.get(), Variant(u"CORP"), found), S_OK);
    QVERIFY(!found);
}

void TestDSSess::oneTreeByPositionAndByName()
{
    setTrees({u"CORP"_s});
    ComPtr<IDispatch> trees = readTrees();
    QCOMPARE(count(trees.get()), 1);

    ComPtr<IDispatch> byPosition;
    QCOMPARE(item(trees.get(), Variant(std::int32_t(0)), byPosition), S_OK);
    QVERIFY(byPosition);
    Variant shortName, fullName;
    QCOMPARE(getProperty(byPosition.get(), DISPID_ShortName, shortName), S_OK);
    QCOMPARE(getProperty(byPosition.get(), DISPID_FullName, fullName), S_OK);
    QCOMPARE(text(shortName), u"CORP"_s);
    QCOMPARE(text(fullName), u"DS:\\\\CORP"_s);
    ComPtr<IUnknown> unknown;
    ComPtr<IDispatch> typed;
    QCOMPARE(byPosition.as(unknown), S_OK);
    QCOMPARE(unknown->QueryInterface(IDSNetworkName::iid, typed.putVoid()), S_OK);

    // Every read hands out its own copy of the text.
    Variant again;
    QCOMPARE(getProperty(byPosition.get(), DISPID_FullName, again), S_OK);
    // Compares addresses: two reads must not share one string, or a caller changing its answer
    // would change the other one.
    QVERIFY(again.string() != fullName.string());
    QCOMPARE(text(again), text(fullName));

    ComPtr<IDispatch> byName;
    QCOMPARE(item(trees.get(), Variant(u"corp"), byName), S_OK);
    // The name is given in lower case and leads to the very same object as the position does, not
    // to a second object with equal text.
    QCOMPARE(byName.get(), byPosition.get());
}

// The first column is a place in the indexes array of the test below, so the rows and that array
// have to be changed together.
void TestDSSess::itemIndexRules_data()
{
    QTest::addColumn<int>("index"); // chooses a variant below
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // ShortName of the answer; empty: a null reference

    QTest::newRow("position 1") << 0 << int(S_OK) << u"BETA"_s;
    QTest::newRow("position 1 as 16-bit") << 1 << int(S_OK) << u"BETA"_s;
    QTest::newRow("position 1.0") << 2 << int(S_OK) << u"BETA"_s;
    // With four trees the valid positions are 0 to 3. The variant chosen here holds 4, the first
    // one past the end.
    QTest::newRow("position 3: past the end") << 3 << int(DISP_E_BADINDEX) << QString();
    QTest::newRow("position -1") << 4 << int(DISP_E_BADINDEX) << QString();
    // In Automation a true Boolean converts to the number -1, so it fails as a position below zero
    // and not as a wrong type.
    QTest::newRow("true is -1") << 5 << int(DISP_E_BADINDEX) << QString();
    QTest::newRow("null") << 6 << int(DISP_E_TYPEMISMATCH) << QString();
    // An empty string is refused outright and not looked up as a name that matches nothing.
    QTest::newRow("empty string") << 7 << int(DISP_E_TYPEMISMATCH) << QString();
    // A string is not converted to a number, even when it could be: as a position 2024 would be
    // out of range, but as a name it finds its tree.
    QTest::newRow("a name of digits is a name") << 8 << int(S_OK) << u"2024"_s;
    // The number 3 would be the last valid position, yet as a string it is a name that no tree
    // has, so the answer is a null reference.
    QTest::newRow("digits that name nothing") << 9 << int(S_OK) << QString();
    QTest::newRow("name in mixed case") << 10 << int(S_OK) << u"Gamma-ÄÖ"_s;
    // Ignoring case has to work for letters beyond ASCII as well: Ä and ö are given in the
    // opposite case to the stored name or in the same one, mixed within one word.
    QTest::newRow("multibyte name, other case") << 11 << int(S_OK) << u"Gamma-ÄÖ"_s;
    QTest::newRow("string by reference") << 12 << int(S_OK) << u"BETA"_s;
    QTest::newRow("string through a variant reference") << 13 << int(S_OK) << u"BETA"_s;
    QTest::newRow("number through a variant reference") << 14 << int(S_OK) << u"BETA"_s;
    QTest::newRow("an object") << 15 << int(DISP_E_TYPEMISMATCH) << QString();
    // An empty variant converts to 0 and gives the first tree, in contrast to null, which is
    // refused.
    QTest::newRow("empty is position 0") << 16 << int(S_OK) << u"ALPHA"_s;
}

void TestDSSess::itemIndexRules()
{
    QFETCH(int, index);
    QFETCH(int, status);
    QFETCH(QString, expected);

    setTrees({u"ALPHA"_s, u"BETA"_s, u"2024"_s, u"Gamma-ÄÖ"_s});
    ComPtr<IDispatch> trees = readTrees();
    QCOMPARE(count(trees.get()), 4);

    // The by-reference variants below point at these three locals, so they must stay in place
    // until the call is done. betaRef refers to beta, and the array holds a reference to betaRef
    // in turn, which makes two steps to the text.
    std::u16string beta = u"beta";
    Variant betaRef = Variant::byRef(&beta);
    Variant one(std::int32_t(1));
    const Variant indexes[] = {
        Variant(std::int32_t(1)),
        Variant(std::int16_t(1)),
        Variant(1.0),
        Variant(std::int32_t(4)),
        Variant(std::int32_t(-1)),
        Variant(true),
        Variant::null(),
        Variant(u""),
        Variant(u"2024"),
        Variant(u"3"),
        Variant(u"GAMMA-äö"),
        Variant(u"gamma-Äö"),
        Variant::byRef(&beta),
        Variant::byRef(&betaRef),
        Variant::byRef(&one),
        Variant(trees),
        Variant(),
    };
    ComPtr<IDispatch> found;
    QCOMPARE(int(item(trees.get(), indexes[index], found)), status);
    // An empty expectation covers failed calls and names that were not found; in both cases no
    // object may come back.
    if (expected.isEmpty()) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        Variant shortName;
        QCOMPARE(getProperty(found.get(), DISPID_ShortName, shortName), S_OK);
        QCOMPARE(text(shortName), expected);
    }
}

// The names are neither in rising nor in falling order, so sorting either way would be noticed.
void TestDSSess::itemsComeInScanOrder()
{
    setTrees({u"ZULU"_s, u"ALPHA"_s, u"MIKE"_s});
    ComPtr<IDispatch> trees = readTrees();
    QCOMPARE(walk(trees.get()), QStringList({u"ZULU"_s, u"ALPHA"_s, u"MIKE"_s}));
}

void TestDSSess::moreThan128TreesGiveExactly128()
{
    QStringList names;
    // Number 5 gives T5- and 28 X, 31 characters; 57 gives 32; 127 gives 33, cut to 32. The number
    // stays in front, so the names remain distinct after the cut.
    for (int i = 0; i < 130; ++i)
        names.append(u"T%1-%2"_s.arg(i).arg(QString(28, u'X')).left(32)); // names of 32 bytes
    setTrees(names);
    ComPtr<IDispatch> trees = readTrees();
    // The collection stops at 128. The last two of the 130 trees are left out without an error,
    // and the ones kept are the first in file order.
    QCOMPARE(count(trees.get()), 128);
    const QStringList walked = walk(trees.get());
    QCOMPARE(walked, names.mid(0, 128));
    QCOMPARE(walked.last().size(), 32);
}

void TestDSSess::eachReadIsANewCollection()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    ComPtr<IDispatch> first = readTrees();
    ComPtr<IDispatch> second = readTrees();
    QVERIFY(first && second);
    // Comparing addresses is meaningful because both collections are still held; a released one
    // could have lent its address to the next.
    QVERIFY(first.get() != second.get());
    QCOMPARE(walk(first.get()), walk(second.get()));
    ComPtr<IDispatch> a, b;
    QCOMPARE(item(first.get(), Variant(std::int32_t(0)), a), S_OK);
    QCOMPARE(item(second.get(), Variant(std::int32_t(0)), b), S_OK);
    QVERIFY(a.get() != b.get());

    // Nothing is cached: a later login shows on the next read only.
    setTrees({u"ACME"_s, u"CORP"_s, u"NEW"_s});
    // The first collection keeps the two trees it was made with, although the file now lists
    // three.
    QCOMPARE(count(first.get()), 2);
    ComPtr<IDispatch> third = readTrees();
    QCOMPARE(count(third.get()), 3);
}

void TestDSSess::itemsAndEnumeratorsOutliveTheCollection()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    ComPtr<IDispatch> trees = readTrees();
    ComPtr<IDispatch> second;
    QCOMPARE(item(trees.get(), Variant(std::int32_t(1)), second), S_OK);
    ComPtr<IEnumVARIANT> items;
    QCOMPARE(newEnum(trees.get(), items), S_OK);
    // Drops the last reference to the collection. The item and the enumerator must go on working
    // from what they hold themselves.
    trees.reset();

    Variant name;
    QCOMPARE(getProperty(second.get(), DISPID_FullName, name), S_OK);
    QCOMPARE(text(name), u"DS:\\\\CORP"_s);
    Variant entries[2];
    std::uint32_t fetched = 0;
    QCOMPARE(items->Next(2, entries, &fetched), S_OK);
    QCOMPARE(fetched, 2u);
    QCOMPARE(getProperty(entries[0].dispatch(), DISPID_ShortName, name), S_OK);
    QCOMPARE(text(name), u"ACME"_s);
    // The enumerator hands out the collection's own item objects, so its second entry is the one
    // fetched by position before.
    QCOMPARE(entries[1].dispatch(), second.get());

    // Collection gone, enumerator and one item still held: both items live on
    // in the snapshot until the enumerator goes too.
    entries[0].clear();
    entries[1].clear();
    // The control, the enumerator and two items. ACME is alive only through the enumerator's
    // snapshot, while CORP is also held by second.
    QCOMPARE(liveObjects(), 1L + 1 + 2);
    items.reset();
    // The snapshot went with the enumerator and took ACME along; the control and the CORP item
    // remain.
    QCOMPARE(liveObjects(), 1L + 1);
}

void TestDSSess::clonesShareTheSnapshotAndMoveApart()
{
    setTrees({u"ONE"_s, u"TWO"_s, u"THREE"_s});
    ComPtr<IDispatch> trees = readTrees();
    ComPtr<IEnumVARIANT> original;
    QCOMPARE(newEnum(trees.get(), original), S_OK);
    trees.reset();

    // Takes one step and returns the name found. The end, or any other result than one fetched
    // item, becomes "<end>", which cannot be mistaken for a tree's name here.
    const auto nextName = [](IEnumVARIANT* e) {
        Variant entry;
        std::uint32_t fetched = 0;
        if (e->Next(1, &entry, &fetched) != S_OK || fetched != 1)
            return u"<end>"_s;
        Variant name;
        (void)getProperty(entry.dispatch(), DISPID_ShortName, name);
        return text(name);
    };

    QCOMPARE(nextName(original.get()), u"ONE"_s);
    ComPtr<IEnumVARIANT> clone;
    // The clone takes over the current position: one item was read, so both enumerators have TWO
    // as their next.
    QCOMPARE(original->Clone(clone.put()), S_OK);
    QCOMPARE(nextName(clone.get()), u"TWO"_s);
    QCOMPARE(nextName(clone.get()), u"THREE"_s);
    QCOMPARE(nextName(original.get()), u"TWO"_s); // the clone's steps did not move it

    // A clone of a clone keeps the whole chain, and with it the snapshot.
    ComPtr<IEnumVARIANT> grandchild;
    QCOMPARE(clone->Clone(grandchild.put()), S_OK);
    original.reset();
    clone.reset();
    // The grandchild was cloned from an enumerator that had already reached the end, so it needs a
    // Reset before it can give ONE.
    QCOMPARE(grandchild->Reset(), S_OK);
    QCOMPARE(nextName(grandchild.get()), u"ONE"_s);
    // Two of the three enumerators were released above but still count, because a clone keeps the
    // one it came from alive.
    QCOMPARE(liveObjects(), 1L + 3 + 3); // control, three enumerators, three items
    // Has to free the whole chain and the items with it, which cleanup confirms by its count.
    grandchild.reset();
}

void TestDSSess::nextAndSkipReportShortResults()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    ComPtr<IDispatch> trees = readTrees();
    ComPtr<IEnumVARIANT> items;
    QCOMPARE(newEnum(trees.get(), items), S_OK);

    Variant entries[5];
    // Starts at a value that no call here returns, so the check shows that Next really wrote it.
    std::uint32_t fetched = 99;
    // Five are asked for and two exist: the two are delivered, S_FALSE says that it was fewer, and
    // the slots behind them stay empty.
    QCOMPARE(items->Next(5, entries, &fetched), S_FALSE);
    QCOMPARE(fetched, 2u);
    QVERIFY(entries[0].dispatch() && entries[1].dispatch());
    QVERIFY(entries[2].isEmpty());
    QCOMPARE(items->Next(5, entries + 2, &fetched), S_FALSE);
    QCOMPARE(fetched, 0u);
    // The fetched count may be left out when a single item is asked for.
    QCOMPARE(items->Next(1, entries + 2, nullptr), S_FALSE);

    QCOMPARE(items->Reset(), S_OK);
    QCOMPARE(items->Skip(1), S_OK);
    // After Reset and Skip(1) one item is left, so skipping three falls short and is reported by
    // S_FALSE.
    QCOMPARE(items->Skip(3), S_FALSE);
    QCOMPARE(items->Reset(), S_OK);
    // Asking for no items succeeds even without an array; asking for two with nowhere to put them
    // is an error.
    QCOMPARE(items->Next(0, nullptr, &fetched), S_OK);
    QCOMPARE(items->Next(2, nullptr, &fetched), E_POINTER);
}

void TestDSSess::everyMemberRefusesPut_data()
{
    QTest::addColumn<int>("object"); // 0 control, 1 collection, 2 item
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("args");
    QTest::addColumn<int>("status");

    // These rows pass one argument and expect the refusal to name the put. Compare "Count with an
    // argument", where a get with the same argument is refused for the number of arguments: the
    // kind of call decides first.
    const int put = int(InvokeKind::Put);
    const int get = int(InvokeKind::Get);
    QTest::newRow("ConnectedTrees put") << 0 << int(DISPID_ConnectedTrees) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("Count put") << 1 << int(DISPID_Count) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("Item put") << 1 << int(DISPID_Item) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("_NewEnum put") << 1 << int(DISPID_NEWENUM) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("FullName put") << 2 << int(DISPID_FullName) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("ShortName put") << 2 << int(DISPID_ShortName) << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    // Member numbers belong to one object each, so each of the three is tried with a number that
    // it does not have.
    QTest::newRow("unknown member of the control") << 0 << 1 << get << 0 << int(DISP_E_MEMBERNOTFOUND);
    QTest::newRow("unknown member of the collection") << 1 << 3 << get << 0 << int(DISP_E_MEMBERNOTFOUND);
    QTest::newRow("unknown member of an item") << 2 << 0 << get << 0 << int(DISP_E_MEMBERNOTFOUND);
    QTest::newRow("Item without an index") << 1 << int(DISPID_Item) << get << 0 << int(DISP_E_BADPARAMCOUNT);
    QTest::newRow("Count with an argument") << 1 << int(DISPID_Count) << get << 1 << int(DISP_E_BADPARAMCOUNT);
    QTest::newRow("FullName with an argument") << 2 << int(DISPID_FullName) << get << 1 << int(DISP_E_BADPARAMCOUNT);
}

void TestDSSess::everyMemberRefusesPut()
{
    QFETCH(int, object);
    QFETCH(int, id);
    QFETCH(int, kind);
    QFETCH(int, args);
    QFETCH(int, status);

    setTrees({u"ACME"_s});
    ComPtr<IDispatch> trees = readTrees();
    ComPtr<IDispatch> first;
    QCOMPARE(item(trees.get(), Variant(std::int32_t(0)), first), S_OK);
    // Plain pointers in the order of the object column. The references held by m_control, trees
    // and first keep the targets alive during the call.
    IDispatch* targets[] = {m_control.get(), trees.get(), first.get()};

    Variant arguments[1] = {Variant(u"x")};
    Variant result;
    ErrorInfo error;
    // The span takes 0 or 1 of the prepared arguments, as the row asks. Invoke is called directly
    // because the row also chooses the kind.
    QCOMPARE(int(targets[object]->Invoke(id, InvokeKind(kind), std::span<Variant>(arguments, std::size_t(args)),
                                         &result, &error)),
             status);
    QCOMPARE(int(error.code), status);
    QVERIFY(!error.description.empty());
    QVERIFY(result.isEmpty());
}

void TestDSSess::outOfMemoryWhileReading()
{
    setTrees({u"ACME"_s, u"CORP"_s, u"ZULU"_s});
    // Fail the first allocation, then the second, ... until the read gets through.
    bool completed = false;
    // A budget of n lets n allocations succeed and refuses the next, so each turn breaks the read
    // one step later. The bound of 50 ends the loop if the read never gets through.
    for (long budget = 0; budget < 50 && !completed; ++budget) {
        m_heap.failAllocationsAfter(budget);
        Variant result;
        ErrorInfo error;
        const HRESULT hr = getProperty(m_control.get(), DISPID_ConnectedTrees, result, &error);
        // Lifted at once, before the checks, because walking the collection allocates too and
        // would otherwise fail for the wrong reason.
        m_heap.failAllocationsAfter(-1);
        if (hr == S_OK) {
            completed = true;
            ComPtr<IDispatch> trees;
            QCOMPARE(dispatchOf(result, trees), S_OK);
            QCOMPARE(walk(trees.get()), QStringList({u"ACME"_s, u"CORP"_s, u"ZULU"_s}));
            QVERIFY2(budget >= 4, "a collection and three items take at least four allocations");
        } else {
            QCOMPARE(hr, E_OUTOFMEMORY);
            QCOMPARE(error.code, E_OUTOFMEMORY);
            QVERIFY(result.isEmpty());
        }
        // On success result still holds the collection, while trees has already gone with its
        // block. Without this the count would include the collection and its items.
        result.clear();
        QCOMPARE(liveObjects(), 1L); // nothing half-built stays behind
    }
    QVERIFY(completed);
}

void TestDSSess::outOfMemoryInTheEnumerator()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    ComPtr<IDispatch> trees = readTrees();

    // _NewEnum: the snapshot, then the enumerator.
    for (long budget = 0; budget < 2; ++budget) {
        m_heap.failAllocationsAfter(budget);
        ComPtr<IEnumVARIANT> items;
        ErrorInfo error;
        QCOMPARE(newEnum(trees.get(), items, &error), E_OUTOFMEMORY);
        QVERIFY(!items);
        m_heap.failAllocationsAfter(-1);
        // The control, the collection and its two items: the failed call left no enumerator behind
        // and did not harm the collection.
        QCOMPARE(liveObjects(), 1L + 1 + 2);
    }

    ComPtr<IEnumVARIANT> items;
    QCOMPARE(newEnum(trees.get(), items), S_OK);

    // Next: the second copy fails, the first is cleared and the position stays.
    Variant entries[2];
    std::uint32_t fetched = 99;
    // One allocation is allowed: the first entry is copied, the second is refused, and the whole
    // call has to be undone.
    m_heap.failAllocationsAfter(1);
    QCOMPARE(items->Next(2, entries, &fetched), E_OUTOFMEMORY);
    QCOMPARE(fetched, 0u);
    QVERIFY(entries[0].isEmpty() && entries[1].isEmpty());

    // Clone and the text of an item.
    ComPtr<IEnumVARIANT> clone;
    m_heap.failAllocationsAfter(0);
    QCOMPARE(items->Clone(clone.put()), E_OUTOFMEMORY);
    QVERIFY(!clone);
    ComPtr<IDispatch> first;
    // Fetching the item is preparation and not the thing tested, so the limit is lifted for it and
    // set again for the text.
    m_heap.failAllocationsAfter(-1);
    QCOMPARE(item(trees.get(), Variant(std::int32_t(0)), first), S_OK);
    Variant name;
    m_heap.failAllocationsAfter(0);
    QCOMPARE(getProperty(first.get(), DISPID_FullName, name), E_OUTOFMEMORY);
    m_heap.failAllocationsAfter(-1);

    // Delivers both items from the start, which proves that the failed Next did not move the
    // position and that the failed Clone left the enumerator usable.
    QCOMPARE(items->Next(2, entries, &fetched), S_OK);
    QCOMPARE(fetched, 2u);
    QCOMPARE(entries[0].dispatch(), first.get());
}

// Goes through class lookup, which the other tests here avoid by making the control directly, and
// checks that a second control works beside the first.
void TestDSSess::aSecondControlByClassName()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    ComPtr<IDispatch> another;
    std::string error;
    QCOMPARE(createObject("dssesslib.dssess", another, &error), S_OK); // class names ignore case
    QVERIFY2(another, error.c_str());
    QVERIFY(another.get() != m_control.get());
    Variant result;
    QCOMPARE(getProperty(another.get(), DISPID_ConnectedTrees, result), S_OK);
    ComPtr<IDispatch> trees;
    QCOMPARE(dispatchOf(result, trees), S_OK);
    QCOMPARE(walk(trees.get()), QStringList({u"ACME"_s, u"CORP"_s}));
    // The loaded component makes its objects through its own heap, not the test's.
    QCOMPARE(liveObjects(), 1L);
    // All three hold references into the loaded component: the collection twice, through trees and
    // result, and the control. Clearing another also makes the null check after the failed
    // creation meaningful.
    trees.reset();
    another.reset();
    result.clear();

    // An unknown class gives its own status and leaves the pointer null.
    QCOMPARE(createObject("DSSessLib.NoSuchClass", another, &error), REGDB_E_CLASSNOTREG);
    QVERIFY(!another);
}

void TestDSSess::directoryContextPreparesTypedNames()
{
    setTrees({u"ACME"_s, u"CORP"_s});
    {
        DirectoryContext context;
        // An empty result means success here and in open; a failure comes back as a value with a
        // description. That is why the checks for success are negated.
        QVERIFY(!context.loadDefaults(nullptr, nullptr));
        // With no tree given, the default is CORP, the second of the two connected trees, not the
        // first.
        QCOMPARE(context.treeName().value_or("<none>"), std::string("CORP"));
        QCOMPARE(context.nameContext().value_or("<none>"), std::string());
        QCOMPARE(context.flags(), DS_FLAG_TYPED_NAMES); // bit 0 cleared, bit 2 set
        QVERIFY(!context.open());
        QVERIFY(context.handle() != DS_NO_CONTEXT);
        char tree[260] = {};
        // Asks the underlying context through its handle, to show that the chosen tree reached it
        // and is not only remembered by the wrapper.
        QCOMPARE(DSGetContextSetting(context.handle(), DS_CTX_TREE_NAME, tree, sizeof tree), DS_OK);
        QCOMPARE(QByteArray(tree), QByteArray("CORP"));
        context.close();
        QCOMPARE(context.handle(), DS_NO_CONTEXT);

        // The same object can be loaded again after close. Values that are passed in, first the
        // name context and then the tree, take the place of the defaults.
        QVERIFY(!context.loadDefaults("OU=IT.O=ACME", "ACME"));
        QCOMPARE(context.treeName().value_or("<none>"), std::string("ACME"));
        QCOMPARE(context.nameContext().value_or("<none>"), std::string("OU=IT.O=ACME"));
    }

    // Logged in nowhere: no default tree, so the context cannot open and has no handle.
    QVERIFY(QFile::remove(connectionsFilePath()));
    DirectoryContext context;
    // With no connections file there is no default tree to be found. The description starts with
    // the name of the call that failed, and the tree name stays unset.
    const auto failure = context.loadDefaults(nullptr, nullptr);
    QVERIFY(failure);
    QVERIFY(QString::fromStdU16String(failure->description).startsWith(u"DSGetContext"_s));
    QVERIFY(!context.treeName());
    // Here a value means failure, so this checks that open refuses to work without loaded defaults
    // and leaves no handle behind.
    QVERIFY(context.open());
    QCOMPARE(context.handle(), DS_NO_CONTEXT);
}

// The guiless variant runs the tests with a QCoreApplication, so no display is needed. The
// generated moc file follows because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDSSess)
#include "tst_dssess.moc"
