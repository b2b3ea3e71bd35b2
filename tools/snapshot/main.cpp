// quillsms-snapshot: the main window as a PNG, made headless, for reviewing its look.
//
//   quillsms-snapshot --work <folder> [--messages <db>] [--contacts <db>] [--sample]
//                     [--name <text>] [--open <n>] [--page <k>] [--pager <n>]
//                     [--scroll <pixels>] [--from-archive] [--copy-options] [--protect]
//                     [--order <name>] [--search <text>] [--open-result <n>]
//                     [--size <width>x<height>] [--scale <factor>] [--group]
//                     [--pictures] <out.png>
//
// The window reads its settings from <folder>/snapshot-settings.ini and writes its error log
// to <folder>, so the user's own settings are never touched; the databases it is given are
// only read, never changed (nor is anything written beside them). --sample first writes a
// lifelike pair of databases to <folder>/sdb.orb and <folder>/sab.orb, --name gives the friend
// of its long conversation another name. --open clicks the n-th conversation of the list (from
// 1), --page shows the k-th page (from 1), --scroll moves the visible page down by that many
// pixels. --pager shows the pager as it is for a conversation of n pages (with page k on view),
// whatever the conversation's own count. --from-archive shows the conversations as an
// archive's. --copy-options clicks the copy button; --protect then chooses the archive type,
// ticks "Protect By Password" and clicks Ok with the password left empty. --order shows the
// list in that order ("As stored", "Recent", "Name"); --search types the text into the search
// field and waits for all its results; --open-result then opens the n-th result (from 1).
// --size gives the window that size (706x476, the smallest, by default); --scale draws it as a
// desktop at that scale would (QT_SCALE_FACTOR), so that the picture is width x factor by
// height x factor pixels. --group makes the sample a group chat instead.
// --pictures writes, in place of --sample, a conversation of pictures and a group chat with a
// sticker and a voice note, with their files (drawn in code) under <folder>/attachments, and
// waits for the thumbnails of what is on view before saving.
//
//   quillsms-snapshot --work <folder> --road [--backup-tool <program>] <out-folder>
//
// plays the road of a device read-out instead: an iPhone is reported attached, the stand-in
// backup tool (or the given one) writes its backup into <folder>/data, and the window is saved
// at each step, from the attach to the list of conversations and the first conversation
// (road-1-waiting.png ... road-5-conversation.png).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/PictureConvert.h"
#include "export/TreeViewByPanel.h"
#include "platform/LinkFrame.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "store/AttachmentSources.h"
#include "store/ConversationOrder.h"
#include "store/MessageSearch.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "store/ThumbnailCache.h"
#include "tools/snapshot/SampleChat.h"
#include "tools/snapshot/SamplePictures.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinFonts.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "quillsms-snapshot: %s\n", qPrintable(message));
    return 1;
}

// A real click in the middle of a control: press and release go through the window.
void click(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

// The window as the desktop shows it: what its rounded outline cuts away is transparent.
bool savePicture(TFormMain& form, const QString& out) {
    QApplication::processEvents();
    QImage picture = form.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The outline is the window's own, in its coordinates; the picture has the device's pixels.
    const QRegion shape = form.mask().isEmpty() ? QRegion(form.rect()) : form.mask();
    const qreal ratio = picture.devicePixelRatio();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!shape.contains(QPoint(int(x / ratio), int(y / ratio)))) picture.setPixel(x, y, 0);
    picture.setDevicePixelRatio(1);
    if (!picture.save(out, "PNG")) return false;
    std::printf("%s: %s\n", qPrintable(out), qPrintable(form.Status().NotifierText()));
    return true;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

void report(TFormMain& form, const QByteArray& text) {
    WindowMessage message;
    message.message = WM_COPYDATA;
    message.data = text + QByteArray(1, '\0');
    form.WMCopyData(message);
}

// The road from an attached iPhone to its conversations, one picture a step.
int playRoad(const fs::path& folder, const QString& tool, const QString& outFolder) {
    // The road's backups go to the work folder, never to the user's own backup folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(toQString(folder / "data")));
    QDir().mkpath(outFolder);
    const auto picture = [&](const char* name) {
        return outFolder + u'/' + QString::fromLatin1(name);
    };
    TFormMain::Options options;
    options.workFolder = folder;
    options.settingsFile = toQString(folder / "snapshot-settings.ini");
    options.backupTool = tool;
    // No device connector: the attach is reported here.
    options.connectorProgram = QStringLiteral("/bin/true");
    TFormMain form(options);
    form.RegisterFileType = [](const quill::FileTypeRegistration&) {};
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return fail(QStringLiteral("window not shown"));
    if (!savePicture(form, picture("road-1-waiting.png")))
        return fail(QStringLiteral("cannot write"));

    report(form, "3");
    report(form, "00008030-001A2B3C4D5E6F70");
    savePicture(form, picture("road-2-reading.png"));
    if (!waitFor(
            [&] {
                return form.Status().NotifierText().endsWith(u'%') &&
                       !form.Status().NotifierText().endsWith(QStringLiteral(" 0%"));
            },
            60000))
        return fail(QStringLiteral("no progress shown: ") + form.Status().NotifierText());
    savePicture(form, picture("road-3-progress.png"));
    const auto deviceRow = [&] {
        return form.Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
    };
    if (!waitFor([&] { return deviceRow() && deviceRow()->DisplayText() == "iPhone"; }, 60000))
        return fail(QStringLiteral("the databases were not read: ") + form.Status().NotifierText());
    savePicture(form, picture("road-4-conversations.png"));
    const auto entries = ConversationView::pageContent(form.Conversations().BasePanel())
                             ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    if (!entries.isEmpty()) click(entries.front());
    savePicture(form, picture("road-5-conversation.png"));
    // The run ends before the window: the earlier backup is back, the run's backup gone.
    waitFor([&] { return !form.Device().BackupRunning(); }, 60000);
    return 0;
}

}  // namespace

