// LDIF import: the records are read with libldap's LDIF reader, checked, and
// written into a new store in one transaction, one step per entry.
#include "LdifImport.h"

#include "AccountRules.h"
#include "DirectoryNames.h"
#include "DirectoryStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QUtf8StringView>

#include <lber.h>
#include <ldif.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

struct Line
{
    QString name; // lower case
    QString value;
    int line = 0;
};

struct Record
{
    int line = 0;
    QString dn;
    QList<NamePart> parts;
    QList<Line> attributes;
};

// An error tied to a place in the file.
struct ParseError
{
    int line = 0;
    QString message;
};

// Control characters are exactly U+0000-U+001F and U+007F-U+009F, so no table is needed.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F);
    });
}

bool attributeNameOk(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || !name.front().isLetter())
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'-'; });
}

// An attribute type in lower case; most are plain ASCII, which needs no table.
QString lowerName(QByteArrayView type)
{
    const bool ascii =
        std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? QString::fromLatin1(type.toByteArray().toLower()) : QString::fromUtf8(type).toLower();
}

// The lower-case names of the attribute types read so far: a file uses a few
// dozen names over and over, and each line then shares one string instead of
// making its own.
class AttributeNames
{
public:
    QString lowered(QByteArrayView type)
    {
        const std::string_view key(type.data(), size_t(type.size()));
        if (auto it = m_known.find(key); it != m_known.end())
            return it->second;
        QString name = lowerName(type);
        if (m_known.size() < MaxKept)
            m_known.emplace(std::string(key), name);
        return name;
    }

private:
    static constexpr size_t MaxKept = 1000; // a file of made-up names does not grow this without end
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_known;
};

// Whether a line (without its end) starts with "include:", in any case, after blanks.
bool isIncludeLine(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    static constexpr QByteArrayView include("include:");
    return line.size() - i >= include.size()
        && QByteArrayView(line.data() + i, include.size()).compare(include, Qt::CaseInsensitive) == 0;
}

