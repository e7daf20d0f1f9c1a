// The in-memory directory as a kind of the agent's registry.
#include "MemoryDirectoryKind.h"

#include "AgentConfig.h"
#include "DirectoryStore.h"
#include "FakeDirectory.h"
#include "StoreDirectory.h"

using namespace Qt::StringLiterals;

namespace {

// Gathers the two settings in read(), checks in complete() that both were given, and in open()
// copies the store's tree into memory. The first two must have run before open(), which does not
// check again.
class MemorySettings final : public DirectorySettings
{
public:
    bool read(const QString& key, const QString& value, const QDir& base, QString* why) override
    {
        // A key other than memory_tree is taken as the store's path, so a new key in
        // memoryDirectoryKind() needs its own branch here.
        if (key.compare("memory_tree"_L1, Qt::CaseInsensitive) == 0) {
            // The top is a single name: "ACME" is accepted, "HQ.ACME" is refused.
            if (value.isEmpty() || value.contains(u'.')) {
                *why = u"expected the name of the tree's top."_s;
                return false;
            }
            m_tree = value;
        } else {
            m_store = config::resolvePath(base, value);
        }
        return true;
    }

    // An empty string means the settings are complete.
    QString complete(AgentConfig&) override
    {
        if (m_store.isEmpty())
            return u"directory is memory but memory_from_store is not set."_s;
        if (m_tree.isEmpty())
            return u"directory is memory but memory_tree is not set."_s;
        return {};
    }

    OpenedDirectory open(const AgentConfig&, Clock&) const override
    {
        OpenedDirectory opened;
        // Read-only, so changes made later in memory cannot reach the store.
        auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadOnly);
        if (!store.ok()) {
            opened.error = u"cannot open the directory store %1: %2"_s.arg(m_store, store.error);
            return opened;
        }
        // The store and this source end with the function, so the copy must not refer to them.
        StoreDirectory source(*store.value);
        auto memory = std::make_unique<FakeDirectory>();
        if (const DirectoryResult<> copied = memory->copyFrom(source, m_tree); !copied.ok()) {
            opened.error = u"cannot copy %1 into memory: %2"_s.arg(m_store, copied.detail);
            return opened;
        }
        opened.directory = std::move(memory);
        opened.where = u"memory (from %1)"_s.arg(m_store);
        return opened;
    }

private:
    QString m_store;
    QString m_tree;
};

} // namespace

AgentDirectoryKind memoryDirectoryKind()
{
    // The keys listed here are the ones read() tells apart.
    return {u"memory"_s, {u"memory_from_store"_s, u"memory_tree"_s},
            [] { return std::unique_ptr<DirectorySettings>(new MemorySettings); }};
}
