// Timed items (see the header).
#include "game/data/world/QV_TimedItems.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>

#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemLights.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Keeps a list of places that hold recharging gems and moves their charge bytes toward 0, the full
// state, one step per pass. Callers add places; ProcessTimedItems walks the list, picks the step
// by place type and drops a place whose step returns false. Scene, container and inventory gems
// share the byte step of RecoverByte, while a socket's charge is lowered inside its database
// entry. The list has no lock of its own, so its callers must stay on one thread.
std::vector<TTimedItem>& List() {
    static std::vector<TTimedItem> L;
    return L;
}

constexpr uint8_t SocketRecharging = 0x10;
constexpr uint32_t DepletionShift = 16;

// The depletion byte (bits 16 to 23) of a state word takes one recovery step.
bool RecoverState(uint32_t& State) {
    uint8_t D = uint8_t(State >> DepletionShift);
    const bool Left = RecoverByte(D);
    // The rest of the word is kept: 0x12050034 becomes 0x12030034.
    State = (State & ~(0xFFu << DepletionShift)) | (uint32_t(D) << DepletionShift);
    return Left;
}

// The first socket of the block Type of UID (its socket array at SocketAt), stepped in place: the
// read, the step and the write under one hold of the database's lock, so a gem put in or taken out
// of the socket meanwhile is neither lost nor given back its old charge. False without the block;
// Carried tells whether the socket holds a recharging gem.
bool StepSocket(uint32_t UID, uint32_t Type, size_t SocketAt, bool& Carried) {
    Carried = false;
    return UpdateObjProp(UID, Type, [&](std::span<uint8_t> P) {
        // A block too short for the socket, or a socket without a recharging gem, still returns
        // true because the block was found; Carried stays false to tell the cases apart.
        if (P.size() < SocketAt + sizeof(TItemSckt) || !(P[SocketAt] & SocketRecharging)) return true;
        Carried = true;
        uint8_t& Charge = P[SocketAt + offsetof(TItemSckt, Charge)];
        Charge = uint8_t(Charge > GemRecoveryStep ? Charge - GemRecoveryStep : 0);
        return true;
    });
}

}  // namespace

const std::vector<TTimedItem>& TimedItems() { return List(); }

void AddTimedItem(uint32_t LocType, uint32_t LocIden) {
    const TTimedItem T{LocType, LocIden};
    // A place listed twice would recover two steps in one pass.
    if (std::find(List().begin(), List().end(), T) == List().end()) List().push_back(T);
}

void ClearTimedItems() { List().clear(); }

bool RecoverByte(uint8_t& V) {
    // Comparing before subtracting keeps the byte from wrapping: 3 goes to 1 and gives true, while
    // 2 and 1 go to 0 and give false.
    if (V > GemRecoveryStep) {
        V = uint8_t(V - GemRecoveryStep);
        return true;
    }
    V = 0;
    return false;
}

bool RechargeSocketGem(uint32_t UID) {
    if (UID == 0) return false;
    bool Carried = false;
    // A weapon block settles the answer even when its socket has no such gem; the apparel block is
    // tried just when there is no weapon block.
    if (StepSocket(UID, PB_WeaponRec, offsetof(TCWeapon, Socket), Carried)) return Carried;
    if (StepSocket(UID, PB_ApparelRec, offsetof(TCApparel, Socket), Carried)) return Carried;
    return false;
}

bool RechargeSceneGems(TScene& Scene) {
    bool Left = false;
    for (TSector* S : Scene.SSector) {
        if (!S) continue;
        for (int32_t I = 0; I <= S->LastChildIndex(); ++I) {
            P3DNode N = S->GetChild(I);
            if (!N || N->FunctionID != GemObjectUID) continue;
            // A full gem is passed over, which also spares it the light update below.
            if ((N->NodeState >> DepletionShift & 0xFF) == 0) continue;
            if (RecoverState(N->NodeState)) Left = true;
            // Brighter with every step, full again at the last one.
            DimItemLights(*N);
        }
    }
    return Left;
}

