#pragma once

#include <QString>

namespace quill {

// Shows a file selected in the desktop's file manager (the freedesktop FileManager1 service on
// the session bus); where no file manager answers, opens the file's folder instead. The path is
// handed over as a URL, never through a command line.
void showInFileManager(const QString& file);

}  // namespace quill
