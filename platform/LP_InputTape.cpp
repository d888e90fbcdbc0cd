// The input tape (see the header).
#include "platform/LP_InputTape.h"

#include "platform/LP_Files.h"
#include "platform/LP_Time.h"

#include <atomic>

namespace {

// The encoder writes these four bytes first and the decoder compares them before it reads anything
// else. Magic, version, seed and start tick take four bytes each, which makes the 16 of
// TapeHeaderSize.
constexpr uint8_t TapeMagic[4] = {'L', 'M', 'I', 'T'};
constexpr uint32_t TapeVersion = 1;
constexpr size_t TapeHeaderSize = 16;

// Shifts, not a memory copy, so the file has the same bytes on any machine: 0x0102 in 4 bytes goes
// out as 02 01 00 00.
void PutLE(std::vector<uint8_t>& Out, uint64_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I) Out.push_back(uint8_t(V >> (8 * I)));
}
uint64_t GetLE(const uint8_t* P, int Bytes) {
    uint64_t V = 0;
    // The byte is widened before the shift because a plain int could not be shifted by 32 or more,
    // as the 8-byte fields need. The caller has already checked that Bytes bytes are there.
    for (int I = 0; I < Bytes; ++I) V |= uint64_t(P[I]) << (8 * I);
    return V;
}

// The bytes of each record after its kind byte.
size_t RecordSize(uint8_t Kind) {
    // These sizes must agree with what EncodeInputTape writes after the kind byte: 4 for a frame,
    // 20 for a message, 9 for a pointer answer.
    switch (ETapeRecord(Kind)) {
        case ETapeRecord::Frame: return 4;
        case ETapeRecord::Message: return 4 + 8 + 8;
        case ETapeRecord::Pointer: return 1 + 4 + 4;
    }
    // Zero means an unknown kind. No known record has an empty body, so DecodeInputTape can use it
    // as its error sign.
    return 0;
}

// The one tape of the process. Mode is atomic because it may be read from any thread; the other
// fields have no lock and belong to the main thread.
struct TTapeState {
    std::atomic<ETapeMode> Mode{ETapeMode::Off};
    std::string Path;
    TInputTape Tape;
    // While recording the two counters rise together. While replaying Frames is the tape's total,
    // and Frame can pass it if the run goes on longer than the tape.
    uint32_t Frame = 0, Frames = 0;
    // Replaying: the current frame's records are [FrameFrom, FrameTo); each kind is read by its own
    // cursor within them.
    size_t FrameFrom = 0, FrameTo = 0, MsgAt = 0, PtrAt = 0;
    uint32_t FrameTime = 0;
    bool PtrKnown = false;     // the last pointer answer given, for a frame that recorded none
    int32_t PtrX = 0, PtrY = 0;
};
TTapeState Tape;

// Replaying: the end of the records that belong to the frame whose records start at From.
size_t FrameEnd(size_t From) {
    while (From < Tape.Tape.Records.size() && Tape.Tape.Records[From].Kind != ETapeRecord::Frame) ++From;
    // The index of the next Frame record, or the record count when From lies in the last frame.
    return From;
}

}  // namespace

// -- The file --------------------------------------------------------------------------------------

std::vector<uint8_t> EncodeInputTape(const TInputTape& T) {
    std::vector<uint8_t> Out(std::begin(TapeMagic), std::end(TapeMagic));
    PutLE(Out, TapeVersion, 4);
    PutLE(Out, T.Seed, 4);
    PutLE(Out, T.StartTick, 4);
    for (const TTapeRecord& R : T.Records) {
        Out.push_back(uint8_t(R.Kind));
        switch (R.Kind) {
            // A frame record keeps its time in Msg, the field a message uses for its number.
            case ETapeRecord::Frame: PutLE(Out, R.Msg, 4); break;
            case ETapeRecord::Message:
                PutLE(Out, R.Msg, 4);
                PutLE(Out, R.WParam, 8);
                // The sign survives the round trip: -1 is written as eight FF bytes, and the
                // decoder's cast back to int64_t gives -1 again.
                PutLE(Out, uint64_t(R.LParam), 8);
                break;
            case ETapeRecord::Pointer:
                Out.push_back(R.Known ? 1 : 0);
                PutLE(Out, uint32_t(R.X), 4);
                PutLE(Out, uint32_t(R.Y), 4);
                break;
        }
    }
    return Out;
}

