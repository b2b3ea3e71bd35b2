// The one GoogleTest main of the Qt tests. Compiled with QUILL_TEST_GUI it runs the tests under
// a QApplication on the offscreen platform, otherwise under a QCoreApplication. Each run gets
// its own home, runtime and config folders, so no test sees the user's files or another run's.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>

#ifdef QUILL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray root = home.path().toLocal8Bit();
    qputenv("HOME", root);
    qputenv("XDG_RUNTIME_DIR", root);  // the folder is private (0700) already
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
