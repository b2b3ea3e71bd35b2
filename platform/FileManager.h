#pragma once

#include <QString>
#include <functional>

namespace quill {

// Shows a file selected in the desktop's file manager (the freedesktop FileManager1 service on
// the session bus); where no file manager answers, opens the file's folder instead. The path is
// handed over as a URL, never through a command line. `failed` is called (now or once the
// file manager has answered) when neither could be done.
void showInFileManager(const QString& file, const std::function<void()>& failed = {});

}  // namespace quill
