// Passwords are overwritten before their memory is given back.
#include "LdapSecret.h"

#include <cstring>

namespace ldapclient {

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString& text)
{
    if (!text.isEmpty())
        explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

Secret::Secret(QByteArray utf8)
    : m_bytes(std::move(utf8))
{}

Secret Secret::takeFrom(QString& text)
{
    Secret secret(text.toUtf8());
    ldapclient::wipe(text);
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
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes = QByteArray();
    }
    return *this;
}

void Secret::wipe()
{
    ldapclient::wipe(m_bytes);
}

} // namespace ldapclient
