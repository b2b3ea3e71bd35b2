#include "widgets/SkinText.h"

namespace quill {

QString withoutAccelerators(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] != u'&') {
            shown += caption[i];
        } else if (i + 1 < caption.size()) {
            shown += caption[++i];  // the marked letter, or the second "&" of "&&"
        }
    }
    return shown;
}

}  // namespace quill
