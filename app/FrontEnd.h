#pragma once

#include "serial/PortSettings.h"

#include <QString>

struct HitMark;
class JobControl;

// What the engine asks of its front end (the GUI, the headless relay or a test). The engine
// never shows anything itself: messages, questions and file choices all pass through here.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // A plain message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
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
    // A side started or stopped: the panel shows what the engine now allows.
    virtual void sideStateChanged(Side) {}
    // Mirroring switched an output line: the "DTR" or "RTS" box of the side shows it.
    enum class Line { Dtr, Rts };
    virtual void showControlLine(Side, Line, bool /*on*/) {}

    // The trigger's label changed: "Triggered !!!" on a hit, "Waiting ..." when it waits again.
    virtual void showTriggerState(const QString& /*label*/) {}
    // A trigger hit in the bytes of side A just shown: the views mark it.
    virtual void markTriggerHit(const HitMark&) {}
    // The trigger switched the display off.
    virtual void displaySwitchedOff() {}

    // Logging or the recorder started or stopped: the commands show what is now allowed.
    virtual void loggingStateChanged() {}
    // The indicators "Logging activ !" and "Recorder activ !" (they blink while a side runs).
    enum class Indicator { Logging, Recorder };
    virtual void showIndicator(Indicator, bool /*visible*/) {}
    // A worker thread runs a long job (the playback of a recorder file): show its progress
    // and let the user abort it; return once it has ended and the user let go. The default
    // has no user: it serves the event loop until the job has ended.
    virtual void runJob(JobControl& job);
};

// Turns a filter "Data files (*.dat)|*.dat|All files (*.*)|*.*||" into the Qt form
// "Data files (*.dat);;All files (*.*)".
QString qtFileFilter(const QString& filter);
