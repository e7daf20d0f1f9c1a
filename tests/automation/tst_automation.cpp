// The automation runtime: reference counting, variants and their conversions,
// the client helpers' error channel, and the loader's failures.
#include "Automation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace automation;
using namespace Qt::StringLiterals;

namespace {

// Goes up in Probe's constructor and down in its destructor. comPtrOwnsExactlyOneReference expects
// 0 at its end, so a probe leaked by an earlier test would fail there too.
int liveProbes = 0;

// A small object with one read-only property (dispatch id 1) and a method that
// fails without a description (dispatch id 2).
class Probe final : public Implements<IDispatch>
{
public:
    Probe() { ++liveProbes; }
    ~Probe() override { --liveProbes; }
    HRESULT Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error) override
    {
        // Id 1 with another kind, or with arguments, does not match here and falls through to the
        // member-not-found reply. A caller of this property must pass a result, since it is
        // written directly.
        if (id == 1 && kind == InvokeKind::Get && args.empty()) {
            *result = Variant(std::int32_t(7));
            return S_OK;
        }
        // Leaves `error` untouched, whatever the kind, so that the tests can see what the client
        // helpers put there themselves.
        if (id == 2)
            return DISP_E_TYPEMISMATCH;
        return setError(error, DISP_E_MEMBERNOTFOUND, u"Probe", u"No such member.");
    }
};

// Gives the count after its own AddRef is undone, so the number is that of the references held
// outside: one ComPtr gives 1. The object must already be held, or the Release would destroy it.
std::uint32_t refsOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

} // namespace

class TestAutomation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void guidsParse();
    void comPtrOwnsExactlyOneReference();
    void queryInterfaceFollowsTheInterfaceChain();
    void variantToInt32_data();
    void variantToInt32();
    void variantStringsThroughReferences();
    void variantToString_data();
    void variantToString();
    void clientHelpersAlwaysCarryNumberAndDescription();
    void loaderReportsWhatFailed_data();
    void loaderReportsWhatFailed();
    void defaultRegistryLivesBesideTheProgram();
};

void TestAutomation::guidsParse()
{
    constexpr Guid a = Guid::parse("{61E94972-1141-5C2E-83F0-A4727A9F334D}");
    constexpr Guid b = Guid::parse("61e94972-1141-5c2e-83f0-a4727a9f334d");
    // The comparison happens while compiling, so a parser that minds the braces or the letter case
    // stops the build.
    static_assert(a == b);
    // Bytes keep the order in which they are written. With the first group stored as a
    // little-endian number, byte 0 would be 0x72.
    QCOMPARE(a.bytes[0], 0x61);
    QCOMPARE(a.bytes[15], 0x4D);
    QVERIFY(!(a == IDispatch::iid));
}

void TestAutomation::comPtrOwnsExactlyOneReference()
{
    {
        ComPtr<Probe> first = makeObject<Probe>();
        QVERIFY(first);
        QCOMPARE(refsOf(first.get()), 1u);
        {
            ComPtr<Probe> copy = first;
            ComPtr<IDispatch> base = first; // converted, shares
            // The three are `first`, `copy` and `base`.
            QCOMPARE(refsOf(first.get()), 3u);
            ComPtr<IDispatch> moved = std::move(base);
            QVERIFY(!base);
            // A move hands its reference over: the count stays at 3 and the source is left empty.
            QCOMPARE(refsOf(first.get()), 3u);
            IDispatch* raw = nullptr;
            QCOMPARE(moved.copyTo(&raw), S_OK);
            // copyTo added a reference for `raw`, and attach takes it over without adding another,
            // so 3 becomes 4. An attach that also counted would give 5 and leak the probe.
            ComPtr<IDispatch> adopted = ComPtr<IDispatch>::attach(raw);
            QCOMPARE(refsOf(first.get()), 4u);
            copy = nullptr;
            QCOMPARE(refsOf(first.get()), 3u);
        }
        QCOMPARE(refsOf(first.get()), 1u);
        // A variant holds a reference of its own, and lets go of it when cleared.
        Variant held(ComPtr<IDispatch>(first.get()));
        Variant copied = held;
        // The temporary ComPtr is gone by now, which leaves `first`, `held` and `copied`.
        QCOMPARE(refsOf(first.get()), 3u);
        held.clear();
        // Assigning an empty variant must release the object just as clear() does.
        copied = Variant();
        QCOMPARE(refsOf(first.get()), 1u);
    }
    // Stands outside the block because `first` keeps the probe alive until the brace.
    QCOMPARE(liveProbes, 0);
}

