#include "core/names/LM_Types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/program/LM_MessageSink.h"

namespace {

CStr Bytes(std::initializer_list<int> List) {
    CStr N{};
    int I = 0;
    for (int B : List) N[I++] = char(B);
    return N;
}

// -- CStr copy and length ---------------------------------------------------------------------

TEST(CStrTest, SixteenCharactersFillEveryByteWithoutTerminator) {
    const CStr N = StrToCStr("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(CStrLength(N), 16);
    EXPECT_EQ(std::string(N.data(), 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(CStrToPChar(N), "ABCDEFGHIJKLMNOP");   // no read past byte 16
}

TEST(CStrTest, LongerTextKeepsFirstSixteenAndShortTextIsZeroPadded) {
    EXPECT_EQ(CStrToPChar(StrToCStr("ABCDEFGHIJKLMNOPQRS")), "ABCDEFGHIJKLMNOP");
    CStr N;
    N.fill('x');   // stale bytes must not survive
    StrToCStr("abc", N);
    EXPECT_EQ(N, Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(CStrLength(N), 3);
    EXPECT_EQ(CStrToPChar(CStr{}), "");
}

TEST(CStrTest, AppendCopiesWhatFitsAndSaysWhetherAllFitted) {
    CStr N = StrToCStr("wall");
    EXPECT_TRUE(AppendToCStr(N, "_stone"));
    EXPECT_EQ(CStrToPChar(N), "wall_stone");
    EXPECT_FALSE(AppendToCStr(N, "_mossy_old"));
    EXPECT_EQ(CStrToPChar(N), "wall_stone_mossy");
    EXPECT_FALSE(AppendToCStr(N, "x"));   // already full
    EXPECT_EQ(CStrLength(N), 16);
    EXPECT_TRUE(AppendToCStr(N, ""));
}

TEST(CStrTest, CopyAtZeroFillsAfterShortCopyAndStopsAtByteSixteen) {
    CStr D = StrToCStr("0123456789ABCDEF");
    CopyCStrAt(D, StrToCStr("xy"), 4);
    EXPECT_EQ(D, Bytes({'0', '1', '2', '3', 'x', 'y'}));

    D = StrToCStr("0123456789ABCDEF");
    CopyCStrAt(D, StrToCStr("uvwxyz"), 12);   // reaches byte 16: cut, nothing zero-filled
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");

    CopyCStrAt(D, StrToCStr("q"), 16);   // at the end: nothing to write
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");
    CopyCStrAt(D, StrToCStr("q"), -1);   // out of range: unchanged
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");

    D = StrToCStr("abcdef");
    CopyCStrAt(D, D, 2);   // the same name as source and destination
    EXPECT_EQ(CStrToPChar(D), "ababcdef");
}

TEST(CStrTest, LowerCaseStopsAtZeroWhileLowerCase16FoldsEveryByte) {
    CStr Src = StrToCStr("MiXed");
    Src[6] = 'Q';   // junk after the terminator
    CStr Dest;
    Dest.fill('z');
    LowerCaseCStr(Dest, Src);
    EXPECT_EQ(Dest, Bytes({'m', 'i', 'x', 'e', 'd'}));
    LowerCaseCStr16(Dest, Src);
    EXPECT_EQ(Dest, Bytes({'m', 'i', 'x', 'e', 'd', 0, 'q'}));
    // Only A-Z fold: the 1252 upper-case letters above 0x80 stay as they are.
    LowerCaseCStr(Dest, Bytes({0xC0, 'Z', '@', '['}));
    EXPECT_EQ(Dest, Bytes({0xC0, 'z', '@', '['}));
    EXPECT_EQ(PCharLength(nullptr), 0);
    EXPECT_EQ(PCharLength("four"), 4);
}

// -- CStr comparison --------------------------------------------------------------------------

struct TCompareCase {
    const char* Name;
    CStr A, B;
    int Bytewise, Words, NoCase;   // expected signs: -1, 0, +1
};

int Sign(int V) { return (V > 0) - (V < 0); }

TEST(CStrCompareTest, EachOrderHasItsOwnSign) {
    const TCompareCase Cases[] = {
        {"Equal", StrToCStr("stone"), StrToCStr("stone"), 0, 0, 0},
        {"PrefixIsSmaller", StrToCStr("ston"), StrToCStr("stone"), -1, -1, -1},
        {"CaseOnly", StrToCStr("Stone"), StrToCStr("stone"), -1, -1, 0},
        // Bytes of 0x80 and more count as large, not negative.
        {"HighByteIsLargeBytewise", Bytes({0x80}), Bytes({0x7F}), 1, 1, 1},
        // In the top byte of a word 0x80 makes the word negative, so the word order flips.
        {"HighTopByteIsNegativeWord", Bytes({0, 0, 0, 0x80}), Bytes({0, 0, 0, 0x7F}), 1, -1, 1},
        // Words are little-endian: byte 3 outweighs byte 0.
        {"LittleEndianWords", Bytes({'b', 'a', 'a', 'a'}), Bytes({'a', 'a', 'a', 'b'}), 1, -1, 1},
        // The word difference 0x7FFFFFFF - (-1) overflows 32 bits; the sign must still be right.
        {"WordDifferenceOverflow", Bytes({0xFF, 0xFF, 0xFF, 0x7F}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1, 1, -1},
        {"LastByteDiffers", StrToCStr("ABCDEFGHIJKLMNOP"), StrToCStr("ABCDEFGHIJKLMNOQ"), -1, -1, -1},
        // Folding goes to upper case, so '_' (0x5F) sorts after letters without case.
        {"UnderscoreAfterFoldedLetter", StrToCStr("_"), StrToCStr("a"), -1, -1, 1},
    };
    for (const TCompareCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Sign(CompareCStr(C.A, C.B)), C.Bytewise);
        EXPECT_EQ(Sign(CompareCStr(C.B, C.A)), -C.Bytewise);
        EXPECT_EQ(Sign(CompareCStrDW(C.A, C.B)), C.Words);
        EXPECT_EQ(Sign(CompareCStrDW(C.B, C.A)), -C.Words);
        EXPECT_EQ(Sign(CompareCStrNoCase(C.A, C.B)), C.NoCase);
        EXPECT_EQ(SameCStr(C.A, C.B), C.Bytewise == 0);
    }
}

TEST(CStrCompareTest, ResultsAreDifferencesOfFirstUnequalElements) {
    EXPECT_EQ(CompareCStr(Bytes({'a', 0xF0}), Bytes({'a', 0x10})), 0xE0);
    EXPECT_EQ(CompareCStrDW(Bytes({0, 0, 0, 0, 5}), Bytes({0, 0, 0, 0, 2})), 3);
    EXPECT_EQ(CompareCStrNoCase(StrToCStr("abc"), StrToCStr("ABE")), 'C' - 'E');
    EXPECT_EQ(CompareTextN("keyDEF", "KEYdeg", 5), 0);
    EXPECT_LT(CompareTextN("keyDEF", "KEYdeg", 6), 0);
}

// -- HexToCol4b -------------------------------------------------------------------------------

TEST(HexToCol4bTest, ReadsRedGreenBlueIntoLowBytesWithOpaqueAlpha) {
    struct TCase {
        const char* Name;
        const char* Text;
        uint32_t Want;
    };
    const TCase Cases[] = {
        {"SixDigits", "FF8000", 0xFF0080FFu},
        {"LowerCase", "a0b0c0", 0xFFC0B0A0u},
        {"SingleDigitDropped", "F", 0xFF000000u},
        {"StopsAtNonHex", "12345x", 0xFF003412u},
        {"TrailingOddDigitDropped", "12345", 0xFF003412u},
        {"OnlySixDigitsRead", "1122334455", 0xFF332211u},
        {"Empty", "", 0xFF000000u},
        {"NonHexFirst", "G12345", 0xFF000000u},
    };
    for (const TCase& C : Cases) EXPECT_EQ(HexToCol4b(C.Text), C.Want) << C.Name;
}

// -- Event lists ------------------------------------------------------------------------------

struct TRecorder {
    std::vector<std::string>* Log;
    std::string Label;
    TEventHandler* List = nullptr;
    TEventProc Victim{};   // removed from List when this recorder runs, when set
    bool AddOnRun = false;
};

void Record(void* Obj, void* Params) {
    auto* R = static_cast<TRecorder*>(Obj);
    R->Log->push_back(R->Label + (Params ? *static_cast<std::string*>(Params) : ""));
    if (R->Victim.Code) R->List->Remove(R->Victim);
    if (R->AddOnRun) R->List->Add({Record, Obj}, -100);
}

TEST(EventHandlerTest, RunsInPriorityOrderAndFirstAddedFirstAmongEqual) {
    std::vector<std::string> Log;
    TRecorder A{&Log, "10a"}, B{&Log, "5"}, C{&Log, "10b"}, D{&Log, "7"};
    TEventHandler List;
    List.Add({Record, &A}, 10);
    List.Add({Record, &B}, 5);
    List.Add({Record, &C}, 10);
    List.Add({Record, &D}, 7);
    std::string Param = "!";
    List.Execute(&Param);
    EXPECT_EQ(Log, (std::vector<std::string>{"5!", "7!", "10a!", "10b!"}));
    EXPECT_EQ(List.Events(), 4);
}

TEST(EventHandlerTest, RemoveMatchesCodeAndObjectAndIgnoresUnknownEntries) {
    std::vector<std::string> Log;
    TRecorder A{&Log, "A"}, B{&Log, "B"}, Stranger{&Log, "S"};
    TEventHandler List;
    List.Add({Record, &A}, 1);
    List.Add({Record, &B}, 2);
    List.Remove({Record, &B});   // same code as A's entry: only B may go
    List.Remove({Record, &Stranger});
    List.Execute(nullptr);
    EXPECT_EQ(Log, (std::vector<std::string>{"A"}));

    List.Clear();
    Log.clear();
    List.Execute(nullptr);
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(List.Events(), 0);
}

TEST(EventHandlerTest, CallbackMayRemoveLaterEntryWhichThenDoesNotRun) {
    std::vector<std::string> Log;
    TEventHandler List;
    TRecorder First{&Log, "first", &List}, Second{&Log, "second"}, Third{&Log, "third"};
    First.Victim = {Record, &Second};
    List.Add({Record, &First}, 1);
    List.Add({Record, &Second}, 2);
    List.Add({Record, &Third}, 3);
    List.Execute(nullptr);
    EXPECT_EQ(Log, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(List.Events(), 2);
}

TEST(EventHandlerTest, CallbackMayRemoveItselfOrAddWithoutDisturbingTheRun) {
    std::vector<std::string> Log;
    TEventHandler List;
    TRecorder Once{&Log, "once", &List}, Adder{&Log, "adder", &List}, Last{&Log, "last"};
    Once.Victim = {Record, &Once};
    Adder.AddOnRun = true;   // adds another entry (itself) at the front
    List.Add({Record, &Once}, 1);
    List.Add({Record, &Adder}, 2);
    List.Add({Record, &Last}, 3);
    List.Execute(nullptr);
    EXPECT_EQ(Log, (std::vector<std::string>{"once", "adder", "last"}));   // additions wait
    Adder.AddOnRun = false;
    Log.clear();
    List.Execute(nullptr);
    EXPECT_EQ(Log, (std::vector<std::string>{"adder", "adder", "last"}));
}

// -- Persistent action queue ------------------------------------------------------------------

struct TSinkCapture {
    static inline std::vector<std::string> Messages;
    static void Sink(uint32_t Kind, const std::string& Caption, const std::string& Text) {
        Messages.push_back(std::to_string(Kind) + "|" + Caption + "|" + Text);
    }
};

class PersistentQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        SavedSink = MessageSink;
        MessageSink = TSinkCapture::Sink;
        TSinkCapture::Messages.clear();
    }
    void TearDown() override { MessageSink = SavedSink; }

    // Each action logs its id and keeps running while its budget lasts.
    struct TAction {
        int Id;
        int RunsLeft;
        std::vector<int>* Log;
    };
    static bool Step(void* Data) {
        auto* A = static_cast<TAction*>(Data);
        A->Log->push_back(A->Id);
        return --A->RunsLeft > 0;
    }
    std::vector<int> RunOnce(TPersistentActionQueue& Q) {
        Log.clear();
        RunPersistentActions(Q);
        return Log;
    }

    std::vector<int> Log;
    TMessageSinkProc SavedSink = nullptr;
};

TEST_F(PersistentQueueTest, HoldsOneHundredTwentySevenAndRefusesTheNextWithAMessage) {
    TPersistentActionQueue Q(true);
    std::vector<TAction> Actions(128);
    for (int I = 0; I < 128; ++I) Actions[I] = {I, 1000, &Log};
    for (int I = 0; I < 127; ++I) QueuePersistentAction(Q, Step, &Actions[I]);
    EXPECT_TRUE(TSinkCapture::Messages.empty());
    QueuePersistentAction(Q, Step, &Actions[127]);
    ASSERT_EQ(TSinkCapture::Messages.size(), 1u);
    EXPECT_EQ(TSinkCapture::Messages[0], "4|Queue Overflow|Persistent action queue is full.");
    EXPECT_EQ(PersistentActionCount(Q), 127);
    const std::vector<int> Ran = RunOnce(Q);
    ASSERT_EQ(Ran.size(), 127u);
    for (int I = 0; I < 127; ++I) EXPECT_EQ(Ran[I], I);
}

TEST_F(PersistentQueueTest, ActionFinishingOnItsThirdCallRunsExactlyThreeTimes) {
    TPersistentActionQueue Q;
    TAction A{7, 3, &Log};
    QueuePersistentAction(Q, Step, &A);
    for (int Run = 0; Run < 5; ++Run) RunPersistentActions(Q);
    EXPECT_EQ(Log, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(PersistentActionCount(Q), 0);
}

TEST_F(PersistentQueueTest, RemovalKeepsOrderWhenTheRingHasWrapped) {
    TPersistentActionQueue Q;
    // Move Head near the end of the ring so that the next actions wrap past slot 127.
    std::vector<TAction> Fillers(120);
    for (int I = 0; I < 120; ++I) {
        Fillers[I] = {-1, 1, &Log};
        QueuePersistentAction(Q, Step, &Fillers[I]);
    }
    RunOnce(Q);
    ASSERT_EQ(Q.Head, 120);
    // Ten actions in slots 120..127 and 0..1; ids 2, 5 and 9 finish on this run.
    std::vector<TAction> Actions(10);
    for (int I = 0; I < 10; ++I) {
        Actions[I] = {I, (I == 2 || I == 5 || I == 9) ? 1 : 100, &Log};
        QueuePersistentAction(Q, Step, &Actions[I]);
    }
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{0, 1, 3, 4, 6, 7, 8}));

    RemovePersistentActions(Q, &Actions[7]);
    RemovePersistentActions(Q, &Actions[0]);
    RemovePersistentActions(Q, &Fillers[0]);   // not queued: nothing changes
    EXPECT_EQ(PersistentActionCount(Q), 5);
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 3, 4, 6, 8}));
    // The freed slots are usable again: the ring takes 122 more.
    std::vector<TAction> More(122);
    for (int I = 0; I < 122; ++I) {
        More[I] = {100 + I, 1, &Log};
        QueuePersistentAction(Q, Step, &More[I]);
    }
    EXPECT_TRUE(TSinkCapture::Messages.empty());
    EXPECT_EQ(PersistentActionCount(Q), 127);
}

