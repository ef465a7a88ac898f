#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The Telnet stream (RFC 854, 855): data bytes with 255 (IAC) doubled, commands after IAC,
// option negotiation (WILL, WONT, DO, DONT + option) and sub-negotiations (IAC SB option ...
// IAC SE).
namespace telnet {

enum Byte : quint8 {
    SE = 240,
    NOP = 241,
    DM = 242,
    BRK = 243,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

enum Option : quint8 {
    Binary = 0,
    Echo = 1,
    SuppressGoAhead = 3,
    ComPort = 44,
};

// Appends `data` to `out` with every IAC doubled.
void appendEscaped(QByteArray& out, QByteArrayView data);

// Cuts a Telnet stream into data, commands, negotiations and sub-negotiations. Bytes may
// arrive cut anywhere; a begun command is kept across calls. Data is collected and handed on
// before anything that follows it, so the handler sees everything in stream order.
class Decoder {
public:
    // A sub-negotiation's payload is kept up to this size; the rest of a longer one is dropped.
    static constexpr int kMaxSubnegotiation = 512;
    // Data is handed on in pieces of at most this size.
    static constexpr int kMaxData = 10240;

    enum class Problem {
        LongSubnegotiation,         // a payload beyond kMaxSubnegotiation: it was cut
        UnterminatedSubnegotiation, // IAC followed by neither SE nor IAC inside one
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void telnetData(const char* data, int count) = 0;
        // WILL, WONT, DO or DONT with its option.
        virtual void telnetNegotiation(quint8 verb, quint8 option) = 0;
        virtual void telnetSubnegotiation(quint8 option, QByteArrayView payload) = 0;
        // Any other command (NOP, BRK, GA, ...).
        virtual void telnetCommand(quint8 command) { Q_UNUSED(command); }
        virtual void telnetProblem(Problem problem) = 0;
    };

    Decoder() { m_data.reserve(kMaxData); }

    void feed(const char* data, qsizetype size, Handler& handler);
    // Forgets a begun command or sub-negotiation.
    void reset();

private:
    enum class State { Data, Command, Verb, SubOption, Sub, SubCommand };
    void flushData(Handler& handler);
    void addData(const char* data, qsizetype size, Handler& handler);

    State m_state = State::Data;
    quint8 m_verb = 0;
    quint8 m_subOption = 0;
    bool m_subCut = false;
    QByteArray m_sub;
    QByteArray m_data; // data collected since the last hand-over
};

} // namespace telnet
