/*
 * Checks order, membership and changes during a run for two callback lists: TEventHandler, whose
 * entries pair a function with an object pointer, and THookList, whose entries are plain
 * functions. The callbacks write to logs or counters, which each test compares with the expected
 * sequence after Execute. Some callbacks change the list that is running them: a removal counts at
 * once, an addition from the next run on. Hook functions receive no object pointer, so they share
 * namespace-level variables that the tests reset before use.
 */
#include "core/names/LM_Events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TRecorder {
    std::vector<std::string>* Log;
    std::string Label;
    // Must be set whenever Victim or AddOnRun is, because Record then dereferences it unchecked.
    TEventHandler* List = nullptr;
    TEventProc Victim{};   // removed from List when this recorder runs, when set
    bool AddOnRun = false;
};

// Obj must point to a TRecorder, and Params to a std::string or be null. The label is logged
// before the list changes, so a recorder that removes itself still leaves its trace.
void Record(void* Obj, void* Params) {
    auto* R = static_cast<TRecorder*>(Obj);
    R->Log->push_back(R->Label + (Params ? *static_cast<std::string*>(Params) : ""));
    if (R->Victim.Code) R->List->Remove(R->Victim);
    // -100 lies below the priorities 1 to 3 used with it, so the new entry sorts to the front.
    if (R->AddOnRun) R->List->Add({Record, Obj}, -100);
}

// Smaller numbers run first: 10, 5, 10, 7 become 5, 7, 10, 10, and the two tens keep their joining
// order.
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
    // Second is still waiting when First runs. Third shows that the removal neither ends the run
    // nor skips the entry behind the gap.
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
    // Stops further growth. The list now holds Adder at -100 and at 2, then Last at 3, so "adder"
    // is logged twice.
    Adder.AddOnRun = false;
    Log.clear();
    List.Execute(nullptr);
    EXPECT_EQ(Log, (std::vector<std::string>{"adder", "adder", "last"}));
}

// -- Hook lists of plain functions -------------------------------------------------------------------

std::vector<std::string> HookLog;
// Logs the text as it arrived and only then appends, so each log entry shows the work of the
// earlier hooks alone.
void HookA(std::string& Text) { HookLog.push_back("A" + Text); Text += "a"; }
void HookB(std::string& Text) { HookLog.push_back("B" + Text); Text += "b"; }
void HookC(std::string& Text) { HookLog.push_back("C" + Text); }

TEST(HookListTest, CallsByPriorityWithTheSameArgumentsWhateverTheOrderJoined) {
    // Joined in every order, the three run in the order of their priorities; each sees what the
    // ones before it did to the argument.
    const std::vector<std::vector<int>> Orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (const auto& Order : Orders) {
        THookList<void(std::string&)> Hooks;
        void (*Funcs[3])(std::string&) = {HookA, HookB, HookC};
        // Indexed like Funcs, so B (100) runs before C (200) and A (300). "!" reaches B, C and A
        // see "!b", and A leaves "!ba".
        const int32_t Prios[3] = {300, 100, 200};
        for (int I : Order) Hooks.Add(Funcs[I], Prios[I]);
        HookLog.clear();
        std::string Text = "!";
        Hooks.Execute(Text);
        EXPECT_EQ(HookLog, (std::vector<std::string>{"B!", "C!b", "A!b"})) << Order[0] << Order[1] << Order[2];
        EXPECT_EQ(Text, "!ba");
        EXPECT_EQ(Hooks.Functions(), (std::vector<void (*)(std::string&)>{HookB, HookC, HookA}));
        Hooks.Remove(HookC);
        EXPECT_FALSE(Hooks.Contains(HookC));
        EXPECT_TRUE(Hooks.Contains(HookA));
        EXPECT_EQ(Hooks.Events(), 2);
    }
}

// Counts calls because the combined result alone cannot show whether a run stopped at the first
// false.
int BoolCalls = 0;
bool Yes() { ++BoolCalls; return true; }
bool No() { ++BoolCalls; return false; }

TEST(HookListTest, ABoolListRunsEveryEntryAndIsTrueOnlyWhenEachIs) {
    struct {
        std::vector<bool (*)()> Entries;
        bool Result;
    } Cases[] = {
        {{}, true},
        {{Yes}, true},
        {{No}, false},
        {{Yes, No, Yes}, false},
        {{No, Yes}, false},
        {{Yes, Yes}, true},
    };
    for (const auto& C : Cases) {
        THookList<bool()> Hooks;
        int32_t Prio = 0;
        // Rising priorities keep the table's order. A function listed twice must stay two entries:
        // Yes, No, Yes has to make three calls.
        for (auto F : C.Entries) Hooks.Add(F, Prio++);
        BoolCalls = 0;
        EXPECT_EQ(Hooks.Execute(), C.Result) << C.Entries.size() << " entries";
        EXPECT_EQ(BoolCalls, int(C.Entries.size())) << "a false result stops no entry after it";
    }
}

THookList<void()>* SelfList = nullptr;
int SelfCalls = 0;
// SelfList must point to the running list before Execute is called.
void LeavesItself() {
    ++SelfCalls;
    SelfList->Remove(LeavesItself);
}
void Throws() { throw std::runtime_error("hook failed"); }

TEST(HookListTest, AnEntryMayLeaveDuringItsCallAndAThrowLeavesNoCallBehind) {
    THookList<void()> Hooks;
    SelfList = &Hooks;
    SelfCalls = 0;
    Hooks.Add(LeavesItself, 0);
    Hooks.Execute();   // removing itself waits for no one: this thread's own call is the only one
    Hooks.Execute();
    EXPECT_EQ(SelfCalls, 1);
    EXPECT_EQ(Hooks.Events(), 0);

    Hooks.Add(Throws, 0);
    EXPECT_THROW(Hooks.Execute(), std::runtime_error);
    // The failed call is over: a Remove from another thread must not wait for it.
    std::thread Other([&] { Hooks.Remove(Throws); });
    // Had the throw left its call registered, Remove would wait forever and this join would hang
    // instead of failing an expectation.
    Other.join();
    EXPECT_EQ(Hooks.Events(), 0);
}

}  // namespace
