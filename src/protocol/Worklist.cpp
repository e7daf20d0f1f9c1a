// List requests and their "ACCOUNT:" lines.
#include "Worklist.h"

#include <algorithm>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace protocol {

namespace {

// Works on its own copy and replaces character for character, so "A", TAB, "B" becomes "A B".
// Without this a TAB inside a name would shift every later field by one place when the line is
// split again.
QString oneField(QString s)
{
    for (QChar& ch : s) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QChar::LineSeparator
            || ch == QChar::ParagraphSeparator)
            ch = u' ';
    }
    return s.trimmed();
}

} // namespace

ListRequestParse parseListArgument(QStringView argument)
{
    // Skipping empty parts makes a blank argument an empty list, which the check below relies on.
    // " expiring  7 " becomes "EXPIRING" and "7".
    const QStringList words = argument.toString().simplified().toUpper().split(u' ', Qt::SkipEmptyParts);
    ListRequestParse out;
    const QString usage = u"expected LIST LOCKED, LIST EXPIRED, LIST EXPIRING <days> or LIST DISABLED"_s;
    if (words.isEmpty()) {
        out.message = usage;
        return out;
    }
    const QString& kind = words.constFirst();
    if (kind == kListExpiring) {
        bool ok = false;
        // With one word, or more than two, ok stays false, so "EXPIRING" and "EXPIRING 7 8" fail
        // just as "EXPIRING 0" does.
        const int days = words.size() == 2 ? words.at(1).toInt(&ok) : 0;
        if (!ok || days < kMinExpiringDays || days > kMaxExpiringDays) {
            out.message =
                u"LIST EXPIRING takes a number of days from %1 to %2"_s.arg(kMinExpiringDays).arg(kMaxExpiringDays);
            return out;
        }
        out.request = ListRequest{ListKind::Expiring, days};
        return out;
    }
    // A kind without a number must stand alone: "LOCKED 5" gets no request and ends with the usage
    // message.
    if (words.size() == 1) {
        if (kind == kListLocked)
            out.request = ListRequest{ListKind::Locked, 0};
        else if (kind == kListExpired)
            out.request = ListRequest{ListKind::Expired, 0};
        else if (kind == kListDisabled)
            out.request = ListRequest{ListKind::Disabled, 0};
    }
    if (!out.request)
        out.message = usage;
    return out;
}

QString listArgument(const ListRequest& request)
{
    switch (request.kind) {
    case ListKind::Locked: return kListLocked;
    case ListKind::Expired: return kListExpired;
    case ListKind::Expiring: return kListExpiring + u' ' + QString::number(request.days);
    case ListKind::Disabled: return kListDisabled;
    }
    return {};
}

QString accountLineValue(const ListedAccount& a)
{
    // The order is fixed because parseAccountLineValue() reads by position. Empty fields keep
    // their TABs for the same reason.
    const QStringList fields = {oneField(a.dotted), oneField(a.fullName),
                                oneField(a.when),   oneField(a.count),
                                oneField(a.detail), a.isProtected ? QString(kProtectedAccount) : QString()};
    return fields.join(u'\t');
}

std::optional<ListedAccount> parseAccountLineValue(QStringView value)
{
    // value(i) gives an empty view past the end, so a shorter line still parses; further fields
    // are ignored.
    const QList<QStringView> fields = value.split(u'\t');
    ListedAccount a;
    a.dotted = fields.value(0).trimmed().toString();
    if (a.dotted.isEmpty())
        return std::nullopt;
    auto field = [&](qsizetype i) { return fields.value(i).trimmed().toString(); };
    a.fullName = field(1);
    a.when = field(2);
    a.count = field(3);
    a.detail = field(4);
    // A missing or different sixth field means not protected.
    a.isProtected = field(5).compare(kProtectedAccount, Qt::CaseInsensitive) == 0;
    return a;
}

// Joins without checking; isBatchId() is the test for an id.
QString batchLine(const QString& id)
{
    return kBatchLine + u':' + id;
}

bool isBatchId(QStringView id)
{
    // all_of() is true for an empty range, so emptiness is refused here.
    if (id.isEmpty() || id.size() > kMaxBatchIdLength)
        return false;
    // Explicit ranges keep out the non-ASCII digits that QChar::isDigit() accepts.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    });
}

} // namespace protocol
