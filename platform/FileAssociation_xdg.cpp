// File-type registration on freedesktop systems (shared-mime-info, desktop entries, the
// default-application list). Programs are run with argument lists, never through a shell.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>
#include <string>

#include "common/Error.h"
#include "platform/FileAssociation.h"

namespace quill {

namespace {

// A tool of the desktop that takes longer than this is taken for hung and stopped.
constexpr int kToolTimeoutMs = 10000;
constexpr int kIconSize = 48;
const QByteArray kDefaultsSection = "[Default Applications]";

[[noreturn]] void fail(const QString& message) {
    throw Error(message.toStdString());
}

// "QuillSMS.orbx" -> "quillsms-orbx": the base name of the registration's files.
QString registrationName(const QString& typeName) {
    QString name;
    for (const QChar c : typeName.toLower())
        name += ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) ? c : QChar(u'-');
    return name;
}

// Writes the file when its content differs from `content`; a file that is already right is
// left alone, modification time included. Returns whether it was written.
bool writeIfChanged(const QString& path, const QByteArray& content, bool ownerOnly = true) {
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.size() == content.size() &&
            existing.readAll() == content)
            return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) fail(QStringLiteral("Cannot create the folder ") + folder);
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    if (ownerOnly || !existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    return true;
}

QByteArray readIfPresent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a desktop tool when it is installed, with the registration's folders as the user's.
// Returns false when the tool is not installed; throws when it fails or hangs.
bool runTool(const QString& name, const QStringList& arguments, const DesktopFolders& folders) {
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) return false;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folders.dataHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folders.configHome);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs))
        fail(name + QStringLiteral(" did not start: ") + process.errorString());
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
        fail(name + QStringLiteral(" did not finish in time"));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        fail(name + QStringLiteral(" failed (exit status %1)").arg(process.exitCode()) +
             (error.isEmpty() ? QString() : QStringLiteral(": ") + error.section(u'\n', 0, 0)));
    }
    return true;
}

QByteArray mimePackage(const FileTypeRegistration& type, const QString& iconName) {
    const QString xml = QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<mime-info xmlns=\"http://www.freedesktop.org/standards/"
                            "shared-mime-info\">\n"
                            "  <mime-type type=\"%1\">\n"
                            "    <comment>%2</comment>\n"
                            "    <sub-class-of type=\"application/zip\"/>\n"
                            "    <icon name=\"%3\"/>\n"
                            "    <glob pattern=\"*%4\"/>\n"
                            "  </mime-type>\n"
                            "</mime-info>\n")
                            .arg(type.contentType.toHtmlEscaped(), type.displayName.toHtmlEscaped(),
                                 iconName.toHtmlEscaped(), type.extension.toHtmlEscaped());
    return xml.toUtf8();
}

// A value of a desktop entry's string type: its escapes for backslash and control characters.
QString desktopString(const QString& text) {
    QString value;
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'\\':
                value += QStringLiteral("\\\\");
                break;
            case u'\n':
                value += QStringLiteral("\\n");
                break;
            case u'\t':
                value += QStringLiteral("\\t");
                break;
            case u'\r':
                value += QStringLiteral("\\r");
                break;
            default:
                value += c;
        }
    }
    return value;
}

QByteArray desktopEntry(const FileTypeRegistration& type, const QString& iconName) {
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n");
    entry += QStringLiteral("Name=") + desktopString(type.programName) + u'\n';
    entry += QStringLiteral("Comment=Opens ") + desktopString(type.displayName) +
             QStringLiteral(" archives\n");
    entry += QStringLiteral("Exec=") + desktopExecLine(type.program) + u'\n';
    if (!type.icon.isNull()) entry += QStringLiteral("Icon=") + iconName + u'\n';
    entry += QStringLiteral("MimeType=") + type.contentType + QStringLiteral(";\n");
    // The entry only associates the type; the program keeps out of the application menus.
    entry += QStringLiteral("NoDisplay=true\nTerminal=false\n");
    return entry.toUtf8();
}

