/*
 * Turns what the terminal user types, pastes, sends by function key or sends as a whole line into
 * byte blocks for side B, and turns received bytes into the text the view shows. TerminalKeyboard
 * returns an Output that holds the blocks to send and the bytes it echoed; the echo passes through
 * TerminalScreen::show, so the screen holds both directions. TerminalScreen keeps the shown text,
 * trims it, and tells its listener of each append, erase and clear. The free functions convert
 * between text, hex and bytes, and rebuild or check the function-key and upload-delay settings.
 */
#include "terminal/TerminalModel.h"

#include "base/TextNumbers.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace terminal {

// A character that hexDigit refuses (a negative result, as hexLineBytes tests) counts as 0 here.
int hexDigitValue(QChar c) {
    return std::max(0, hexDigit(c));
}

char hexPairValue(QChar first, QChar second) {
    return hexPair(first, second);
}

namespace {

// Calls `f` with each character of `text`; a surrogate pair is one character.
template <class F> void forEachCharacter(QStringView text, F f) {
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate at the very end has no partner and is passed on alone.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        f(text.mid(i, n));
        i += n;
    }
}

} // namespace

QByteArray textBytes(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    forEachCharacter(text, [&](QStringView c) {
        // Characters up to U+00FF go out as one Latin-1 byte each, and all others as their UTF-8
        // bytes: 'é' (U+00E9) gives E9, while '€' (U+20AC) gives E2 82 AC.
        if (c.size() == 1 && c[0].unicode() <= 0xFF)
            bytes.append(char(c[0].unicode()));
        else
            bytes.append(c.toUtf8());
    });
    return bytes;
}

// Mode 1 gives CR and mode 2 gives LF; 0 and any other value give CR LF.
QByteArray enterSequence(int enterMode) {
    switch (enterMode) {
    case 1:
        return QByteArrayLiteral("\r");
    case 2:
        return QByteArrayLiteral("\n");
    default:
        return QByteArrayLiteral("\r\n");
    }
}

QByteArray lineEndingBytes(LineEnding ending) {
    switch (ending) {
    case LineEnding::Cr:
        return QByteArrayLiteral("\r");
    case LineEnding::Lf:
        return QByteArrayLiteral("\n");
    case LineEnding::CrLf:
        return QByteArrayLiteral("\r\n");
    case LineEnding::None:
        break;
    }
    return {};
}

// Groups of hex digits separated by blanks become bytes, two digits per byte, so "0D0A 41" gives
// 0D 0A 41. The first bad digit or odd-length group refuses the whole line: the result is empty
// and *error names the fault, with a column counted from 1. On success *error is cleared, so an
// empty result from a blank line can be told apart from a refusal only through *error.
QByteArray hexLineBytes(QStringView text, QString* error) {
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        for (; i < text.size() && !text[i].isSpace(); ++i) {
            if (hexDigit(text[i]) < 0) {
                if (error)
                    *error = QStringLiteral("Not sent: \"%1\" (column %2) is no hex digit; "
                                            "use 0-9 and A-F.")
                                 .arg(text[i])
                                 .arg(i + 1);
                return {};
            }
        }
        const QStringView group = text.sliced(start, i - start);
        if (group.size() % 2 != 0) {
            if (error)
                *error = QStringLiteral("Not sent: \"%1\" has an odd number of digits; "
                                        "write each byte as two digits.")
                             .arg(group);
            return {};
        }
        for (qsizetype j = 0; j < group.size(); j += 2)
            bytes.append(hexPair(group[j], group[j + 1]));
    }
    if (error)
        error->clear();
    return bytes;
}

namespace {

QString withoutLineEnds(QString text) {
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// The hex digits of a function-key text: blanks and line ends do not count.
QString hexDigits(const QString& text) {
    QString digits = withoutLineEnds(text);
    digits.remove(QLatin1Char(' '));
    return digits;
}

qint64 delayNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (ok)
        return value;
    // Digits beyond what a number holds count as the largest value; anything else as 0.
    const QString digits = text.trimmed();
    // "99999999999999999999" is all digits and gives the largest qint64, while "5 ms" or "" give
    // 0. A plain "-5" parses and stays -5.
    const bool allDigits = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                            [](QChar c) { return c.isDigit(); });
    return allDigits ? std::numeric_limits<qint64>::max() : 0;
}

} // namespace

