#pragma once

// Control ids of the installer's and the uninstaller's dialogs. Every widget carries its id
// in the property kControlIdProperty, so that tests name a control by the same number.
namespace setupids {

inline constexpr const char* kControlIdProperty = "controlId";

// Installer: start dialog
inline constexpr int SetupStartInstall = 1004;
inline constexpr int SetupStartClose = 1005;
// Installer: options
inline constexpr int EditionStandard = 1022;
inline constexpr int EditionVsp = 1023;
inline constexpr int InstallFolder = 1024;
inline constexpr int OptionsSearch = 1005;
inline constexpr int OptionsInstall = 1004;
inline constexpr int OptionsAbort = 1008;
// Installer: feedback request
inline constexpr int WhyText = 1032;
inline constexpr int WhyShutUp = 1004;
// Installer: progress
inline constexpr int SetupLog = 1027;
inline constexpr int SetupFinished = 1025;

// Uninstaller: start dialog
inline constexpr int UninstallStartDeInstall = 1000;
inline constexpr int UninstallStartClose = 1001;
// Uninstaller: options
inline constexpr int UninstallFolder = 1003;
inline constexpr int UninstallSearch = 1004;
inline constexpr int UninstallAbort = 1001;
inline constexpr int UninstallOk = 1002;
// Uninstaller: progress
inline constexpr int UninstallLog = 1005;
inline constexpr int UninstallFinished = 1004;

} // namespace setupids
