// Watches a folder and every folder below it, made before or after the watch starts, for files
// closed after writing or moved in. The first completed file is reported at once; those that
// follow within the settle interval are reported together at its end, so that a tool writing
// many small files is not answered once per file and a lone file waits for nothing. The
// folder need not exist yet: its parent is watched until it appears. The system's own change
// notification lies behind it (FolderWatch_inotify.cpp on Linux).
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>

namespace quill {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QObject* parent = nullptr, int settleMs = 100);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching `folder` (ends any earlier watch). False where the system refuses a watch;
    // the caller's own polling then carries on alone.
    bool watch(const std::filesystem::path& folder);
    void stop();
    [[nodiscard]] bool watching() const;

signals:
    // Some file under the folder was completed since the last report.
    void changed();

private:
    // The system's watch of the folder tree; there while watching.
    class Watcher;
    void noteChange();
    void settled();

    std::unique_ptr<Watcher> watcher_;
    // The report of the first change, from the event loop, and the interval after a report
    // during which changes wait.
    QTimer now_;
    QTimer settle_;
    bool pending_ = false;  // a change came during the settle interval
};

}  // namespace quill
