// A password on its way to the server: one owner, wiped when it goes.
#pragma once

#include <QByteArray>
#include <QString>

namespace ldapclient {

class Secret
{
public:
    Secret() = default;
    // Takes over the bytes; pass the only copy, since a shared one cannot be wiped.
    explicit Secret(QByteArray utf8);
    // The text as UTF-8; `text` is wiped.
    static Secret takeFrom(QString& text);
    ~Secret();

    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    bool isEmpty() const { return m_bytes.isEmpty(); }
    const QByteArray& utf8() const { return m_bytes; }
    void wipe();

private:
    QByteArray m_bytes;
};

} // namespace ldapclient