// A line without its end ("\n", and a "\r" before it).
QByteArrayView withoutLineEnd(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The text's lines read forward in blocks: a line is looked at in place, and
// the only copy made is of a line that runs over the end of a block.
class LineScanner
{
public:
    explicit LineScanner(QIODevice& device)
        : m_device(device)
    {}

    // The next line without its end into `line` (valid until the next call);
    // false at the end of the text.
    bool next(QByteArrayView& line)
    {
        m_carry.clear();
        for (;;) {
            if (m_at == m_block.size()) {
                m_block.resize(BlockSize);
                const qint64 got = m_device.read(m_block.data(), BlockSize);
                m_block.resize(std::max<qint64>(got, 0));
                m_at = 0;
                if (m_block.isEmpty()) {
                    if (m_carry.isEmpty() && !m_partial)
                        return false;
                    m_partial = false;
                    line = withoutLineEnd(m_carry);
                    return true;
                }
            }
            const char* start = m_block.constData() + m_at;
            const auto* end = static_cast<const char*>(std::memchr(start, '\n', size_t(m_block.size() - m_at)));
            if (!end) {
                m_carry.append(start, m_block.size() - m_at);
                m_partial = true;
                m_at = m_block.size();
                continue;
            }
            const qsizetype length = end - start + 1;
            m_at += length;
            m_partial = false;
            if (m_carry.isEmpty()) {
                line = withoutLineEnd(QByteArrayView(start, length));
            } else {
                m_carry.append(start, length);
                line = withoutLineEnd(m_carry);
            }
            return true;
        }
    }

    // Bytes of the text read into lines so far.
    qint64 position() const { return m_device.pos() - (m_block.size() - m_at); }

private:
    static constexpr qint64 BlockSize = 1 << 16;
    QIODevice& m_device;
    QByteArray m_block;
    qsizetype m_at = 0;
    QByteArray m_carry;     // the start of a line that goes on in the next block
    bool m_partial = false; // m_carry holds a line without its end
};

// One pass over the text before the LDIF reader sees any of it: a zero byte
// means this is not a text file, and the reader would open any file or address
// named on an "include:" line, while an import reads the one text it is given
// and nothing else. A zero byte anywhere is reported before an "include:" line.
std::optional<ParseError> checkWholeText(QIODevice& device)
{
    std::optional<ParseError> include;
    int number = 0;
    LineScanner lines(device);
    QByteArrayView line;
    while (lines.next(line)) {
        ++number;
        if (line.contains('\0'))
            return ParseError{number, u"the file holds a zero byte; it is not an LDIF text file"_s};
        if (!include && isIncludeLine(line))
            include = ParseError{number, u"\"include:\" lines are not accepted; put every entry in this file"_s};
    }
    return include;
}

// Reads the records one at a time with the LDIF reader, so only the record
// being read is held, however large the file. Line numbers are counted as the
// reading goes (a second, forward-only pass over the same text), so the work
// grows with the size of the text and no faster, however long a record is (a
// group with thousands of members).
class LdifReader
{
public:
    // `fp` reads the text; `lines` is the same text from its start.
    LdifReader(LDIFFP* fp, QIODevice& lines)
        : m_fp(fp)
        , m_scanner(lines)
    {}
    ~LdifReader()
    {
        if (m_buf)
            ber_memfree(m_buf);
    }
    LdifReader(const LdifReader&) = delete;
    LdifReader& operator=(const LdifReader&) = delete;

    // The next record with a name into `record`; `done` once the text is read.
    std::optional<ParseError> next(Record& record, bool& done)
    {
        for (;;) {
            record = Record();
            const int rc = ldif_read_record(m_fp, &m_lineNo, &m_buf, &m_bufLen);
            if (rc == 0) {
                done = true;
                return std::nullopt;
            }
            if (rc < 0)
                return ParseError{int(m_lineNo), u"the LDIF reader could not read this record"_s};
            // The line parser below writes into the buffer; the copy keeps the line ends for counting.
            const QByteArray text(m_buf);
            const int firstLine = recordFirstLine(int(m_lineNo), text);
            if (auto e = parseRecord(m_buf, text, firstLine, m_first, record, m_names))
                return e;
            m_first = false;
            if (!record.dn.isEmpty()) {
                done = false;
                return std::nullopt;
            }
        }
    }

    // How far the reading has come, in bytes of the text.
    qint64 position() const { return m_scanner.position(); }

private:
    // Whether line `number` (from 1) is empty. The numbers asked for never go
    // down, so the reading goes on from where the last one ended.
    bool physicalLineBlank(int number)
    {
        if (number < 1)
            return false;
        while (m_cursorLine < number) {
            QByteArrayView line;
            if (!m_scanner.next(line))
                return false; // past the last line
            ++m_cursorLine;
            m_cursorBlank = line.isEmpty();
        }
        return m_cursorLine == number && m_cursorBlank;
    }

    // The reader reports the number of the last line it consumed, which is the
    // blank line after the record when there is one.
    int recordFirstLine(int lastConsumed, const QByteArray& text)
    {
        const int lastOfRecord = physicalLineBlank(lastConsumed) ? lastConsumed - 1 : lastConsumed;
        return lastOfRecord - int(text.count('\n')) + 1;
    }

    static std::optional<ParseError> parseRecord(char* buf, const QByteArray& original, int firstLine, bool firstRecord,
                                                 Record& record, AttributeNames& names)
    {
        char* next = buf;
        bool sawDn = false;
        bool firstLineOfRecord = true;
        int lineNo = firstLine;
        qsizetype counted = 0; // line ends before this offset are in lineNo
        while (char* line = ldif_getline(&next)) {
            const qsizetype offset = line - buf;
            lineNo += int(QByteArrayView(original.constData() + counted, offset - counted).count('\n'));
            counted = offset;
            const char* colon = std::strchr(line, ':');
            if (colon && colon[1] == '<')
                return ParseError{lineNo, u"values read from a file or address (\":<\") are not accepted"_s};
            struct berval type = {0, nullptr};
            struct berval value = {0, nullptr};
            int freeValue = 0;
            if (ldif_parse_line2(line, &type, &value, &freeValue) < 0)
                return ParseError{lineNo, u"expected \"name: value\" (or \"name:: base64 value\")"_s};
            const QByteArrayView rawValue(value.bv_val ? value.bv_val : "", qsizetype(value.bv_len));
            const QString name = names.lowered(QByteArrayView(type.bv_val, qsizetype(type.bv_len)));
            const bool validText = QUtf8StringView(rawValue).isValidUtf8();
            const QString text = validText ? QString::fromUtf8(rawValue) : QString();
            if (freeValue)
                ber_memfree(value.bv_val);
            if (!validText)
                return ParseError{lineNo, u"the value of %1 is not valid UTF-8 text"_s.arg(name)};

            const bool isFirst = firstLineOfRecord;
            firstLineOfRecord = false;
            if (name == u"version"_s && firstRecord && isFirst) {
                if (text.trimmed() != u"1"_s)
                    return ParseError{lineNo, u"only LDIF version 1 is understood"_s};
                firstLineOfRecord = true;
                continue;
            }
            if (!sawDn) {
                if (name != u"dn"_s)
                    return ParseError{lineNo, u"a record must begin with \"dn:\""_s};
                QString why;
                auto parts = parseDn(text, &why);
                if (!parts)
                    return ParseError{lineNo, u"the name \"%1\" cannot be used: %2"_s.arg(text, why)};
                record.line = lineNo;
                record.dn = text.trimmed();
                record.parts = *parts;
                sawDn = true;
                continue;
            }
            if (name == u"changetype"_s) {
                if (text.trimmed().compare(u"add"_s, Qt::CaseInsensitive) != 0)
                    return ParseError{lineNo, u"only new entries can be imported (changetype \"%1\")"_s.arg(text)};
                continue;
            }
            if (name == u"control"_s || name == u"dn"_s)
                return ParseError{lineNo, u"\"%1:\" is not expected here"_s.arg(name)};
            if (!attributeNameOk(name))
                return ParseError{lineNo, u"\"%1\" is not a usable attribute name"_s.arg(name)};
            if (hasControlCharacter(text))
                return ParseError{lineNo, u"the value of %1 holds a line break or other control character"_s.arg(name)};
            record.attributes.append(Line{name, text, lineNo});
        }
        return std::nullopt;
    }

    LDIFFP* m_fp;
    LineScanner m_scanner;
    AttributeNames m_names;
    unsigned long m_lineNo = 0;
    char* m_buf = nullptr;
    int m_bufLen = 0;
    bool m_first = true;
    int m_cursorLine = 0; // the last line read by m_scanner
    bool m_cursorBlank = false;
};

// The account attributes of a user, by their lower-case names.
enum class Kind { Flag, Number, Text };
struct AccountField
{
    QStringView name; // measured once, not at every comparison
    Kind kind;
    void (*apply)(AccountState&, const QString& text, int number, bool flag);
};

const AccountField AccountFields[] = {
    {u"kestralogindisabled", Kind::Flag, [](AccountState& a, const QString&, int, bool f) { a.loginDisabled = f; }},
    {u"kestrapasswordrequired", Kind::Flag,
     [](AccountState& a, const QString&, int, bool f) { a.passwordRequired = f; }},
    {u"kestrapassworduniquerequired", Kind::Flag,
     [](AccountState& a, const QString&, int, bool f) { a.passwordUniqueRequired = f; }},
    {u"kestralockedbyintruder", Kind::Flag,
     [](AccountState& a, const QString&, int, bool f) { a.lockedByIntruder = f; }},
    {u"kestralogingracelimit", Kind::Number, [](AccountState& a, const QString&, int n, bool) { a.graceLimit = n; }},
    {u"kestralogingraceremaining", Kind::Number,
     [](AccountState& a, const QString&, int n, bool) { a.graceRemaining = n; }},
    {u"kestraloginintruderattempts", Kind::Number,
     [](AccountState& a, const QString&, int n, bool) { a.intruderAttempts = n; }},
    {u"kestraloginmaximumsimultaneous", Kind::Number,
     [](AccountState& a, const QString&, int n, bool) { a.maxConcurrentLogins = n; }},
    {u"kestrapasswordminimumlength", Kind::Number,
     [](AccountState& a, const QString&, int n, bool) { a.minimumPasswordLength = n; }},
    {u"kestraloginexpirationtime", Kind::Text,
     [](AccountState& a, const QString& t, int, bool) { a.loginExpirationTime = t; }},
    {u"kestrapasswordexpirationtime", Kind::Text,
     [](AccountState& a, const QString& t, int, bool) { a.passwordExpirationTime = t; }},
    {u"kestralogintime", Kind::Text, [](AccountState& a, const QString& t, int, bool) { a.loginTime = t; }},
    {u"kestralastlogintime", Kind::Text, [](AccountState& a, const QString& t, int, bool) { a.lastLoginTime = t; }},
    {u"kestraloginintruderaddress", Kind::Text,
     [](AccountState& a, const QString& t, int, bool) { a.intruderAddress = t; }},
};

const AccountField* accountField(const QString& name)
{
    for (const AccountField& f : AccountFields) {
        if (name == f.name)
            return &f;
    }
    return nullptr;
}

std::optional<bool> parseFlag(const QString& text)
{
    const QString t = text.trimmed().toUpper();
    if (t == u"TRUE"_s)
        return true;
    if (t == u"FALSE"_s)
        return false;
    return std::nullopt;
}

bool isUserClass(const QString& oc)
{
    static const QStringList names{u"person"_s, u"organizationalperson"_s, u"inetorgperson"_s, u"user"_s};
    return names.contains(oc);
}

bool isGroupClass(const QString& oc)
{
    static const QStringList names{u"groupofnames"_s, u"groupofuniquenames"_s, u"group"_s};
    return names.contains(oc);
}

// A member or a subtree of helpdesk rights named by a record, with its name
// taken apart as it is read; resolved once the entry it names exists.
struct Reference
{
    Reference(QString dnText, int lineNo, bool isHelpdesk)
        : dn(std::move(dnText))
        , line(lineNo)
        , helpdesk(isHelpdesk)
    {
        if (const auto parts = parseDn(dn, &why)) {
            typed = typedFromParts(*parts);
            key = nameKey(typed);
        }
    }

    qint64 from = 0;
    QString dn;
    int line = 0;
    bool helpdesk = false; // false: group member
    QString typed;         // empty when the name cannot be used, and `why` says why
    QString key;
    QString why;
};

// A record with all that can be made of it without the store: its class, the
// entry (all but its parent), the names it refers to, its own and its
// parent's lookup keys. The reading thread makes these while the store takes
// the records before.
struct Prepared
{
    Record record;
    QString key;      // of the entry's typed name
    QString aboveKey; // of its parent's; empty for the top entry
    EntryClass cls = EntryClass::User;
    NewEntry entry;
    QList<Reference> references;
    std::optional<ParseError> error; // what is wrong with the record's class or lines
    bool classUnknown = false;       // `error` is about the class, not the lines
};

// Adds the records to the store as they are read. A record whose parent has
// not come yet waits for it, and a member or helpdesk right naming an entry
// not yet added waits for the end; a file that lists parents before children
// and entries before the groups that name them (as exports do) holds nothing
// but its units' ids.
class Builder
{
public:
    Builder(DirectoryStore& store, ImportSummary& summary)
        : m_store(store)
        , m_summary(summary)
    {}

    // Everything about a record that needs no store; safe on any thread.
    static Prepared prepare(Record record)
    {
        Prepared p;
        p.key = nameKey(typedFromParts(record.parts));
        if (record.parts.size() > 1)
            p.aboveKey = nameKey(typedFromParts(record.parts.mid(1)));
        QStringList objectClasses;
        for (const Line& l : std::as_const(record.attributes)) {
            if (l.name == u"objectclass"_s)
                objectClasses.append(l.value.trimmed().toLower());
        }
        const QString type = record.parts.first().type;
        if (type == u"O"_s) {
            p.cls = EntryClass::Organization;
        } else if (type == u"OU"_s) {
            p.cls = EntryClass::Unit;
        } else if (std::any_of(objectClasses.begin(), objectClasses.end(), isUserClass)) {
            p.cls = EntryClass::User;
        } else if (std::any_of(objectClasses.begin(), objectClasses.end(), isGroupClass)) {
            p.cls = EntryClass::Group;
        } else {
            p.error = ParseError{record.line,
                                 u"%1 needs an objectClass that makes it a user (person, inetOrgPerson) or a "
                                 "group (groupOfNames)"_s.arg(record.dn)};
            p.classUnknown = true;
            p.record = std::move(record);
            return p;
        }
        p.entry.entryClass = p.cls;
        p.entry.cn = record.parts.first().value;
        p.error = readAttributes(record, p.entry, p.references);
        // The lines live on in the entry and its references.
        record.attributes.clear();
        p.record = std::move(record);
        return p;
    }

    // Adds the record, unless its parent has not come yet; the record stays
    // the caller's (it is moved away only to wait).
    std::optional<ParseError> add(Prepared& prepared)
    {
        qint64 parent = 0;
        if (prepared.record.parts.size() > 1) {
            parent = m_containers.value(prepared.aboveKey, 0);
            if (parent == 0) {
                // A user or group above is an error addEntry names; nothing above yet means waiting.
                if (auto found = m_store.findByTyped(typedFromParts(prepared.record.parts.mid(1))); found.ok())
                    parent = found.value->id;
            }
            if (parent == 0) {
                m_waiting[prepared.aboveKey].append(std::move(prepared));
                return std::nullopt;
            }
        }
        // The children that waited for this record, and theirs, go in after it.
        QList<std::pair<Prepared, qint64>> ready;
        auto addOne = [&](Prepared& p, qint64 above) -> std::optional<ParseError> {
            auto added = addRecord(p, above);
            if (!added.ok())
                return added.error;
            if (added.container) {
                m_containers.insert(p.key, added.id);
                if (auto it = m_waiting.find(p.key); it != m_waiting.end()) {
                    for (Prepared& child : *it)
                        ready.append({std::move(child), added.id});
                    m_waiting.erase(it);
                }
            }
            return std::nullopt;
        };
        if (auto e = addOne(prepared, parent))
            return e;
        while (!ready.isEmpty()) {
            auto [p, above] = ready.takeLast();
            if (auto e = addOne(p, above))
                return e;
        }
        return std::nullopt;
    }

    // Once every record is read: what still waits is an error.
    std::optional<ParseError> finish()
    {
        // Reported as if the file had been read parents first: the highest, then the first in the file.
        const Record* first = nullptr;
        for (const QList<Prepared>& list : std::as_const(m_waiting)) {
            for (const Prepared& p : list) {
                const Record& r = p.record;
                if (!first || r.parts.size() < first->parts.size()
                    || (r.parts.size() == first->parts.size() && r.line < first->line))
                    first = &r;
            }
        }
        if (first)
            return ParseError{
                first->line,
                u"the entry above %1 (%2) is not in the file"_s.arg(first->dn, dnFromParts(first->parts.mid(1)))};
        for (const Reference& ref : std::as_const(m_forward)) {
            if (auto e = resolve(ref, true))
                return e;
        }
        return std::nullopt;
    }

private:
    struct Added
    {
        std::optional<ParseError> error;
        qint64 id = 0;
        bool container = false;
        bool ok() const { return !error; }
    };

    Added addRecord(Prepared& p, qint64 parent)
    {
        const Record& r = p.record;
        // A second definition is reported before anything else wrong with it;
        // the store is asked only once something is wrong.
        auto duplicate = [&]() -> std::optional<ParseError> {
            if (m_store.findByTyped(typedFromParts(r.parts)).ok())
                return ParseError{r.line, u"%1 is already defined earlier in the file"_s.arg(r.dn)};
            return std::nullopt;
        };
        auto failed = [&](const ParseError& e) { return Added{duplicate().value_or(e)}; };
        if (p.classUnknown)
            return failed(*p.error);
        const EntryClass cls = p.cls;
        NewEntry& entry = p.entry;
        entry.parent = parent;
        QList<Reference>& references = p.references;
        if (p.error) {
            // The entry's own name and place are reported before anything in its
            // lines (the trial entry goes with the failed import).
            if (auto dup = duplicate())
                return Added{dup};
            if (auto plain = m_store.addEntry(cls, entry.cn, parent); !plain.ok())
                return Added{ParseError{r.line, plain.error}};
            return Added{p.error};
        }
        auto added = m_store.addEntry(entry);
        if (!added.ok())
            return failed(ParseError{r.line, added.error});
        if (auto e = resolveAll(references, added.value->id))
            return Added{e};
        switch (cls) {
        case EntryClass::Organization: ++m_summary.organizations; break;
        case EntryClass::Unit: ++m_summary.units; break;
        case EntryClass::User: ++m_summary.users; break;
        case EntryClass::Group: ++m_summary.groups; break;
        }
        return Added{std::nullopt, added.value->id, cls == EntryClass::Organization || cls == EntryClass::Unit};
    }

    // The record's lines as the entry's attributes, account settings and
    // protection, and the names it refers to (resolved once every entry exists).
    static std::optional<ParseError> readAttributes(const Record& r, NewEntry& entry, QList<Reference>& references)
    {
        const EntryClass cls = entry.entryClass;
        AccountState account;
        QStringList seenAccountFields;
        QList<QString> order;
        QHash<QString, QStringList> generic;
        const QString namingAttribute = r.parts.first().type.toLower();
        for (const Line& l : r.attributes) {
            // The naming attribute repeats the name that the dn already gives.
            if (l.name == u"objectclass"_s || l.name == namingAttribute)
                continue;
            if (l.name.contains(u"password"_s) && !accountField(l.name))
                return ParseError{l.line, u"passwords are not imported; set them with \"kestra-dir passwd\""_s};
            if (l.name == u"member"_s || l.name == u"uniquemember"_s) {
                if (cls != EntryClass::Group)
                    return ParseError{l.line, u"only groups have members"_s};
                references.append(Reference(l.value, l.line, false));
                continue;
            }
            if (l.name == u"kestrahelpdeskover"_s) {
                if (cls != EntryClass::User)
                    return ParseError{l.line, u"only users can hold helpdesk rights"_s};
                references.append(Reference(l.value, l.line, true));
                continue;
            }
            if (l.name == u"kestraprotected"_s) {
                if (cls != EntryClass::Group)
                    return ParseError{l.line, u"only groups can be protected"_s};
                const auto flag = parseFlag(l.value);
                if (!flag)
                    return ParseError{l.line, u"kestraProtected must be TRUE or FALSE"_s};
                entry.isProtected = *flag;
                continue;
            }
            if (const AccountField* f = accountField(l.name)) {
                if (auto err = applyAccountField(*f, l, cls, account, seenAccountFields))
                    return err;
                continue;
            }
            if (l.name.startsWith(u"kestra"_s) && l.name != QStringView(attr::MessageServer))
                return ParseError{l.line, u"\"%1\" is not an attribute this directory knows"_s.arg(l.name)};
            if (!generic.contains(l.name))
                order.append(l.name);
            generic[l.name].append(l.value);
        }
        for (const QString& name : order)
            entry.attributes.append(Attribute{name, generic.value(name)});
        if (cls == EntryClass::User) {
            if (Status s = checkAccountState(account); !s.ok())
                return ParseError{r.line, u"%1: %2"_s.arg(r.dn, s.error)};
            entry.account = account;
        }
        return std::nullopt;
    }

    static std::optional<ParseError> applyAccountField(const AccountField& f, const Line& l, EntryClass cls,
                                                       AccountState& account, QStringList& seen)
    {
        if (cls != EntryClass::User)
            return ParseError{l.line, u"%1 applies to users only"_s.arg(l.name)};
        if (seen.contains(l.name))
            return ParseError{l.line, u"%1 is given more than once"_s.arg(l.name)};
        seen.append(l.name);
        switch (f.kind) {
        case Kind::Flag: {
            const auto flag = parseFlag(l.value);
            if (!flag)
                return ParseError{l.line, u"%1 must be TRUE or FALSE"_s.arg(l.name)};
            f.apply(account, {}, 0, *flag);
            break;
        }
        case Kind::Number: {
            bool ok = false;
            const int n = l.value.trimmed().toInt(&ok);
            if (!ok || n < 0 || n > MaxGraceLogins)
                return ParseError{l.line, u"%1 must be a whole number from 0 to %2"_s.arg(l.name).arg(MaxGraceLogins)};
            f.apply(account, {}, n, false);
            break;
        }
        case Kind::Text: f.apply(account, l.value.trimmed(), 0, false); break;
        }
        return std::nullopt;
    }

    // The record's references, in order. Members come in runs of users that
    // are added a statement's worth at a time; a run that does not add each
    // of its names once is gone through again name by name, which says what
    // is wrong (and adds nothing twice).
    std::optional<ParseError> resolveAll(QList<Reference>& references, qint64 from)
    {
        QStringList keys;
        for (qsizetype i = 0; i < references.size();) {
            keys.clear();
            qsizetype next = i;
            while (next < references.size() && keys.size() < DirectoryStore::MembersPerStatement) {
                const Reference& ref = references.at(next);
                if (ref.helpdesk || ref.typed.isEmpty() || m_containers.contains(ref.key))
                    break;
                keys.append(ref.key);
                ++next;
            }
            if (keys.size() > 1) {
                if (auto added = m_store.addMembersByKeys(from, keys); added.ok() && *added.value == keys.size()) {
                    m_summary.memberships += int(keys.size());
                    i = next;
                    continue;
                }
            }
            for (const qsizetype end = std::max(next, i + 1); i < end; ++i) {
                references[i].from = from;
                if (auto e = resolve(references.at(i), false))
                    return e;
            }
        }
        return std::nullopt;
    }

    // Grants the right or adds the member; an entry not added yet is kept for
    // the end, unless this is the end.
    std::optional<ParseError> resolve(const Reference& ref, bool atEnd)
    {
        if (ref.typed.isEmpty())
            return ParseError{ref.line, u"the name \"%1\" cannot be used: %2"_s.arg(ref.dn, ref.why)};
        const QString& typed = ref.typed;
        const QString& key = ref.key;
        qint64 target = m_containers.value(key, 0);
        // A member is nearly always a user added already: one statement adds it.
        // Anything else is looked at step by step below, to say what is wrong.
        if (target == 0 && !ref.helpdesk) {
            if (auto added = m_store.addMemberByKey(ref.from, key); added.ok() && *added.value) {
                ++m_summary.memberships;
                return std::nullopt;
            }
        }
        if (target == 0) {
            if (auto found = m_store.findByTyped(typed); found.ok())
                target = found.value->id;
        }
        if (target == 0) {
            if (!atEnd) {
                m_forward.append(ref);
                return std::nullopt;
            }
            return ParseError{ref.line, u"%1 is not in the file"_s.arg(ref.dn)};
        }
        const Status s =
            ref.helpdesk ? m_store.grantHelpdeskRights(ref.from, target) : m_store.addMember(ref.from, target);
        if (!s.ok())
            return ParseError{ref.line,
                              s.code == ErrorCode::NotApplicable ? u"%1 is not a user, so it cannot be a group "
                                                                   "member"_s.arg(ref.dn)
                                                                 : s.error};
        if (!ref.helpdesk)
            ++m_summary.memberships;
        return std::nullopt;
    }

    DirectoryStore& m_store;
    ImportSummary& m_summary;
    QHash<QString, qint64> m_containers;     // typed-name key -> id, of organizations and units
    QHash<QString, QList<Prepared>> m_waiting; // typed-name key of the missing parent -> its children
    QList<Reference> m_forward;              // names of entries further on in the file
};

// Reads and prepares records on a thread of its own, in batches, while the
// caller stores the batches before. The reading stops at the end of the text,
// at the first error (kept in the batch, after the records read before it),
// or when the caller stops taking (the object goes). A stored batch is given
// back and freed by the reading thread, which made it: memory freed by the
// thread that did not allocate it costs both threads a lock each time.
class ReadAhead
{
public:
    struct Batch
    {
        std::vector<Prepared> records;
        std::optional<ParseError> error;
        bool last = false;
        qint64 position = 0; // bytes of the text read so far
        qsizetype weight = 0; // records, values and names referred to: what the batch holds in memory
    };

    ReadAhead(LdifReader& reader, const QString& onlyOneTop)
        : m_thread([this, &reader, onlyOneTop] { run(reader, onlyOneTop); })
    {}
    ~ReadAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    Batch take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty(); });
        Batch batch = std::move(m_ready.front());
        m_ready.pop_front();
        m_weightAhead -= batch.weight;
        lock.unlock();
        m_changed.notify_all();
        return batch;
    }

    void giveBack(Batch&& spent)
    {
        {
            std::lock_guard lock(m_mutex);
            m_spent.push_back(std::move(spent));
        }
        m_changed.notify_all();
    }

