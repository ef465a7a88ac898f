#pragma once

#include <QString>

class QWidget;

// Names for assistive technology: every input field under `root` (line edits, spin boxes,
// combo boxes, text boxes, check boxes and radio buttons without a text of their own) that
// has no accessible name yet gets the text the user reads for it: the label whose buddy it
// is, else the label before it in its layout row (a form's label, the label to its left in a
// grid or a row of a box layout), else the title of its group box. Names set by hand stay.
namespace AccessibleNames {

// Whether `widget` takes input that needs a name read out.
bool isInputField(const QWidget* widget);
// The name the user reads for `widget` as described above; empty when nothing names it.
QString visibleName(const QWidget* widget);
// Gives every unnamed input field under `root` its visible name; returns how many are left
// without one.
int fill(QWidget* root);

} // namespace AccessibleNames
