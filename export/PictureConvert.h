#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quill {

// How much of a picture from a message is decoded at most. Pictures come from other people's
// phones: a small file may claim to be huge, so the size is checked before any pixel is made.
struct PictureLimits {
    std::uintmax_t maxFileBytes = std::uintmax_t(256) << 20;
    // Pixels of the decoded picture; a 48-megapixel photo fits twice.
    std::int64_t maxPixels = 100'000'000;
};

// A decoded picture, or why there is none.
struct Picture {
    QImage image;       // upright, as the phone showed it; null on failure
    std::string error;  // empty on success
    [[nodiscard]] bool ok() const noexcept { return error.empty(); }
};

// The long side of a message picture's thumbnail in a bubble.
inline constexpr int kBubbleThumbnailSide = 200;

// Reads a JPEG, PNG, GIF (its first frame) or HEIC/HEIF picture, told by its content and not
// its name, turned upright by its orientation (a JPEG's EXIF orientation, a HEIF's rotation and
// mirroring). With maxSide > 0 the picture comes at most that many pixels on its long side,
// never enlarged; decoding then takes shortcuts where the format has them (a JPEG decoded at a
// fraction of its size, a HEIF's own thumbnail). A file that is missing, too large, of another
// kind, truncated or damaged gives an error, never a crash. Safe on any thread.
[[nodiscard]] Picture LoadPicture(const std::filesystem::path& file, int maxSide = 0,
                                  const PictureLimits& limits = {});

// The picture scaled to at most maxSide pixels on its long side, keeping its proportions; a
// smaller one is returned as it is.
[[nodiscard]] QImage ScaleToFit(const QImage& image, int maxSide);

// Writes the picture as a baseline JPEG, owner-only, replacing a file of that name; transparent
// parts are laid on white. Returns an empty string, or why the file could not be written.
[[nodiscard]] std::string WriteJpeg(const QImage& image, const std::filesystem::path& target,
                                    int quality = 90);

// LoadPicture, then WriteJpeg: a copy of any readable picture that every browser shows.
// Returns an empty string, or the reason.
[[nodiscard]] std::string ConvertPictureToJpeg(const std::filesystem::path& from,
                                               const std::filesystem::path& to, int maxSide = 0,
                                               const PictureLimits& limits = {});

}  // namespace quill