// On failure Error is set and Out is left as it was, since records are gathered in a local tape
// and moved out at the end.
bool DecodeInputTape(std::span<const uint8_t> B, const std::string& Name, TInputTape& Out, std::string& Error) {
    // The size test comes first, so the magic, version, seed and tick can be read without further
    // checks.
    if (B.size() < TapeHeaderSize || !std::equal(std::begin(TapeMagic), std::end(TapeMagic), B.begin())) {
        Error = "The input tape " + Name + " is not an input tape (no \"LMIT\" header).";
        return false;
    }
    if (const uint32_t V = uint32_t(GetLE(&B[4], 4)); V != TapeVersion) {
        Error = "The input tape " + Name + " has version " + std::to_string(V) + "; this game reads version " +
                std::to_string(TapeVersion) + ".";
        return false;
    }
    TInputTape T;
    T.Seed = uint32_t(GetLE(&B[8], 4));
    T.StartTick = uint32_t(GetLE(&B[12], 4));
    for (size_t At = TapeHeaderSize; At < B.size();) {
        const uint8_t Kind = B[At];
        const size_t Size = RecordSize(Kind);
        if (Size == 0) {
            Error = "The input tape " + Name + " holds an unknown record (kind " + std::to_string(Kind) + ") at byte " +
                    std::to_string(At) + ".";
            return false;
        }
        // Subtracting from the size cannot wrap, because the loop holds At below B.size(). In a
        // 20-byte file with a frame record at 16, 20 - 16 - 1 leaves 3 bytes where 4 are needed,
        // so it is refused.
        if (B.size() - At - 1 < Size) {
            Error = "The input tape " + Name + " ends inside a record at byte " + std::to_string(At) + ".";
            return false;
        }
        const uint8_t* P = &B[At + 1];
        TTapeRecord R;
        R.Kind = ETapeRecord(Kind);
        if (R.Kind == ETapeRecord::Pointer) {
            R.Known = P[0] != 0;
            R.X = int32_t(uint32_t(GetLE(P + 1, 4)));
            R.Y = int32_t(uint32_t(GetLE(P + 5, 4)));
        } else {
            R.Msg = uint32_t(GetLE(P, 4));
            if (R.Kind == ETapeRecord::Message) {
                R.WParam = GetLE(P + 4, 8);
                R.LParam = int64_t(GetLE(P + 12, 8));
            }
        }
        T.Records.push_back(R);
        At += 1 + Size;
    }
    Out = std::move(T);
    return true;
}

// -- The run's tape --------------------------------------------------------------------------------

void PlatStartRecording(const std::string& Path, uint32_t Seed) {
    Tape.Path = Path;
    Tape.Tape = TInputTape{Seed, PlatTickMs(), {}};
    // Until the first frame begins, PlatTapeNow answers with this tick, the same one the header
    // keeps for the replay.
    Tape.FrameTime = Tape.Tape.StartTick;
    Tape.Frame = Tape.Frames = 0;
    Tape.Mode = ETapeMode::Recording;
}

bool PlatStartReplay(const std::string& Path, std::string& Error) {
    std::vector<uint8_t> Bytes;
    if (PlatReadWholeFile(Path, Bytes) != TPlatReadResult::Ok) {
        Error = "The input tape " + Path + " cannot be read.";
        return false;
    }
    TInputTape T;
    // Decoding into a local tape means a bad file changes neither the current tape nor the mode.
    if (!DecodeInputTape(Bytes, Path, T, Error)) return false;
    Tape.Path = Path;
    Tape.Tape = std::move(T);
    Tape.Frame = Tape.Frames = 0;
    for (const TTapeRecord& R : Tape.Tape.Records) Tape.Frames += R.Kind == ETapeRecord::Frame;
    // The records before the first frame belong to frame 0.
    Tape.FrameFrom = Tape.MsgAt = Tape.PtrAt = 0;
    // FrameEnd searches Tape.Tape, so the new records must already be in place. If the tape opens
    // with a frame record, frame 0 is the empty range [0, 0).
    Tape.FrameTo = FrameEnd(0);
    Tape.FrameTime = Tape.Tape.StartTick;
    Tape.PtrKnown = false;
    Tape.Mode = ETapeMode::Replaying;
    return true;
}

ETapeMode PlatTapeMode() { return Tape.Mode.load(); }
const TInputTape& PlatTape() { return Tape.Tape; }
uint32_t PlatTapeFrame() { return Tape.Frame; }
uint32_t PlatTapeFrames() { return Tape.Frames; }

