// The open inventory window's recharging gems (see the header).
#include "game/ui/items/QV_InventoryGems.h"

#include "core/state/LM_ProgramState.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemWindows.h"

int32_t StepShownInventoryGems() {
    TGUIItemContainer* Bag = GetInventoryContainer();
    if (!Bag) return -1;
    bool Left = false;
    for (TContainerItem& I : Bag->Item) {
        if (GetGUIItemUID(I.IHandle) != GemObjectUID || (I.IState >> 16 & 0xFF) == 0) continue;
        if (RecoverItemState(I.IState)) Left = true;
        DereferenceGUIItem(I.IHandle);
        I.IHandle = AddGUIItem(GemObjectUID, I.IState);
    }
    // The bag is the player's record: it takes the new states as it takes any change.
    if (Bag->OnContentsChanged) Bag->OnContentsChanged(*Bag);
    RequestRedraw();
    return Left ? 1 : 0;
}
