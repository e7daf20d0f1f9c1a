// Change notifications for one folder: the names that appear in it (moved in,
// or closed after writing), so that a watcher looks at those names instead of
// reading the whole folder again. Where the system or the file system gives no
// notifications (a share written by another host), nothing is reported and the
// caller's own timer is the floor.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

class DirectoryWatch : public QObject
{
    Q_OBJECT
public:
    explicit DirectoryWatch(QObject* parent = nullptr);
    ~DirectoryWatch() override;

    // Starts watching `path` (stops watching any other). False, with the reason,
    // when no notifications can be had for it.
    [[nodiscard]] bool watch(const QString& path, QString* reason);
    void stop();
    bool isWatching() const { return m_watch >= 0; }
    QString path() const { return m_path; }

Q_SIGNALS:
    // Names that appeared in the folder, as raw bytes.
    void namesAppeared(const QList<QByteArray>& names);
    // Names removed from the folder: where renaming into place is refused, a
    // file is published by a second name and the removal of its first.
    void namesRemoved(const QList<QByteArray>& names);
    // Notifications were lost: everything in the folder may be new.
    void overflowed();
    // The folder itself was removed or moved away; the watch has ended.
    void folderLost();

private:
    void readEvents();

    QString m_path;
    int m_fd = -1;
    int m_watch = -1;
    QSocketNotifier* m_notifier = nullptr;
};