void TestAutomation::queryInterfaceFollowsTheInterfaceChain()
{
    ComPtr<Probe> probe = makeObject<Probe>();
    ComPtr<IUnknown> unknown;
    QCOMPARE(probe.as(unknown), S_OK);
    ComPtr<IDispatch> dispatch;
    QCOMPARE(unknown.as(dispatch), S_OK);
    // Going through IUnknown and back must end at the same address as the direct conversion.
    QCOMPARE(static_cast<IDispatch*>(probe.get()), dispatch.get());
    ComPtr<IEnumVARIANT> notSupported;
    QCOMPARE(probe.as(notSupported), E_NOINTERFACE);
    QVERIFY(!notSupported);
    // `probe`, `unknown` and `dispatch` make 3; the refused query must not leave a reference
    // behind.
    QCOMPARE(refsOf(probe.get()), 3u);
}

void TestAutomation::variantToInt32_data()
{
    // The number is an index into values[] of variantToInt32, so rows and array must be changed
    // together.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("expected");

    // kind selects the variant built in the test body.
    QTest::newRow("empty is 0") << 0 << int(S_OK) << 0;
    QTest::newRow("null") << 1 << int(DISP_E_TYPEMISMATCH) << 0;
    QTest::newRow("16-bit") << 2 << int(S_OK) << -12;
    QTest::newRow("32-bit") << 3 << int(S_OK) << 100000;
    // This row tells the two roundings apart: half up would give 3 here, while 3.5 gives 4 either
    // way.
    QTest::newRow("2.5 rounds to even") << 4 << int(S_OK) << 2;
    QTest::newRow("3.5 rounds to even") << 5 << int(S_OK) << 4;
    // The value is 1e10, far above the largest 32-bit number, 2147483647.
    QTest::newRow("double out of range") << 6 << int(DISP_E_TYPEMISMATCH) << 0;
    QTest::newRow("true is -1") << 7 << int(S_OK) << -1;
    // The text is " 12": the leading blank must be skipped.
    QTest::newRow("digits") << 8 << int(S_OK) << 12;
    QTest::newRow("letters") << 9 << int(DISP_E_TYPEMISMATCH) << 0;
    QTest::newRow("empty string") << 10 << int(DISP_E_TYPEMISMATCH) << 0;
    QTest::newRow("reference to a variant") << 11 << int(S_OK) << 100000;
    QTest::newRow("reference to a string") << 12 << int(S_OK) << 12;
    QTest::newRow("object") << 13 << int(DISP_E_TYPEMISMATCH) << 0;
}

void TestAutomation::variantToInt32()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(int, expected);

    // `target` and `digits` are declared before the array because the variants made by byRef point
    // at them.
    Variant target(std::int32_t(100000));
    std::u16string digits = u"12";
    ComPtr<Probe> probe = makeObject<Probe>();
    const Variant values[] = {
        Variant(),
        Variant::null(),
        Variant(std::int16_t(-12)),
        Variant(std::int32_t(100000)),
        Variant(2.5),
        Variant(3.5),
        Variant(1e10),
        Variant(true),
        Variant(u" 12"),
        Variant(u"abc"),
        Variant(u""),
        Variant::byRef(&target),
        Variant::byRef(&digits),
        Variant(ComPtr<IDispatch>(probe.get())),
    };
    std::int32_t out = 0;
    QCOMPARE(int(values[kind].toInt32(out)), status);
    // The expected 0 of the failing rows is a filler and is not compared.
    if (succeeded(status))
        QCOMPARE(out, expected);
}

void TestAutomation::variantStringsThroughReferences()
{
    std::u16string text = u"CORP";
    Variant refString = Variant::byRef(&text);
    Variant refVariant = Variant::byRef(&refString);
    QCOMPARE(refVariant.type(), VarType::Variant);
    QVERIFY(refVariant.isByRef());
    // Compares addresses, not text: string() must follow both references to the caller's own
    // string.
    QVERIFY(refVariant.string() == &text);
    QCOMPARE(refString.type(), VarType::BStr);
    // string() does not convert; a number gives a null pointer.
    QVERIFY(Variant(std::int32_t(1)).string() == nullptr);

    // A cycle of references ends rather than loops.
    Variant a;
    Variant b = Variant::byRef(&a);
    // Now `a` refers to `b` and `b` to `a`.
    a = Variant::byRef(&b);
    QVERIFY(a.string() == nullptr);
}

void TestAutomation::variantToString_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << 0 << int(S_OK) << QString();
    QTest::newRow("null") << 1 << int(DISP_E_TYPEMISMATCH) << QString();
    QTest::newRow("number") << 2 << int(S_OK) << u"-42"_s;
    QTest::newRow("boolean") << 3 << int(S_OK) << u"True"_s;
    QTest::newRow("text") << 4 << int(S_OK) << u"DS:\\\\ACME"_s;
}

