// The WAV reader against real layouts and malformed entries: what it accepts, the format and
// duration it reports, and that a damaged entry is refused or cut with a message naming it and
// never read past its end (this program runs under AddressSanitizer; each file is exactly sized).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/LMA_WavReader.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_WavWriter.h"

namespace {

// An extensible header (tag 0xFFFE) whose sub-format GUID begins with the given tag.
std::vector<uint8_t> Extensible(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t SubTag) {
    // The last argument asks for 24 bytes beyond the basic 16, which gives the 40-byte fmt body an
    // extensible header needs.
    std::vector<uint8_t> F = TWavWriter().Format(Channels, Rate, Bits, 0xFFFE, 24).Build();
    // Drops the 12-byte RIFF header and the 8-byte chunk header, because Chunk("fmt ", ...) writes
    // its own header around this body.
    F.erase(F.begin(), F.begin() + 20);   // the fmt body only
    F[16] = 22;                           // extension size
    // The GUID starts at offset 24: 16 basic bytes, 2 of extension size, 2 of valid bits and 4 of
    // channel mask. The tag goes in low byte first.
    F[24] = uint8_t(SubTag);
    F[25] = uint8_t(SubTag >> 8);
    return F;
}

// One row of the table. Name doubles as the entry name given to ReadWAV, so an expected message
// must begin with it. In a refused row the fields from Format to Loop are not compared.
struct TWavCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    // Independent of Message: a cut file is accepted and still reports its cut.
    bool Accepted;
    // Frames counts one sample for every channel together, so a 16-bit stereo frame is 4 bytes.
    uint32_t Format, Frequency, Frames;
    // Rounded to the nearest millisecond: 100 frames at 22050 Hz last 4.54 ms and give 5, while 74
    // frames last 3.36 ms and give 3.
    int32_t DurationMs;
    bool Loop;
    const char* Message;   // part of the one message expected; "" for none
};

