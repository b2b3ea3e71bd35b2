// Message pictures decoded upright, made thumbnails of and written as JPEG; damaged ones are
// errors. The HEIC fixtures are encoded here with libheif's HEVC encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "export/HtmlExport.h"
#include "export/PictureConvert.h"
#include "tests/support/Files.h"
#include "tests/support/HeicWriter.h"
#include "tests/support/HtmlCheck.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Red on the left half, blue on the right: after a quarter turn clockwise, red is on top.
QImage twoColours(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 2 ? qRgb(230, 20, 20) : qRgb(20, 20, 230));
    return image;
}

// A JPEG of the picture as stored, with an EXIF orientation of 6: turn it a quarter clockwise
// to show it, as a phone held upright records it.
void writeJpegWithExifTurn(const fs::path& path, const QImage& stored) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(stored));
    const std::string tiff(
        "MM\0*\0\0\0\x08"                     // big-endian TIFF, first directory at 8
        "\0\x01"                              // one entry:
        "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"  // Orientation, SHORT, 1, 6
        "\0\0\0\0",                           // no next directory
        26);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = exif.size() + 2;
    const std::string app1 =
        std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + exif;
    std::string jpeg(bytes.constData(), std::size_t(bytes.size()));
    jpeg.insert(2, app1);  // right after the start-of-image marker
    test::writeText(path, jpeg);
}

bool reddish(QRgb c) {
    return qRed(c) > 150 && qBlue(c) < 100;
}
bool bluish(QRgb c) {
    return qBlue(c) > 150 && qRed(c) < 100;
}

void writeWithQt(
    const fs::path& path, const QImage& image, const char* format,
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QImageWriter writer(QString::fromStdString(path.string()), format);
    writer.setTransformation(transformation);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
}

// A GIF of the picture in four colours, written by hand since Qt reads GIF but does not write
// it. Its LZW codes are all literals of three bits, the dictionary cleared every two codes
// before it would grow a bit.
void writeGif(const fs::path& path, const QImage& image) {
    const QRgb palette[4] = {qRgb(230, 20, 20), qRgb(20, 20, 230), qRgb(0, 0, 0),
                             qRgb(255, 255, 255)};
    auto nearest = [&](QRgb c) {
        int best = 0, bestDistance = INT_MAX;
        for (int i = 0; i < 4; ++i) {
            const int d = std::abs(qRed(c) - qRed(palette[i])) +
                          std::abs(qGreen(c) - qGreen(palette[i])) +
                          std::abs(qBlue(c) - qBlue(palette[i]));
            if (d < bestDistance) bestDistance = d, best = i;
        }
        return best;
    };
    std::string out = "GIF89a";
    auto u16 = [&](int v) { out += char(v & 0xFF), out += char(v >> 8); };
    u16(image.width());
    u16(image.height());
    out += char(0x81), out += char(0), out += char(0);  // a global palette of 4 colours
    for (QRgb c : palette)
        out += char(qRed(c)), out += char(qGreen(c)), out += char(qBlue(c));
    out += ',';
    u16(0), u16(0), u16(image.width()), u16(image.height());
    out += char(0), out += char(2);  // no local palette; LZW minimum code size 2
    std::string data;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits |= std::uint32_t(code) << count;
        count += 3;
        while (count >= 8)
            data += char(bits & 0xFF), bits >>= 8, count -= 8;
    };
    int inRun = 2;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (inRun == 2) put(4), inRun = 0;  // clear
            put(nearest(image.pixel(x, y)));
            ++inRun;
        }
    put(5);  // end
    if (count > 0) data += char(bits & 0xFF);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0), out += ';';
    test::writeText(path, out);
}

class PictureConvertTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path at(const std::string& name) const { return dir.path() / name; }
};

