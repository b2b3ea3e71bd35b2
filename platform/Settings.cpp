#include "platform/Settings.h"

#include "common/Error.h"

namespace quill {

namespace {

constexpr const char* kStoreName = "Morwen Quillet SMS";

}  // namespace

SettingsStore::SettingsStore()
#ifdef Q_OS_WIN
    : settings_(std::make_unique<QSettings>(
          QStringLiteral("HKEY_CURRENT_USER\\Software\\") + kStoreName, QSettings::NativeFormat))
#else
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QString::fromUtf8(kStoreName)))
#endif
{
}

SettingsStore::SettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

QString SettingsStore::value(const Setting& setting) const {
    QString stored = settings_->value(QString::fromUtf8(setting.key)).toString();
    return stored.isEmpty() ? QString::fromUtf8(setting.defaultValue) : stored;
}

void SettingsStore::setValue(const Setting& setting, const QString& value) {
    settings_->setValue(QString::fromUtf8(setting.key), value);
}

void SettingsStore::sync() {
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
        throw Error("Cannot write the settings to " + settings_->fileName().toStdString());
}

}  // namespace quill