uint32_t PlatTapeFrameBegins(uint32_t LiveTick) {
    switch (Tape.Mode.load()) {
        case ETapeMode::Off: return LiveTick;
        case ETapeMode::Recording:
            ++Tape.Frame;
            ++Tape.Frames;
            Tape.Tape.Records.push_back({ETapeRecord::Frame, LiveTick});
            Tape.FrameTime = LiveTick;
            return LiveTick;
        case ETapeMode::Replaying: break;
    }
    // Replaying, with the records Pointer, Frame 100, Message, Frame 116: the range starts as [0,
    // 1). The first call returns 100 and moves it to [2, 3), the second returns 116 with [4, 4),
    // and a third finds nothing more and returns 116 again.
    ++Tape.Frame;
    const std::vector<TTapeRecord>& R = Tape.Tape.Records;
    // Past the tape's last frame the clock stands at its last time.
    if (Tape.FrameTo < R.size()) {
        Tape.FrameTime = R[Tape.FrameTo].Msg;
        // Both cursors jump to the new frame, so a recorded message or answer that the game did
        // not ask for in its own frame is passed over and does not leak into a later one.
        Tape.FrameFrom = Tape.MsgAt = Tape.PtrAt = Tape.FrameTo + 1;
        Tape.FrameTo = FrameEnd(Tape.FrameFrom);
    } else {
        Tape.FrameFrom = Tape.MsgAt = Tape.PtrAt = Tape.FrameTo = R.size();
    }
    return Tape.FrameTime;
}

uint32_t PlatTapeNow(uint32_t LiveTick) {
    // Before the first frame: the tick the recording started at, in both modes.
    return Tape.Mode.load() == ETapeMode::Off ? LiveTick : Tape.FrameTime;
}

bool PlatFinishTape(std::string& Error) {
    // The mode ends before the file is written, so even a failed write leaves the tape off. The
    // records stay in memory.
    const ETapeMode M = Tape.Mode.exchange(ETapeMode::Off);
    if (M != ETapeMode::Recording) return true;
    const std::vector<uint8_t> Bytes = EncodeInputTape(Tape.Tape);
    if (!PlatWriteFileAtomic(Tape.Path, Bytes.data(), Bytes.size())) {
        Error = "The input tape " + Tape.Path + " could not be written.";
        return false;
    }
    return true;
}

void PlatStopTape() { Tape.Mode = ETapeMode::Off; }

// -- The platform's hooks --------------------------------------------------------------------------

bool PlatTapeTakesLiveInput() { return Tape.Mode.load() != ETapeMode::Replaying; }

void PlatTapeMessageTaken(uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool Input) {
    if (!Input || Tape.Mode.load() != ETapeMode::Recording) return;
    // The parameters are widened to 64 bits, so the record's layout does not depend on the pointer
    // size.
    Tape.Tape.Records.push_back({ETapeRecord::Message, Msg, uint64_t(WParam), int64_t(LParam)});
}

// MsgAt steps over pointer records without moving PtrAt, so messages and pointer answers each come
// back in their own order, however the game interleaves its calls within the frame.
bool PlatTapeNextMessage(uint32_t& Msg, uintptr_t& WParam, intptr_t& LParam) {
    if (Tape.Mode.load() != ETapeMode::Replaying) return false;
    const std::vector<TTapeRecord>& R = Tape.Tape.Records;
    while (Tape.MsgAt < Tape.FrameTo && R[Tape.MsgAt].Kind != ETapeRecord::Message) ++Tape.MsgAt;
    if (Tape.MsgAt >= Tape.FrameTo) return false;
    const TTapeRecord& M = R[Tape.MsgAt++];
    Msg = M.Msg;
    WParam = uintptr_t(M.WParam);
    LParam = intptr_t(M.LParam);
    return true;
}

bool PlatTapePointer(bool Known, int32_t& X, int32_t& Y) {
    switch (Tape.Mode.load()) {
        case ETapeMode::Off: return Known;
        case ETapeMode::Recording:
            // The zeros fill the message fields of the record. An unanswered query is recorded
            // too, so that the replay can give the same refusal.
            Tape.Tape.Records.push_back({ETapeRecord::Pointer, 0, 0, 0, Known, X, Y});
            return Known;
        case ETapeMode::Replaying: break;
    }
    const std::vector<TTapeRecord>& R = Tape.Tape.Records;
    while (Tape.PtrAt < Tape.FrameTo && R[Tape.PtrAt].Kind != ETapeRecord::Pointer) ++Tape.PtrAt;
    // When a frame asks more often than the tape has answers, the last answer is given again and
    // nothing is taken from the next frame.
    if (Tape.PtrAt < Tape.FrameTo) {
        const TTapeRecord& P = R[Tape.PtrAt++];
        Tape.PtrKnown = P.Known;
        Tape.PtrX = P.X;
        Tape.PtrY = P.Y;
    }
    X = Tape.PtrX;
    Y = Tape.PtrY;
    return Tape.PtrKnown;
}
