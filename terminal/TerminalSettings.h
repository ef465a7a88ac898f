#pragma once

#include <QString>
#include <array>

// What Enter in the terminal's input line adds to the line it sends.
enum class LineEnding { None, Cr, Lf, CrLf };
// Which received bytes end a line on the terminal's screen. Lf: LF (a CR shows nothing); Cr:
// CR (an LF shows nothing); CrLf: only the pair; Auto: CR, LF or CR LF, the pair counting once.
enum class ScreenNewline { Lf, Cr, CrLf, Auto };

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
    // The input line: the ending its Enter adds, and whether it holds hex digit pairs (sent as
    // exactly those bytes, no ending).
    LineEnding lineEnding = LineEnding::CrLf;
    bool lineHex = false;
    // The screen: received blocks shown as hex with their characters, and what ends a line.
    bool showHex = false;
    ScreenNewline newline = ScreenNewline::Lf;

    bool operator==(const TerminalSettings&) const = default;
};
