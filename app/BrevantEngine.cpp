/*
 * Carries out the engine's commands on its parameter set: reading and writing the parameter file,
 * the File menu's open, save and save-as, the window titles built from the identifier, and the
 * shutdown. The constructor wires the parts together. The log writer feeds the display, the relay
 * records into logging's recorder, and side state changes reach logging. All talk with the user
 * goes through the FrontEnd reference.
 */
#include "app/BrevantEngine.h"

#include <QDateTime>
#include <QDir>
#include <pwd.h>
#include <unistd.h>

BrevantEngine::BrevantEngine(FrontEnd& frontEnd, DisplaySink& displaySink)
    : m_frontEnd(frontEnd), m_currentPath(defaultParameterFile()), m_display(m_params, displaySink),
      m_logging(m_params, frontEnd, m_display, m_relay), m_relay(m_params, frontEnd, m_display) {
    // The parameter file reports nothing itself: only the commands below tell the user.
    m_paramFile.SetShowErrors(false);
    m_logging.writer().setUserName(userName());
    m_display.setLogWriter(&m_logging.writer());
    m_relay.setRecorder(&m_logging.recorder());
    m_relay.setSideStateHandler([this](Side side) { m_logging.sideStateChanged(side); });
}

QString BrevantEngine::defaultParameterFile() {
    return QDir::current().filePath(QStringLiteral("Brevant.dat"));
}

QString BrevantEngine::userName() {
    // Looks up the account of the effective user id; with no entry or no name it falls back to the
    // USER environment variable, which may be empty.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

bool BrevantEngine::loadAtStart() {
    const bool loaded = LoadParameters(m_paramFile, m_currentPath, m_params);
    // Logging takes its configuration from the parameters, so it must follow every load, whether
    // the load succeeded or not.
    m_logging.takeConfig();
    return loaded;
}

bool BrevantEngine::save(const QString& path) {
    // Lets the front end write edits still pending in its fields into the parameters before they
    // are saved.
    m_frontEnd.commitEdits();
    return SaveParameters(m_paramFile, path, m_params, userName(), QDateTime::currentDateTime());
}

bool BrevantEngine::saveAtClose() {
    return save(m_currentPath);
}

BrevantEngine::OpenResult BrevantEngine::cmdOpen() {
    // While either side is started, opening needs a yes from the user; a no leaves everything as
    // it was.
    if (m_relay.anyStarted() &&
        !m_frontEnd.askYesNo(QStringLiteral("This will close all serial ports and delete all "
                                            "output !\nDo you want to proceed ?"),
                             true))
        return OpenResult::Unchanged;
    const QString chosen = m_frontEnd.chooseFileToOpen(m_currentPath, QLatin1String(kFileFilter),
                                                       QLatin1String(kFileExtension));
    if (chosen.isEmpty())
        return OpenResult::Unchanged;
    const QString previous = m_currentPath;
    // The path is set before loading and restored on failure, so a failed open keeps the previous
    // file as the current one while the values already read stay in effect.
    m_currentPath = chosen;
    const bool loaded = LoadParameters(m_paramFile, m_currentPath, m_params);
    m_logging.takeConfig(); // also what a failed read changed
    if (loaded) {
        // Only a complete load stops both sides and clears the display, as the confirmation
        // warned.
        m_relay.stop(Side::A);
        m_relay.stop(Side::B);
        m_display.clear();
        return OpenResult::Loaded;
    }
    m_currentPath = previous;
    m_frontEnd.showMessage(
        QStringLiteral("Error while reading parameters !\nPlease check your adjustment !"));
    return OpenResult::Failed;
}

void BrevantEngine::cmdSave() {
    m_frontEnd.showMessage(save(m_currentPath) ? QStringLiteral("Parameters successfully saved !")
                                               : QStringLiteral("Error saving parameters !!!"));
}

void BrevantEngine::cmdSaveAs() {
    const QString chosen = m_frontEnd.chooseFileToSave(m_currentPath, QLatin1String(kFileFilter),
                                                       QLatin1String(kFileExtension));
    if (chosen.isEmpty())
        return;
    // A throwaway create-for-write checks that the chosen file can be made before the current path
    // changes; if it cannot, the current path is kept.
    CFileNeu probe;
    probe.SetShowErrors(false);
    if (!probe.OpenFile(chosen, CFileNeu::kModeCreateWrite)) {
        m_frontEnd.showMessage(QStringLiteral("Unable to create file !"));
        return;
    }
    probe.Close();
    m_currentPath = chosen;
    // cmdSave saves to the new path and reports success or failure.
    cmdSave();
}

QString BrevantEngine::startTitle() const {
    return m_params.identifier.isEmpty()
               ? QStringLiteral("Brevant VSP Edition")
               : QStringLiteral("Brevant VSP Edition - %1").arg(m_params.identifier);
}

QString BrevantEngine::identifierTitle() const {
    return m_params.identifier.isEmpty() ? QStringLiteral("Brevant")
                                         : QStringLiteral("Brevant - %1").arg(m_params.identifier);
}

void BrevantEngine::closeDown(bool save) {
    // Logging closes before the sides stop, and the settings are saved last.
    m_logging.closeDown(); // logging, then the recorder
    m_relay.stop(Side::A);
    m_relay.stop(Side::B);
    if (save)
        saveAtClose();
}
