/*
 * Keeps the window's own state in an INI file at the given path through one QSettings, each value
 * under a fixed key. Every setter calls sync right after setValue, so each change reaches the file
 * before the next call. The getters supply the value for an absent key: zoom 0, time stamps and
 * side column on, hex time stamps off, an empty folder, and no answer at all for the folded
 * panels. firstGeometry is static and reads nothing stored.
 */
#include "settings/WindowSettings.h"

#include "serial/PortResolver.h"

namespace {

const QString kGeometry = QStringLiteral("window/geometry");
const QString kViewZoom = QStringLiteral("views/zoom");
const QString kPanelsFolded = QStringLiteral("panels/folded");
const QString kShowStamps = QStringLiteral("views/timeStamps");
const QString kShowHexStamps = QStringLiteral("views/hexTimeStamps");
const QString kShowSides = QStringLiteral("views/sideColumn");

// Each kind of dialog gets its own key, e.g. kind "log" is kept under folders/log.
QString folderKey(const QString& kind) {
    return QStringLiteral("folders/") + kind;
}

} // namespace

QString WindowSettings::defaultPath() {
    return PortResolver::configFolder() + QStringLiteral("/Brevant.conf");
}

// IniFormat with an explicit path makes this one file the store, not the platform's default place.
WindowSettings::WindowSettings(const QString& path) : m_settings(path, QSettings::IniFormat) {}

QByteArray WindowSettings::geometry() const {
    return m_settings.value(kGeometry).toByteArray();
}

void WindowSettings::setGeometry(const QByteArray& geometry) {
    m_settings.setValue(kGeometry, geometry);
    m_settings.sync();
}

int WindowSettings::viewZoom() const {
    return m_settings.value(kViewZoom, 0).toInt();
}

void WindowSettings::setViewZoom(int points) {
    m_settings.setValue(kViewZoom, points);
    m_settings.sync();
}

std::optional<bool> WindowSettings::panelsFolded() const {
    // Checked first so that a stored false and a key never written stay apart; value() alone gives
    // false for both.
    if (!m_settings.contains(kPanelsFolded))
        return std::nullopt;
    return m_settings.value(kPanelsFolded).toBool();
}

void WindowSettings::setPanelsFolded(bool folded) {
    m_settings.setValue(kPanelsFolded, folded);
    m_settings.sync();
}

bool WindowSettings::showStamps() const {
    return m_settings.value(kShowStamps, true).toBool();
}

void WindowSettings::setShowStamps(bool on) {
    m_settings.setValue(kShowStamps, on);
    m_settings.sync();
}

bool WindowSettings::showHexStamps() const {
    return m_settings.value(kShowHexStamps, false).toBool();
}

void WindowSettings::setShowHexStamps(bool on) {
    m_settings.setValue(kShowHexStamps, on);
    m_settings.sync();
}

bool WindowSettings::showSides() const {
    return m_settings.value(kShowSides, true).toBool();
}

void WindowSettings::setShowSides(bool on) {
    m_settings.setValue(kShowSides, on);
    m_settings.sync();
}

QString WindowSettings::lastFolder(const QString& kind) const {
    return m_settings.value(folderKey(kind)).toString();
}

void WindowSettings::setLastFolder(const QString& kind, const QString& folder) {
    m_settings.setValue(folderKey(kind), folder);
    m_settings.sync();
}

QRect WindowSettings::firstGeometry(const QRect& available) {
    // A screen 700 pixels high gets the empty rectangle, that is maximised.
    if (available.height() < kMaximiseBelow)
        return {};
    // Multiplied before dividing, e.g. 1366 by 768 gives 1024 by 576, which is then centred on the
    // free room.
    QRect room(0, 0, available.width() * 3 / 4, available.height() * 3 / 4);
    room.moveCenter(available.center());
    return room;
}
