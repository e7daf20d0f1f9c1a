// Small text rules that several programs share: control characters, wiping a
// secret before its memory is given back, and what a tree name may be.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>

namespace protocol {

// True when `text` holds a control character: C0 (below space), DEL or C1.
bool hasControlCharacters(QStringView text);

// Overwrites a secret's characters, then empties it. Only the string's own
// buffer can be overwritten: a copy that shares it must be wiped where it lives.
void wipeSecret(QString& secret);
void wipeSecret(std::u16string& secret);
void wipeSecret(QByteArray& secret);

// A password's length as every minimum-length rule counts it: in characters
// (code points), so a character outside the basic plane counts once.
int passwordLength(QStringView password);

// The longest password any directory is given, in bytes of UTF-8: the agent
// refuses a longer one before it reaches the directory, whichever kind that
// is, and the program may refuse it before sending.
inline constexpr int kMaxPasswordBytes = 256;

// Whether a password fits within kMaxPasswordBytes.
bool passwordFits(QStringView password);

// The longest tree name in bytes (UTF-8).
inline constexpr int kMaxTreeNameBytes = 32;

// Whether a tree name may be used: 1 to 32 bytes in UTF-8, and no control
// characters, spaces, dots or backslashes (a tree name stands between the
// backslashes of a full name and before the dots of a typed name, and the
// directory server names its trees the same way).
bool isValidTreeName(QStringView tree);

} // namespace protocol
