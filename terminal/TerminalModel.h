#pragma once

#include "terminal/TerminalSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// What the terminal does without drawing: the text it shows, the rules of typed characters,
// the function keys and the checks of the upload delay. The terminal window and the terminal
// of brevant-relay drive the same classes.
//
// One byte is one character: bytes 0..255 show as the characters of the same code (Latin-1),
// so that nothing is lost or merged on the way to the view. A typed character above 255 is
// sent as its UTF-8 bytes.
namespace terminal {

// The value of one hex digit: '1'..'9' and 'A'..'F' (either case) count 1..15, every other
// character 0.
int hexDigitValue(QChar c);
// The byte two characters stand for: first × 16 + second ("0d" is 0x0D, "G5" 0x05, "7 " 0x70).
char hexPairValue(QChar first, QChar second);
// The bytes a text stands for, one byte per character up to 255, UTF-8 above.
QByteArray textBytes(QStringView text);
// CR LF, CR or LF for the Enter modes 0, 1, 2.
QByteArray enterSequence(int enterMode);
// Nothing, CR, LF or CR LF.
QByteArray lineEndingBytes(LineEnding ending);
// The bytes a line of hex stands for: pairs of the digits 0-9 and A-F (either case), blanks
// between bytes optional ("01 03 0A", "01030A"). A character that is no digit or a group of
// an odd number of digits refuses the whole line: the result is empty and `error` says what
// is wrong and where.
QByteArray hexLineBytes(QStringView text, QString* error);

// Turns the texts of the nine function-key edits (in settings.functionKeyTexts) into the texts
// in use: hex texts become blank-separated pairs, a key with its Enter box gets the Enter
// sequence at its end. Running it again changes nothing.
void rebuildFunctionKeyTexts(TerminalSettings& settings);
// The blocks a function key sends (F2 is 0): its text as one block, or for hex texts one
// block of one byte per pair followed by the Enter sequence as a block of its own.
QList<QByteArray> functionKeyBlocks(const TerminalSettings& settings, int key);

// Checks the pause and chunk of the paced upload, in this order: chunk above 1023, chunk
// below 1, pause above 5000, pause below 1 (an empty or non-numeric text counts 0). Each
// value out of range is set to its limit and its message is returned, in the order found.
QStringList checkUploadDelay(TerminalSettings& settings);
inline constexpr int kMaxChunk = 1023;
inline constexpr int kMaxPauseMs = 5000;
// A delay text read as a number and held within 1..limit, so that a value the checks have not
// seen (a parameter file edited by hand) cannot stall an upload.
int delayValue(const QString& text, int limit);

// The text of the terminal: bytes come in as the terminal shows them (BS erases the character
// before it; which of CR and LF end a line is chosen, by default LF does and a CR shows
// nothing). Text only grows at its end and shrinks from its end. Listeners see every change,
// so a view can follow without copying the text.
class TerminalScreen {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void appended(const QString& text) = 0;
        virtual void erasedLast() = 0;
        virtual void cleared() = 0;
    };
    void setListener(Listener* listener) { m_listener = listener; }

    // Which bytes end a line; a CR the choice keeps waiting for its LF is let go.
    void setNewline(ScreenNewline newline);
    // Received blocks shown as hex (showReceived).
    void setShowHex(bool on) { m_showHex = on; }

    // Bytes as text: the line ends chosen become line breaks, a CR LF cut between two calls
    // counts as the pair.
    void show(QByteArrayView bytes);
    // Bytes the device sent: as show(), or with hex shown, on lines of their own, up to
    // kHexBytesPerLine a line, as blank-separated digit pairs with the characters beside
    // them (those that show nothing as '.').
    void showReceived(QByteArrayView bytes);
    static constexpr int kHexBytesPerLine = 16;
    // The last line is empty: what is shown next starts a line.
    bool atLineStart() const { return m_text.isEmpty() || m_text.back() == QLatin1Char('\n'); }
    // Erases the character before the insertion point; false when there was none. Whether it
    // was a line break is kept (erasedLineBreak()).
    bool eraseOne();
    bool erasedLineBreak() const { return m_erasedLineBreak; }
    void clear();

    // The text kept: the end of what was shown (older text beyond kKeptChars is let go).
    const QString& text() const { return m_text; }
    static constexpr qsizetype kKeptChars = 1 << 20;

private:
    void append(const QString& text);

    QString m_text;
    ScreenNewline m_newline = ScreenNewline::Lf;
    bool m_showHex = false;
    bool m_afterCr = false; // the last byte shown was a CR (Auto and CrLf look at what follows)
    bool m_erasedLineBreak = false;
    Listener* m_listener = nullptr;
};

// The rules of the keys typed into the terminal. Each call returns what to send, as blocks in
// order, and the bytes the echo showed (the download capture takes those too); the echo
// itself goes to the screen.
class TerminalKeyboard {
public:
    struct Output {
        QList<QByteArray> blocks; // each block is relayed before the next one
        QByteArray echo;          // what the echo showed, as bytes
        bool empty() const { return blocks.isEmpty() && echo.isEmpty(); }
        Output& operator+=(const Output& more);
    };

    TerminalKeyboard(const TerminalSettings& settings, TerminalScreen& screen)
        : m_settings(settings), m_screen(screen) {}

    // Typed characters, each handled on its own (a surrogate pair counts as one): those of
    // code 0x20 or above are typed, those below do nothing (Backspace and Enter have calls of
    // their own).
    Output typed(const QString& text);
    Output backspace();
    Output enter();
    // Enter in the input line: the line and the settings' line ending as one block; a hex
    // line (settings.lineHex) as the bytes its digits stand for, without ending. The echo
    // shows the line as typed, whole and on a line of its own. A hex line that is refused
    // sends nothing and sets `error`.
    Output line(const QString& text, QString* error = nullptr);
    // Pasted text: sent unchanged as one block, whatever its length.
    Output paste(const QString& text);
    // F2..F10 as 0..8.
    Output functionKey(int key);
    // "Hex Input" was clicked: a digit typed before is dropped.
    void hexInputChanged() { m_hexPending = false; }
    bool hexPending() const { return m_hexPending; }

private:
    Output typedCharacter(QStringView character);
    QByteArray echo(const QByteArray& bytes);

    const TerminalSettings& m_settings;
    TerminalScreen& m_screen;
    bool m_hexPending = false;
    QChar m_hexFirst;
};

} // namespace terminal
