// Watches a folder and every folder below it, made before or after the watch starts, for files
// closed after writing or moved in, and reports them at most once per settle interval. The
// folder need not exist yet: its parent is watched until it appears.
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <unordered_map>

class QSocketNotifier;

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
    [[nodiscard]] bool watching() const { return fd_ >= 0; }

signals:
    // Some file under the folder was completed since the last report.
    void changed();

private:
    void addTree(const std::filesystem::path& folder);
    void addOne(const std::filesystem::path& folder, unsigned mask);
    void readEvents();
    void noteChange();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    std::filesystem::path folder_;
    int parentWatch_ = -1;
    std::unordered_map<int, std::filesystem::path> watches_;
};

}  // namespace quill
