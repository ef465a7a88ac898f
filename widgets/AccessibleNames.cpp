/*
 * Gives unnamed input fields of a widget tree the text a sighted user reads beside them, so
 * assistive technology can read it out. fill walks every descendant of the root and keeps those
 * that isInputField accepts and that have no accessible name yet. For each, visibleName tries
 * three sources in turn: a buddy label anywhere in the window, then the label before the field in
 * its own layout, then the titles of enclosing group boxes. labelBefore finds the layout that
 * directly holds the field through holderOf and reads the label according to that layout's kind.
 * Each label text is normalised by spoken before it is used.
 */
#include "widgets/AccessibleNames.h"

#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>

namespace AccessibleNames {

namespace {

// A label's text as read out: mnemonic marks and the closing colon of "Find :" taken away.
QString spoken(const QString& text) {
    // Example: "&Find :" becomes "Find :", then "Find" once the colon is chopped; "A&&B" becomes
    // "A&B". A lone '&' at the very end is kept because no character follows it.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i; // "&&" is one '&', "&F" is 'F'
        out += text[i];
    }
    out = out.trimmed();
    // Loops so that repeated colons with spaces between them go as well, e.g. "Name: :" gives
    // "Name".
    while (out.endsWith(QLatin1Char(':')))
        out = out.chopped(1).trimmed();
    return out;
}

// The layout under `layout` that holds `widget` as one of its own items, with its index.
QLayout* holderOf(QLayout* layout, const QWidget* widget, int& index) {
    // Searches depth first through nested layouts; `index` is the position inside the innermost
    // layout that holds the widget, which is what the grid and box lookups below need.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            index = i;
            return layout;
        }
        if (QLayout* inner = item->layout()) {
            if (QLayout* found = holderOf(inner, widget, index))
                return found;
        }
    }
    return nullptr;
}

QString labelText(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label ? spoken(label->text()) : QString();
}

// The label before `widget` in its layout row; empty when an input field or nothing comes
// first.
QString labelBefore(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent || !parent->layout())
        return {};
    int index = -1;
    QLayout* layout = holderOf(parent->layout(), widget, index);
    if (!layout)
        return {};
    // A null or non-QLabel label yields an empty text here. labelForField takes a non-const
    // widget, hence the cast.
    if (auto* form = qobject_cast<QFormLayout*>(layout))
        return labelText(form->labelForField(const_cast<QWidget*>(widget)));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        // Walks left along the same row and skips empty cells and widgets that are neither labels
        // nor inputs. It stops at an input field, so in "Rate [combo] [spin]" the spin box does
        // not take the combo's label "Rate".
        for (int c = column - 1; c >= 0; --c) {
            const QLayoutItem* item = grid->itemAtPosition(row, c);
            const QWidget* before = item ? item->widget() : nullptr;
            if (!before)
                continue;
            if (const QString text = labelText(before); !text.isEmpty())
                return text;
            if (isInputField(before))
                break;
        }
        return {};
    }
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        for (int i = index - 1; i >= 0; --i) {
            const QWidget* before = box->itemAt(i)->widget();
            if (!before)
                continue;
            if (const QString text = labelText(before); !text.isEmpty())
                return text;
            // A box row also stops at any button, since a check box or push button with its own
            // text is not a caption for what follows it.
            if (isInputField(before) || qobject_cast<const QAbstractButton*>(before))
                break;
        }
    }
    return {};
}

// The line edit inside a combo or spin box is named with its owner.
bool isPartOfAnother(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    // Such inner editors are not counted as fields, so only the combo or spin box itself gets the
    // name.
    return qobject_cast<const QComboBox*>(parent) || qobject_cast<const QAbstractSpinBox*>(parent);
}

} // namespace

bool isInputField(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
        qobject_cast<const QTextEdit*>(widget))
        return !isPartOfAnother(widget);
    // A check box or radio button with text already reads its own text; only one without text
    // needs a name.
    if (const auto* box = qobject_cast<const QCheckBox*>(widget))
        return box->text().isEmpty();
    if (const auto* radio = qobject_cast<const QRadioButton*>(widget))
        return radio->text().isEmpty();
    return false;
}

QString visibleName(const QWidget* widget) {
    // Looks through the whole window, not only the root given to fill, since a buddy label may sit
    // outside it; the first label whose text is not empty after spoken wins.
    for (const QLabel* label : widget->window()->findChildren<QLabel*>()) {
        if (label->buddy() == widget && !spoken(label->text()).isEmpty())
            return spoken(label->text());
    }
    if (const QString text = labelBefore(widget); !text.isEmpty())
        return text;
    // Climbs through the parents up to and including the window, taking the nearest group box
    // whose title is not empty.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (const auto* group = qobject_cast<const QGroupBox*>(up)) {
            if (const QString title = spoken(group->title()); !title.isEmpty())
                return title;
        }
        if (up->isWindow())
            break;
    }
    return {};
}

int fill(QWidget* root) {
    int left = 0;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Fields that already have a name are skipped and not counted in the result.
        if (!isInputField(widget) || !widget->accessibleName().isEmpty())
            continue;
        const QString name = visibleName(widget);
        if (name.isEmpty())
            ++left;
        else
            widget->setAccessibleName(name);
    }
    return left;
}

} // namespace AccessibleNames