// In hex mode each text is regrouped as blank-separated pairs, and a trailing odd digit is
// dropped, so "0d0a4" becomes "0d 0a". When the key's Enter box is set and text is left, line ends
// anywhere in the result are removed and the Enter sequence is appended once.
void rebuildFunctionKeyTexts(TerminalSettings& settings) {
    for (int key = 0; key < TerminalSettings::kFunctionKeys; ++key) {
        QString& text = settings.functionKeyTexts[size_t(key)];
        QString result;
        bool hasText = !text.isEmpty();
        if (settings.functionKeyHex && hasText) {
            // The Enter sequence of an earlier rebuild is no pair of digits: it is taken off
            // here and put back below, so a rebuild of a rebuilt text changes nothing.
            const QString digits = hexDigits(text);
            hasText = !digits.isEmpty();
            for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
                if (!result.isEmpty())
                    result += QLatin1Char(' ');
                result += digits.mid(i, 2);
            }
        } else {
            result = text;
        }
        if (settings.functionKeyEnter[size_t(key)] && hasText)
            result =
                withoutLineEnds(result) + QString::fromLatin1(enterSequence(settings.enterMode));
        text = result;
    }
}

// A plain text goes out as one block, while a hex text gives one block per byte; with Enter set in
// CR mode, "41 42" gives the blocks 41, 42 and 0D. A trailing odd digit is not sent.
QList<QByteArray> functionKeyBlocks(const TerminalSettings& settings, int key) {
    const QString& text = settings.functionKeyTexts[size_t(key)];
    if (text.isEmpty())
        return {};
    if (!settings.functionKeyHex)
        return {textBytes(text)};
    QList<QByteArray> blocks;
    const QString digits = hexDigits(text);
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        blocks.append(QByteArray(1, hexPairValue(digits[i], digits[i + 1])));
    // The Enter sequence follows the pairs as bytes of its own, whether or not the text was
    // rebuilt since its Enter box was set.
    if (settings.functionKeyEnter[size_t(key)])
        blocks.append(enterSequence(settings.enterMode));
    return blocks;
}

// With a limit of 5000, "0" gives 1, "7000" gives 5000, and "abc" gives 1, because delayNumber's 0
// is clamped up.
int delayValue(const QString& text, int limit) {
    return int(std::clamp<qint64>(delayNumber(text), 1, limit));
}

// Each failed check writes its limit back into the settings text and adds its message, in table
// order. A lower check reads the text after any upper fix, so a value above the limit gets only
// the upper message, while a non-number reads as 0, becomes "1" and gets the lower message.
QStringList checkUploadDelay(TerminalSettings& settings) {
    struct Check {
        QString TerminalSettings::*field;
        bool above; // the upper limit, else the lower
        int limit;
        const char* message;
    };
    static const Check checks[] = {
        {&TerminalSettings::delayBytes, true, kMaxChunk,
         "Max. number of Bytes for Delay Raw File Upload = 1023!"},
        {&TerminalSettings::delayBytes, false, 1,
         "Min. number of Bytes for Delay Raw File Upload = 1!"},
        {&TerminalSettings::delayMs, true, kMaxPauseMs, "Max. Delay Raw File Upload = 5000 ms!"},
        {&TerminalSettings::delayMs, false, 1, "Min. Delay Raw File Upload = 1 ms!"},
    };
    QStringList messages;
    for (const Check& check : checks) {
        QString& text = settings.*check.field;
        const qint64 value = delayNumber(text);
        if (check.above ? value > check.limit : value < check.limit) {
            text = QString::number(check.limit);
            messages.append(QString::fromLatin1(check.message));
        }
    }
    return messages;
}

// ---- the screen ----

void TerminalScreen::setNewline(ScreenNewline newline) {
    // A change of mode drops any CR still waiting for its LF, so the next LF is judged by the new
    // mode alone.
    if (newline == m_newline)
        return;
    m_newline = newline;
    m_afterCr = false;
}

