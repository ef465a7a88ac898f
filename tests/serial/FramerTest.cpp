#include "serial/Framer.h"

#include <gtest/gtest.h>

namespace {

// Records what a framer hands out as one text: "[" before a piece that starts a frame
// ("[!" after a cut), "+" before one that goes on, "|" after a frame that ended ("|cut" when it
// was cut at the longest).
class Recorder : public Framer::Output {
public:
    void framePiece(const Framer::Piece& piece) override {
        log += piece.startsFrame ? (piece.afterCut ? "[!" : "[") : "+";
        log += QByteArray(piece.data, piece.count);
    }
    void frameEnded(const Framer::Frame& frame) override {
        log += frame.cut ? "|cut" : "|";
        frames.push_back(frame.bytes);
        starts.push_back(frame.firstStampUs);
    }
    QByteArray log;
    std::vector<QByteArray> frames;
    std::vector<qint64> starts;
};

struct Block {
    qint64 stampUs;
    QByteArray bytes;
};

FrameRule rule(const char* text) {
    FrameRule r;
    EXPECT_TRUE(FrameRule::parse(QString::fromLatin1(text), r)) << text;
    return r;
}

// Feeds the blocks and, when asked, ends the open frame at the end.
QByteArray cut(const char* ruleText, const std::vector<Block>& blocks, bool endAtTheEnd = true,
               qint64 gapUs = 1000) {
    Framer framer;
    framer.setRule(rule(ruleText), gapUs);
    Recorder out;
    for (const Block& block : blocks)
        framer.feed(block.bytes.constData(), int(block.bytes.size()), block.stampUs, out);
    if (endAtTheEnd)
        framer.endFrame(out);
    return out.log;
}

TEST(FramerTest, EachRuleCutsTheStreamWhereItSays) {
    struct Case {
        const char* rule;
        std::vector<Block> blocks;
        const char* expected;
    };
    const Case cases[] = {
        // A pause ends a frame; bytes closer together stay in one.
        {"gap=3.5c", {{0, "AB"}, {999, "CD"}, {1999, "EF"}, {5000, "G"}}, "[AB+CD|[EF|[G|"},
        // A delimiter ends the frame after it, also when it comes split over reads.
        {"delim=0D0A", {{0, "ab\r"}, {1, "\ncd\r\nef"}}, "[ab\r+\n|[cd\r\n|[ef|"},
        {"delim=0D0A", {{0, "\r\r\n\r"}}, "[\r\r\n|[\r|"},
        // A delimiter that begins frames: the bytes before the first form one of their own.
        {"delim=7E,starts", {{0, "x~ab~"}, {1, "c~"}}, "[x|[~ab|[~+c|[~|"},
        // ... its first bytes at the end of a read wait for the next one.
        {"delim=AA55,starts",
         {{0, "zz\xAA"}, {1, "\x55qq\xAA"}, {2, "q"}},
         "[zz|[\xAA\x55qq+\xAAq|"},
        // ... and a delimiter that begins with its own tail begins a frame where it first
        // stands whole, not inside itself.
        {"delim=616161,starts", {{0, "aa"}, {1, "aaacbb"}}, "[aaaaacbb|"},
        {"delim=616161,starts", {{0, "aaa"}, {1, "aaaa"}}, "[aaa|[aaa+a|"},
        {"len=3", {{0, "abcdefg"}, {1, "hi"}}, "[abc|[def|[g+hi|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cut(c.rule, c.blocks), QByteArray(c.expected)) << c.rule;
}

TEST(FramerTest, HeldDelimiterBytesGoOutWhenNothingFollows) {
    Framer framer;
    framer.setRule(rule("delim=AA55,starts"), 1000);
    Recorder out;
    framer.feed("zz\xAA", 3, 0, out);
    EXPECT_TRUE(framer.holding());
    EXPECT_EQ(out.log, "[zz");
    framer.releaseHeld(out); // the pause ran out: the byte belongs to the open frame
    EXPECT_EQ(out.log, "[zz+\xAA");
    framer.feed("\x55", 1, 10, out);
    EXPECT_EQ(out.log, "[zz+\xAA+\x55");
}

TEST(FramerTest, AFrameIsCutAtTheLongestAndTheRestMarked) {
    const QByteArray longRun(FrameRule::kMaxFrame + 10, 'x');
    Framer framer;
    framer.setRule(rule("delim=0D"), 1000);
    Recorder out;
    framer.feed(longRun.constData(), int(longRun.size()), 0, out);
    framer.feed("\r", 1, 1, out);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0].size(), FrameRule::kMaxFrame);
    EXPECT_EQ(out.frames[1], QByteArray(10, 'x') + "\r");
    EXPECT_TRUE(out.log.contains("|cut[!xxxxxxxxxx+\r|"));

    // A frame whose rule ends it at exactly the longest is not cut.
    EXPECT_EQ(cut(("len=" + std::to_string(FrameRule::kMaxFrame)).c_str(), {{0, longRun}}, false)
                  .count("|cut"),
              0);
}

TEST(FramerTest, FramesKeepTheirFirstReadsTime) {
    Framer framer;
    framer.setRule(rule("gap=5ms"), rule("gap=5ms").gapMicroseconds({}));
    Recorder out;
    framer.feed("a", 1, 100, out);
    framer.feed("b", 1, 4000, out);
    framer.feed("c", 1, 9100, out); // 5.1 ms after b
    framer.endFrame(out);
    EXPECT_EQ(out.frames, (std::vector<QByteArray>{"ab", "c"}));
    EXPECT_EQ(out.starts, (std::vector<qint64>{100, 9100}));
}

TEST(FrameRuleTest, TextsReadAndWriteBack) {
    struct Case {
        const char* text;
        const char* written; // nullptr: refused
    };
    const Case cases[] = {
        {"none", "none"},
        {"gap=3.5c", "gap=3.5c"},
        {"gap", "gap=3.5c"},
        {"GAP=20ms,modbus", "gap=20ms,modbus"},
        {"delim=0d 0a", "delim=0D0A"},
        {"delim=03,starts", "delim=03,starts"},
        {"len=8", "len=8"},
        {"len=0", nullptr},
        {"len=65537", nullptr},
        {"delim=0D0", nullptr},
        {"delim=", nullptr},
        {"gap=-1ms", nullptr},
        {"gap=abc", nullptr},
        {"len=8,starts", nullptr},
        {"size=8", nullptr},
    };
    for (const Case& c : cases) {
        FrameRule read;
        read.length = 99; // a refused text leaves the rule as it was
        QString error;
        const bool ok = FrameRule::parse(QString::fromLatin1(c.text), read, &error);
        EXPECT_EQ(ok, c.written != nullptr) << c.text;
        if (ok)
            EXPECT_EQ(read.text(), QString::fromLatin1(c.written)) << c.text;
        else
            EXPECT_TRUE(read.length == 99 && !error.isEmpty()) << c.text;
    }
}

TEST(FrameRuleTest, APauseInCharacterTimesFollowsTheLine) {
    const FrameRule modbus = rule("gap=3.5c");
    // 11 bits a character at 8E1 and 8N2, 10 at 8N1.
    EXPECT_EQ(modbus.gapMicroseconds({9600, 8, 'E', 1}), 4010);
    EXPECT_EQ(modbus.gapMicroseconds({9600, 8, 'N', 1}), 3646);
    EXPECT_EQ(modbus.gapMicroseconds({75, 8, 'N', 2}), 513333);
    EXPECT_EQ(modbus.gapMicroseconds({4000000, 8, 'N', 1}), 9);
    EXPECT_EQ(rule("gap=20ms").gapMicroseconds({4000000, 8, 'N', 1}), 20000);
}

// The status line's text: one rule when both sides cut alike (values a kind does not use make
// no difference), each side's when they differ, nothing when neither side cuts frames.
TEST(FrameRuleTest, TheRulesOfBothSidesForTheStatusLine) {
    FrameRule leftovers = rule("gap=3.5c");
    leftovers.delimiter = "\r\n";
    leftovers.length = 8;
    FrameRule idle; // none, with a pause of its own
    idle.gap = 20;
    idle.gapInMs = true;
    const struct {
        FrameRule a, b;
        const char* text;
    } cases[] = {
        {{}, {}, ""},
        {idle, {}, ""},
        {rule("gap=3.5c,modbus"), rule("gap=3.5c,modbus"), "Frames: gap=3.5c,modbus"},
        {rule("gap=3.5c"), leftovers, "Frames: gap=3.5c"},
        {rule("gap=3.5c"), rule("gap=3.5c,modbus"), "Frames A: gap=3.5c  B: gap=3.5c,modbus"},
        {{}, rule("delim=0D0A"), "Frames A: none  B: delim=0D0A"},
        {rule("len=8"), idle, "Frames A: len=8  B: none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameRulesText(c.a, c.b), QString::fromLatin1(c.text)) << c.text;
}

TEST(FrameRuleTest, ModbusCrcOfKnownFrames) {
    // Read holding registers 0..9 of unit 1, as every Modbus reference prints it.
    const QByteArray request = QByteArray::fromHex("01030000000AC5CD");
    const ModbusCheck good = ModbusCheck::of(request.constData(), request.size());
    EXPECT_TRUE(good.good);
    EXPECT_EQ(good.expected, 0xCDC5);

    const QByteArray broken = QByteArray::fromHex("01030000000A00AB");
    const ModbusCheck bad = ModbusCheck::of(broken.constData(), broken.size());
    EXPECT_FALSE(bad.good);
    EXPECT_EQ(bad.text(), "CRC expected 0xCDC5, got 0xAB00");
    EXPECT_TRUE(ModbusCheck::of("\x01\x03\x00", 3).tooShort);
    EXPECT_FALSE(ModbusCheck::of("\x01\x03\x00", 3).good);
}

} // namespace
