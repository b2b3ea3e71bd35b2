#include "tools/snapshot/SamplePictures.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <fstream>
#include <stdexcept>

#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"

namespace quill::snapshot {

namespace {

using test::ModernMessageDatabase;

constexpr std::int64_t kDay = 1'736'700'000;  // January 2025
const std::string kMark = "\xEF\xBF\xBC";     // where a message's attachment stands

// A sunset over the sea, 1600 x 1200.
QImage sunset() {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(40, 60, 140));
    sky.setColorAt(1, QColor(250, 160, 80));
    p.fillRect(0, 0, 1600, 800, sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 220, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(800, 800), 180, 180);
    QLinearGradient sea(0, 800, 0, 1200);
    sea.setColorAt(0, QColor(30, 80, 120));
    sea.setColorAt(1, QColor(10, 30, 60));
    p.fillRect(0, 800, 1600, 400, sea);
    return image;
}

// A tree on a hill, 900 x 1200.
QImage tree() {
    QImage image(900, 1200, QImage::Format_RGB32);
    image.fill(QColor(170, 210, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 160, 70));
    p.drawEllipse(QPoint(450, 1500), 800, 600);
    p.setBrush(QColor(110, 70, 40));
    p.drawRect(420, 500, 60, 420);
    p.setBrush(QColor(40, 120, 50));
    p.drawEllipse(QPoint(450, 450), 260, 300);
    return image;
}

// Three coloured squares, 240 x 160.
QImage squares() {
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(20, 40, 60, 60, QColor(220, 60, 60));
    p.fillRect(90, 40, 60, 60, QColor(60, 180, 80));
    p.fillRect(160, 40, 60, 60, QColor(60, 90, 220));
    return image;
}

// A smiling face on a transparent ground, 300 x 300: a sticker.
QImage sticker() {
    QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 80, 0), 8));
    p.setBrush(QColor(255, 205, 60));
    p.drawEllipse(QPoint(150, 150), 130, 130);
    p.setBrush(QColor(60, 40, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(105, 115), 16, 22);
    p.drawEllipse(QPoint(195, 115), 16, 22);
    p.setPen(QPen(QColor(60, 40, 0), 10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(80, 110, 140, 110), 200 * 16, 140 * 16);
    return image;
}

void save(const QImage& image, const std::filesystem::path& file, const char* format) {
    std::filesystem::create_directories(file.parent_path());
    if (!image.save(QString::fromStdString(file.string()), format))
        throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::map<std::string, std::string> writeSamplePictures(
    const std::filesystem::path& messagePath, const std::filesystem::path& addressBookPath,
    const std::filesystem::path& attachmentsFolder) {
    test::createAddressBook(addressBookPath.string(),
                            {
                                {1, "Ada", "Lovelace", {"+44 (20) 7946-0018"}},
                                {2, "Grace", "Hopper", {"(555) 201-3344"}},
                                {3, "Alan", "Turing", {"+44 7700 900123"}},
                            });
    // Where each file lies, as the phone's home folder has it.
    const std::map<std::string, std::string> places = {
        {"IMG_0101.JPG", "Library/SMS/Attachments/1a/10/A1B2/IMG_0101.JPG"},
        {"IMG_0102.PNG", "Library/SMS/Attachments/2b/11/C3D4/IMG_0102.PNG"},
        {"IMG_0103.PNG", "Library/SMS/Attachments/3c/12/E5F6/IMG_0103.PNG"},
        {"IMG_0104.HEIC", "Library/SMS/Attachments/4d/13/A7B8/IMG_0104.HEIC"},
        {"Sticker.png", "Library/SMS/StickerCache/9f/Sticker.png"},
        {"Audio Message.caf", "Library/SMS/Attachments/5e/14/C9D0/Audio Message.caf"},
    };
    save(sunset(), attachmentsFolder / places.at("IMG_0101.JPG"), "JPEG");
    save(tree(), attachmentsFolder / places.at("IMG_0102.PNG"), "PNG");
    save(squares(), attachmentsFolder / places.at("IMG_0103.PNG"), "PNG");
    save(sticker(), attachmentsFolder / places.at("Sticker.png"), "PNG");
    // IMG_0104.HEIC is not there: the backup lacked it.
    const std::filesystem::path voice = attachmentsFolder / places.at("Audio Message.caf");
    std::filesystem::create_directories(voice.parent_path());
    std::ofstream(voice, std::ios::binary)
        << std::string("caff\0\1\0\0", 8) << std::string(4000, 'v');

    // A message's file as the phone's database names it.
    const auto file = [&places](const std::string& name) {
        const std::string type = name.ends_with(".caf")    ? "audio/x-caf"
                                 : name.ends_with(".JPG")  ? "image/jpeg"
                                 : name.ends_with(".HEIC") ? "image/heic"
                                                           : "image/png";
        return ModernMessageDatabase::Message::File{"~/" + places.at(name), name, type, ""};
    };
    ModernMessageDatabase db(messagePath.string());
    const auto ada = db.AddHandle("+442079460018"), grace = db.AddHandle("+15552013344"),
               alan = db.AddHandle("+447700900123");
    const auto adaChat = db.AddChat("+442079460018", "", {ada});
    const auto group = db.AddChat("chat55501", "Weekend trip", {ada, grace, alan});
    auto at = [](int minute) { return ModernMessageDatabase::Nanoseconds(kDay + 60 * minute); };
    db.AddMessage({.text = "Look at the sunset tonight!\n" + kMark,
                   .handle = ada,
                   .chat = adaChat,
                   .date = at(0),
                   .files = {file("IMG_0101.JPG")}});
    db.AddMessage({.text = "Beautiful. Mine from the hill this morning:\n" + kMark +
                           "\nThe old oak is still there.",
                   .chat = adaChat,
                   .fromMe = true,
                   .date = at(3),
                   .files = {file("IMG_0102.PNG")}});
    db.AddMessage({.text = kMark + kMark,
                   .handle = ada,
                   .chat = adaChat,
                   .date = at(5),
                   .files = {file("IMG_0103.PNG"), file("IMG_0104.HEIC")}});
    db.AddMessage({.text = "Who brings the tent?", .chat = group, .fromMe = true, .date = at(40)});
    db.AddMessage({.text = kMark,
                   .handle = grace,
                   .chat = group,
                   .date = at(41),
                   .files = {file("Sticker.png")}});
    db.AddMessage({.text = kMark,
                   .handle = alan,
                   .chat = group,
                   .date = at(42),
                   .files = {file("Audio Message.caf")}});
    db.AddMessage({.text = "Alan says he has one. See you Saturday!",
                   .handle = ada,
                   .chat = group,
                   .date = at(44)});
    db.Finish();
    return places;
}

}  // namespace quill::snapshot
