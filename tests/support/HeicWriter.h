#pragma once

#include <QImage>
#include <filesystem>
#include <string>

namespace quill::test {

// True when libheif can encode HEVC here (Debian's libheif1 carries x265).
[[nodiscard]] bool canEncodeHeic();

// How a HEIC picture is to be turned when shown, as a phone records it (irot/imir, not EXIF).
enum class HeicTurn { None, QuarterClockwise };

// Encodes the picture as a HEIC file, turned when shown, with a thumbnail of at most
// `thumbnail` pixels on its long side when that is not 0. Returns "" or what failed.
[[nodiscard]] std::string writeHeic(const std::filesystem::path& path, const QImage& picture,
                                    HeicTurn turn, int thumbnail = 0);

}  // namespace quill::test