TEST_F(PictureConvertTest, ReadsEveryKindUpright) {
    const QImage wide = twoColours(64, 32);
    writeWithQt(at("plain.jpg"), wide, "jpeg");
    writeWithQt(at("plain.png"), wide, "png");
    writeGif(at("plain.gif"), wide);
    writeJpegWithExifTurn(at("turned.jpg"), wide);
    writeWithQt(at("named-a.png"), wide, "jpeg");  // a JPEG under another name
    const bool heic = test::canEncodeHeic();
    if (heic) {
        ASSERT_EQ(test::writeHeic(at("plain.heic"), wide, test::HeicTurn::None), "");
        ASSERT_EQ(test::writeHeic(at("turned.heic"), wide, test::HeicTurn::QuarterClockwise), "");
    }
    const struct {
        std::string file;
        bool turned;
    } cases[] = {{"plain.jpg", false}, {"plain.png", false},   {"plain.gif", false},
                 {"turned.jpg", true}, {"named-a.png", false}, {"plain.heic", false},
                 {"turned.heic", true}};
    for (const auto& c : cases) {
        if (c.file.ends_with(".heic") && !heic) continue;
        const Picture p = LoadPicture(at(c.file));
        ASSERT_TRUE(p.ok()) << c.file << ": " << p.error;
        if (c.turned) {
            EXPECT_EQ(p.image.size(), QSize(32, 64)) << c.file;
            EXPECT_TRUE(reddish(p.image.pixel(16, 8))) << c.file;
            EXPECT_TRUE(bluish(p.image.pixel(16, 56))) << c.file;
        } else {
            EXPECT_EQ(p.image.size(), QSize(64, 32)) << c.file;
            EXPECT_TRUE(reddish(p.image.pixel(8, 16))) << c.file;
            EXPECT_TRUE(bluish(p.image.pixel(56, 16))) << c.file;
        }
    }
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here: HEIC cases not run";
}

TEST_F(PictureConvertTest, ThumbnailsFitTheLongSide) {
    writeWithQt(at("wide.jpg"), twoColours(800, 400), "jpeg");
    writeWithQt(at("small.png"), twoColours(100, 50), "png");
    writeWithQt(at("tall.png"), twoColours(300, 900), "png");
    const bool heic = test::canEncodeHeic();
    if (heic) {
        ASSERT_EQ(test::writeHeic(at("thumbed.heic"), twoColours(800, 400),
                                  test::HeicTurn::QuarterClockwise, 256),
                  "");
    }
    const struct {
        std::string file;
        QSize size;
    } cases[] = {{"wide.jpg", {200, 100}},
                 {"small.png", {100, 50}},  // never enlarged
                 {"tall.png", {66, 200}},
                 {"thumbed.heic", {100, 200}}};  // its own thumbnail, turned as the picture
    for (const auto& c : cases) {
        if (c.file.ends_with(".heic") && !heic) continue;
        const Picture p = LoadPicture(at(c.file), kBubbleThumbnailSide);
        ASSERT_TRUE(p.ok()) << c.file << ": " << p.error;
        EXPECT_EQ(p.image.size(), c.size) << c.file;
    }
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here: the HEIC case not run";
}

