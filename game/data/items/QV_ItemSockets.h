// The gem sockets of an item: four entries in its weapon block, else in its apparel record. An
// entry's Sckt byte says whether the socket exists (bit 7) and which gem it holds (bits 0..6, 0
// none); its Charge byte is the gem's depletion (0 full .. 255 spent), which a gem taken out
// carries as bits 16..23 of its item state.
//
// Threads: any. Reads are copies; writes go through the database's own write path under its lock,
// in place, so a reader on the simulation thread never sees half a socket set.
#pragma once

#include <array>
#include <cstdint>

#include "game/data/items/QV_ItemRecords.h"

using TItemSockets = std::array<TItemSckt, 4>;
constexpr uint8_t SocketExists = 0x80;
constexpr uint8_t SocketGemBits = 0x7F;
// Gem type 17 (bit 4 set) is the gem that recovers its charge by itself (object 499).
constexpr uint8_t GemTypeDepleting = 17;

// The four gems: their type in a socket, their item, and their pictures (a crystal, 1 or 2, and a
// symbol drawn over it, 3 to 6).
struct TGemKind {
    uint8_t Type;
    uint32_t UID;
    int32_t Crystal, Symbol;
};
const std::array<TGemKind, 4>& GemKinds();
// The kind of gem type Type (bits 0..6 of a socket byte), or of item UID; null for none.
const TGemKind* GemKindOfType(uint8_t Type);
const TGemKind* GemKindOfUID(uint32_t UID);

// Which block holds an item's sockets.
enum : int32_t { SH_None = 0, SH_Weapon = 1, SH_Apparel = 2 };
// A copy of the item's sockets: the weapon block's, else the apparel record's, else four empty
// entries (no socket); Holder tells which.
TItemSockets GetItemSockets(uint32_t UID, int32_t* Holder = nullptr);
// Writes the four entries into the item's weapon block, else its apparel record, in place and
// under the database's lock; the holder written (SH_None: the item has neither block).
int32_t StoreItemSockets(uint32_t UID, const TItemSockets& Sockets);
// Some entry holds the self-recovering gem (type 17 in its low five bits).
bool HoldsDepletingGem(const TItemSockets& Sockets);