QByteArray pngOf(const QImage& icon) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .save(&buffer, "PNG");
    return bytes;
}

// The first application of a type's entry in the default-application section of a
// mimeapps.list, or nothing.
QByteArray defaultApplication(const QByteArray& list, const QByteArray& contentType) {
    bool inSection = false;
    for (const QByteArray& raw : list.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line == kDefaultsSection;
        } else if (inSection) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == contentType)
                return line.mid(equals + 1).trimmed().split(';').value(0).trimmed();
        }
    }
    return {};
}

// The list with `desktopId` as the type's default application, every other line kept.
QByteArray withDefaultApplication(const QByteArray& list, const QByteArray& contentType,
                                  const QByteArray& desktopId) {
    const QByteArray entry = contentType + '=' + desktopId + ';';
    QList<QByteArray> lines = list.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            if (section >= 0) break;
            if (line == kDefaultsSection) section = i;
        } else if (section >= 0) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == contentType) {
                lines[i] = entry;
                return lines.join('\n') + '\n';
            }
        }
    }
    if (section >= 0) {
        lines.insert(section + 1, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QByteArray());
        lines.append(kDefaultsSection);
        lines.append(entry);
    }
    return lines.join('\n') + '\n';
}

}  // namespace

DesktopFolders DesktopFolders::user() {
    return {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
}

QString desktopExecLine(const QString& program) {
    // Inside double quotes a backslash escapes '"', '`', '$' and '\' itself.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A literal percent sign is doubled, so that it is not read as a field code; the string
    // escapes of the file format come last, as a reader undoes them first.
    quoted.replace(u'%', QStringLiteral("%%"));
    return desktopString(quoted) + QStringLiteral(" %f");
}

void SetAssociatedExt(const FileTypeRegistration& type, const DesktopFolders& folders) {
    if (folders.dataHome.isEmpty() || folders.configHome.isEmpty())
        fail(QStringLiteral("No data or config folder of the user"));
    if (type.program.isEmpty()) fail(QStringLiteral("No program to open the file type with"));
    const QString name = registrationName(type.typeName);
    const QString desktopId = name + QStringLiteral(".desktop");
    QString iconName = type.contentType;
    iconName.replace(u'/', u'-');
    const QDir data(folders.dataHome);

    // 1. The type itself, with its icon.
    const QString mimeFolder = data.filePath(QStringLiteral("mime"));
    bool mimeChanged =
        writeIfChanged(mimeFolder + QStringLiteral("/packages/") + name + QStringLiteral(".xml"),
                       mimePackage(type, iconName));
    if (!type.icon.isNull())
        writeIfChanged(
            data.filePath(QStringLiteral("icons/hicolor/%1x%1/mimetypes/").arg(kIconSize) +
                          iconName + QStringLiteral(".png")),
            pngOf(type.icon));
    if (mimeChanged || !QFileInfo::exists(mimeFolder + QStringLiteral("/mime.cache")))
        runTool(QStringLiteral("update-mime-database"), {mimeFolder}, folders);

    // 2. The program that opens it.
    const QString applications = data.filePath(QStringLiteral("applications"));
    const bool entryChanged =
        writeIfChanged(applications + u'/' + desktopId, desktopEntry(type, iconName));
    if (entryChanged || !QFileInfo::exists(applications + QStringLiteral("/mimeinfo.cache")))
        runTool(QStringLiteral("update-desktop-database"), {applications}, folders);

    // 3. That program as the type's default.
    const QString mimeApps = QDir(folders.configHome).filePath(QStringLiteral("mimeapps.list"));
    const QByteArray list = readIfPresent(mimeApps);
    if (defaultApplication(list, type.contentType.toUtf8()) == desktopId.toUtf8()) return;
    if (!runTool(QStringLiteral("xdg-mime"),
                 {QStringLiteral("default"), desktopId, type.contentType}, folders))
        writeIfChanged(mimeApps,
                       withDefaultApplication(list, type.contentType.toUtf8(), desktopId.toUtf8()),
                       /*ownerOnly=*/false);
}

}  // namespace quill
