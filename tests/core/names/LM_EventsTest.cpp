#include "core/names/LM_Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
