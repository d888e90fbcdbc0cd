// The trigger zones of the story's levels: plain nodes whose 16-byte name starts with the zone
// mark ($8E; the sectors list them), each an oriented box. What a zone does is read from the rest
// of its name:
//
//   $8E "CheckPoint01"            a checkpoint: the save gets its checkpoint copy when it has none
//   $8E "GolemAl" + 8 hex digits  an altar: the player's spawn point while it lacks the key item
//                                 named by the digits (letters compared without regard to case)
//   $8E $BB + 14 bytes            a portal to the scene named by the bytes (lower-cased); the
//                                 player arrives facing as it was
//   $8E $B6 + 14 bytes            the same, but the player is teleported: it dissolves and arrives
//                                 at the target's marker as the marker stands
//   $8E "PortalMain"              the main portal, into kelmora04, with a checkpoint on the way
//
// A zone acts once as the player comes into it: standing in it acts no more, leaving it and coming
// back acts again (TZoneTracker).
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

class T3DNode;
class TSector;

inline constexpr uint8_t ZoneMark = 0x8E, ZoneKeepFacing = 0xBB, ZoneTeleport = 0xB6;
inline constexpr const char* CheckpointZoneName = "CheckPoint01";
inline constexpr const char* AltarZonePrefix = "GolemAl";
inline constexpr const char* MainPortalZoneName = "PortalMain";
inline constexpr const char* MainPortalTarget = "kelmora04";
// A zone is the current one when the player's position lies within this squared distance of its box.
inline constexpr float ZoneReachSqr = 0.1f;
// On a load, zones within this squared box distance push the player out, this far from their centre.
inline constexpr float ZonePushReachSqr = 50, ZonePushDistance = 60;

enum class TZoneAction { None, Checkpoint, SpawnPoint, Portal, Teleport, MainPortal };
struct TZoneRule {
    TZoneAction Action = TZoneAction::None;
    std::string Target;   // portals: the scene, lower-case, without the zeros that pad it
    uint32_t KeyUID = 0;  // altars: the key item; 0 when the digits are not all hexadecimal
    bool operator==(const TZoneRule&) const = default;
};
// What a zone of this name does (a name without the mark does nothing).
TZoneRule ClassifyZone(const CStr& Name);
// A zone's name: the mark, then Rest (cut at 15 bytes), zero-padded.
CStr ZoneName(std::string_view Rest);
// A portal's name: the mark, the kind byte (ZoneKeepFacing or ZoneTeleport), the target (14 bytes at most).
CStr PortalZoneName(uint8_t Kind, std::string_view Target);

// The squared distance of P from the zone's oriented box (its world centre, extents and axes); 0 inside.
float ZoneDistSqr(const T3DNode& Zone, const TA3f& P);
// The first of Sector's trigger zones, in order, within ZoneReachSqr of P; null when none.
T3DNode* ZoneAt(const TSector& Sector, const TA3f& P);

// Which zone the player stood in at the last frame; Enter says whether this frame's zone acts.
class TZoneTracker {
public:
    // The zone the player stands in now (null: none). True when it is a zone other than the last
    // one (a zone entered); the current one becomes the last.
    bool Enter(const T3DNode* Current) {
        const bool Entered = Current && Current != Last;
        Last = Current;
        return Entered;
    }
    void Forget() { Last = nullptr; }
    const T3DNode* LastZone() const { return Last; }

private:
    const T3DNode* Last = nullptr;   // compared only
};

// Where a player standing at P is put so as to stand outside a zone it would load into: the zone's
// centre moved ZonePushDistance along the zone's forward axis (row 2 of its matrix), toward P's
// side of it; the height stays P's.
TA3f PushedOutOfZone(const T3DNode& Zone, const TA3f& P);