TEST_F(PersistentQueueTest, RemovesEveryActionWithTheSameData) {
    TPersistentActionQueue Q;
    TAction Shared{1, 100, &Log}, Other{2, 100, &Log};
    QueuePersistentAction(Q, Step, &Shared);
    QueuePersistentAction(Q, Step, &Other);
    QueuePersistentAction(Q, Step, &Shared);
    RemovePersistentActions(Q, &Shared);
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{2}));
}

// An action that destroys an object removes that object's actions from inside the run, and an
// action may queue a follow-up while the lock is held.
struct TReentrant {
    TPersistentActionQueue* Q;
    std::vector<int>* Log;
    void* RemoveData = nullptr;
    TPersistentProc FollowUp = nullptr;
    void* FollowUpData = nullptr;
};

bool ReentrantStep(void* Data) {
    auto* R = static_cast<TReentrant*>(Data);
    R->Log->push_back(0);
    if (R->RemoveData) RemovePersistentActions(*R->Q, R->RemoveData);
    if (R->FollowUp) QueuePersistentAction(*R->Q, R->FollowUp, R->FollowUpData);
    return false;
}

TEST_F(PersistentQueueTest, ActionMayRemoveOthersAndQueueFollowUpsDuringARun) {
    TPersistentActionQueue Q(true);
    TAction Before{1, 100, &Log}, Doomed{2, 100, &Log}, After{3, 100, &Log}, Next{4, 100, &Log};
    TReentrant R{&Q, &Log, &Doomed, Step, &Next};
    QueuePersistentAction(Q, Step, &Before);
    QueuePersistentAction(Q, Step, &Doomed);
    QueuePersistentAction(Q, ReentrantStep, &R);
    QueuePersistentAction(Q, Step, &Doomed);
    QueuePersistentAction(Q, Step, &After);
    // Doomed's first entry already ran; its second entry is removed before its turn. Next is
    // queued during the run and waits for the next one.
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 3, 4}));
}

bool RefillFullQueue(void* Data) {
    QueuePersistentAction(*static_cast<TPersistentActionQueue*>(Data), RefillFullQueue, Data);
    return true;
}

// A sink that hands messages to the main thread through the same (full) queue must not recurse.
TPersistentActionQueue* SinkQueue = nullptr;
int SinkCalls = 0;
void QueueingSink(uint32_t, const std::string&, const std::string&) {
    ++SinkCalls;
    QueuePersistentAction(*SinkQueue, RefillFullQueue, SinkQueue);
}

TEST_F(PersistentQueueTest, OverflowReportThatQueuesAgainDoesNotRecurse) {
    TPersistentActionQueue Q(true);
    for (int I = 0; I < 127; ++I) QueuePersistentAction(Q, RefillFullQueue, &Q);
    SinkQueue = &Q;
    SinkCalls = 0;
    MessageSink = QueueingSink;
    QueuePersistentAction(Q, RefillFullQueue, &Q);
    EXPECT_EQ(SinkCalls, 1);
    EXPECT_EQ(PersistentActionCount(Q), 127);
}

}  // namespace
