#pragma once

#include <QString>
#include <array>

// The terminal window's settings that live in the parameter file.
struct TerminalSettings {
    static constexpr int kUploadFiles = 5;
    static constexpr int kFunctionKeys = 9; // F2..F10

    bool echoTyped = false;
    bool hexInput = false;
    int enterMode = 0; // what Enter sends: 0 CR LF, 1 CR, 2 LF
    std::array<QString, kUploadFiles> uploadFiles;
    std::array<QString, kFunctionKeys> functionKeyTexts; // texts in use of F2..F10
    bool functionKeyHex = false;
    std::array<bool, kFunctionKeys> functionKeyEnter{};
    bool uploadDelay = false;
    QString delayMs = QStringLiteral("10");
    QString delayBytes = QStringLiteral("1");

    bool operator==(const TerminalSettings&) const = default;
};