std::vector<TWavCase> Cases() {
    const std::vector<uint8_t> Mono16 = MakeTone(440, 100, 22050, 1, 16);
    std::vector<uint8_t> Trunc = MakeToneWav(440, 100, 22050, 1, 16);
    // The 149 bytes left hold 74 whole 16-bit frames (148 bytes), and the odd byte is dropped.
    Trunc.resize(Trunc.size() - 51);   // data declares 200 bytes, 149 remain
    std::vector<uint8_t> ShortSmpl = TWavWriter().Format(1, 8000, 8).Data(MakeTone(1, 8, 8000, 1, 8)).Build();
    // The smpl header declares 60 bytes. Its damage must not cost the sound: the row expects all 8
    // frames, no loop and no message.
    for (uint8_t B : std::vector<uint8_t>{'s', 'm', 'p', 'l', 60, 0, 0, 0, 1, 2}) ShortSmpl.push_back(B);   // smpl cut after 2 bytes
    // Accepted layouts come first, then refused ones. In HugeChunkBeforeData the chunk body starts
    // at byte 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, so an end computed that way would
    // seem to lie inside the file.
    return {
        {"Mono16At44100OneSecond", MakeToneWav(440, 44100, 44100, 1, 16), true, WF_Mono16, 44100, 44100, 1000, false, ""},
        {"Stereo8", MakeToneWav(300, 800, 8000, 2, 8), true, WF_Stereo8, 8000, 800, 100, false, ""},
        {"Mono8", MakeToneWav(300, 11025, 11025, 1, 8), true, WF_Mono8, 11025, 11025, 1000, false, ""},
        {"Stereo16", MakeToneWav(300, 4800, 48000, 2, 16), true, WF_Stereo16, 48000, 4800, 100, false, ""},
        {"ListBeforeData", TWavWriter().Format(1, 22050, 16).Chunk("LIST", std::vector<uint8_t>(26, 'x')).Data(Mono16).Build(),
         true, WF_Mono16, 22050, 100, 5, false, ""},
        {"ListBeforeFmt", TWavWriter().Chunk("LIST", {1, 2, 3, 4}).Format(1, 22050, 16).Data(Mono16).Build(),
         true, WF_Mono16, 22050, 100, 5, false, ""},
        {"OddChunkWithPadByte", TWavWriter().Format(1, 22050, 16).Chunk("junk", {1, 2, 3}).Data(Mono16).Build(),
         true, WF_Mono16, 22050, 100, 5, false, ""},
        {"EighteenByteFmt", TWavWriter().Format(1, 22050, 16, 1, 2).Data(Mono16).Build(), true, WF_Mono16, 22050, 100, 5, false, ""},
        {"ExtensiblePCM", TWavWriter().Chunk("fmt ", Extensible(2, 44100, 16, 1)).Data(MakeTone(1, 441, 44100, 2, 16)).Build(),
         true, WF_Stereo16, 44100, 441, 10, false, ""},
        {"LoopedSmpl", TWavWriter().Format(1, 22050, 16).Smpl(1).Data(Mono16).Build(), true, WF_Mono16, 22050, 100, 5, true, ""},
        {"UnloopedSmpl", TWavWriter().Format(1, 22050, 16).Data(Mono16).Smpl(0).Build(), true, WF_Mono16, 22050, 100, 5, false, ""},
        {"PartialFrameDropped", TWavWriter().Format(2, 8000, 16).Data(std::vector<uint8_t>(4 * 10 + 3, 9)).Build(),
         true, WF_Stereo16, 8000, 10, 1, false, ""},
        {"DataPastEndIsCut", Trunc, true, WF_Mono16, 22050, 74, 3, false, "only 149 follow"},
        {"SmplCutShort", ShortSmpl, true, WF_Mono8, 8000, 8, 1, false, ""},
        {"SecondDataChunkIgnored", TWavWriter().Format(1, 8000, 8).Data({1, 2}).Data({1, 2, 3, 4}).Build(),
         true, WF_Mono8, 8000, 2, 0, false, ""},

        {"IEEEFloat", TWavWriter().Format(1, 22050, 32, 3).Data(std::vector<uint8_t>(64, 0)).Build(), false, 0, 0, 0, 0, false, "format tag 3 is not PCM"},
        {"ExtensibleFloat", TWavWriter().Chunk("fmt ", Extensible(1, 44100, 32, 3)).Data(std::vector<uint8_t>(64, 0)).Build(),
         false, 0, 0, 0, 0, false, "format tag 3 is not PCM"},
        {"ShortFmt", TWavWriter().Chunk("fmt ", {1, 0, 1, 0, 0x22, 0x56, 0, 0}).Data(Mono16).Build(), false, 0, 0, 0, 0, false, "shorter than 16"},
        {"ZeroChannels", TWavWriter().Format(0, 22050, 16).Data(Mono16).Build(), false, 0, 0, 0, 0, false, "0 channels"},
        {"SixChannels", TWavWriter().Format(6, 22050, 16).Data(Mono16).Build(), false, 0, 0, 0, 0, false, "6 channels"},
        {"ZeroRate", TWavWriter().Format(1, 0, 16).Data(Mono16).Build(), false, 0, 0, 0, 0, false, "sample rate of 0"},
        {"TwentyFourBits", TWavWriter().Format(1, 22050, 24).Data(std::vector<uint8_t>(30, 1)).Build(), false, 0, 0, 0, 0, false, "24 bits"},
        {"DataBeforeFmt", TWavWriter().Data(Mono16).Format(1, 22050, 16).Build(), false, 0, 0, 0, 0, false, "no data chunk"},
        {"NoFmt", TWavWriter().Data(Mono16).Build(), false, 0, 0, 0, 0, false, "no format chunk"},
        {"EmptyData", TWavWriter().Format(1, 22050, 16).Data({}).Build(), false, 0, 0, 0, 0, false, "no whole sample"},
        {"FmtPastEnd", TWavWriter().Chunk("fmt ", std::vector<uint8_t>(16, 1), 4000).Build(), false, 0, 0, 0, 0, false, "past the end"},
        {"HugeChunkBeforeData", TWavWriter().Format(1, 22050, 16).Chunk("LIST", {1, 2}, 0xFFFFFFF0).Data(Mono16).Build(),
         false, 0, 0, 0, 0, false, "no data chunk"},
        {"RiffSizeEndsBeforeData", TWavWriter().Format(1, 22050, 16).Data(Mono16).Build(28), false, 0, 0, 0, 0, false, "no data chunk"},
        {"HeaderOnly", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0, 0, 0, 0, false, "no format chunk"},
        {"TooShort", {'R', 'I', 'F', 'F'}, false, 0, 0, 0, 0, false, "too short"},
    };
}

class TWavReaderTest : public TCatchSinkTest {};

