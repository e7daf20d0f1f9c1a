// Passwords are overwritten before their memory is given back.
#include "LdapSecret.h"

#include "TextRules.h"

namespace ldapclient {

Secret::Secret(QByteArray utf8)
    : m_bytes(std::move(utf8))
{}

// toUtf8() makes a separate buffer, so wiping `text` afterwards leaves the bytes held by the
// returned Secret intact.
Secret Secret::takeFrom(QString& text)
{
    Secret secret(text.toUtf8());
    protocol::wipeSecret(text);
    return secret;
}

Secret::~Secret()
{
    wipe();
}

Secret::Secret(Secret&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes = QByteArray();
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        // The old password must be overwritten before the move replaces its buffer; the
        // self-assignment test keeps this from wiping the password being kept.
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes = QByteArray();
    }
    return *this;
}

void Secret::wipe()
{
    protocol::wipeSecret(m_bytes);
}

} // namespace ldapclient
