#pragma once

#include <QByteArray>
#include <QRect>
#include <QSettings>
#include <QString>
#include <optional>

// What the window keeps of its own between runs: its geometry, the zoom of the traffic views,
// whether they show time stamps and the side column (both on at first), whether the Hex view
// shows time stamps too (off at first), and the last folder of each kind of file dialog. These live
// apart from the parameter file, which stays exchangeable with other installations, in the file
// Brevant.conf of the user's configuration folder (see PortResolver::configFolder). Every change is
// written at once.
class WindowSettings {
public:
    static QString defaultPath();
    explicit WindowSettings(const QString& path = defaultPath());

    QByteArray geometry() const;
    void setGeometry(const QByteArray& geometry);
    // Where the window opens the first time (no geometry kept yet) on a screen whose free
    // room is `available`: about three quarters of it, centred; an empty rectangle means
    // maximised, which a screen less than kMaximiseBelow pixels high gets.
    static constexpr int kMaximiseBelow = 800;
    static QRect firstGeometry(const QRect& available);
    int viewZoom() const;
    void setViewZoom(int points);
    // Whether the port panels are folded to one line each; none until the user chose.
    std::optional<bool> panelsFolded() const;
    void setPanelsFolded(bool folded);
    bool showStamps() const;
    void setShowStamps(bool on);
    bool showHexStamps() const;
    void setShowHexStamps(bool on);
    bool showSides() const;
    void setShowSides(bool on);
    // The folder the last file of kind `kind` (its extension: "dat", "log", "rec") was chosen
    // in; empty when none was.
    QString lastFolder(const QString& kind) const;
    void setLastFolder(const QString& kind, const QString& folder);

private:
    QSettings m_settings;
};
