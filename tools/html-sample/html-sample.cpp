// Writes a sample web-page copy: a group chat with pictures of every kind (a HEIC photo turned
// as a phone records it, a JPEG, a PNG sticker with transparency), a voice note and a missing
// picture, and a conversation of two. For looking at the pages in a browser.
//   html-sample <out-folder>    then open <out-folder>/index.html
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>
#include <filesystem>

#include "export/HtmlExport.h"
#include "export/PictureConvert.h"
#include "tests/support/Files.h"
#include "tests/support/HeicWriter.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

// A landscape: sky, sun and hills, with a label that shows which way is up.
QImage landscape(int width, int height, const QString& label) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(250, 170, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 80));
    p.drawEllipse(QPointF(width * 0.7, height * 0.35), height * 0.12, height * 0.12);
    p.setBrush(QColor(40, 120, 60));
    p.drawEllipse(QPointF(width * 0.25, height * 1.1), width * 0.5, height * 0.45);
    p.setBrush(QColor(30, 95, 50));
    p.drawEllipse(QPointF(width * 0.85, height * 1.15), width * 0.45, height * 0.4);
    p.setPen(Qt::white);
    QFont font("Liberation Sans");
    font.setPixelSize(height / 10);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, height / 20, width, height / 6), Qt::AlignHCenter, label);
    return image;
}

QImage sticker(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 200, 40));
    p.setPen(QPen(QColor(120, 80, 0), side / 30.0));
    p.drawEllipse(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9));
    p.setBrush(QColor(60, 40, 0));
    p.drawEllipse(QPointF(side * 0.35, side * 0.4), side * 0.06, side * 0.09);
    p.drawEllipse(QPointF(side * 0.65, side * 0.4), side * 0.06, side * 0.09);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(side * 0.27, side * 0.4, side * 0.46, side * 0.36), 200 * 16, 140 * 16);
    return image;
}

constexpr double kDay = 46000.0;  // Dec 9, 2025
constexpr double kMinute = 1.0 / 1440.0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: html-sample <out-folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path out = argv[1];
    const fs::path pictures = out / "phone-files";
    fs::create_directories(pictures);

    std::vector<HtmlAttachment> photo;
    if (test::canEncodeHeic()) {
        // Stored sideways with a quarter turn, as a phone held upright records it.
        const QImage stored =
            landscape(1200, 900, "HEIC, upright").transformed(QTransform().rotate(-90));
        const std::string error =
            test::writeHeic(pictures / "IMG_0066.HEIC", stored, test::HeicTurn::QuarterClockwise);
        if (!error.empty()) std::fprintf(stderr, "html-sample: HEIC: %s\n", error.c_str());
        photo.push_back({"IMG_0066.HEIC", "image/heic", pictures / "IMG_0066.HEIC",
                         "[Attachment: IMG_0066.HEIC]"});
    }
    if (!WriteJpeg(landscape(800, 600, "JPEG"), pictures / "IMG_0070.JPG").empty()) return 1;
    sticker(300).save(QString::fromStdString((pictures / "sticker.png").string()), "png");
    test::writeText(pictures / "Audio Message.caf", "caff voice note");

    const std::vector<HtmlConversation> conversations = {
        {"Book club",
         {
             {"Ada Lovelace",
              kDay + 600 * kMinute,
              true,
              "Who is bringing the <b>cake</b> & tea?",
              {}},
             {"", kDay + 603 * kMinute, false,
              "I will! Look what I baked last time:\n[Attachment: IMG_0066.HEIC]\nThe oven was "
              "too hot.",
              photo},
             {"Grace Hopper",
              kDay + 605 * kMinute,
              true,
              "",
              {{"sticker.png", "image/png", pictures / "sticker.png"}}},
             {"Grace Hopper", kDay + 606 * kMinute, true, "<script>alert(1)</script>", {}},
             {"Ada Lovelace",
              kDay + 700 * kMinute,
              true,
              "From the walk today [Attachment: IMG_0070.JPG]\n[Attachment: Audio Message.caf]",
              {{"IMG_0070.JPG", "image/jpeg", pictures / "IMG_0070.JPG",
                "[Attachment: IMG_0070.JPG]"},
               {"Audio Message.caf", "audio/x-caf", pictures / "Audio Message.caf",
                "[Attachment: Audio Message.caf]"}}},
             {"",
              kDay + 702 * kMinute,
              false,
              "Lovely! The other one did not come through.",
              {{"IMG_0071.HEIC", "image/heic", std::nullopt}}},
         }},
        {"Charles Babbage",
         {{"", kDay - 3, true, "Is the engine ready?\nThe gears arrived.", {}},
          {"", kDay - 3 + 2 * kMinute, false, "Nearly. Thursday at 3 pm.", {}}}},
    };
    HtmlExportOptions options;
    options.toJpeg = [](const fs::path& from, const fs::path& to) {
        return ConvertPictureToJpeg(from, to);
    };
    const HtmlExportResult result = WriteHtmlExport(
        conversations.size(), [&](std::size_t i) { return conversations[i]; }, out / "index.html",
        options);
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "html-sample: %s\n", problem.c_str());
    std::printf("%s\n", (out / "index.html").c_str());
    return 0;
}