// The value of --scale, read before the application is made: the scale is the toolkit's
// (QT_SCALE_FACTOR), taken when the application starts. Empty when not given.
QByteArray scaleArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) return argv[i + 1];
        if (std::strncmp(argv[i], "--scale=", 8) == 0) return argv[i] + 8;
    }
    return {};
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QByteArray scale = scaleArgument(argc, argv); !scale.isEmpty()) {
        bool ok = false;
        const double factor = scale.toDouble(&ok);
        if (!ok || factor < 0.5 || factor > 4)
            return std::fprintf(stderr, "quillsms-snapshot: bad --scale %s (0.5 to 4)\n",
                                scale.constData()),
                   2;
        qputenv("QT_SCALE_FACTOR", scale);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillsms-snapshot"));
    installFontSubstitutions();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves the main window as a PNG."));
    parser.addHelpOption();
    const QCommandLineOption work(QStringLiteral("work"), QStringLiteral("The work folder."),
                                  QStringLiteral("folder"));
    const QCommandLineOption messages(QStringLiteral("messages"),
                                      QStringLiteral("The message database (<work>/sdb.orb)."),
                                      QStringLiteral("db"));
    const QCommandLineOption contacts(QStringLiteral("contacts"),
                                      QStringLiteral("The address book (<work>/sab.orb)."),
                                      QStringLiteral("db"));
    const QCommandLineOption sample(QStringLiteral("sample"),
                                    QStringLiteral("Write a sample pair of databases first."));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("Click the n-th conversation (from 1)."),
                                  QStringLiteral("n"));
    const QCommandLineOption page(QStringLiteral("page"),
                                  QStringLiteral("Show the k-th page (from 1)."),
                                  QStringLiteral("k"));
    const QCommandLineOption pager(QStringLiteral("pager"),
                                   QStringLiteral("Show the pager of a conversation of n pages."),
                                   QStringLiteral("n"));
    const QCommandLineOption fromArchive(
        QStringLiteral("from-archive"),
        QStringLiteral("Show the conversations as an archive's (copied as text only)."));
    const QCommandLineOption scroll(QStringLiteral("scroll"),
                                    QStringLiteral("Scroll the visible page down by pixels."),
                                    QStringLiteral("pixels"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("The long conversation's name in the sample."),
                                  QStringLiteral("text"));
    const QCommandLineOption copyOptions(QStringLiteral("copy-options"),
                                         QStringLiteral("Click the copy button."));
    const QCommandLineOption protect(
        QStringLiteral("protect"),
        QStringLiteral("In the copy options, ask for a password and leave it empty."));
    const QCommandLineOption pictures(
        QStringLiteral("pictures"),
        QStringLiteral("Write a sample of pictures, a sticker and a voice note first."));
    const QCommandLineOption road(QStringLiteral("road"),
                                  QStringLiteral("Play a device read-out, a picture a step."));
    const QCommandLineOption backupTool(
        QStringLiteral("backup-tool"),
        QStringLiteral("The backup tool of --road (the stand-in tool of the build)."),
        QStringLiteral("program"));
    const QCommandLineOption order(QStringLiteral("order"),
                                   QStringLiteral("The list's order: As stored, Recent, Name."),
                                   QStringLiteral("name"));
    const QCommandLineOption search(QStringLiteral("search"),
                                    QStringLiteral("Type the text into the search field."),
                                    QStringLiteral("text"));
    const QCommandLineOption openResult(QStringLiteral("open-result"),
                                        QStringLiteral("Open the n-th search result (from 1)."),
                                        QStringLiteral("n"));
    const QCommandLineOption group(
        QStringLiteral("group"),
        QStringLiteral("With --sample, a group chat in the newer tables instead."));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("The window's size (706x476 by default)."),
                                  QStringLiteral("widthxheight"));
    const QCommandLineOption scale(
        QStringLiteral("scale"),
        QStringLiteral("The desktop's scale (1 by default); the picture has its pixels."),
        QStringLiteral("factor"));
    parser.addOptions({work,  messages, contacts,    sample,      name,    open,  page,
                       pager, scroll,   fromArchive, copyOptions, protect, road,  backupTool,
                       order, search,   openResult,  size,        scale,   group, pictures});
    parser.addPositionalArgument(QStringLiteral("out.png"), QStringLiteral("The picture."));
    parser.process(app);

    if (!parser.isSet(work) || parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    // The sample replaces the files it is written to: never files the user names.
    if ((parser.isSet(sample) || parser.isSet(pictures)) &&
        (parser.isSet(messages) || parser.isSet(contacts)))
        return fail(QStringLiteral("--sample writes its own databases; it takes no --messages or "
                                   "--contacts")),
               2;
    std::optional<QSize> windowSize;
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(u'x');
        bool wide = false, high = false;
        if (parts.size() == 2) windowSize = QSize(parts[0].toInt(&wide), parts[1].toInt(&high));
        if (!wide || !high || windowSize->width() < 1 || windowSize->height() < 1 ||
            windowSize->width() > 16384 || windowSize->height() > 16384)
            return fail(QStringLiteral("bad --size %1 (WIDTHxHEIGHT)").arg(parser.value(size))), 2;
    }
    const fs::path folder = toPath(parser.value(work));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
        return fail(QStringLiteral("no work folder ") + toQString(folder));
    if (parser.isSet(road)) {
        const QString tool =
            parser.isSet(backupTool)
                ? parser.value(backupTool)
                : QCoreApplication::applicationDirPath() +
                      QStringLiteral("/../standin-backup-tool/standin-backup-tool");
        if (!qEnvironmentVariableIsSet("QUILL_STANDIN_DELAY_MS"))
            qputenv("QUILL_STANDIN_DELAY_MS", "250");
        return playRoad(folder, QFileInfo(tool).absoluteFilePath(),
                        parser.positionalArguments().front());
    }
    const fs::path messagePath =
        parser.isSet(messages) ? toPath(parser.value(messages)) : folder / "sdb.orb";
    const fs::path addressPath =
        parser.isSet(contacts) ? toPath(parser.value(contacts)) : folder / "sab.orb";
    if (parser.isSet(sample)) {
        fs::remove(messagePath, ec);
        fs::remove(addressPath, ec);
        try {
            if (parser.isSet(group))
                snapshot::writeSampleGroupChat(messagePath, addressPath);
            else
                snapshot::writeSampleChat(messagePath, addressPath,
                                          parser.isSet(name)
                                              ? std::optional(parser.value(name).toStdString())
                                              : std::nullopt);
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
    }
    std::map<std::string, std::string> attachmentPlaces;
    if (parser.isSet(pictures)) {
        fs::remove(messagePath, ec);
        fs::remove(addressPath, ec);
        fs::remove_all(folder / "attachments", ec);
        try {
            attachmentPlaces =
                snapshot::writeSamplePictures(messagePath, addressPath, folder / "attachments");
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
    }
    if (!fs::is_regular_file(messagePath))
        return fail(QStringLiteral("no message database ") + toQString(messagePath));

    TFormMain::Options options;
    options.workFolder = folder;
    options.settingsFile = toQString(folder / "snapshot-settings.ini");
    // Databases named on the command line are the user's: looking at them changes nothing.
    options.readOnlyDatabases = true;
    TFormMain form(options);
    // A developer tool is no program to open archives with.
    form.RegisterFileType = [](const quill::FileTypeRegistration&) {};
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return fail(QStringLiteral("window not shown"));
    if (windowSize) {
        form.resize(*windowSize);
        QApplication::processEvents();
        if (form.size() != *windowSize)
            return fail(QStringLiteral("the window cannot be %1x%2 (it is %3x%4)")
                            .arg(windowSize->width())
                            .arg(windowSize->height())
                            .arg(form.width())
                            .arg(form.height()));
    }

    // The sample's files lie where a read-out copies them: by their paths in the phone.
    if (parser.isSet(pictures))
        form.Conversations().SetAttachmentSource(FolderAttachmentSource(folder / "attachments"));
    form.Conversations().GenerateSMSIndexPanel(messagePath, addressPath);
    // After a read-out the program offers the copy button; show it as it would be.
    form.Copy().OfferCopy(parser.isSet(fromArchive));

    if (parser.isSet(order)) {
        const QByteArray chosen = parser.value(order).toUtf8();
        const auto listOrder =
            ConversationOrderFromName(std::string_view(chosen.constData(), chosen.size()));
        if (!listOrder) return fail(QStringLiteral("no order ") + parser.value(order));
        form.Search().ChooseOrder(*listOrder);
    }
    if (parser.isSet(search)) {
        MessageSearch& finder = form.Search();
        if (!waitFor([&] { return finder.IndexReady(); }, 120000))
            return fail(QStringLiteral("the search index was not built"));
        finder.FocusField();
        finder.SetSearchText(parser.value(search));
        if (!waitFor([&] { return finder.SearchDone(); }, 120000))
            return fail(QStringLiteral("the search did not end"));
        if (parser.isSet(openResult)) {
            const auto rows = finder.Rows();
            const int n = parser.value(openResult).toInt();
            if (n < 1 || std::size_t(n) > rows.size())
                return fail(QStringLiteral("no result %1 of %2").arg(n).arg(rows.size()));
            click(rows[std::size_t(n - 1)]);
        }
    }

    if (parser.isSet(open)) {
        const auto entries = ConversationView::pageContent(form.Conversations().BasePanel())
                                 ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
        const int n = parser.value(open).toInt();
        if (n < 1 || n > entries.size())
            return fail(QStringLiteral("no conversation %1 of %2").arg(n).arg(entries.size()));
        TQuillSMSIndexPanel* entry = entries[n - 1];
        form.Conversations().BasePanel()->ensureWidgetVisible(entry, 0, 0);
        click(entry);
    }
    if (parser.isSet(pager)) {
        const int n = parser.value(pager).toInt();
        if (n < 2) return fail(QStringLiteral("a pager needs two pages or more"));
        form.Conversations().ShowPager(n, parser.isSet(page) ? parser.value(page).toInt() - 1 : 0);
    } else if (parser.isSet(page)) {
        const int pages = int(form.Conversations().extraPages().size()) + 1;
        const int k = parser.value(page).toInt();
        if (pages < 2 || k < 1 || k > pages)
            return fail(QStringLiteral("no page %1 of %2").arg(k).arg(pages));
        form.Conversations().ShowMessagePage(k - 1);
    }
    if (parser.isSet(scroll)) {
        if (TLumScrollBox* shown = form.Conversations().PageOnView()) {
            QScrollBar* bar = shown->verticalScrollBar();
            bar->setValue(bar->value() + parser.value(scroll).toInt());
        }
    }
    if (parser.isSet(copyOptions) || parser.isSet(protect)) {
        click(form.Copy().ButtonCopySMS());
        if (form.Copy().PanelOption()->isHidden()) return fail(QStringLiteral("no copy options"));
    }
    if (parser.isSet(protect)) {
        TPanelOption* panel = form.Copy().PanelOption();
        if (panel->RadioBoxorbx->isHidden())
            return fail(QStringLiteral("one conversation is copied as text only"));
        click(panel->RadioBoxorbx);
        if (!panel->CheckBoxProtectByPass->Checked()) click(panel->CheckBoxProtectByPass);
        panel->Password->clear();
        click(form.Copy().ButtonCopyOK());
    }
    if (parser.isSet(pictures)) {
        // The thumbnails of the bubbles on view come from the workers: wait until they are in.
        const auto thumbnailsIn = [&form] {
            for (auto* bubble : form.findChildren<TQuillSMSPanel*>()) {
                if (bubble->visibleRegion().isEmpty()) continue;
                for (int k = 0; k < int(bubble->attachments().size()); ++k)
                    if (bubble->attachments()[k].picture &&
                        !bubble->attachments()[k].file.empty() &&
                        !form.Conversations().Thumbnails().Cached(bubble->attachments()[k].file,
                                                                  kBubbleThumbnailSide, nullptr))
                        return false;
            }
            return true;
        };
        if (!waitFor(thumbnailsIn, 20'000)) return fail(QStringLiteral("thumbnails not in"));
        QApplication::processEvents();
    }
    const QString out = parser.positionalArguments().front();
    if (!savePicture(form, out)) return fail(QStringLiteral("cannot write ") + out);
    return 0;
}
