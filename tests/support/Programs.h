#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <initializer_list>

namespace quill::test {

// Copies each program into `folder`, owner-only and executable: started from there, the folder
// is its work folder.
inline void copyPrograms(const std::filesystem::path& folder,
                         std::initializer_list<const char*> programs) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const char* program : programs) {
        const fs::path target = folder / fs::path(program).filename();
        fs::copy_file(program, target);
        fs::permissions(target, fs::perms::owner_all);
    }
}

// The environment of a program started headless with a private home `home` (created), its
// config and data folders below it; the runtime folder stays the test's own.
inline QProcessEnvironment headlessEnvironment(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    const QString folder = QString::fromStdString(home.string());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", folder);
    env.insert("XDG_CONFIG_HOME", folder + "/config");
    env.insert("XDG_DATA_HOME", folder + "/data");
    return env;
}

}  // namespace quill::test