TEST_F(TWavReaderTest, ReadsRealLayoutsAndRefusesDamagedOnes) {
    for (const TWavCase& C : Cases()) {
        SCOPED_TRACE(C.Name);
        // All rows share one fixture, so a message left from an earlier row would spoil the count
        // below.
        Caught.clear();
        // Must outlive Wav, whose Samples point into these bytes.
        const std::vector<uint8_t> Bytes = C.Bytes;   // exactly sized: an overread trips the sanitiser
        TWavInfo Wav;
        const bool Ok = ReadWAV(Bytes, C.Name, Wav);
        EXPECT_EQ(Ok, C.Accepted);
        if (*C.Message) {
            // Fatal, because the next lines read Caught[0]; a failure here also ends the test for
            // the remaining rows.
            ASSERT_EQ(Caught.size(), 1u);
            EXPECT_EQ(Caught[0].Caption, "Audio");
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test.
            EXPECT_EQ(Caught[0].Text.rfind(std::string(C.Name) + ": ", 0), 0u) << Caught[0].Text;
            EXPECT_NE(Caught[0].Text.find(C.Message), std::string::npos) << Caught[0].Text;
        } else {
            // The streamed text is evaluated only when the check fails, so Caught[0] exists
            // whenever it is read.
            EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
        }
        if (!Ok) {
            EXPECT_TRUE(Wav.Samples.empty());
            continue;
        }
        EXPECT_EQ(Wav.Format, C.Format);
        EXPECT_EQ(Wav.Frequency, C.Frequency);
        // For ExtensiblePCM this is 441 frames x 4 bytes = 1764.
        EXPECT_EQ(Wav.Samples.size(), C.Frames * WavFrameBytes(C.Format));
        EXPECT_EQ(WavDurationMs(uint32_t(Wav.Samples.size()), Wav.Format, Wav.Frequency), C.DurationMs);
        EXPECT_EQ(Wav.Loop, C.Loop);
        // Together with the next check, this shows that Samples is a view inside the file's bytes
        // and not a copy.
        EXPECT_GE(Wav.Samples.data(), Bytes.data());
        EXPECT_LE(Wav.Samples.data() + Wav.Samples.size(), Bytes.data() + Bytes.size());
    }
}

// The 3-byte LIST chunk is followed by a pad byte. A reader that did not skip it would look for
// the data header one byte early, so the byte-for-byte comparison also covers chunk alignment.
TEST_F(TWavReaderTest, SamplesAreTheDataChunksBytes) {
    const std::vector<uint8_t> Samples = MakeTone(1000, 50, 22050, 2, 16);
    const std::vector<uint8_t> File = TWavWriter().Format(2, 22050, 16).Chunk("LIST", {7, 7, 7}).Data(Samples).Build();
    TWavInfo Wav;
    ASSERT_TRUE(ReadWAV(File, "tone", Wav));
    EXPECT_EQ(std::vector<uint8_t>(Wav.Samples.begin(), Wav.Samples.end()), Samples);
    EXPECT_EQ(Wav.Channels, 2);
    EXPECT_EQ(Wav.Bits, 16);
}

// Every prefix of a valid file: refused or cut, never read beyond its end.
TEST_F(TWavReaderTest, EveryTruncationIsSafe) {
    // The 18-byte fmt, the odd-sized LIST and the smpl all precede the data, so the cuts fall
    // inside every header and body, and the last 40 lengths cut into the samples.
    const std::vector<uint8_t> File =
        TWavWriter().Format(1, 8000, 16, 1, 2).Chunk("LIST", {1, 2, 3}).Smpl(1).Data(MakeTone(1, 20, 8000, 1, 16)).Build();
    // Runs from the empty file up to and including the whole one.
    for (size_t N = 0; N <= File.size(); ++N) {
        // A separate vector for each length puts the cut at the end of its own allocation, where
        // the sanitiser notices an overread; a view into File would hide it.
        std::vector<uint8_t> Part(File.begin(), File.begin() + long(N));
        TWavInfo Wav;
        // Either result is allowed, so only accepted cuts have anything to check.
        if (ReadWAV(Part, "cut", Wav)) {
            EXPECT_LE(Wav.Samples.data() + Wav.Samples.size(), Part.data() + Part.size()) << N;
            // A cut through the middle of a 16-bit sample must lose the stray byte.
            EXPECT_EQ(Wav.Samples.size() % 2, 0u) << N;
        }
    }
}

}  // namespace