bool RechargeContainerGems(uint32_t UID) {
    bool Left = false;
    UpdateObjProp(UID, PB_Contents, [&](std::span<uint8_t> P) {
        if (P.size() < sizeof(TCContentsHead)) return false;
        TCContentsHead Head{};
        std::memcpy(&Head, P.data(), sizeof Head);
        // The stored count is held to the entries that fit: a head that claims 5 in a block with
        // room for 3 has 3 stepped.
        const size_t Count = std::min<size_t>(Head.Count, (P.size() - sizeof Head) / sizeof(TQVContainerItem));
        for (size_t I = 0; I < Count; ++I) {
            TQVContainerItem It{};
            uint8_t* At = P.data() + sizeof Head + I * sizeof It;
            // Entries are copied out and back because their bytes in the block need not be aligned
            // for the struct.
            std::memcpy(&It, At, sizeof It);
            if (It.ItmUID != GemObjectUID) continue;
            if (RecoverState(It.ItmState)) Left = true;
            std::memcpy(At, &It, sizeof It);
        }
        return true;
    });
    return Left;
}

namespace {
std::atomic<TInventoryGemsStep> InventoryGemsStep{nullptr};
}  // namespace

void SetInventoryGemsStep(TInventoryGemsStep Step) { InventoryGemsStep.store(Step); }

bool RecoverItemState(uint32_t& State) { return RecoverState(State); }

bool RechargeInventoryGems(TQVCharacter& Player) {
    // A result of -1 falls through to the record; 0 or 1 is final and leaves the record alone.
    if (const TInventoryGemsStep Step = InventoryGemsStep.load())
        if (const int32_t Shown = Step(); Shown >= 0) return Shown != 0;
    bool Left = false;
    // Left does not end the loop, since the gems after the first unfinished one need their step
    // too.
    for (TCharItem& I : Player.Inventory.CItem)
        if (I.ItmUID == GemObjectUID && RecoverState(I.ItmState)) Left = true;
    return Left;
}

void ProcessTimedItems(TScene* Scene, TQVCharacter& Player) {
    std::vector<TTimedItem>& L = List();
    size_t I = 0;
    while (I < L.size()) {
        const TTimedItem T = L[I];
        bool Left = false;
        switch (T.LocType) {
            // Without a scene nothing counts as left, so the place is dropped from the list.
            case TL_SceneGems: Left = Scene && RechargeSceneGems(*Scene); break;
            case TL_ContainerGems: Left = RechargeContainerGems(T.LocIden); break;
            case TL_InventoryGems: Left = RechargeInventoryGems(Player); break;
            case TL_ItemSocket: Left = RechargeSocketGem(T.LocIden); break;
            default: break;
        }
        if (Left) {
            ++I;
        } else {
            L[I] = L.back();
            L.pop_back();
        }
    }
}

void RegisterPlayerTimedItems(TQVCharacter& Player) {
    for (const TGameItemRef& R : Player.HandEq)
        if (RechargeSocketGem(R.iUID)) AddTimedItem(TL_ItemSocket, R.iUID);
    for (const TGameItemRef& R : Player.Equip)
        if (RechargeSocketGem(R.iUID)) AddTimedItem(TL_ItemSocket, R.iUID);
    for (const TCharItem& I : Player.Inventory.CItem) {
        // Loose gems are not stepped here; one entry stands for all of them, and AddTimedItem
        // ignores the repeats.
        if (I.ItmUID == GemObjectUID) {
            AddTimedItem(TL_InventoryGems, 0);
            continue;
        }
        // The hand loop has already stepped these items, and testing them again would take a
        // second step off their charge.
        if (I.ItmUID == Player.HandEq[0].iUID || I.ItmUID == Player.HandEq[1].iUID) continue;
        if (RechargeSocketGem(I.ItmUID)) AddTimedItem(TL_ItemSocket, I.ItmUID);
    }
}