TEST_F(PictureConvertTest, FilesThatAreNotPicturesAreErrorsNotCrashes) {
    writeWithQt(at("good.jpg"), twoColours(40, 20), "jpeg");
    const std::string jpeg = test::readFile(at("good.jpg"));
    test::writeText(at("empty.jpg"), "");
    test::writeText(at("garbage.jpg"), "this is not a picture at all, just words");
    test::writeText(at("cut.jpg"), jpeg.substr(0, 20));
    test::writeText(at("heif-header.heic"), std::string("\0\0\0\x18"
                                                        "ftypheic\0\0\0\0mif1heic",
                                                        24));
    writeWithQt(at("icon.bmp"), twoColours(8, 8), "bmp");
    ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0600), 0);
    fs::create_directory(at("folder.jpg"));
    if (test::canEncodeHeic()) {
        ASSERT_EQ(test::writeHeic(at("whole.heic"), twoColours(64, 32), test::HeicTurn::None), "");
        const std::string heic = test::readFile(at("whole.heic"));
        test::writeText(at("cut.heic"), heic.substr(0, heic.size() / 2));
    }
    PictureLimits small;
    small.maxPixels = 100;
    PictureLimits tiny;
    tiny.maxFileBytes = 10;
    const struct {
        std::string file;
        PictureLimits limits;
        std::string error;  // the start of the error
    } cases[] = {
        {"missing.jpg", {}, "Cannot open the picture"},
        {"folder.jpg", {}, "Not a file"},
        {"pipe.jpg", {}, "Not a file"},
        {"empty.jpg", {}, "The picture is empty"},
        {"garbage.jpg", {}, "Not a picture that can be shown"},
        {"cut.jpg", {}, "The picture cannot be decoded"},
        {"icon.bmp", {}, "Not a picture that can be shown"},
        {"heif-header.heic", {}, "The HEIF picture cannot be decoded"},
        {"cut.heic", {}, "The HEIF picture cannot be decoded"},
        {"good.jpg", small, "The picture is too large (40 x 20 pixels)"},
        {"whole.heic", small, "The picture is too large (64 x 32 pixels)"},
        {"good.jpg", tiny, "The picture is too large: "},
    };
    for (const auto& c : cases) {
        if (c.file.ends_with(".heic") && !fs::exists(at(c.file)) && c.file != "heif-header.heic")
            continue;
        const Picture p = LoadPicture(at(c.file), 0, c.limits);
        EXPECT_FALSE(p.ok()) << c.file;
        EXPECT_TRUE(p.image.isNull()) << c.file;
        EXPECT_TRUE(p.error.starts_with(c.error)) << c.file << ": " << p.error;
        EXPECT_FALSE(ConvertPictureToJpeg(at(c.file), at("out.jpg"), 0, c.limits).empty());
    }
    EXPECT_FALSE(fs::exists(at("out.jpg")));
}

TEST_F(PictureConvertTest, WritesAnOwnerOnlyJpegOnWhite) {
    QImage clear(20, 10, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ASSERT_EQ(WriteJpeg(clear, at("clear.jpg")), "");
    struct stat st {};
    ASSERT_EQ(::stat(at("clear.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QImageReader reader(QString::fromStdString(at("clear.jpg").string()));
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage back = reader.read();
    EXPECT_EQ(back.size(), QSize(20, 10));
    EXPECT_GT(qGray(back.pixel(5, 5)), 245);
    EXPECT_NE(WriteJpeg(clear, at("no-such-folder") / "x.jpg"), "");
}

// The whole road of a HEIC picture to the web page: converted, linked, found, shown upright.
TEST_F(PictureConvertTest, AHeicPictureIsShownOnTheWebPage) {
    if (!test::canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    ASSERT_EQ(test::writeHeic(at("IMG_0066.HEIC"), twoColours(320, 240),
                              test::HeicTurn::QuarterClockwise),
              "");
    HtmlConversation c{
        "Ada",
        {{"", 45000, true, "a picture", {{"IMG_0066.HEIC", "image/heic", at("IMG_0066.HEIC")}}}}};
    HtmlExportOptions options;
    options.toJpeg = [](const fs::path& from, const fs::path& to) {
        return ConvertPictureToJpeg(from, to);
    };
    const fs::path page = at("web") / "Ada.html";
    fs::create_directory(at("web"));
    const HtmlExportResult result = WriteHtmlConversation(c, page, options);
    EXPECT_EQ(result.converted, 1u);
    EXPECT_EQ(test::checkHtmlFile(page, at("web")), std::vector<std::string>{});
    const test::HtmlPage html = test::parseStrictHtml(test::readFile(page));
    const auto images = html.all("img");
    ASSERT_EQ(images.size(), 1u);
    const fs::path jpeg = at("web") / images[0]->attributes.at("src");
    ASSERT_TRUE(fs::is_regular_file(jpeg)) << jpeg;
    QImageReader reader(QString::fromStdString(jpeg.string()));
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage shown = reader.read();
    EXPECT_EQ(shown.size(), QSize(240, 320));
    EXPECT_TRUE(reddish(shown.pixel(120, 40)));
}

}  // namespace
}  // namespace quill
