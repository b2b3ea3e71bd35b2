#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <vector>

namespace quill {

// The thumbnails of the pictures in the bubbles, made off the GUI thread and kept by file and
// size. A bubble asks when it is first painted, so a conversation of thousands of pictures
// costs nothing until its pictures come into view; the answer comes on the GUI thread, at once
// when the thumbnail is kept, otherwise once a worker has decoded the picture.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // A thumbnail, or a null image when the file is missing or not a picture that can be read.
    using Delivery = std::function<void(const QImage& thumbnail)>;

    // Keeps up to `budgetBytes` of thumbnails (the ones used longest ago give way first).
    explicit ThumbnailCache(qint64 budgetBytes = qint64(64) << 20, QObject* parent = nullptr);
    ~ThumbnailCache() override;
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The thumbnail of the picture `file`, at most `side` pixels on its long side, for
    // `receiver`: `deliver` runs on the GUI thread while the receiver lives (right now when the
    // thumbnail is kept). Asking again for a file on its way adds no second decoding.
    void Request(const std::filesystem::path& file, int side, QObject* receiver,
                 const Delivery& deliver);
    // Whether the thumbnail is kept; if so, it is put in *out when given.
    [[nodiscard]] bool Cached(const std::filesystem::path& file, int side, QImage* out) const;

    // Forgets the files that could not be read, so they are tried again (they may have come).
    void ForgetFailures();
    // Drops the requests that have not started (the bubbles that asked are gone).
    void CancelPending();
    // Waits until the workers are idle (tests, shut-down).
    void WaitForDone();
    // How many pictures were decoded so far.
    [[nodiscard]] int Decoded() const { return decoded_; }

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Delivery deliver;
    };
    static QString keyOf(const std::filesystem::path& file, int side);
    void Deliver(const QString& key, const QImage& thumbnail);

    QThreadPool pool_;
    QCache<QString, QImage> cache_;
    QHash<QString, std::vector<Waiter>> waiting_;
    QSet<QString> failed_;
    int decoded_ = 0;
};

}  // namespace quill