private:
    // A batch ends at so many records or so much in them (a group of 50,000
    // members is one record), and the reading waits while what is ahead of
    // the store holds more than a few batches' worth; one record, however
    // large, always goes.
    static constexpr size_t RecordsPerBatch = 256;
    static constexpr qsizetype WeightPerBatch = 4096;
    static constexpr size_t BatchesAhead = 8;
    static constexpr qsizetype WeightAhead = 4 * WeightPerBatch;

    static qsizetype weightOf(const Prepared& p)
    {
        qsizetype values = 0;
        for (const Attribute& a : p.entry.attributes)
            values += a.values.size();
        return 1 + values + p.references.size();
    }

    void run(LdifReader& reader, const QString& onlyOneTop)
    {
        for (;;) {
            Batch batch;
            batch.records.reserve(RecordsPerBatch);
            while (batch.records.size() < RecordsPerBatch && batch.weight < WeightPerBatch) {
                Record record;
                bool done = false;
                if (auto e = reader.next(record, done)) {
                    batch.error = e;
                    break;
                }
                if (done) {
                    batch.last = true;
                    break;
                }
                if (record.parts.size() == 1) {
                    batch.error = ParseError{record.line, onlyOneTop};
                    break;
                }
                batch.records.push_back(Builder::prepare(std::move(record)));
                batch.weight += weightOf(batch.records.back());
            }
            batch.position = reader.position();
            const bool end = batch.last || batch.error;
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    if (!m_spent.empty()) {
                        std::deque<Batch> spent;
                        spent.swap(m_spent);
                        lock.unlock();
                        spent.clear();
                        lock.lock();
                        continue;
                    }
                    if (m_stopped)
                        return;
                    if (m_ready.empty() || (m_ready.size() < BatchesAhead && m_weightAhead < WeightAhead))
                        break;
                    m_changed.wait(lock);
                }
                m_weightAhead += batch.weight;
                m_ready.push_back(std::move(batch));
            }
            m_changed.notify_all();
            if (end)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready;
    std::deque<Batch> m_spent;   // stored, to be freed by the reading thread
    qsizetype m_weightAhead = 0; // of the batches in m_ready
    bool m_stopped = false;
    std::thread m_thread; // last: started once the rest is made
};