void TestAutomation::variantToString()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, expected);
    const Variant values[] = {Variant(), Variant::null(), Variant(std::int32_t(-42)), Variant(true),
                              Variant(u"DS:\\\\ACME")};
    // Preset so that a conversion that succeeds without writing shows up, as in the row "empty".
    std::u16string out = u"unchanged";
    QCOMPARE(int(values[kind].toString(out)), status);
    if (succeeded(status))
        QCOMPARE(QString::fromStdU16String(out), expected);
}

void TestAutomation::clientHelpersAlwaysCarryNumberAndDescription()
{
    ComPtr<Probe> probe = makeObject<Probe>();
    ErrorInfo error;
    Variant result;

    QCOMPARE(getProperty(probe.get(), 1, result, &error), S_OK);
    std::int32_t value = 0;
    QCOMPARE(result.toInt32(value), S_OK);
    QCOMPARE(value, 7);

    // The callee gave no description: the standard one fills in.
    QCOMPARE(callMethod(probe.get(), 2, {}, &result, &error), DISP_E_TYPEMISMATCH);
    // The same `error` serves the calls one after another, so each failure must replace what the
    // last one left.
    QCOMPARE(error.code, DISP_E_TYPEMISMATCH);
    QCOMPARE(QString::fromStdU16String(error.description), u"Type mismatch"_s);

    // The callee's own words are kept.
    QCOMPARE(putProperty(probe.get(), 9, Variant(true), &error), DISP_E_MEMBERNOTFOUND);
    QCOMPARE(QString::fromStdU16String(error.description), u"No such member."_s);

    QCOMPARE(getProperty(nullptr, 1, result, &error), E_POINTER);
    QVERIFY(!error.description.empty());

    QCOMPARE(statusHex(DISP_E_BADINDEX), std::string("0x8002000B"));
}

void TestAutomation::loaderReportsWhatFailed_data()
{
    QTest::addColumn<QString>("registry"); // empty: no registry file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no registry") << QString() << int(REGDB_E_CLASSNOTREG) << u"cannot be read"_s;
    // The comment, the section heading and the other class must be read without complaint for this
    // message to appear.
    QTest::newRow("not registered") << u"# nothing\n[components]\nOther.Class = libother.so\n"_s
                                    << int(REGDB_E_CLASSNOTREG) << u"is not registered"_s;
    QTest::newRow("malformed") << u"Test.Class libtest.so\n"_s << int(REGDB_E_CLASSNOTREG) << u"malformed"_s;
    // Class names are compared without regard to case, so these two lines name one class.
    QTest::newRow("registered twice") << u"Test.Class = a.so\ntest.class = b.so\n"_s << int(REGDB_E_CLASSNOTREG)
                                      << u"registered twice"_s;
    // The class is found despite its spelling, so the failure concerns the library and has another
    // status.
    QTest::newRow("library outside the folder")
        << u"test.CLASS = ../libtest.so\n"_s << int(CO_E_DLLNOTFOUND) << u"inside the registry's folder"_s;
    QTest::newRow("absolute library") << u"Test.Class = /tmp/libtest.so\n"_s << int(CO_E_DLLNOTFOUND)
                                      << u"inside the registry's folder"_s;
    QTest::newRow("library missing") << u"Test.Class = libmissing.so\n"_s << int(CO_E_DLLNOTFOUND)
                                     << u"cannot be loaded"_s;
    // Names the registry file itself, which exists in the right folder but is no shared library.
    QTest::newRow("not a library") << u"Test.Class = kestra-components.ini\n"_s << int(CO_E_DLLNOTFOUND)
                                   << u"cannot be loaded"_s;
}

void TestAutomation::loaderReportsWhatFailed()
{
    QFETCH(QString, registry);
    QFETCH(int, status);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"kestra-components.ini"_s);
    if (!registry.isEmpty()) {
        // The file closes at the end of this block, so its text is on disk before the loader reads
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(registry.toUtf8());
    }
    ComPtr<IDispatch> object;
    std::string error;
    RegistryLoader loader(std::filesystem::path(path.toStdString()));
    QCOMPARE(int(loader.create("Test.Class", object, &error)), status);
    QVERIFY(!object);
    QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
}

void TestAutomation::defaultRegistryLivesBesideTheProgram()
{
    const std::filesystem::path path = RegistryLoader::defaultRegistryPath();
    QCOMPARE(QString::fromStdString(path.filename().string()), u"kestra-components.ini"_s);
    // applicationDirPath needs an application object, which the main function made by
    // QTEST_GUILESS_MAIN provides.
    QCOMPARE(QString::fromStdString(path.parent_path().string()), QCoreApplication::applicationDirPath());
}

QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
