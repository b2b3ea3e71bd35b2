#include "export/PictureConvert.h"

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace {

// The formats read through Qt; others it knows (icons, X bitmaps, ...) are not message pictures
// and their readers are left out of reach.
bool isMessagePictureFormat(const QByteArray& format) {
    return format == "jpeg" || format == "jpg" || format == "png" || format == "gif";
}

struct FileBytes {
    QByteArray bytes;
    std::string error;
};

// The whole file, when it is a regular file within the size limit. Opened without blocking, so
// that a named pipe in a picture's place cannot hold the reader up.
FileBytes readWholeFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {{}, describeErrno("Cannot open the picture", file)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {{}, describeErrno("Cannot read the picture", file)};
    if (!S_ISREG(st.st_mode)) return {{}, "Not a file: " + file.string()};
    if (std::uintmax_t(st.st_size) > maxBytes)
        return {{}, "The picture is too large: " + file.string()};
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, describeErrno("Cannot read the picture", file)};
        if (n == 0) break;  // the file shrank meanwhile
        done += n;
    }
    bytes.truncate(done);
    return {std::move(bytes), {}};
}

bool tooManyPixels(std::int64_t width, std::int64_t height, const PictureLimits& limits) {
    return width <= 0 || height <= 0 || width * height > limits.maxPixels;
}

// ---- HEIC and HEIF, through libheif ----

void initHeif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

bool isHeif(const QByteArray& bytes) {
    if (bytes.size() < 12) return false;
    initHeif();
    const auto kind = heif_check_filetype(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          int(std::min<qsizetype>(bytes.size(), 64)));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;

std::string heifFailure(const heif_error& e) {
    return std::string("The HEIF picture cannot be decoded: ") + (e.message ? e.message : "");
}

// The smallest of the picture's own thumbnails that still covers maxSide, if any.
HeifHandle heifThumbnailCovering(heif_image_handle* primary, int maxSide) {
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0 || maxSide <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    HeifHandle best;
    int bestSide = 0;
    for (heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &raw).code != heif_error_Ok) continue;
        HeifHandle thumb(raw);
        const int side =
            std::max(heif_image_handle_get_width(raw), heif_image_handle_get_height(raw));
        if (side >= maxSide && (!best || side < bestSide)) {
            best = std::move(thumb);
            bestSide = side;
        }
    }
    return best;
}

Picture decodeHeif(const QByteArray& bytes, int maxSide, const PictureLimits& limits) {
    initHeif();
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return {{}, "Out of memory decoding a HEIF picture"};
    heif_error e = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                              std::size_t(bytes.size()), nullptr);
    if (e.code != heif_error_Ok) return {{}, heifFailure(e)};
    heif_image_handle* raw = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &raw);
    if (e.code != heif_error_Ok) return {{}, heifFailure(e)};
    HeifHandle handle(raw);
    if (HeifHandle thumb = heifThumbnailCovering(handle.get(), maxSide)) handle = std::move(thumb);

    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (tooManyPixels(width, height, limits))
        return {{},
                "The picture is too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels)"};
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;  // rotation and mirroring stay applied (the default)
    heif_image* decoded = nullptr;
    e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
    if (e.code != heif_error_Ok) return {{}, heifFailure(e)};
    std::unique_ptr<heif_image, HeifImageFree> image(decoded);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || tooManyPixels(w, h, limits))
        return {{}, "The HEIF picture cannot be decoded: no picture data"};
    // Wrapped, then copied out of libheif's buffer.
    QImage picture =
        QImage(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
    if (picture.isNull()) return {{}, "Out of memory decoding a HEIF picture"};
    return {ScaleToFit(picture, maxSide), {}};
}

// ---- JPEG, PNG and GIF, through Qt ----

Picture decodeWithQt(QByteArray& bytes, int maxSide, const PictureLimits& limits) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);  // a JPEG's EXIF orientation
    if (!reader.canRead() || !isMessagePictureFormat(reader.format()))
        return {{}, "Not a picture that can be shown (JPEG, PNG, GIF or HEIC)"};
    const QSize size = reader.size();
    if (size.isValid() && tooManyPixels(size.width(), size.height(), limits))
        return {{},
                "The picture is too large (" + std::to_string(size.width()) + " x " +
                    std::to_string(size.height()) + " pixels)"};
    // Qt's own guard for pictures that do not tell their size up front: 4 bytes a pixel.
    reader.setAllocationLimit(
        int(std::min<std::int64_t>(limits.maxPixels * 4 / (1 << 20) + 1, std::int64_t(1) << 30)));
    // A JPEG can be decoded at a fraction of its size: far faster for a thumbnail.
    if (maxSide > 0 && size.isValid() && std::max(size.width(), size.height()) > maxSide &&
        reader.supportsOption(QImageIOHandler::ScaledSize) && reader.format() != "gif") {
        // Twice the thumbnail's size, then scaled smoothly, to keep it sharp.
        const QSize scaled = size.scaled(maxSide * 2, maxSide * 2, Qt::KeepAspectRatio);
        if (scaled.width() < size.width()) reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {{}, "The picture cannot be decoded: " + reader.errorString().toStdString()};
    }
    return {ScaleToFit(image, maxSide), {}};
}

}  // namespace

Picture LoadPicture(const std::filesystem::path& file, int maxSide, const PictureLimits& limits) {
    try {
        FileBytes read = readWholeFile(file, limits.maxFileBytes);
        if (!read.error.empty()) return {{}, std::move(read.error)};
        if (read.bytes.isEmpty()) return {{}, "The picture is empty: " + file.string()};
        if (isHeif(read.bytes)) return decodeHeif(read.bytes, maxSide, limits);
        return decodeWithQt(read.bytes, maxSide, limits);
    } catch (const std::bad_alloc&) {
        return {{}, "Out of memory decoding the picture " + file.string()};
    }
}

QImage ScaleToFit(const QImage& image, int maxSide) {
    if (maxSide <= 0 || image.isNull() || std::max(image.width(), image.height()) <= maxSide)
        return image;
    return image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::string WriteJpeg(const QImage& image, const std::filesystem::path& target, int quality) {
    if (image.isNull()) return "No picture to write";
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) return "Out of memory writing " + target.string();
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(flat))
        return "Cannot write the picture " + target.string() + ": " +
               writer.errorString().toStdString();
    try {
        writeFileReplacing(target, {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    std::size_t(bytes.size())});
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

std::string ConvertPictureToJpeg(const std::filesystem::path& from, const std::filesystem::path& to,
                                 int maxSide, const PictureLimits& limits) {
    const Picture picture = LoadPicture(from, maxSide, limits);
    if (!picture.ok()) return picture.error;
    return WriteJpeg(picture.image, to);
}

}  // namespace quill