void removeStoreFiles(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + u"-wal"_s);
    QFile::remove(path + u"-shm"_s);
}

// Reads the text through `fp` (with `lines` and `scan`, two more readers of
// the same text from its start) and builds the store.
Result<ImportSummary> importText(LDIFFP* fp, QIODevice& lines, QIODevice& scan, const QString& sourceName,
                                 const QString& storePath, const QString& treeName, const ImportProgress& progress)
{
    using R = Result<ImportSummary>;
    auto at = [&](const ParseError& e) {
        const QString where = e.line > 0 ? u"%1 line %2: "_s.arg(sourceName).arg(e.line) : sourceName + u": "_s;
        return R::failure(ErrorCode::InvalidInput, where + e.message + u'.');
    };
    if (auto e = checkWholeText(scan))
        return at(*e);

    LdifReader reader(fp, lines);
    const QString onlyOneTop = u"the file must hold exactly one top entry, an organization (o=...)"_s;
    // The tree is named after the top entry, so what comes before it waits (in
    // an export, nothing does).
    QList<Record> beforeTop;
    Record top;
    for (bool done = false;;) {
        Record record;
        if (auto e = reader.next(record, done))
            return at(*e);
        if (done)
            break;
        if (record.parts.size() == 1) {
            top = std::move(record);
            break;
        }
        beforeTop.append(std::move(record));
    }
    if (top.dn.isEmpty() && beforeTop.isEmpty())
        return at(ParseError{0, u"the file holds no entries"_s});
    if (top.dn.isEmpty() || top.parts.first().type != u"O"_s)
        return at(ParseError{beforeTop.isEmpty() ? top.line : beforeTop.first().line, onlyOneTop});
    const QString tree = treeName.isEmpty() ? top.parts.first().value : treeName;

    // Build beside the target and rename at the end, so a failed import leaves nothing behind.
    const QString partial =
        storePath + u".importing-%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    ImportSummary summary;
    summary.treeName = tree;
    {
        auto created = DirectoryStore::create(partial, tree);
        if (!created.ok())
            return R::failure(created.status());
        DirectoryStore& store = *created.value;
        std::optional<ParseError> failure;
        auto work = [&]() -> std::optional<ParseError> {
            Builder builder(store, summary);
            Prepared first = Builder::prepare(std::move(top));
            if (auto e = builder.add(first))
                return e;
            for (Record& r : beforeTop) {
                Prepared p = Builder::prepare(std::move(r));
                if (auto e = builder.add(p))
                    return e;
            }
            beforeTop.clear();
            // The rest is read and prepared on a thread of its own, a batch
            // ahead of the store (a few batches at most, so memory stays flat).
            ReadAhead ahead(reader, onlyOneTop);
            qint64 shown = -1;
            for (;;) {
                ReadAhead::Batch batch = ahead.take();
                for (Prepared& p : batch.records) {
                    if (auto e = builder.add(p))
                        return e;
                }
                if (batch.error)
                    return batch.error;
                if (batch.last)
                    break;
                // A step of a thousandth of the text at most, so the caller is not called per entry.
                if (progress && batch.position - shown >= std::max<qint64>(lines.size() / 1000, 1 << 16)) {
                    shown = batch.position;
                    progress(shown, lines.size(), summary.entries());
                }
                ahead.giveBack(std::move(batch));
            }
            return builder.finish();
        };
        Status built = store.bulkLoad([&]() -> Status {
            failure = work();
            return failure ? Status::failure(ErrorCode::InvalidInput, failure->message) : Status::success();
        });
        if (failure) {
            created.value.reset();
            removeStoreFiles(partial);
            return at(*failure);
        }
        if (built.ok())
            built = store.updateStatistics();
        if (!built.ok()) {
            created.value.reset();
            removeStoreFiles(partial);
            return R::failure(built);
        }
    }
    if (progress)
        progress(lines.size(), lines.size(), summary.entries());
    // The store is closed; a log file still beside the target is an orphan that
    // SQLite would replay into the new store.
    QFile::remove(storePath + u"-wal"_s);
    QFile::remove(storePath + u"-shm"_s);
    // Filled without waiting for the disk: on it whole before it takes the
    // store's name, so a crash never leaves a torn store there.
    {
        QFile built(partial);
        if (!built.open(QIODevice::ReadWrite) || ::fsync(built.handle()) != 0) {
            removeStoreFiles(partial);
            return R::failure(ErrorCode::Failed, u"The new store could not be written to disk beside %1."_s.arg(
                                                     QDir::toNativeSeparators(storePath)));
        }
    }
    if (!QFile::rename(partial, storePath)) {
        removeStoreFiles(partial);
        return R::failure(ErrorCode::Failed,
                          u"The new store could not be moved to %1."_s.arg(QDir::toNativeSeparators(storePath)));
    }
    return R::success(summary);
}

