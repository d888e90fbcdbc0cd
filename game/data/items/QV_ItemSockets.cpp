// Gem sockets (see the header).
#include "game/data/items/QV_ItemSockets.h"

#include <cstddef>
#include <cstring>
#include <span>

#include "game/data/objects/QV_ObjectDB2.h"

namespace {

// The lookups below hand out pointers into this table, which stay valid for the whole run.
constexpr std::array<TGemKind, 4> Kinds{{{1, 431, 1, 3}, {2, 451, 1, 4}, {4, 452, 1, 5}, {GemTypeDepleting, 499, 2, 6}}};

// The block of Type with its socket array at At.
bool ReadSockets(uint32_t UID, uint32_t Type, size_t At, TItemSockets& Out) {
    std::vector<uint8_t> P;
    // A block too short for the array counts as missing and is not reported, so the caller goes on
    // to the next block type.
    if (!GetObjProp(UID, Type, P) || P.size() < At + sizeof(TItemSockets)) return false;
    std::memcpy(Out.data(), P.data() + At, sizeof(TItemSockets));
    return true;
}

bool WriteSockets(uint32_t UID, uint32_t Type, size_t At, const TItemSockets& S) {
    // Set only once the entries have been copied, so a callback that never ran or met a short
    // block yields false.
    bool Written = false;
    UpdateObjProp(UID, Type, [&](std::span<uint8_t> P) {
        if (P.size() < At + sizeof(TItemSockets)) return false;
        std::memcpy(P.data() + At, S.data(), sizeof(TItemSockets));
        Written = true;
        return true;
    });
    return Written;
}

}  // namespace

const std::array<TGemKind, 4>& GemKinds() { return Kinds; }

const TGemKind* GemKindOfType(uint8_t Type) {
    // The mask removes the socket bit, so a raw Sckt byte may be passed: $91 finds type 17. An
    // empty socket gives 0, which matches no kind.
    for (const TGemKind& K : Kinds)
        if (K.Type == (Type & SocketGemBits)) return &K;
    return nullptr;
}

const TGemKind* GemKindOfUID(uint32_t UID) {
    for (const TGemKind& K : Kinds)
        if (K.UID == UID) return &K;
    return nullptr;
}

TItemSockets GetItemSockets(uint32_t UID, int32_t* Holder) {
    TItemSockets S{};
    int32_t H = SH_None;
    // Weapon before apparel, the same order as in StoreItemSockets, so sockets read here go back
    // to the block they came from.
    if (ReadSockets(UID, PB_WeaponRec, offsetof(TCWeapon, Socket), S)) H = SH_Weapon;
    else if (ReadSockets(UID, PB_ApparelRec, offsetof(TCApparel, Socket), S)) H = SH_Apparel;
    else S = {};
    if (Holder) *Holder = H;
    return S;
}

int32_t StoreItemSockets(uint32_t UID, const TItemSockets& Sockets) {
    if (WriteSockets(UID, PB_WeaponRec, offsetof(TCWeapon, Socket), Sockets)) return SH_Weapon;
    if (WriteSockets(UID, PB_ApparelRec, offsetof(TCApparel, Socket), Sockets)) return SH_Apparel;
    return SH_None;
}

bool HoldsDepletingGem(const TItemSockets& Sockets) {
    // Only the low five bits are compared, so the socket bit does not matter: $91 and $11 both
    // count.
    for (const TItemSckt& S : Sockets)
        if ((S.Sckt & 0x1F) == GemTypeDepleting) return true;
    return false;
}
