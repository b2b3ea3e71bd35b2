// Pictures and other files in the bubbles: their thumbnails made off the GUI thread and kept,
// their places among the text, and a click or "Save As..." on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/ConversationView.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "store/ThumbnailCache.h"
#include "tests/support/SampleDatabases.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// A picture of one colour, written in the format its name ends with.
fs::path writePicture(const fs::path& file, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
    return file;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Attachments : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    fs::path file(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    QTemporaryDir dir_;
};

TEST_F(Attachments, ThumbnailsAreMadeOffTheGuiThreadOnceAndKeptByFileAndSize) {
    const fs::path wide = writePicture(file("wide.png"), 800, 400, Qt::red);
    fs::path notPicture = file("note.caf");
    std::ofstream(notPicture) << "not a picture";
    ThumbnailCache cache;
    QObject receiver;
    QImage got;
    int calls = 0;
    Qt::HANDLE deliveredOn = nullptr;
    cache.Request(wide, 200, &receiver, [&](const QImage& image) {
        got = image;
        ++calls;
        deliveredOn = QThread::currentThreadId();
    });
    // Nothing is decoded on the GUI thread: the answer comes later.
    EXPECT_EQ(calls, 0);
    // Asked again while on its way: one decoding serves both.
    cache.Request(wide, 200, &receiver, [&](const QImage&) { ++calls; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 10'000));
    EXPECT_EQ(deliveredOn, QThread::currentThreadId());
    EXPECT_EQ(got.size(), QSize(200, 100));
    EXPECT_EQ(got.pixelColor(100, 50), QColor(Qt::red));
    // Kept: answered at once, not decoded again; another size is another thumbnail.
    cache.Request(wide, 200, &receiver, [&](const QImage& image) { got = image, ++calls; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(cache.Decoded(), 1);
    QImage small;
    cache.Request(wide, 50, &receiver, [&](const QImage& image) { small = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !small.isNull(); }, 10'000));
    EXPECT_EQ(small.size(), QSize(50, 25));

    // A file that is no picture answers a null image; a receiver gone meanwhile hears nothing.
    bool answered = false;
    QImage none(1, 1, QImage::Format_RGB32);
    cache.Request(notPicture, 200, &receiver, [&](const QImage& image) {
        none = image;
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10'000));
    EXPECT_TRUE(none.isNull());
    auto gone = std::make_unique<QObject>();
    bool heard = false;
    cache.Request(writePicture(file("other.jpg"), 10, 10, Qt::blue), 200, gone.get(),
                  [&](const QImage&) { heard = true; });
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.Decoded() == 4; }, 10'000));
    EXPECT_FALSE(heard);
}

TEST(BubbleText, AttachmentsGoWhereTheirMarkersStand) {
    const std::vector<BubbleAttachment> files = {
        {"a.jpg", "[Attachment: a.jpg]", "/x/a.jpg", true},
        {"a.jpg", "[Attachment: a.jpg]", "/x/b.jpg", true},
        {"c.caf", "[Attachment: c.caf]", "/x/c.caf", false, true},
    };
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, int>> pieces;  // text or attachment index
    } cases[] = {
        {"Look\n[Attachment: a.jpg]\nand\n[Attachment: a.jpg][Attachment: c.caf]",
         {{"Look", -1}, {"", 0}, {"and", -1}, {"", 1}, {"", 2}}},
        // Markers missing from the text: the files follow it.
        {"just text", {{"just text", -1}, {"", 0}, {"", 1}, {"", 2}}},
        {"[Attachment: c.caf] end", {{"", 2}, {"end", -1}, {"", 0}, {"", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto pieces = SplitBubbleText(QString::fromUtf8(c.text), files);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].attachment, c.pieces[i].second);
            EXPECT_EQ(pieces[i].text.toStdString(), c.pieces[i].first);
        }
    }
}

TEST(BubbleText, PicturesAreToldByTypeThenByName) {
    EXPECT_TRUE(IsPictureType("image/heic", "", "x"));
    EXPECT_FALSE(IsPictureType("audio/x-caf", "", "x.jpg"));
    EXPECT_TRUE(IsPictureType("", "public.png", "x"));
    EXPECT_TRUE(IsPictureType("", "", "IMG_0066.HEIC"));
    EXPECT_FALSE(IsPictureType("", "", "Audio Message.caf"));
    EXPECT_TRUE(IsAudioType("", "Audio Message.caf"));
    EXPECT_FALSE(IsAudioType("text/vcard", "card.vcf"));
}

// A conversation view whose one conversation carries a picture, a voice note and a file the
// computer lacks, with the URL opener recorded.
class BubbleAttachments : public Attachments {
protected:
    void SetUp() override {
        Attachments::SetUp();
        window_.setGeometry(0, 0, 706, 476);
        header_ = new TSkinPanel(&window_);
        header_->setGeometry(218, 43, 480, 45);
        notifier_ = new TSkinPanel(&window_);
        status_ = std::make_unique<StatusLine>(
            notifier_, [this](const std::string& entry) { logged_.push_back(entry); });
        ConversationView::Hooks hooks;
        hooks.openUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        hooks.viewerFolder = [this] { return file("work") / "opened"; };
        view_ = std::make_unique<ConversationView>(
            &window_, header_, notifier_, *status_, busy_,
            [this](const std::string& entry) { logged_.push_back(entry); },
            OpenMode::CreateIfMissing, ":", std::move(hooks));
        picture_ = writePicture(file("IMG_0001.png"), 400, 300, QColor(0, 128, 255));
        std::ofstream(file("Audio.caf")) << "voice";
        view_->SetAttachmentSource([this](std::size_t, std::size_t i, const TMSGItem&) {
            std::vector<BubbleAttachment> files;
            if (i == 0) {
                files.push_back({"IMG_0001.png", "[Attachment: IMG_0001.png]", picture_, true});
                files.push_back(
                    {"Audio.caf", "[Attachment: Audio.caf]", file("Audio.caf"), false, true});
                files.push_back({"lost.pdf", "[Attachment: lost.pdf]", {}, false});
            }
            return files;
        });
        window_.show();
        test::createMessageDatabase(
            file("sdb.orb").string(),
            {{"5550100", 1'700'000'000,
              "Here\n[Attachment: IMG_0001.png]\n[Attachment: Audio.caf][Attachment: lost.pdf]", 2},
             {"5550100", 1'700'000'060, "plain", 3}});
        test::createAddressBook(file("sab.orb").string(), {});
        view_->GenerateSMSIndexPanel(file("sdb.orb"), file("sab.orb"));
        const auto entries = ConversationView::pageContent(view_->BasePanel())
                                 ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
        EXPECT_EQ(entries.size(), 1);
        view_->OpenConversation(entries.at(0));
    }
    TQuillSMSPanel* bubble(int i) const {
        return ConversationView::pageContent(view_->BasePanel())
            ->findChild<TQuillSMSPanel*>(QStringLiteral("MSGPANEL0%1").arg(i));
    }

    QWidget window_;
    TSkinPanel* header_ = nullptr;
    TSkinPanel* notifier_ = nullptr;
    std::unique_ptr<StatusLine> status_;
    BusyState busy_;
    std::unique_ptr<ConversationView> view_;
    fs::path picture_;
    std::vector<QUrl> opened_;
    std::vector<std::string> logged_;
};

TEST_F(BubbleAttachments, APictureShowsAsAThumbnailInItsPlaceOnceItCame) {
    TQuillSMSPanel* b = bubble(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->attachments().size(), 3u);
    // The text, the picture's square below it, the two files' rows below that.
    const QRect picture = b->attachmentRect(0), voice = b->attachmentRect(1),
                lost = b->attachmentRect(2);
    EXPECT_EQ(picture.size(), QSize(kBubblePictureSlot, kBubblePictureSlot));
    EXPECT_GT(picture.top(), b->layout().textRect.top);
    EXPECT_GT(voice.top(), picture.bottom());
    EXPECT_GT(lost.top(), voice.bottom());
    EXPECT_GT(b->height(), kBubblePictureSlot + 2 * kBubbleFileRow);
    EXPECT_EQ(bubble(1)->attachments().size(), 0u);

    // Painted on view, the bubble asks for its thumbnail and shows it when it comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b->thumbnail(0).isNull(); }, 10'000));
    EXPECT_EQ(b->thumbnail(0).size(), QSize(200, 150));
    EXPECT_TRUE(b->thumbnail(1).isNull());
    b->repaint();
    ASSERT_FALSE(b->buffer().isNull());
    EXPECT_EQ(b->buffer().pixelColor(picture.center()), QColor(0, 128, 255));
    EXPECT_EQ(view_->Thumbnails().Decoded(), 1);

    // Opening the conversation again takes the kept thumbnail.
    view_->BackToList();
    const auto entries = ConversationView::pageContent(view_->BasePanel())
                             ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    view_->OpenConversation(entries.at(0));
    bubble(0)->repaint();
    EXPECT_FALSE(bubble(0)->thumbnail(0).isNull());
    EXPECT_EQ(view_->Thumbnails().Decoded(), 1);
    EXPECT_TRUE(logged_.empty());
}

TEST_F(BubbleAttachments, ABubbleWithAttachmentsIsLaidOutOverTheWholeWidthOfAWiderArea) {
    // In a wider window the panel grows; its layout (the date caption centred over it, a sent
    // bubble at its right edge) must take the panel's width, as a bubble of text alone does.
    view_->SetArea(QRect(0, 0, 1000, 333));
    for (int i : {0, 1}) {
        TQuillSMSPanel* b = bubble(i);
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->width(), kBubbleWidth);
        EXPECT_EQ(b->layout().width, b->width()) << i;
    }
}

TEST_F(BubbleAttachments, AClickOpensAPrivateCopyAndSaveAsWritesWhereTheUserChose) {
    TQuillSMSPanel* b = bubble(0);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->attachmentRect(0).center());
    ASSERT_EQ(opened_.size(), 1u);
    const fs::path copy = opened_[0].toLocalFile().toStdString();
    EXPECT_EQ(copy.filename(), "IMG_0001.png");
    EXPECT_EQ(copy.parent_path().parent_path(), file("work") / "opened");
    EXPECT_EQ(readAll(copy), readAll(picture_));
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(copy.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The file the computer lacks opens nothing; a click on the text neither.
    QTest::mouseClick(b, Qt::LeftButton, {}, b->attachmentRect(2).center());
    QTest::mouseClick(b, Qt::LeftButton, {},
                      QPoint(b->layout().textRect.left + 2, b->layout().textRect.top + 2));
    EXPECT_EQ(opened_.size(), 1u);

    QString proposed;
    view_->ChooseSaveFile = [&](const QString& name) {
        proposed = name;
        return QString::fromStdString((file("saved.caf")).string());
    };
    ASSERT_TRUE(b->SaveAttachmentAs);
    b->SaveAttachmentAs(b->attachments()[1]);
    EXPECT_EQ(proposed, "Audio.caf");
    EXPECT_EQ(readAll(file("saved.caf")), "voice");
    EXPECT_TRUE(logged_.empty());
}

}  // namespace
}  // namespace quill
