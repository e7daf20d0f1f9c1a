// Password hashing over libcrypt: crypt_gensalt_rn for the setting, crypt_rn for the hash.
#include "PasswordHash.h"

#include "TextRules.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

constexpr char HashPrefix[] = "$y$";

// Runs crypt_rn; empty on failure (libcrypt writes a "*" failure token then).
QByteArray runCrypt(const QByteArray& phrase, const QByteArray& setting)
{
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_rn(phrase.constData(), setting.constData(), data.get(), sizeof(crypt_data));
    QByteArray result;
    if (out && out[0] != '*')
        result = QByteArray(out);
    // The work area holds intermediate values derived from the password.
    std::memset(data.get(), 0, sizeof(crypt_data));
    return result;
}

QByteArray newSetting()
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (!crypt_gensalt_rn(HashPrefix, 0, nullptr, 0, setting, sizeof setting))
        return {};
    return QByteArray(setting);
}

// A hash with the same cost as real ones, of a phrase nobody types, made once.
const QByteArray& standInHash()
{
    static const QByteArray hash = runCrypt(QByteArrayLiteral("kestra stand-in"), newSetting());
    return hash;
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// The store keeps the limit every directory of the agent keeps.
static_assert(MaxPasswordBytes == protocol::kMaxPasswordBytes);

bool usablePhrase(const QByteArray& phrase)
{
    return !phrase.isEmpty() && !phrase.contains('\0') && phrase.size() <= MaxPasswordBytes;
}

} // namespace

Result<QByteArray> hashPassword(const QString& password)
{
    QByteArray phrase = password.toUtf8();
    if (phrase.isEmpty())
        return Result<QByteArray>::failure(ErrorCode::InvalidInput, u"The password is empty."_s);
    if (phrase.contains('\0'))
        return Result<QByteArray>::failure(ErrorCode::InvalidInput, u"The password holds a zero character."_s);
    if (phrase.size() > MaxPasswordBytes)
        return Result<QByteArray>::failure(ErrorCode::InvalidInput,
                                           u"The password is longer than %1 bytes."_s.arg(MaxPasswordBytes));
    const QByteArray setting = newSetting();
    if (setting.isEmpty())
        return Result<QByteArray>::failure(ErrorCode::Failed,
                                           u"The system could not make a random salt for the password hash."_s);
    QByteArray hash = runCrypt(phrase, setting);
    phrase.fill('\0');
    if (hash.isEmpty())
        return Result<QByteArray>::failure(ErrorCode::Failed, u"The system could not hash the password."_s);
    return Result<QByteArray>::success(hash);
}

bool verifyPassword(const QString& password, const QByteArray& storedHash)
{
    // Made up front, so that the first check costs the same whichever way it goes.
    const QByteArray& standIn = standInHash();
    QByteArray phrase = password.toUtf8();
    const bool realHash = storedHash.startsWith('$') && storedHash.size() < CRYPT_OUTPUT_SIZE;
    const bool usable = usablePhrase(phrase) && realHash;
    // Always do the full hashing work, against the stand-in when there is nothing real to check.
    const QByteArray& setting = realHash ? storedHash : standIn;
    const QByteArray computed = runCrypt(usablePhrase(phrase) ? phrase : QByteArrayLiteral("-"), setting);
    phrase.fill('\0');
    const bool same = !computed.isEmpty() && constantTimeEqual(computed, setting);
    return usable && same;
}

} // namespace directory
