// The Telnet / COM port session (RFC 2217) as server and as client, fed a stream in arbitrary
// pieces. A built stream mixes escaped data with negotiations, sub-negotiations (well formed,
// cut off, over-long) and commands: the data comes out exactly as it went in, in order. Any
// stream: data never grows, what the session sends back stays within a bound of what came in
// (no flood answered by a larger one), and every line it sets on the port is one a port takes.

#include "FuzzSupport.h"
#include "network/ComPortSession.h"

namespace {

class Host : public ComPortHost {
public:
    void sendToPeer(QByteArrayView bytes) override { sent += bytes.size(); }
    void peerData(const char* data, int count) override {
        FUZZ_CHECK(count > 0 && count <= telnet::Decoder::kMaxData);
        received.append(data, count);
    }
    void sessionNotice(const QString& text) override {
        FUZZ_CHECK(!text.isEmpty());
        ++notices;
    }
    SerialLine portLine() override { return line; }
    SerialLine setPortLine(const SerialLine& wanted) override {
        FUZZ_CHECK(wanted.valid());
        if (wanted.baudRate <= 4000000) // a port that refuses higher rates
            line = wanted;
        return line;
    }
    bool portOutput(Output which) override { return outputs[int(which)]; }
    bool setPortOutput(Output which, bool on) override { return outputs[int(which)] = on; }
    void purgePort(bool received, bool unsent) override { FUZZ_CHECK(received || unsent); }

    QByteArray received;
    qint64 sent = 0;
    int notices = 0;
    SerialLine line;
    bool outputs[4] = {};
};

const quint8 kIac = telnet::IAC;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto role =
        in.ConsumeBool() ? ComPortSession::Role::Server : ComPortSession::Role::Client;
    const bool built = in.ConsumeBool();
    QByteArray stream, expected;
    if (built) {
        const int parts = in.ConsumeIntegralInRange(0, 40);
        for (int i = 0; i < parts; ++i) {
            switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: { // data, every byte value
                const QByteArray plain = fuzzsupport::bytesOf(in, 3000);
                expected += plain;
                ComPortSession::encodeData(plain, stream);
                break;
            }
            case 1: // a negotiation
                stream.append(char(kIac))
                    .append(char(in.ConsumeIntegralInRange<int>(telnet::WILL, telnet::DONT)))
                    .append(char(in.ConsumeIntegral<uint8_t>()));
                break;
            case 2: { // a sub-negotiation of the COM port option, maybe over-long
                QByteArray value = fuzzsupport::bytesOf(in, in.ConsumeBool() ? 8 : 800);
                stream.append(char(kIac)).append(char(telnet::SB)).append(char(telnet::ComPort));
                ComPortSession::encodeData(value, stream);
                stream.append(char(kIac)).append(char(telnet::SE));
                break;
            }
            case 3: // a sub-negotiation cut off by another command
                stream.append(char(kIac)).append(char(telnet::SB)).append(char(telnet::ComPort));
                stream.append(char(in.ConsumeIntegralInRange(0, 12)));
                stream.append(char(kIac)).append(char(telnet::NOP));
                break;
            case 4: // a command of its own
                stream.append(char(kIac))
                    .append(char(in.ConsumeIntegralInRange<int>(telnet::SE, telnet::SB - 1)));
                break;
            default: // a sub-negotiation of another option
                stream.append(char(kIac)).append(char(telnet::SB)).append(char(1));
                stream.append("xy").append(char(kIac)).append(char(telnet::SE));
                break;
            }
        }
    } else {
        stream = fuzzsupport::bytesOf(in, 20000);
    }

    Host host;
    ComPortSession session(role, host);
    session.begin(role);
    const qint64 opening = host.sent;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype cut = in.remaining_bytes() > 0
                                  ? in.ConsumeIntegralInRange<qsizetype>(1, 4096)
                                  : stream.size() - at;
        const qsizetype n = std::min(cut, stream.size() - at);
        session.receive(stream.constData() + at, n);
        at += n;
        if (in.ConsumeBool())
            session.modemLinesChanged(in.ConsumeIntegral<uint8_t>() << 2);
    }
    if (built)
        FUZZ_CHECK(host.received == expected);
    FUZZ_CHECK(host.received.size() <= stream.size());
    // Every answer is at most a few bytes longer than the command it answers (a signature
    // request of nine bytes brings the signature), and a modem change sends one notification.
    FUZZ_CHECK(host.sent - opening <= 4 * stream.size() + 16 * (stream.size() + 1));
    FUZZ_CHECK(host.line.valid());
    return 0;
}
