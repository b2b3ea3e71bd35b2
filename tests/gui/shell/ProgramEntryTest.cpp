// The main window's part in the program's entry: the archive file type it registers when shown
// and the archives handed over by a second start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "export/ArchiveShelf.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/FileAssociation.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSindexpanel.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class ProgramEntry : public test::WindowTest {
protected:
    // An archive of a message database with one conversation per address.
    QString archive(const std::string& name, const std::vector<std::string>& addresses,
                    const std::string& password = kDefaultArchivePassword) {
        const fs::path folder = dir_.path() / name;
        fs::create_directories(folder);
        std::vector<test::SampleMessage> messages;
        for (const std::string& address : addresses)
            messages.push_back({address, 1'700'000'000, "hello", 2});
        test::createMessageDatabase((folder / "sdb.orb").string(), messages);
        test::createAddressBook((folder / "sab.orb").string(), {});
        writeOrbxArchive(folder / name, folder / "sdb.orb", folder / "sab.orb", password);
        return toQString(folder / name);
    }
    int conversationsShown() const {
        return static_cast<int>(ConversationView::pageContent(form_->Conversations().BasePanel())
                                    ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
                                    .size());
    }
    TTreeViewPanel* rowOf(const QString& path) const {
        for (TTreeViewPanel* row : form_->Shelf().TreeViewPanels())
            if (row->FilePath == GetShellPath(path)) return row;
        return nullptr;
    }
};

TEST_F(ProgramEntry, AHandedOverArchiveIsOpenedListedAndShown) {
    TFormMain& form = makeWindow();
    form.show();
    const QString path = archive("first.orbx", {"5550101", "5550102", "5550103"});
    form.OpenHandedOffFile(path);
    EXPECT_EQ(conversationsShown(), 3);
    ASSERT_NE(rowOf(path), nullptr);
    EXPECT_TRUE(rowOf(path)->Showing());
    EXPECT_TRUE(form.isVisible());

    // A file that is gone leaves the list as it was.
    form.OpenHandedOffFile(toQString(dir_.path() / "gone.orbx"));
    EXPECT_EQ(conversationsShown(), 3);
    EXPECT_TRUE(log().empty()) << log();
}

TEST_F(ProgramEntry, AnArchiveHandedOverDuringAnotherOnesPromptOpensAfterIt) {
    TFormMain& form = makeWindow();
    form.show();
    const QString locked = archive("locked.orbx", {"5550101", "5550102"}, "secret");
    const QString handed = archive("handed.orbx", {"5550199"});
    std::vector<std::string> order;
    // While the prompt of the locked archive waits, the other archive is handed over; the
    // prompt is then cancelled. (The archive is unpacked off the GUI thread first, so the
    // window's timers run before the prompt shows as well.)
    QTimer waitForPrompt;
    QObject::connect(&waitForPrompt, &QTimer::timeout, &form, [&] {
        if (!form.Shelf().FormEnterPass() || !form.Shelf().FormEnterPass()->isVisible()) return;
        waitForPrompt.stop();
        QTimer::singleShot(50, &form, [&] {
            order.push_back("prompt cancelled");
            form.Shelf().FormEnterPass()->CloseButtonClick();
        });
        form.OpenHandedOffFile(handed);
        order.push_back("hand-off answered");
    });
    waitForPrompt.start(5);
    QString password = form.Shelf().DefaultArchivePassword();
    EXPECT_FALSE(form.Shelf().UnZipORBXFile(locked, password));
    EXPECT_EQ(order, (std::vector<std::string>{"prompt cancelled", "hand-off answered"}));
    for (QDeadlineTimer deadline(5000); conversationsShown() != 1 && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(conversationsShown(), 1);
    ASSERT_NE(rowOf(handed), nullptr);
    EXPECT_TRUE(rowOf(handed)->Showing());
}

TEST_F(ProgramEntry, TheFirstShowRegistersTheArchiveTypeForThisProgram) {
    TFormMain& form = makeWindow();
    std::vector<FileTypeRegistration> registered;
    form.RegisterFileType = [&](const FileTypeRegistration& type) { registered.push_back(type); };
    form.show();
    ASSERT_EQ(registered.size(), 1U);
    const FileTypeRegistration& type = registered[0];
    EXPECT_EQ(type.extension, ".orbx");
    EXPECT_EQ(type.typeName, "QuillSMS.orbx");
    EXPECT_EQ(type.program, QCoreApplication::applicationFilePath());
    EXPECT_EQ(type.contentType, "application/x-qsmsorbx");
    EXPECT_EQ(type.displayName, "Quillet SMS Encrypt File");
    EXPECT_EQ(type.programName, "Morwen iPhone SMS");
    EXPECT_EQ(type.icon.size(), QSize(48, 48));
    EXPECT_EQ(form.windowTitle(), "Morwen iPhone SMS") << "what the task bar shows";
    form.hide();
    form.show();
    EXPECT_EQ(registered.size(), 1U);
}

TEST_F(ProgramEntry, AFailedRegistrationIsLoggedAndTheStartGoesOn) {
    TFormMain& form = makeWindow();
    form.RegisterFileType = [](const FileTypeRegistration&) {
        throw std::runtime_error("Cannot write /x/y.desktop");
    };
    form.show();
    EXPECT_NE(log().find("SetAssociatedExt:Cannot write /x/y.desktop"), std::string::npos) << log();
    EXPECT_NE(form.Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag), nullptr)
        << "the rest of the start ran";
}

}  // namespace
}  // namespace quill
