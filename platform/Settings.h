#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "export/OrbxArchive.h"

namespace quill {

// The program's settings, all strings, each named here once with its default. A value that is
// not stored reads as its default; the defaults that depend on the machine ("SP") are worked
// out by the main window.
struct Setting {
    const char* key;
    const char* defaultValue;
};

inline constexpr Setting kSavePathSetting{"SP", ""};
inline constexpr Setting kSaveTypeSetting{"ST", "1"};
// The password of archives that their user does not protect with one of his own. It is read
// from the settings, never written, logged or shown.
inline constexpr Setting kDefaultArchivePasswordSetting{"DefaultArchivePassword",
                                                        kDefaultArchivePassword};

// The order of the conversation list: "As stored", "Recent" or "Name".
inline constexpr Setting kListOrderSetting{"ListOrder", "As stored"};

// A folder of device backups to list besides the usual one.
inline constexpr Setting kBackupFolderSetting{"BackupFolder", ""};

// The device backup tool program, when not idevicebackup2 on the PATH.
inline constexpr Setting kBackupToolSetting{"BackupTool", ""};

// The main window's place and size when it was last closed ("x,y,width,height", in the
// desktop's coordinates, as it is when not maximised), and whether it was maximised ("1").
inline constexpr Setting kWindowPlaceSetting{"WindowPlace", ""};
inline constexpr Setting kWindowMaximizedSetting{"WindowMaximized", "0"};

// The current user's settings store "Morwen Quillet SMS": the registry under the current user
// on Windows, an INI file in the user's config folder elsewhere.
class SettingsStore {
public:
    SettingsStore();
    // A store in the given INI file, for tests and tools.
    explicit SettingsStore(const QString& iniFile);

    // The stored value; the setting's default when it is missing or empty.
    [[nodiscard]] QString value(const Setting& setting) const;
    void setValue(const Setting& setting, const QString& value);
    // Writes what was set to the store. Throws quill::Error when the store cannot be written.
    void sync();

    [[nodiscard]] QString location() const { return settings_->fileName(); }

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace quill
