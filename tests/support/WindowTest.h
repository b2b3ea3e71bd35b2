#pragma once

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace quill::test {

// The base of the main window tests: a window over a private work folder and settings file,
// freed before the folder is removed.
class WindowTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(work()); }

    [[nodiscard]] std::filesystem::path work() const { return dir_.path() / "work"; }
    [[nodiscard]] QString iniFile() const { return toQString(dir_.path() / "settings.ini"); }

    // Builds a new window (replacing an earlier one), not shown yet.
    TFormMain& makeWindow() {
        TFormMain::Options options;
        options.workFolder = work();
        options.settingsFile = iniFile();
        options.connectorProgram = connectorProgram;
        options.backupTool = backupTool;
        form_ = std::make_unique<TFormMain>(options);
        // The desktop's file-type registration has tests of its own.
        form_->RegisterFileType = [](const FileTypeRegistration&) {};
        return *form_;
    }

    // The error log of the work folder; empty while nothing was logged.
    [[nodiscard]] std::string log() const { return readFileIfPresent(TLogClass::LogPath(work())); }

    TempDir dir_;
    // The device connector the window starts: a program that ends at once, unless a test says
    // otherwise (empty: the window's own choice).
    QString connectorProgram = QStandardPaths::findExecutable(QStringLiteral("true"));
    // The device backup tool the window runs: one that writes nothing and ends at once, unless a
    // test says otherwise, so that no test ever reaches a device.
    QString backupTool = QStandardPaths::findExecutable(QStringLiteral("true"));
    std::unique_ptr<TFormMain> form_;
};

}  // namespace quill::test
