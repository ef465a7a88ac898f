#pragma once

#include "terminal/TerminalModel.h"

#include <QString>

// What the terminal window asks of the engine behind it: the keyboard's bytes, an upload, the
// download capture. The engine implements it; a test may stand in for it.
class TerminalCommands {
public:
    // Bytes typed, pasted or sent with a function key, as received on side B.
    virtual void terminalSend(const terminal::TerminalKeyboard::Output& output) = 0;
    // Sends a file as received on side B; the engine tells how it ended.
    virtual void upload(const QString& path) = 0;
    // The download capture of what side B sends; the engine tells its state.
    virtual bool startDownload(const QString& path) = 0;
    virtual void stopDownload() = 0;

protected:
    ~TerminalCommands() = default;
};
