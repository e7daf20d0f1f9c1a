// Fuzz target: LDIF text through the store's import. Whatever the text, the
// import either builds a store that opens, or fails with a message and leaves
// nothing behind.
#include "DirectoryStore.h"
#include "LdifImport.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A store on the memory file system when there is one: each input builds one.
    static const QString folder =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QString store = folder + QStringLiteral("/kestra-fuzz-ldif-%1.kdir").arg(::getpid());
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QFile::remove(store);
    const auto imported = directory::importLdifData(content, QStringLiteral("fuzz.ldif"), store);
    if (!imported.ok()) {
        if (imported.error.isEmpty() || QFile::exists(store))
            std::abort();
        return 0;
    }
    if (imported.value->entries() < 1)
        std::abort();
    const auto opened = directory::DirectoryStore::open(store, directory::DirectoryStore::Mode::ReadOnly);
    if (!opened.ok())
        std::abort();
    QFile::remove(store);
    QFile::remove(store + QStringLiteral("-wal"));
    QFile::remove(store + QStringLiteral("-shm"));
    return 0;
}