void TerminalScreen::show(QByteArrayView bytes) {
    // In Auto mode, "a\r\nb" shows as "a\nb" because the CR breaks the line and the LF right after
    // it is swallowed. In CrLf mode only a CR LF pair breaks a line, and a lone CR or LF shows
    // nothing. In Cr and Lf modes the other byte is ignored.
    const bool crEnds = m_newline == ScreenNewline::Cr || m_newline == ScreenNewline::Auto;
    const bool lfEnds = m_newline == ScreenNewline::Lf || m_newline == ScreenNewline::Auto;
    // The LF of a CR LF pair: a line break of its own for CrLf, none for Auto (the CR made
    // it).
    const bool pairWaits = m_newline == ScreenNewline::CrLf || m_newline == ScreenNewline::Auto;
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        // std::exchange clears m_afterCr on every byte, so the LF counts only right after the CR.
        // Because the flag outlives the call, a pair split across two packets still counts.
        if (std::exchange(m_afterCr, false) && b == '\n' && pairWaits) {
            if (m_newline == ScreenNewline::CrLf)
                text += QLatin1Char('\n');
            continue;
        }
        if (b == '\r') {
            if (crEnds)
                text += QLatin1Char('\n');
            m_afterCr = pairWaits;
        } else if (b == '\n') {
            if (lfEnds)
                text += QLatin1Char('\n');
        } else if (b == '\b') {
            // The text gathered so far is flushed first, so the erase hits the last character
            // shown, even one from this same call.
            append(text);
            text.clear();
            eraseOne();
        } else {
            // Each byte becomes one character of its Latin-1 value, so a multi-byte UTF-8 sequence
            // shows as several characters.
            text += QChar(uchar(b));
        }
    }
    append(text);
}

void TerminalScreen::showReceived(QByteArrayView bytes) {
    if (!m_showHex) {
        show(bytes);
        return;
    }
    if (bytes.isEmpty())
        return;
    // A CR left pending from text mode must not swallow a later LF after a switch back.
    m_afterCr = false;
    QString text;
    if (!atLineStart())
        text += QLatin1Char('\n');
    static const char digits[] = "0123456789ABCDEF";
    for (qsizetype start = 0; start < bytes.size(); start += kHexBytesPerLine) {
        const QByteArrayView line =
            bytes.sliced(start, std::min<qsizetype>(kHexBytesPerLine, bytes.size() - start));
        QString hex, characters;
        for (const char c : line) {
            const uchar b = uchar(c);
            if (!hex.isEmpty())
                hex += QLatin1Char(' ');
            hex += QLatin1Char(digits[b >> 4]);
            hex += QLatin1Char(digits[b & 0x0F]);
            // Bytes 20..7E and A0..FF show as characters; control and C1 codes show as dots.
            const bool shows = (b >= 0x20 && b < 0x7F) || b >= 0xA0;
            characters += shows ? QChar(b) : QLatin1Char('.');
        }
        // The hex column is padded to a full line's width, so a short last line keeps its
        // characters under those of the lines above.
        text += hex.leftJustified(kHexBytesPerLine * 3 - 1) + QLatin1String("  ") + characters +
                QLatin1Char('\n');
    }
    append(text);
}

void TerminalScreen::append(const QString& text) {
    if (text.isEmpty())
        return;
    m_text += text;
    // Trimming waits until the text passes twice kKeptChars and then cuts back to kKeptChars, so
    // it is not done on every append. The listener is told only of the appended text, not of the
    // cut.
    if (m_text.size() > 2 * kKeptChars)
        m_text.remove(0, m_text.size() - kKeptChars);
    if (m_listener)
        m_listener->appended(text);
}

bool TerminalScreen::eraseOne() {
    if (m_text.isEmpty())
        return false;
    // TerminalKeyboard::backspace reads this flag through erasedLineBreak to keep its hex-digit
    // state in step with the view.
    m_erasedLineBreak = m_text.back() == QLatin1Char('\n');
    m_text.chop(1);
    if (m_listener)
        m_listener->erasedLast();
    return true;
}

void TerminalScreen::clear() {
    m_text.clear();
    if (m_listener)
        m_listener->cleared();
}

// ---- the keyboard ----

QByteArray TerminalKeyboard::echo(const QByteArray& bytes) {
    // The returned bytes become Output::echo, so callers see what was shown.
    m_screen.show(bytes);
    return bytes;
}

TerminalKeyboard::Output& TerminalKeyboard::Output::operator+=(const Output& more) {
    blocks += more.blocks;
    echo += more.echo;
    return *this;
}

