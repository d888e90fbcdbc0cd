// Trigger zones: what their names ask for, and where the player stands against them (see the header).
#include "game/ui/story/QV_StoryZones.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Sectors.h"

namespace {

// Reads a trigger zone's action out of its fixed-size name and measures the player's position
// against the zone's box. ClassifyZone tests the mark byte first, then tries the name forms in
// turn, taking the target or key from the bytes that follow; ZoneName and PortalZoneName build
// names in the same layout. Name bytes are read as unsigned, since the marks lie above 0x7F and
// tolower must not be given a negative char. The position functions use the zone's world centre,
// extents and matrix as stored, so these must be up to date before a call.
uint8_t NameByte(const CStr& Name, size_t I) { return static_cast<uint8_t>(Name[I]); }

// Name bytes From.. compared with Text, letters without regard to case.
bool NameIs(const CStr& Name, size_t From, std::string_view Text, bool Whole) {
    if (From + Text.size() > Name.size()) return false;
    for (size_t I = 0; I < Text.size(); ++I)
        if (std::tolower(NameByte(Name, From + I)) != std::tolower(static_cast<unsigned char>(Text[I]))) return false;
    // With Whole the text must end the name: "PortalMain" followed by a zero matches,
    // "PortalMain2" does not. Without it a prefix is enough, which lets the altar's digits follow.
    return !Whole || From + Text.size() == Name.size() || Name[From + Text.size()] == 0;
}

// Bytes 2..15: the target scene, lower-cased, up to the first zero.
std::string PortalTarget(const CStr& Name) {
    std::string T;
    for (size_t I = 2; I < Name.size() && Name[I] != 0; ++I) T += char(std::tolower(NameByte(Name, I)));
    return T;
}

// Bytes 8..15 as a hexadecimal number; 0 when any is not a hexadecimal digit.
uint32_t AltarKey(const CStr& Name) {
    uint32_t Key = 0;
    for (size_t I = 8; I < 16; ++I) {
        const int C = std::tolower(NameByte(Name, I));
        uint32_t D = 0;
        if (C >= '0' && C <= '9')
            D = uint32_t(C - '0');
        else if (C >= 'a' && C <= 'f')
            D = uint32_t(C - 'a' + 10);
        else
            return 0;
        // Eight digits fill the 32 bits exactly, so nothing overflows: "0000001F" gives 1 * 16 +
        // 15 = 31.
        Key = Key * 16 + D;
    }
    return Key;
}

TBoundingVol ZoneBox(const T3DNode& Zone) {
    TBoundingVol B;
    B.Cnt = Zone.WCnt;
    B.BExt = Zone.CBExt;
    B.Mat = Zone.WrlMat;
    return B;
}

}  // namespace

TZoneRule ClassifyZone(const CStr& Name) {
    TZoneRule R;
    if (NameByte(Name, 0) != ZoneMark) return R;
    if (NameIs(Name, 1, CheckpointZoneName, true)) {
        R.Action = TZoneAction::Checkpoint;
    } else if (NameIs(Name, 1, AltarZonePrefix, false)) {
        R.Action = TZoneAction::SpawnPoint;
        R.KeyUID = AltarKey(Name);
    } else if (NameByte(Name, 1) == ZoneKeepFacing || NameByte(Name, 1) == ZoneTeleport) {
        R.Action = NameByte(Name, 1) == ZoneKeepFacing ? TZoneAction::Portal : TZoneAction::Teleport;
        R.Target = PortalTarget(Name);
    } else if (NameIs(Name, 1, MainPortalZoneName, true)) {
        R.Action = TZoneAction::MainPortal;
        R.Target = MainPortalTarget;
    }
    return R;
}

CStr ZoneName(std::string_view Rest) {
    CStr N{};
    N[0] = char(ZoneMark);
    // A text of 15 bytes or more fills the name and leaves no closing zero, so readers must stop
    // at the name's size as well.
    std::memcpy(N.data() + 1, Rest.data(), std::min<size_t>(Rest.size(), N.size() - 1));
    return N;
}

CStr PortalZoneName(uint8_t Kind, std::string_view Target) {
    CStr N{};
    N[0] = char(ZoneMark);
    N[1] = char(Kind);
    std::memcpy(N.data() + 2, Target.data(), std::min<size_t>(Target.size(), N.size() - 2));
    return N;
}

float ZoneDistSqr(const T3DNode& Zone, const TA3f& P) { return PointBVDistSqr(P, ZoneBox(Zone)); }

T3DNode* ZoneAt(const TSector& Sector, const TA3f& P) {
    for (P3DNode Z : Sector.TrgrZone)
        if (Z && ZoneDistSqr(*Z, P) < ZoneReachSqr) return Z;
    return nullptr;
}

TA3f PushedOutOfZone(const T3DNode& Zone, const TA3f& P) {
    const TA3f& Axis = Zone.WrlMat[2];
    const TA3f& C = Zone.WCnt;
    // The sign tells which side of the centre P is on; 0 counts as forward. With the axis (0, 0,
    // 1), centre (10, 0, 20) and P (12, 5, 17), Side is -3 and the result is (10, 5, -40): P's
    // sideways offset is dropped.
    const float Side = (P[0] - C[0]) * Axis[0] + (P[1] - C[1]) * Axis[1] + (P[2] - C[2]) * Axis[2];
    const float D = Side < 0 ? -ZonePushDistance : ZonePushDistance;
    return {C[0] + Axis[0] * D, P[1], C[2] + Axis[2] * D};
}
