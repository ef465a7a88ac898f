#pragma once

#include "base/Notices.h"

#include <QString>

class JobControl;

// What the engine asks of its front end (the GUI, the headless relay or a test) besides the
// notices: questions, file choices and the edits to take from the controls. Only the commands
// of BrevantEngine ask, on the front end's thread; the data path only sends notices.
class FrontEnd : public Notices {
public:
    // A question with Yes and No buttons; `defaultNo` makes No the default button.
    virtual bool askYesNo(const QString& text, bool defaultNo) = 0;
    // A question with OK and Cancel buttons; true for OK. A front end that cannot ask
    // answers Cancel.
    virtual bool askOkCancel(const QString&) { return false; }

    // A file dialog. `filter` uses the "Name (*.x)|*.x|...||" form (see qtFileFilter);
    // an empty result means the user cancelled.
    virtual QString chooseFileToOpen(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) = 0;
    virtual QString chooseFileToSave(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) = 0;

    // Takes what the user typed into the controls into the settings (before a save).
    virtual void commitEdits() {}
    // Takes one side's panel into its settings before the side starts, with "Get It" of its
    // rate field, so that the typed rate decides.
    virtual void commitPanel(Side) {}

    // A worker thread runs a long job (the playback of a recorder file): show its progress
    // and let the user abort it; return once it has ended and the user let go. The default
    // has no user: it serves the event loop until the job has ended.
    virtual void runJob(JobControl& job);
};

// Turns a filter "Data files (*.dat)|*.dat|All files (*.*)|*.*||" into the Qt form
// "Data files (*.dat);;All files (*.*)".
QString qtFileFilter(const QString& filter);
