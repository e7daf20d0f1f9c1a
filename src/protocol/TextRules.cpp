/*
 * Tests text against the shared limits and clears secrets, with free functions that keep no state
 * and can be called in any order. Size is measured in two ways: UTF-8 bytes for the upper limits
 * of passwords and tree names, code points for a password's minimum length.
 */
#include "TextRules.h"

#include <QList>

#include <algorithm>

namespace protocol {

bool hasControlCharacters(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

void wipeSecret(QString& secret)
{
    if (!secret.isEmpty())
        secret.fill(QChar(u'\0'));
    secret.clear();
}

void wipeSecret(std::u16string& secret)
{
    std::fill(secret.begin(), secret.end(), u'\0');
    secret.clear();
}

void wipeSecret(QByteArray& secret)
{
    if (!secret.isEmpty())
        secret.fill('\0');
    secret.clear();
}

bool isValidTreeName(QStringView tree)
{
    const QByteArray bytes = tree.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxTreeNameBytes)
        return false;
    return std::none_of(tree.begin(), tree.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == u'\\' || c == u'.' || c.isSpace();
    });
}

int passwordLength(QStringView password)
{
    return static_cast<int>(password.toUcs4().size());
}

bool passwordFits(QStringView password)
{
    // Counted in place: a copy of a secret would have to be wiped too.
    qsizetype bytes = 0;
    // Stopping once the limit is passed keeps the count small however long the input is.
    for (qsizetype i = 0; i < password.size() && bytes <= kMaxPasswordBytes; ++i) {
        const char16_t c = password.at(i).unicode();
        // A surrogate pair is one character of four bytes, so its second half is skipped.
        if (QChar::isHighSurrogate(c) && i + 1 < password.size() && QChar::isLowSurrogate(password.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            // UTF-8 needs one byte for "a", two for "é" and three for "€".
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes <= kMaxPasswordBytes;
}

} // namespace protocol
