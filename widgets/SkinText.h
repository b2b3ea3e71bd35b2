#pragma once

#include <QString>

namespace quill {

// The caption as shown: each "&" that marks an accelerator removed, "&&" shown as "&".
QString withoutAccelerators(const QString& caption);

}  // namespace quill
