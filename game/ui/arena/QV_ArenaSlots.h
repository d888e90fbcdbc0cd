// The arena's continue list ("Arena Characters"): the careers the arena's save family holds, most
// recently played first, with "Back" and "Continue". "Continue" hands the chosen row (0-based, in
// the family's order) to the list's Continue handler and closes the list.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/forms/LM_GUI_Main.h"

class TGUITableView;

inline constexpr uint32_t FC_ArenaSlots = 0xCE10AE20;
inline constexpr const char* ArenaSlotsCaption = "Arena Characters";

struct TArenaSlotsData {
    std::vector<std::string> Names;   // the family's order
    std::function<void(int32_t Row)> Continue;
    std::function<void()> Back;
};

class TArenaSlotList : public TGUIForm {
public:
    TArenaSlotList(TGUIForm* ParentForm, TArenaSlotsData Data);
    // The highlighted row (the first when none is) to Continue; false with no rows.
    bool ContinueChosen();
    void GoBack();
    // The rows' and buttons' centres in the view's pixels, for the log.
    std::vector<std::string> Places() const;

    TGUITableView* Table = nullptr;   // child

private:
    TArenaSlotsData Slots;
};

// Opens the list over the root task, centred (errors while building it are reported, no list then).
TArenaSlotList* OpenArenaSlotList(TArenaSlotsData Data);
