#pragma once

#include "app/FrontEnd.h"
#include "logging/Logging.h"
#include "settings/CFileNeu.h"
#include "settings/ParameterFile.h"
#include "traffic/Relay.h"
#include "traffic/TrafficDisplay.h"

#include <QString>

// The engine behind the main window: it owns every setting and the parameter file, and
// carries out the commands that do not draw. The GUI, the headless front end and the tests
// drive it through the same calls; it talks back only through its FrontEnd.
class BrevantEngine {
public:
    BrevantEngine(FrontEnd& frontEnd, DisplaySink& displaySink);

    Parameters& parameters() { return m_params; }
    const Parameters& parameters() const { return m_params; }

    // The parameter file read at start and written at close.
    const QString& currentParameterFile() const { return m_currentPath; }
    void setCurrentParameterFile(const QString& path) { m_currentPath = path; }
    static QString defaultParameterFile(); // "Brevant.dat" in the current folder

    // Reads the current parameter file over the defaults; a missing or unreadable file
    // leaves the defaults and is not reported.
    bool loadAtStart();
    // Saves to the current parameter file; not reported.
    bool saveAtClose();

    // File menu commands. They ask the front end for confirmations and files and report
    // their result in its message boxes.
    enum class OpenResult {
        Unchanged, // cancelled
        Loaded,    // the chosen file was read completely and is now the current one
        Failed     // reported; the values read before the failure are in effect
    };
    OpenResult cmdOpen();
    void cmdSave();
    void cmdSaveAs();

    // The window titles: at start, and after the identifier was edited.
    QString startTitle() const;
    QString identifierTitle() const;

    TrafficDisplay& display() { return m_display; }
    Relay& relay() { return m_relay; }
    Logging& logging() { return m_logging; }

    // Closes down in the order the program ends: logging, recording, side A, side B, then
    // the settings are saved (unless `save` is false).
    void closeDown(bool save = true);

    // The login name of the user, written into the parameter file and log headers.
    static QString userName();

    static constexpr const char* kFileFilter = "Data files (*.dat)|*.dat|All files (*.*)|*.*||";
    static constexpr const char* kFileExtension = "*.dat";

private:
    bool save(const QString& path);

    FrontEnd& m_frontEnd;
    Parameters m_params;
    CFileNeu m_paramFile;
    QString m_currentPath;
    TrafficDisplay m_display;
    Logging m_logging; // takes the relay's blocks; wired up once the relay exists
    Relay m_relay;     // last: it stops the sides, and so their watchers, before the rest goes
};
