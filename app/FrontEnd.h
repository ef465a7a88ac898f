#pragma once

#include <QString>

// What the engine asks of its front end (the GUI, the headless relay or a test). The engine
// never shows anything itself: messages, questions and file choices all pass through here.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // A plain message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // A question with Yes and No buttons; `defaultNo` makes No the default button.
    virtual bool askYesNo(const QString& text, bool defaultNo) = 0;

    // A file dialog. `filter` uses the "Name (*.x)|*.x|...||" form (see qtFileFilter);
    // an empty result means the user cancelled.
    virtual QString chooseFileToOpen(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) = 0;
    virtual QString chooseFileToSave(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) = 0;

    // Takes what the user typed into the controls into the settings (before a save).
    virtual void commitEdits() {}
};

// Turns a filter "Data files (*.dat)|*.dat|All files (*.*)|*.*||" into the Qt form
// "Data files (*.dat);;All files (*.*)".
QString qtFileFilter(const QString& filter);
