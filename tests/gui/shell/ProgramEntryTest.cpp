// The main window's part in the program's entry: the archive file type it registers when shown
// and the archives handed over by a second start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <vector>

#include "platform/FileAssociation.h"
#include "shell/FrmMain.h"
#include "tests/support/WindowTest.h"

namespace quill {
namespace {

class ProgramEntry : public test::WindowTest {};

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
    EXPECT_NE(log().find("SetAssociatedExt:Cannot write /x/y.desktop"), std::string::npos)
        << log();
    EXPECT_NE(form.FindTreeViewPanel(TFormMain::kDeviceRowTag), nullptr)
        << "the rest of the start ran";
}

}  // namespace
}  // namespace quill
