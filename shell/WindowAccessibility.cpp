#include "shell/WindowAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <functional>

#include "export/TreeViewByPanel.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/SkinPanel.h"
#include "widgets/StripButton.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace quill {

namespace {

// A caption as read aloud: without the accelerator's "&" and the padding blanks.
QString spoken(QString caption) {
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(u'&');
    caption.replace(u'\x01', u'&');
    return caption.trimmed();
}

// A skinned control as the accessibility tree shows it: the role it plays and the name its
// caption (or the name its owner gave it) reads.
class SkinAccessible : public QAccessibleWidget {
public:
    SkinAccessible(QWidget* widget, QAccessible::Role role, std::function<QString()> name)
        : QAccessibleWidget(widget, role), name_(std::move(name)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // A name given to the control itself comes first.
            if (const QString given = widget()->accessibleName(); !given.isEmpty()) return given;
            if (QString own = name_(); !own.isEmpty()) return own;
            // A glyph button says what its hint says ("Close").
            return widget()->toolTip();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto* box = qobject_cast<const TXP_BoxBase*>(widget())) {
            s.checkable = true;
            s.checked = box->Checked();
        }
        return s;
    }

private:
    std::function<QString()> name_;
};

QAccessibleInterface* skinFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    using R = QAccessible::Role;
    if (auto* b = qobject_cast<TStripButton*>(widget))
        return new SkinAccessible(widget, R::PushButton, [b] { return spoken(b->Caption()); });
    if (auto* b = qobject_cast<TButton1*>(widget))
        return new SkinAccessible(widget, R::PushButton, [b] { return spoken(b->Caption()); });
    if (auto* b = qobject_cast<TButton2*>(widget))
        return new SkinAccessible(widget, R::PushButton, [b] { return spoken(b->buttonText()); });
    if (auto* b = qobject_cast<TXP_RadioBox*>(widget))
        return new SkinAccessible(widget, R::RadioButton, [b] { return spoken(b->Caption()); });
    if (auto* b = qobject_cast<TXP_BoxBase*>(widget))
        return new SkinAccessible(widget, R::CheckBox, [b] { return spoken(b->Caption()); });
    if (auto* e = qobject_cast<TQuillSMSIndexPanel*>(widget))
        return new SkinAccessible(widget, R::ListItem, [e] { return e->spokenName(); });
    if (auto* m = qobject_cast<TQuillSMSPanel*>(widget))
        return new SkinAccessible(widget, R::StaticText, [m] { return m->spokenName(); });
    if (auto* row = qobject_cast<TTreeViewPanel*>(widget))
        return new SkinAccessible(widget, R::TreeItem, [row] { return row->DisplayText(); });
    if (auto* p = qobject_cast<TSkinPanel*>(widget)) {
        // The status line is read out when it changes (TSkinPanel::setCaption tells).
        const R role =
            widget->objectName() == QLatin1String("Notifier") ? R::StatusBar : R::StaticText;
        return new SkinAccessible(widget, role, [p] { return spoken(p->Caption()); });
    }
    return nullptr;
}

}  // namespace

void installSkinAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(skinFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace quill
