// Writes the web-page copy of 5,000 messages in 10 conversations with 1,000 pictures of 2 MB
// each (copied as they are) and a few real-size HEIC photos (converted to JPEG), and copies the
// same pictures with cp -r, so the two figures compare side by side. cp runs first and last, so
// both find the pictures in the page cache.
// Usage: bench_html_export [pictures] [MB each] [HEIC photos]
#include <spawn.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export/HtmlExport.h"
#include "export/PictureConvert.h"
#include "tests/support/Files.h"
#include "tests/support/HeicWriter.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quill;

namespace {

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double copyWithCp(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    const auto start = Clock::now();
    std::vector<std::string> args = {"cp", "-r", from.string(), to.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 2;
    const int heics = argc > 3 ? std::atoi(argv[3]) : 5;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    test::TempDir dir;
    const fs::path phone = dir.path() / "phone";
    fs::create_directory(phone);

    std::mt19937 random(7);
    std::string bytes(std::size_t(megabytes) << 20, '\0');
    for (char& c : bytes)
        c = char(random());
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");  // taken for a JPEG by its first bytes
    for (int i = 0; i < pictures; ++i) {
        bytes[100] = char(i), bytes[101] = char(i >> 8);
        test::writeText(phone / ("IMG_" + std::to_string(i) + ".JPG"), bytes);
    }
    QImage photo(4032, 3024, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 4032, y * 255 / 3024, (x ^ y) & 255));
    for (int i = 0; i < heics && test::canEncodeHeic(); ++i)
        if (const std::string e = test::writeHeic(phone / ("HEIC_" + std::to_string(i) + ".HEIC"),
                                                  photo, test::HeicTurn::QuarterClockwise);
            !e.empty())
            std::fprintf(stderr, "HEIC: %s\n", e.c_str());

    constexpr int kConversations = 10, kMessages = 5000;
    std::vector<HtmlConversation> conversations(kConversations);
    for (int m = 0; m < kMessages; ++m) {
        HtmlConversation& c = conversations[std::size_t(m % kConversations)];
        c.name = "Friend " + std::to_string(m % kConversations);
        HtmlMessage& message = c.messages.emplace_back();
        message.date = 46000 + m / 100.0;
        message.received = m % 2 == 0;
        message.text = "Message number " + std::to_string(m) + ", a line of ordinary length.";
        if (m % 5 == 0 && m / 5 < pictures)
            message.attachments.push_back(
                {"IMG.JPG", "image/jpeg", phone / ("IMG_" + std::to_string(m / 5) + ".JPG")});
        // The HEIC photos in one conversation, as a chat with a friend who sends photos.
        if (m % 10 == 1 && m / 10 < heics)
            message.attachments.push_back(
                {"IMG.HEIC", "image/heic", phone / ("HEIC_" + std::to_string(m / 10) + ".HEIC")});
    }

    const double cpFirst = copyWithCp(phone, dir.path() / "cp");
    HtmlExportOptions options;
    options.toJpeg = [](const fs::path& from, const fs::path& to) {
        return ConvertPictureToJpeg(from, to);
    };
    const fs::path web = dir.path() / "web";
    fs::create_directory(web);
    const auto start = Clock::now();
    const HtmlExportResult result = WriteHtmlExport(
        conversations.size(), [&](std::size_t i) { return conversations[i]; }, web / "index.html",
        options);
    const double html = seconds(start);
    const double cpLast = copyWithCp(phone, dir.path() / "cp");
    std::printf(
        "web-page copy: %zu messages, %zu pictures (%zu converted from %d-megapixel HEIC), "
        "%.2f s on %u threads\ncp -r of the same %d pictures of %d MB (and the HEICs): %.2f s, "
        "%.2f s\n",
        result.messages, result.pictures, result.converted, 12, html,
        std::thread::hardware_concurrency(), pictures, megabytes, cpFirst, cpLast);
    return 0;
}
