#include "store/ThumbnailCache.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

#include "export/PictureConvert.h"

namespace quill {

ThumbnailCache::ThumbnailCache(qint64 budgetBytes, QObject* parent)
    : QObject(parent), cache_(int(std::max<qint64>(budgetBytes >> 10, 1))) {
    // One core stays with the window; a single core still gets its worker.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

ThumbnailCache::~ThumbnailCache() {
    pool_.clear();
    pool_.waitForDone();
}

QString ThumbnailCache::keyOf(const std::filesystem::path& file, int side) {
    return QString::fromStdString(file.string()) + u'\n' + QString::number(side);
}

bool ThumbnailCache::Cached(const std::filesystem::path& file, int side, QImage* out) const {
    const QImage* kept = cache_.object(keyOf(file, side));
    if (!kept) return false;
    if (out) *out = *kept;
    return true;
}

void ThumbnailCache::Request(const std::filesystem::path& file, int side, QObject* receiver,
                             const Delivery& deliver) {
    const QString key = keyOf(file, side);
    if (const QImage* kept = cache_.object(key)) {
        deliver(*kept);
        return;
    }
    auto it = waiting_.find(key);
    const bool onItsWay = it != waiting_.end();
    if (!onItsWay) it = waiting_.insert(key, {});
    it->push_back({receiver, deliver});
    if (onItsWay) return;
    // The worker only decodes; the answer is handed over on the GUI thread, where the cache and
    // the bubbles live. A cache freed meanwhile drops the answer with its queued calls.
    pool_.start([this, key, file, side] {
        const Picture picture = LoadPicture(file, side);
        QImage thumbnail = picture.ok() ? ScaleToFit(picture.image, side) : QImage();
        if (!thumbnail.isNull() && thumbnail.format() != QImage::Format_ARGB32_Premultiplied &&
            thumbnail.format() != QImage::Format_RGB32)
            thumbnail = thumbnail.convertToFormat(thumbnail.hasAlphaChannel()
                                                      ? QImage::Format_ARGB32_Premultiplied
                                                      : QImage::Format_RGB32);
        QMetaObject::invokeMethod(
            this, [this, key, thumbnail] { Deliver(key, thumbnail); }, Qt::QueuedConnection);
    });
}

void ThumbnailCache::Deliver(const QString& key, const QImage& thumbnail) {
    ++decoded_;
    // A picture that cannot be read is kept as such too: it is not decoded again and again.
    cache_.insert(key, new QImage(thumbnail),
                  int(std::max<qint64>(thumbnail.sizeInBytes() >> 10, 1)));
    if (thumbnail.isNull()) failed_.insert(key);
    const std::vector<Waiter> waiters = waiting_.take(key);
    for (const Waiter& w : waiters)
        if (w.receiver) w.deliver(thumbnail);
}

void ThumbnailCache::ForgetFailures() {
    for (const QString& key : std::as_const(failed_))
        cache_.remove(key);
    failed_.clear();
}

void ThumbnailCache::CancelPending() {
    pool_.clear();
    // What a worker has begun still arrives and is kept; the rest is asked for again.
    waiting_.clear();
}

void ThumbnailCache::WaitForDone() {
    pool_.waitForDone();
}

}  // namespace quill