TerminalKeyboard::Output TerminalKeyboard::typed(const QString& text) {
    Output out;
    forEachCharacter(text, [&](QStringView character) { out += typedCharacter(character); });
    return out;
}

TerminalKeyboard::Output TerminalKeyboard::typedCharacter(QStringView character) {
    Output out;
    // Control characters typed below 0x20 are dropped here; Enter and Backspace have their own
    // methods.
    if (character[0].unicode() < 0x20)
        return out;
    const QChar c = character[0];
    const QByteArray bytes = textBytes(character);
    if (m_settings.echoTyped)
        out.echo = echo(bytes);
    // Two typed characters make one byte: the first waits in m_hexFirst and the second completes
    // the pair, so typing 4 then 1 sends a single block 41. The echo shows each digit as it is
    // typed.
    if (m_settings.hexInput) {
        if (!m_hexPending) {
            m_hexFirst = c;
            m_hexPending = true;
        } else {
            m_hexPending = false;
            out.blocks.append(QByteArray(1, hexPairValue(m_hexFirst, c)));
        }
    } else {
        out.blocks.append(bytes);
    }
    return out;
}

TerminalKeyboard::Output TerminalKeyboard::backspace() {
    if (m_settings.echoTyped) {
        m_screen.eraseOne();
        if (m_settings.hexInput) {
            if (m_hexPending) {
                // The digit typed last is gone from the view, and so from the input.
                if (!m_screen.erasedLineBreak())
                    m_hexPending = false;
            } else if (!m_screen.erasedLineBreak()) {
                // A byte typed in hex shows as two digits: both go.
                m_screen.eraseOne();
                // When a line break sat between the two digits, the second erase took it, so a
                // third erase removes the first digit.
                if (m_screen.erasedLineBreak())
                    m_screen.eraseOne();
            }
        }
    }
    // One backspace byte is sent and nothing is echoed, whatever the echo and hex settings.
    return {{QByteArrayLiteral("\b")}, {}};
}

TerminalKeyboard::Output TerminalKeyboard::enter() {
    Output out;
    if (m_settings.echoTyped)
        out.echo = echo(QByteArrayLiteral("\r\n"));
    out.blocks.append(enterSequence(m_settings.enterMode));
    return out;
}

// In hex mode the line's bytes go out with no line ending, while in text mode the chosen ending is
// appended. A refused hex line returns an empty Output with the message in *error. Nothing is sent
// or echoed when the bytes come out empty, as with an empty text line and LineEnding::None.
TerminalKeyboard::Output TerminalKeyboard::line(const QString& text, QString* error) {
    Output out;
    QByteArray bytes;
    if (m_settings.lineHex) {
        QString refused;
        bytes = hexLineBytes(text, &refused);
        if (error)
            *error = refused;
        if (!refused.isEmpty())
            return out;
    } else {
        if (error)
            error->clear();
        bytes = textBytes(text) + lineEndingBytes(m_settings.lineEnding);
    }
    if (bytes.isEmpty())
        return out;
    if (m_settings.echoTyped) {
        // The echo shows the line as typed, even in hex mode, on a line of its own: it starts a
        // new line first when the screen is mid-line.
        QByteArray shown = textBytes(text) + QByteArrayLiteral("\r\n");
        if (!m_screen.atLineStart())
            shown.prepend(QByteArrayLiteral("\r\n"));
        out.echo = echo(shown);
    }
    out.blocks.append(bytes);
    return out;
}

TerminalKeyboard::Output TerminalKeyboard::paste(const QString& text) {
    Output out;
    if (text.isEmpty())
        return out;
    // Unlike typed, a paste keeps control characters and sends the whole text as one block.
    const QByteArray bytes = textBytes(text);
    if (m_settings.echoTyped)
        out.echo = echo(bytes);
    out.blocks.append(bytes);
    return out;
}

TerminalKeyboard::Output TerminalKeyboard::functionKey(int key) {
    Output out;
    if (key < 0 || key >= TerminalSettings::kFunctionKeys)
        return out;
    const QString& text = m_settings.functionKeyTexts[size_t(key)];
    // The echo shows the key's stored text, hex digits included, while the blocks come from
    // functionKeyBlocks.
    if (m_settings.echoTyped && !text.isEmpty())
        out.echo = echo(textBytes(text));
    out.blocks = functionKeyBlocks(m_settings, key);
    return out;
}

} // namespace terminal