Result<ImportSummary> storeExists(const QString& storePath)
{
    return Result<ImportSummary>::failure(
        ErrorCode::InvalidInput,
        u"%1 already exists; import into a new store file."_s.arg(QDir::toNativeSeparators(storePath)));
}

} // namespace

Result<ImportSummary> importLdif(const QString& ldifPath, const QString& storePath, const QString& treeName,
                                 const ImportProgress& progress)
{
    using R = Result<ImportSummary>;
    const QString shownLdif = QDir::toNativeSeparators(ldifPath);
    if (QFileInfo::exists(storePath))
        return storeExists(storePath);
    QFile file(ldifPath);
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(ErrorCode::Missing, u"Cannot read %1: %2."_s.arg(shownLdif, file.errorString()));
    // The reader and the line counter open the file already opened, not its
    // name again, so all three read the same text.
    const QString same = u"/proc/self/fd/%1"_s.arg(file.handle());
    QFile lines(same);
    if (!lines.open(QIODevice::ReadOnly))
        return R::failure(ErrorCode::Missing, u"Cannot read %1: %2."_s.arg(shownLdif, lines.errorString()));
    std::unique_ptr<LDIFFP, void (*)(LDIFFP*)> fp(ldif_open(QFile::encodeName(same).constData(), "r"), ldif_close);
    if (!fp)
        return R::failure(ErrorCode::Missing, u"Cannot read %1: the LDIF reader could not open it."_s.arg(shownLdif));
    return importText(fp.get(), lines, file, shownLdif, storePath, treeName, progress);
}

Result<ImportSummary> importLdifData(const QByteArray& content, const QString& sourceName, const QString& storePath,
                                     const QString& treeName)
{
    if (QFileInfo::exists(storePath))
        return storeExists(storePath);
    QBuffer scan;
    scan.setData(content);
    QBuffer lines;
    lines.setData(content);
    if (!scan.open(QIODevice::ReadOnly) || !lines.open(QIODevice::ReadOnly))
        return Result<ImportSummary>::failure(ErrorCode::Failed, u"%1 could not be read."_s.arg(sourceName));
    // ldif_open_mem takes a writable pointer, but a stream opened for reading
    // ("r") never writes to it, so the text is not copied for it.
    std::unique_ptr<LDIFFP, void (*)(LDIFFP*)> fp(
        ldif_open_mem(const_cast<char*>(content.constData()), size_t(content.size()), "r"), ldif_close);
    if (!fp)
        return Result<ImportSummary>::failure(ErrorCode::Failed,
                                              u"%1: the LDIF reader could not be started."_s.arg(sourceName));
    return importText(fp.get(), lines, scan, sourceName, storePath, treeName, {});
}

} // namespace directory
