// The conversation view's handling of a bubble's attachments: opening one in the desktop's
// viewer from a private copy, and saving a copy elsewhere.

#include <QString>
#include <QUrl>
#include <exception>

#include "common/FileIo.h"
#include "store/ConversationView.h"
#include "store/QuillSMSpanel.h"
#include "store/ThumbnailCache.h"
#include "widgets/LumScrollBox.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace {

// The name a file is sent under, as a file name of its own: no folder, no hidden name, nothing
// a file system refuses.
QString plainFileName(const QString& name) {
    QString clean;
    for (QChar c : name)
        clean += (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c == u':') ? QChar(u'_') : c;
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    return clean.isEmpty() ? QStringLiteral("attachment") : clean.left(200);
}

void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to) {
    const MappedFile source(from);
    AtomicFileWriter writer(to);
    writer.write(source.bytes());
    writer.commit();
}

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

}  // namespace

void ConversationView::RefreshAttachments() {
    thumbnails_->ForgetFailures();
    std::vector<QWidget*> pages{pageContent(basePanel_)};
    for (const auto& page : extraPages_)
        if (page) pages.push_back(pageContent(page));
    for (QWidget* page : pages)
        for (auto* bubble : page->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly))
            bubble->ReloadThumbnails();
}

void ConversationView::OpenAttachment(const BubbleAttachment& file) {
    try {
        if (file.file.empty() || !hooks_.openUrl || !hooks_.viewerFolder) return;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file.file, ec)) {
            status_.ShowFailure(file.name + QStringLiteral(" is not on this computer"));
            return;
        }
        // Each opening gets a folder of its own, so a viewer still showing an earlier copy
        // keeps it, and the copy keeps the name it was sent under, which tells the viewer its
        // kind.
        const std::filesystem::path folder =
            hooks_.viewerFolder() / std::to_string(++openedCopies_);
        makePrivateFolder(hooks_.viewerFolder());
        makePrivateFolder(folder);
        const std::filesystem::path copy = folder / plainFileName(file.name).toStdString();
        copyPrivately(file.file, copy);
        if (!hooks_.openUrl(QUrl::fromLocalFile(QString::fromStdString(copy.string()))))
            status_.ShowFailure(QStringLiteral("No viewer could open ") + file.name);
    } catch (const std::exception& e) {
        status_.ReportFailure("OpenAttachment:", QStringLiteral("Cannot open ") + file.name, e);
    }
}

void ConversationView::SaveAttachmentAs(const BubbleAttachment& file) {
    try {
        if (file.file.empty() || !ChooseSaveFile) return;
        const QString target = ChooseSaveFile(plainFileName(file.name));
        if (target.isEmpty()) return;
        copyPrivately(file.file, target.toStdString());
        status_.ShowOutcome(QStringLiteral("Saved to ") + target.section(u'/', -1), target);
    } catch (const std::exception& e) {
        status_.ReportFailure("SaveAttachmentAs:", QStringLiteral("Cannot save ") + file.name, e);
    }
}

}  // namespace quill
