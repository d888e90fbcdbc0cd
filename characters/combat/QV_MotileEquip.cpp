/*
 * Puts weapons, shields and torches into a body's hands and takes them out again, and lets bare
 * hands serve as weapons. A weapon is first entered by AddWeapon, then hung below its hand by
 * AcquireWeapon2, which places it, makes its links and has EvalWeapons derive the reach;
 * UnequipWeapon undoes both. Much of the shared state is link indices (the grip slots in
 * WpnGrpLnk, the parry links, the stick link), so erasing or remaking links must correct them.
 * SetWeaponGrip switches the grip links on and off, and ProcessWeaponGrip then draws them tight
 * step by step. Once the equipment has changed, SelectAnimSet2 picks the animation set that suits
 * it.
 */
#include "characters/combat/QV_MotileEquip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "physics/effects/LM_Blood.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "scene/world/LM_Scenes.h"

using namespace MotileMaths;

// ==================================================================================================
// Tables
// ==================================================================================================

namespace {

// Declared ahead because the setup table stores pointers to both grip procedures, while their
// bodies need the link helpers further down.
void TwoHandedGrip(TMotileDynamics& Body, int32_t Grip);
void PolearmGrip(TMotileDynamics& Body, int32_t Grip);

// WPos is multiplied by the body's scale when a weapon is placed, while WPosS is taken as it
// stands for the ogre race. Each ALnk entry holds a point on the weapon in its first three numbers
// and the link's length in the fourth.
TWieldSetup Row(uint32_t Flags, uint32_t Idx, int32_t MHand, TA3f WPos, TA3f WPosS, TA3f WRot, int32_t ALnks,
                std::array<TA4f, 3> ALnk, std::array<TA3f, 2> OLnk, std::array<TA3f, 2> SLnk, std::array<TA3f, 2> PLnk,
                void (*Grip)(TMotileDynamics&, int32_t)) {
    TWieldSetup R;
    R.Flags = Flags;
    R.WieldIdx = Idx;
    R.MHand = MHand;
    R.WPos = WPos;
    R.wPosS = WPosS;
    R.WRot = WRot;
    R.ALnks = ALnks;
    R.ALnk = ALnk;
    R.OLnk = OLnk;
    R.SLnk = SLnk;
    R.PLnk = PLnk;
    R.GripProc = Grip;
    return R;
}

// The index of a row is what WieldRow cuts out of a wield type. Rows 0 and 1 are held by hand 0,
// rows 2 and 3 by hand 1.
std::array<TWieldSetup, WieldSetups> MakeWieldSetups() {
    const std::array<TA3f, 2> None{};
    std::array<TWieldSetup, WieldSetups> T{};
    T[0] = Row(0, 0, 0, {-11, -0.5f, 6}, {-27.5f, -7, 9}, {70, -15, 20}, 2, {TA4f{0, -20, 0, 0}, TA4f{0, 15, 0, 0}, TA4f{}},
               None, None, None, nullptr);
    // With both grip flags set this row fills all four grip slots: the anchors in slot 0, OLnk in
    // slot 1, SLnk in slot 2 and PLnk in slot 3. TwoHandedGrip then chooses among slots 1 to 3.
    T[1] = Row(WS_TwoHandGrip | WS_ThirdGrip, 1, 0, {-13, -2, 6}, {-30, -2, 14}, {70, -15, 20}, 2,
               {TA4f{15, 0, 0, 5}, TA4f{0, -20, 0, 0}, TA4f{}}, {TA3f{0, -30, 0}, TA3f{11, -3, 0}},
               {TA3f{0, 20, 0}, TA3f{-12, 3, 6}}, {TA3f{0, 30, 0}, TA3f{11, -4, -2}}, TwoHandedGrip);
    // Without WS_ThirdGrip slot 3 stays at -1, so PolearmGrip works with slots 0 to 2 only. The
    // main hand is 1 here, which makes hand 0 the one that the OLnk points join.
    T[2] = Row(WS_TwoHandGrip, 2, 1, {11, -2, 2}, {11, -2, 2}, {110, 15, -170}, 2, {TA4f{0, 0, 15, 0}, TA4f{0, 0, 20, 0}, TA4f{}},
               {TA3f{0, -40, 0}, TA3f{-10, -2, 0}}, {TA3f{0, 20, 0}, TA3f{11, 4, 7}}, None, PolearmGrip);
    // Also the hold of the second weapon of a pair: ResetEquipTransforms takes this row for
    // WeaponA[1] and row 0 for WeaponA[0].
    T[3] = Row(0, 3, 1, {11, -0.5f, 6}, {30, -4, 14}, {110, 15, 160}, 2, {TA4f{0, -20, 0, 0}, TA4f{0, 10, 0, 0}, TA4f{}},
               None, None, None, nullptr);
    // These two rows get only their index; everything else stays at the type's defaults.
    T[4].WieldIdx = 4;
    T[5].WieldIdx = 5;
    return T;
}

// Each pair is a byte offset and its value; bytes not named stay 0. The offset is used unchecked,
// so it must be below WeaponBlockSize.
std::array<uint8_t, WeaponBlockSize> UnarmedBlock(std::initializer_list<std::pair<size_t, uint8_t>> Bytes) {
    std::array<uint8_t, WeaponBlockSize> B{};
    for (auto [At, V] : Bytes) B[At] = V;
    return B;
}

}  // namespace

// Filled by a function call at start-up, so a static initialiser in another unit may find it still
// empty. WieldRow hands out references into it.
const std::array<TWieldSetup, WieldSetups> WieldSetupTable = MakeWieldSetups();
// ConfigureUnarmed gives a hand's node the address of this block as its MetaData, so the block has
// to stay in place as long as a hand can be a weapon.
const std::array<uint8_t, WeaponBlockSize> FistsWeaponBlock =
    UnarmedBlock({{18, 52}, {21, 100}, {22, 210}, {28, 80}, {29, 100}, {31, 8}});
// Taken instead of the fists' block when the body has GiantClaw set.
const std::array<uint8_t, WeaponBlockSize> ClawsWeaponBlock =
    UnarmedBlock({{18, 53}, {21, 100}, {22, 200}, {24, 60}, {26, 40}, {28, 50}, {29, 100}, {31, 7}});

// A masked index at or beyond WieldSetups falls back to row 0, so the reference returned is valid
// for any wield type.
const TWieldSetup& WieldRow(uint32_t WieldType) {
    const uint32_t R = WieldType & WT_SetupRowMask;
    return WieldSetupTable[R < uint32_t(WieldSetups) ? R : 0];
}

int32_t GetWeaponHand(uint32_t WieldType) { return WieldRow(WieldType).MHand; }

// ==================================================================================================
// Helpers
// ==================================================================================================

namespace {

// Only reports: the caller still has to return its own failure.
void Refuse(const std::string& Why) { ReportMessage(MK_Error, "Error", "Equipment: " + Why); }

std::string ItemName(const TMotilePart& P) { return P.CObj ? CStrToPChar(P.CObj->Name) : std::string("an item without a node"); }

// Equipment changes move the body's parts and links: only the thread that steps the body, or any
// thread while it is parked, may make them (the simulation thread would otherwise solve links being
// rewritten under it).
bool MayEquip(const TMotileDynamics& B, const TMotilePart* Item, const char* What) {
    if (MotileBodyParked(B)) return true;
    // What opens the message and the item's name follows: "Wielding" with a node named Axe gives
    // "Wielding Axe refused: ...". Since the refusal is reported here, callers return without a
    // message of their own.
    std::string Why = What;
    if (Item) (Why += ' ') += ItemName(*Item);
    Refuse(Why + " refused: the body's simulation is stepping it on another thread.");
    return false;
}

// An index other than 0 or 1 gives null, so the -1 that stands for no hand may be passed in. The
// body may lack the hand as well, so the result needs a check in either case.
PMotilePart HandPart(const TMotileDynamics& B, int32_t I) { return I == 0 || I == 1 ? B.Hand[size_t(I)] : nullptr; }

bool Ogre(const TMotileDynamics& B) { return MotileRace(B) == RaceOgre; }

// Either mark is enough; CharDesc may be null and then only the body's own flag counts.
bool GolemBody(const TMotileDynamics& B) { return B.Golem || (B.CharDesc && (B.CharDesc->Profession & PRF_Golem)); }

uint32_t SkillBits(const TMotileDynamics& B) { return B.Traits.SkillDat | B.Motor.SkillDat; }

// Unarmed mode: the hands are the weapons.
bool UnarmedMode(const TMotileDynamics& B) { return B.Weapons > 0 && B.WeaponA[0] && B.WeaponA[0] == B.Hand[0]; }

// The wield byte of a weapon part: its values' (a hand's built-in block) or its kept block's.
uint32_t WieldByte(const TMotilePart& W) { return W.WepVal ? W.WepVal->WieldType() : W.ItemBlock[WB_Wield]; }

// Rotation of the Euler angles (degrees) followed by the translation T.
TA4x3f RotTrans(const TA3f& EulerDeg, const TA3f& T) {
    // Rows 0 to 2 hold the rotation and row 3 the position. That is why Local[3] is read as the
    // pivot wherever an item is placed.
    TA3x3f R;
    EulerToMat3x3(R, EulerDeg[0] * Deg, EulerDeg[1] * Deg, EulerDeg[2] * Deg);
    TA4x3f M;
    M[0] = R[0];
    M[1] = R[1];
    M[2] = R[2];
    M[3] = T;
    return M;
}

TA3f Scaled(const TA3f& V, float S) { return {V[0] * S, V[1] * S, V[2] * S}; }

// The order of the arguments is the order of application: an item's local matrix first, its
// parent's world matrix second, gives the item's world matrix.
TA4x3f Then(const TA4x3f& First, const TA4x3f& Second) {
    TA4x3f R;
    MulMat4x3(R, First, Second);
    return R;
}

// The part's points at rest at World (all three sets, no velocity), its matrices and bounds.
void PlacePoints(TMotilePart& P, const TA4x3f& World) {
    // OutMat and PrvMat get the same matrix, so a jump to a new place does not look like movement
    // between two steps.
    P.SetTransform(World);
    P.OutMat = P.PrvMat = World;
    P.UpdateBounds();
}

// The item's node takes Local below its parent; matrices refreshed.
void SetNodeLocal(TMotilePart& P, const TA4x3f& Local) {
    if (!P.CObj) return;
    P.CObj->LclMat = Local;
    P.CObj->Updatematrices();
}

// Per-link snapshot arrays kept the length of the links when they were (a part whose step set them
// up); a part not yet set up keeps them empty and sets them up as it joins.
void LinkAdded(TMotilePart& P, bool WasInStep) {
    // WasInStep has to be measured before the link is added: afterwards the links are one longer
    // than the snapshots and LinksInStep would answer no.
    if (!WasInStep) return;
    P.CnstrPre.resize(P.Link.size());
    P.AnimPose.resize(P.Link.size());
}
// A part without links counts as not set up, even though three empty arrays agree in length. Its
// first link therefore leaves the snapshots empty.
bool LinksInStep(const TMotilePart& P) {
    return !P.Link.empty() && P.CnstrPre.size() == P.Link.size() && P.AnimPose.size() == P.Link.size();
}

// A link from a point of From (its node frame) to a point of To (To's node frame).
int32_t AddBodyLink(TMotilePart& From, TMotilePart& To, const TA3f& Local, const TA3f& Remote, uint32_t Flags, float Str, float Dist) {
    const bool InStep = LinksInStep(From);
    // On failure the caller gets -1, the same value the grip slots use for having no link, so the
    // result can be stored as it is.
    if (!From.AddLink(&To, nullptr, Local, Str, 0, Remote)) return -1;
    TRBLink& L = From.Link.back();
    L.Flags = Flags;
    // The body's solver reads a link's distance as a length.
    L.Dst = Dist;
    LinkAdded(From, InStep);
    // The index holds only until an earlier link of From is erased or its links are made anew.
    return int32_t(From.Link.size()) - 1;
}

// A parry target link: disabled, weak, from a point of the part to where that point is now in the
// world (the attack code aims it).
int32_t AddParryTargetLink(TMotilePart& P, const TA3f& Local) {
    const bool InStep = LinksInStep(P);
    TA3f World;
    // The world anchor comes from OutMat, so the part must have been placed first; AttachItem does
    // this for a new item before its parry link is made.
    TransformVec3(World, Local, P.OutMat);
    if (!P.AddLink(nullptr, WorldSector, Local, 0.05f, 0, World)) return -1;
    P.Link.back().Flags = EquipNodeLinkOff;
    LinkAdded(P, InStep);
    return int32_t(P.Link.size()) - 1;
}

// The stick placeholder: disabled, full strength, no anchors until a weapon sticks.
int32_t AddStickPlaceholder(TMotilePart& P) {
    // The link is pushed directly rather than through AddLink, as it joins no body yet. It is
    // added even for bodies that cannot parry, so that IkLink2 has an index for every weapon.
    const bool InStep = LinksInStep(P);
    TRBLink L;
    L.Flags = EquipNodeLinkOff;
    L.Str = 1;
    P.Link.push_back(L);
    LinkAdded(P, InStep);
    return int32_t(P.Link.size()) - 1;
}

// Removes link K of P, the snapshot entries with it.
void EraseLink(TMotilePart& P, int32_t K) {
    // An index out of range, -1 included, does nothing. Every link after K moves down by one, and
    // callers that keep indices must correct them, as DropHandParryLink does.
    if (K < 0 || size_t(K) >= P.Link.size()) return;
    const bool InStep = LinksInStep(P);
    P.Link.erase(P.Link.begin() + K);
    if (InStep) {
        P.CnstrPre.erase(P.CnstrPre.begin() + K);
        P.AnimPose.erase(P.AnimPose.begin() + K);
    }
}

// Every part of the tree below P (P first).
void TreeOf(TTetraRBD& P, std::vector<PTetraRBD>& Out) {
    // The links below P have to form a tree: a body listed as its own child is skipped, since
    // following it would recurse without end.
    Out.push_back(&P);
    for (PTetraRBD C : P.LinkRBD)
        if (C && C != &P) TreeOf(*C, Out);
}

// The tree is gathered first and flagged afterwards. A bit given in both Set and Clear ends up
// cleared.
void SetTreeFlags(TTetraRBD& P, uint32_t Set, uint32_t Clear) {
    std::vector<PTetraRBD> Tree;
    TreeOf(P, Tree);
    for (PTetraRBD T : Tree) T->PCFlags = (T->PCFlags | Set) & ~Clear;
}

// The hand's parry link the item added goes, exactly that one; the indices of the hand's later
// links, and of the other items' links on it, move down with it.
void DropHandParryLink(TMotileDynamics& Body, TMotilePart& Item) {
    // The item forgets its link before anything is erased, so a second call for the same item
    // finds nothing and cannot remove a link that has since moved into that index.
    PMotilePart Hand = Item.ParryHand;
    const int32_t K = Item.ParryHandLink;
    Item.ParryHand = nullptr;
    Item.ParryHandLink = -1;
    if (!Hand || K < 0 || size_t(K) >= Hand->Link.size()) return;
    EraseLink(*Hand, K);
    PMotilePart Other = nullptr;
    // Example: the item's link is 3 and another weapon's link on the same hand is 4. Once 3 is
    // erased the other link sits at 3, so its stored index is lowered to match.
    for (PMotilePart W : {Body.WeaponA[0], Body.WeaponA[1], Body.Shield, Body.Torch}) {
        if (!W || W == &Item || W->ParryHand != Hand) continue;
        if (W->ParryHandLink > K) --W->ParryHandLink;
        Other = W;
    }
    // Runs after the loop so that it reads the corrected index. If the hand's IKLink was the
    // erased link, the remaining item's parry link takes over, or -1 if there is none; if it lay
    // behind the erased one, it moves down with the rest.
    if (Hand->IKLink == K) Hand->IKLink = Other ? Other->ParryHandLink : -1;
    else if (Hand->IKLink > K) --Hand->IKLink;
}

// The item leaves the body's tree: its own root again, no links, its node back in its sector.
void DetachItem(TMotilePart& Item) {
    // A root body is its own parent, so an item that hangs from nothing skips this.
    if (PTetraRBD Parent = Item.ParentRB; Parent && Parent != &Item) {
        auto& L = Parent->LinkRBD;
        L.erase(std::remove(L.begin(), L.end(), &Item), L.end());
    }
    Item.ParentRB = &Item;
    SetRootRBTree(Item, &Item);
    std::vector<PTetraRBD> Tree;
    TreeOf(Item, Tree);
    // A lone item gets 2 solver passes and each further body in its tree adds one: a tree of three
    // bodies gets 2 + 3 - 1 = 4.
    Item.cnstr_itrs = 2 + int32_t(Tree.size()) - 1;
    // This removes the joint, the grips, the parry link and the stick link at once. Any index kept
    // into them is stale from here on, which is why both link indices are reset below.
    Item.Link.clear();
    Item.CnstrPre.clear();
    Item.AnimPose.clear();
    Item.HierarchyLock = false;
    // Dropped by a body lying apart, it is no longer one of its pieces.
    for (PTetraRBD X : Tree) X->ApartFrom = nullptr;
    Item.IKLink = Item.IkLink2 = -1;
    if (Item.CObj && Item.CObj->Sector && Item.CObj->Parent != Item.CObj->Sector) {
        // UnequipWeapon, UnequipShield and UnequipTorch already hold this lock when they call
        // here, so it has to be one that the same thread can take again.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        T3DNode& Sector = *Item.CObj->Sector;
        // Saved before the node changes parents. The new local matrix is worked out from it, so
        // the item stays where it was in the world instead of jumping.
        const TA4x3f World = Item.CObj->WrlMat;
        if (Sector.AddChild(Item.CObj)) {
            TA4x3f Local;
            MulMat4x3Inv(Local, Sector.WrlMat, World);
            Item.CObj->LclMat = Local;
            Item.CObj->Updatematrices();
        }
    }
    Item.Wake(PlacedWakeSteps);
}

// Attaches the item below Parent with its node placed at Local in Parent's node (World there).
void AttachItem(TMotilePart& Item, TMotilePart& Parent, const TA4x3f& Local, const TA4x3f& World) {
    // Links from an earlier holder go before the new joint is made, so the indices stored
    // afterwards count from a fresh list. World must be Local carried through Parent's node
    // matrix, because the node is placed by the one and the points by the other.
    Item.Link.clear();
    Item.CnstrPre.clear();
    Item.AnimPose.clear();
    if (Item.CObj) Item.CObj->WrlMat = World;
    AttachMotilePart(Item, Parent);
    SetNodeLocal(Item, Local);
    Item.Pivot = Local[3];
    PlacePoints(Item, World);
}

// The box's centre plus its half height along y, which is the tip of a weapon whose origin lies at
// its grip: a centre at 30 and a half height of 45 give 75. Without a node it is 0.
float TopOf(const TMotilePart& P) { return P.CObj ? P.CObj->LCnt[1] + P.CObj->CBExt[1] : 0.0f; }

// The current distance between a link's two anchors.
float AnchorDistance(const TMotilePart& P, const TRBLink& L) {
    // A link to the world has no second body and counts as length 0. The anchors are read from the
    // bodies' present points, not from their nodes.
    if (!L.RBody) return 0;
    return std::sqrt(DistSqVec3(TetraPoint(P.CrPoint, L.LCs), TetraPoint(L.RBody->CrPoint, L.RCs)));
}

// The slots are indices into the links of WeaponA[0], so they must be reset or remade whenever
// that weapon changes. An empty slot or an index past the end gives null, which callers take as
// nothing to do.
TRBLink* GripLink(TMotileDynamics& Body, int32_t K) {
    PMotilePart W = Body.WeaponA[0];
    const int32_t I = Body.WpnGrpLnk[size_t(K)];
    if (!W || I < 0 || size_t(I) >= W->Link.size()) return nullptr;
    return &W->Link[size_t(I)];
}

// The link starts at the distance its anchors have now and is marked as changing, so
// ProcessWeaponGrip can draw it in gradually. Starting at length 0 would pull the hand across in a
// single step.
void Engage(TMotileDynamics& Body, int32_t K) {
    TRBLink* L = GripLink(Body, K);
    if (!L) return;
    L->Flags = (L->Flags & ~uint32_t(LF_Disabled)) | LF_Changing;
    L->Dst = AnchorDistance(*Body.WeaponA[0], *L);
}

// Only switches the link off. A link still marked as changing keeps shortening while disabled,
// which does no harm because Engage measures its length afresh.
void Release(TMotileDynamics& Body, int32_t K) {
    if (TRBLink* L = GripLink(Body, K)) L->Flags |= LF_Disabled;
}

// At most one of slots 1 to 3 is on after this: none for grip 0, slot 2 (the shoulder) for grip 2,
// slot 3 for grip 3 and slot 1 (the other hand) for any other value. Slot 0 is given a slack of 4
// in every grip.
void TwoHandedGrip(TMotileDynamics& Body, int32_t Grip) {
    if (TRBLink* L = GripLink(Body, 0)) L->Dst = 4.0f;
    switch (Grip) {
        case 0:
            for (int32_t K : {1, 2, 3}) Release(Body, K);
            break;
        case 3:
            Release(Body, 1);
            Release(Body, 2);
            Engage(Body, 3);
            break;
        case 2:
            Release(Body, 1);
            Release(Body, 3);
            Engage(Body, 2);
            break;
        default:
            Release(Body, 2);
            Release(Body, 3);
            Engage(Body, 1);
            break;
    }
}

void PolearmGrip(TMotileDynamics& Body, int32_t Grip) {
    if (Grip == 1 || Grip == 3) {
        if (TRBLink* L = GripLink(Body, 0)) {
            // Clearing LF_Changing keeps ProcessWeaponGrip from shortening this link, so the main
            // hand keeps its slack while the other hand is drawn on. At a weapon scale of 1.2 the
            // slack is 18.
            L->Flags &= ~uint32_t(LF_Disabled | LF_Changing);
            L->Dst = 15 * Body.WeaponA[0]->Scale;
        }
        Engage(Body, 1);
        Release(Body, 2);
    } else {
        // The other way round: the other hand lets go and the main hand's anchor is drawn in from
        // wherever it is. From a distance of 15 that takes 15 steps, as slot 0 loses one unit a
        // step. Only grip 2 adds the shoulder.
        Release(Body, 1);
        Engage(Body, 0);
        if (Grip == 2) Engage(Body, 2);
        else Release(Body, 2);
    }
}

}  // namespace

// ==================================================================================================
// Weapons
// ==================================================================================================

bool AddWeapon(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand) {
    if (!MayEquip(Body, &Wep, "Taking")) return false;
    // The hands must leave the weapon list first. In unarmed mode they fill both entries and the
    // count would stand at 2, so the new weapon would be refused below.
    if (UnarmedMode(Body)) DisableUnarmed(Body);
    if (&Wep == Body.WeaponA[0] || &Wep == Body.WeaponA[1]) {
        Refuse(ItemName(Wep) + " is held already.");
        return false;
    }
    if (Body.Weapons >= 2) {
        Refuse(ItemName(Wep) + " cannot be taken: both weapons are held.");
        return false;
    }
    // Zeroed first, so a block shorter than ItemBlock leaves zeros behind it rather than bytes
    // from an earlier use.
    Wep.ItemBlock.fill(0);
    const TItemBlock B = ItemBlockOf(Wep, IB_Weapon);
    // A weapon without an item block (no reader installed) keeps the zeroed block.
    if (!B.Bytes.empty()) std::memcpy(Wep.ItemBlock.data(), B.Bytes.data(), std::min(B.Bytes.size(), Wep.ItemBlock.size()));
    // The node points into the part itself, so the part must outlive any reading of this pointer.
    if (Wep.CObj) Wep.CObj->MetaData = Wep.ItemBlock.data();
    if (!Wep.WepVal) InitWeaponVals(Wep, Wep.ItemBlock);
    const int32_t N = std::max(Body.Weapons, 0);
    // With one weapon held, a second for hand 0 pushes the first into entry 1 and takes entry 0;
    // one for hand 1 goes into entry 1. Nothing is attached yet: that is AcquireWeapon2's work.
    if (WHand == 0 && N >= 1) {
        // The new weapon for the weapon hand is the one struck with.
        Body.WeaponA[1] = Body.WeaponA[0];
        Body.WeaponA[0] = &Wep;
    } else {
        Body.WeaponA[size_t(N)] = &Wep;
    }
    Body.Weapons = N + 1;
    Body.Weapon = Body.WeaponA[0];
    return true;
}

bool LinkWeaponNode(TMotileDynamics& Body, TMotilePart& Wep) {
    PMotilePart Hand = HandPart(Body, GetWeaponHand(WieldByte(Wep)));
    if (!Hand || !Hand->CObj || !Wep.CObj) return false;
    if (Wep.CObj->Parent == Hand->CObj) return true;
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    // The world matrix is read before AddChild and turned into a local one after it, so the weapon
    // changes its parent node without moving.
    const TA4x3f World = Wep.CObj->WrlMat;
    if (!Hand->CObj->AddChild(Wep.CObj)) return false;
    TA4x3f Local;
    MulMat4x3Inv(Local, Hand->CObj->WrlMat, World);
    SetNodeLocal(Wep, Local);
    return true;
}

bool AcquireWeapon2(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand) {
    if (!MayEquip(Body, &Wep, "Wielding")) return false;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (!HandPart(Body, WHand)) {
        Refuse(ItemName(Wep) + ": the body has no hand " + std::to_string(WHand) + ".");
        return false;
    }
    Wep.Motile = &Body;
    // Taken by AddWeapon, it has its entry already: a second entry for a single weapon taken into
    // hand 1 would outlive its giving back as a dangling weapon.
    if (Body.WeaponA[0] != &Wep && Body.WeaponA[1] != &Wep) Body.WeaponA[size_t(WHand)] = &Wep;
    // Kept so that UnequipWeapon can restore the mass, whatever is done to it while the weapon is
    // held.
    Wep.OrgMass = Wep.IMass;
    Wep.CBalance = 0;
    SetTreeFlags(Wep, PCF_Weapon | PCF_WeaponTarget, 0);
    // A provisional type that selects the hold below. EvalWeapons at the end replaces it with the
    // wield byte of the first weapon held.
    Body.WieldType = WHand == 1 ? WT_TwoWeapons : Body.Weapons > 0 ? WieldByte(Wep) : 0;
    const TWieldSetup& Row = WieldRow(Body.WieldType);
    // Hand 0 here means the main hand of the row: a row with MHand 1, such as row 2, sends the
    // weapon into hand 1. The hand is looked up again because this may be a different one from
    // that checked above.
    if (WHand == 0) WHand = Row.MHand;
    if (!HandPart(Body, WHand)) return false;
    LinkWeapon(Body, Wep, Row, WHand);
    SetWeapon2(Body, Wep, WHand);
    // The player's weapons show the blood they draw.
    if (&Body == MotileBodyState().PlayerBody && Wep.EfctHandle == 0 && Wep.CObj && Wep.CObj->Sector && Wep.CObj->Sector->Scene)
        if (TWeaponBlood* Blood = SceneWeaponBlood(*Wep.CObj->Sector->Scene)) Wep.EfctHandle = Blood->AddWeapon(Wep.CObj, TopOf(Wep));
    Wep.PCState &= ~uint32_t(PS_NoCollisions);
    SetWeaponColBits(Body, AllColBits);
    // Comes last because it measures the weapon and updates its swing sources, and so needs the
    // weapon placed and in the list.
    EvalWeapons(Body);
    return true;
}

void LinkWeapon(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row, int32_t WHand) {
    PMotilePart Hand = HandPart(Body, WHand);
    if (!Hand || !Hand->CObj) return;
    Body.HandEqp[size_t(WHand)] = &Wep;
    const TA4x3f& HandWorld = Hand->CObj->WrlMat;
    TA4x3f Local, World;
    if (Body.SetupState & SU_KeepOrientation) {
        // Set-up: the weapon keeps the orientation it has in the world.
        World = Wep.CObj ? Wep.CObj->WrlMat : Wep.OutMat;
        // The rotation follows from the weapon's present world matrix, but the position is
        // replaced by the row's, so the weapon moves into the hand without turning.
        MulMat4x3Inv(Local, HandWorld, World);
        Local[3] = Scaled(Row.WPos, Body.Scale);
        World = Then(Local, HandWorld);
    } else {
        Local = RotTrans(Row.WRot, Ogre(Body) ? Row.wPosS : Scaled(Row.WPos, Body.Scale));
        World = Then(Local, HandWorld);
    }
    AttachItem(Wep, *Hand, Local, World);
    ConfigureWeaponLinks(Body, Wep, Row);
    // SetWeaponGrip does nothing when the grip is already current. The -1 makes it run for the new
    // links even if grip 0 was held before.
    Body.CurWpnGrip = -1;
    SetWeaponGrip(Body, 0);
}

void ConfigureWeaponLinks(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row) {
    // All four slots are emptied first, so a row without a second or third grip cannot leave
    // indices from an earlier weapon.
    Body.WpnGrpLnk = {-1, -1, -1, -1};
    const int32_t O = 1 - Row.MHand;
    PMotilePart Other = HandPart(Body, O);
    if ((Row.Flags & WS_TwoHandGrip) && Other) {
        Body.HandEqp[size_t(O)] = &Wep;
        // Grip points grow by half of what the body's size differs from 1: a CharSize of 1.2 gives
        // 1.1, and a size of 1 leaves them as they are.
        const float K = 0.5f * Body.CharSize + 0.5f;
        Body.WpnGrpLnk[1] = AddBodyLink(Wep, *Other, Scaled(Row.OLnk[0], K), Scaled(Row.OLnk[1], K),
                                        EquipGripLinkOff, 1, 0);
        if (PMotilePart Sh = size_t(Row.MHand) < Body.Shoulder.size() ? Body.Shoulder[size_t(Row.MHand)] : nullptr)
            Body.WpnGrpLnk[2] = AddBodyLink(Wep, *Sh, Row.SLnk[0], Row.SLnk[1], EquipGripLinkOff, 1, 0);
    }
    if ((Row.Flags & WS_ThirdGrip) && Other)
        Body.WpnGrpLnk[3] = AddBodyLink(Wep, *Other, Row.PLnk[0], Row.PLnk[1], EquipGripLinkOff, 1, 0);
    // The weapon must already hang below its hand, which LinkWeapon sees to by attaching first. A
    // weapon that is its own root gets no anchors.
    auto* Holder = dynamic_cast<PMotilePart>(Wep.ParentRB);
    if (!Holder || Holder == &Wep) return;
    const TA4x3f Local = Wep.CObj ? Wep.CObj->LclMat : IdentityMat4x3;
    for (int32_t I = 0; I < std::min(Row.ALnks, 3); ++I) {
        const TA4f& A = Row.ALnk[size_t(I)];
        const TA3f P = Scaled({A[0], A[1], A[2]}, Wep.Scale);
        TA3f OnHand;
        // The weapon's point carried into the hand's frame by the present local matrix, so both
        // ends of the anchor coincide now and the link holds this pose.
        TransformVec3(OnHand, P, Local);
        const int32_t K = AddBodyLink(Wep, *Holder, P, OnHand, LF_Body, 1, A[3]);
        // Each anchor overwrites the slot, so slot 0 ends as the last one made; with two anchors
        // that is the second, and it is the one the grip procedures loosen and draw in.
        if (K >= 0) Body.WpnGrpLnk[0] = K;
    }
}

int32_t AddWepnHandConstraints(TMotileDynamics& Body, int32_t WHand) {
    PMotilePart Hand = HandPart(Body, WHand);
    if (!Hand) return -1;
    const TA3f Centre = Hand->CObj ? Hand->CObj->LCnt : TA3f{0, 0, 0};
    // The hand's IKLink names the newest parry link. Links made for other items remain on the
    // hand, and each item's ParryHandLink tells which is its own.
    Hand->IKLink = AddParryTargetLink(*Hand, Centre);
    return Hand->IKLink;
}

void SetWeapon2(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand) {
    // A body with GiantClaw does not parry, so its weapon gets no parry links, only the stick
    // link.
    Body.CanParry = Body.Motor.UseParry = !Body.GiantClaw;
    Wep.OColBits = Wep.ColBits;
    if (Body.CanParry) {
        Wep.ParryHand = HandPart(Body, WHand);
        Wep.ParryHandLink = AddWepnHandConstraints(Body, WHand);
        // ParryHand and ParryHandLink are valid together or not at all; DropHandParryLink relies
        // on this.
        if (Wep.ParryHandLink < 0) Wep.ParryHand = nullptr;
        // The point pulled in a parry lies at 30% of the weapon's height, 30 for a top at 100. A
        // polearm is pulled at its origin.
        const float H = WieldByte(Wep) == WT_Polearm ? 0.0f : 0.3f * TopOf(Wep);
        Wep.IKLink = AddParryTargetLink(Wep, {0, H, 0});
    }
    Wep.IkLink2 = AddStickPlaceholder(Wep);
}

void EvalWeapons(TMotileDynamics& Body) {
    Body.Motor.UseParry = Body.Weapons > 0 && Body.CanParry;
    const float S = Body.Scale;
    PMotilePart W = Body.Weapons > 0 ? Body.WeaponA[0] : nullptr;
    if (!W) {
        Body.AtckRng = 110 * S;
    } else {
        const float T = TopOf(*W);
        // The weapon point sits at 90% of the top and is stored as coordinates relative to the
        // part's own points, so it follows the weapon as it moves.
        CalcTetraCoords(Body.WeaponPointCs, {0, 0.9f * T, 0}, W->IDPoint);
        Body.WieldType = WieldByte(*W);
        // For a body of scale 1, bare hands reach 50 * (1 + 1) = 100, and a weapon with its top at
        // 100 reaches 70 + 100 - 10 = 160.
        Body.AtckRng = (Body.WieldType & WT_UnarmedBit) ? 50 * (S + S * S) : 70 * S + T - 10;
    }
    // Grows faster than the scale: 0.5 * (S + S * S) is 1 at scale 1 and 1.32 at 1.2, so a
    // two-handed weapon gives 160 and 211.2.
    Body.StrikeRng = 0.5f * (S + S * S) * (Body.WieldType == WT_TwoHanded ? 160.0f : 140.0f);
    const int32_t N = std::clamp(Body.Weapons, 0, 2);
    for (int32_t I = 0; I < N; ++I) {
        PMotilePart P = Body.WeaponA[size_t(I)];
        if (!P) continue;
        // A weapon is tracked at its tip, a bare hand at the centre of its box.
        const TA3f At = (WieldByte(*P) & WT_UnarmedBit) && P->CObj ? P->CObj->LCnt : TA3f{0, TopOf(*P), 0};
        CalcTetraCoords(Body.WepVCs[size_t(I)], At, P->IDPoint);
    }
    ProcessWeaponStats(Body);
    UpdateSwingSources(Body);
    Body.WeaponD = Body.WeaponA;
    if (!Body.SwingSound) Body.SwingSound = DefaultSwingSound;
}

void UnequipWeapon(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand) {
    if (!MayEquip(Body, &Wep, "Giving back")) return;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    // A two-handed weapon stands in both entries, so both are searched instead of clearing only
    // WHand's.
    for (PMotilePart& H : Body.HandEqp)
        if (H == &Wep) H = nullptr;
    if (WHand == 0 || WHand == 1) Body.HandEqp[size_t(WHand)] = nullptr;
    const bool GripWeapon = Body.WeaponA[0] == &Wep;
    Body.WieldType = 0;
    Body.Motor.ChangingGrip = false;
    // Done while the weapon still has its links and its entry: with the count at 0 the hook lets
    // the stuck weapon go, and once detached there would be no stick link to release.
    if (Body.Motor.WepStickCnt > 0) {
        Body.Motor.WepStickCnt = 0;
        Hooks(Body).ProcessWepStick(Body);
    }
    for (int32_t I = 1; I >= 0; --I) {
        if (Body.WeaponA[size_t(I)] != &Wep) continue;
        // Giving back the first of two weapons moves the second into entry 0, since the first
        // entry is the one the reach and the grips go by.
        if (I == 0) Body.WeaponA[0] = Body.WeaponA[1];
        Body.WeaponA[1] = nullptr;
        Body.Weapons = std::max(0, Body.Weapons - 1);
        break;
    }
    // No entry may be left pointing at the weapon given back.
    for (PMotilePart& E : Body.WeaponA)
        if (E == &Wep) E = nullptr;
    if (!Body.WeaponA[0] && Body.WeaponA[1]) std::swap(Body.WeaponA[0], Body.WeaponA[1]);
    // The count may not exceed the entries that are filled: code that sees Weapons above 0 goes on
    // to use WeaponA[0].
    Body.Weapons = std::min(Body.Weapons, int32_t(Body.WeaponA[0] != nullptr) + int32_t(Body.WeaponA[1] != nullptr));
    if (Body.Weapons == 0) Body.Weapon = nullptr;
    else if (Body.Weapon == &Wep) Body.Weapon = Body.WeaponA[0];
    // The grip slots index the links of the weapon in entry 0. Once that weapon goes they would
    // point into another weapon's links.
    if (GripWeapon) {
        Body.WpnGrpLnk = {-1, -1, -1, -1};
        Body.CurWpnGrip = -1;
    }
    // This link belongs to the hand, not to the weapon, so DetachItem would leave it behind.
    DropHandParryLink(Body, Wep);
    Wep.IMass = Wep.OrgMass;
    Wep.PCFlags &= ~uint32_t(PCF_Weapon | PCF_WeaponTarget | PCF_Striking);
    Wep.Motile = nullptr;
    DetachItem(Wep);
    EvalWeapons(Body);
}

// ==================================================================================================
// Grips
// ==================================================================================================

void SetWeaponGrip(TMotileDynamics& Body, int32_t Grip) {
    if (Grip == Body.CurWpnGrip) return;
    // The grip is recorded even when the row has no grip procedure or the body is unarmed, so a
    // repeated request still returns early.
    Body.CurWpnGrip = Grip;
    const TWieldSetup& Row = WieldRow(Body.WieldType);
    if (!Row.GripProc || UnarmedMode(Body)) return;
    Row.GripProc(Body, Grip);
    Body.Motor.ChangingGrip = true;
}

void ProcessWeaponGrip(TMotileDynamics& Body) {
    Body.Motor.ChangingGrip = false;
    // Slot 0 does not use its rate: it shortens by a flat unit a step.
    static constexpr float Rate[4] = {0, 0.25f, 0.2f, 0.4f};
    for (int32_t K = 0; K < 4; ++K) {
        TRBLink* L = GripLink(Body, K);
        if (!L || !(L->Flags & LF_Changing)) continue;
        const float D = L->Dst;
        // Fast at first and slower as the gap closes: from 25, slot 1 loses (5 + 0.01) * 0.25,
        // about 1.25, in a step, and slot 3 about 2. The 0.01 keeps the loss above zero, so the
        // length does reach 0.
        const float Next = K == 0 ? D - 1 : D - (std::sqrt(std::max(D, 0.0f)) + 0.01f) * Rate[K];
        if (Next > 0) {
            L->Dst = Next;
            Body.Motor.ChangingGrip = true;
        } else {
            L->Dst = 0;
            L->Flags &= ~uint32_t(LF_Changing);
        }
    }
}

void SetWeaponColBits(TMotileDynamics& Body, uint32_t) {
    // In unarmed mode the entries are the body's own hands, whose collision bits are left alone.
    // Held weapons get AllColBits whatever the caller passes.
    if (UnarmedMode(Body)) return;
    for (PMotilePart W : Body.WeaponA)
        if (W) W->ColBits = AllColBits;
}

// ==================================================================================================
// Shield and torch
// ==================================================================================================

void ResetShieldTransform(TMotileDynamics& Body) {
    PMotilePart S = Body.Shield, Hand = HandPart(Body, 1);
    auto* Forearm = Hand ? dynamic_cast<PMotilePart>(Hand->ParentRB) : nullptr;
    if (!S || !Forearm || Forearm == Hand || !Forearm->CObj) return;
    // The shield hangs from the forearm at the point where the hand joins it, turned by -5
    // degrees, so it does not follow the bending of the wrist.
    const TA4x3f Local = RotTrans({0, 0, -5}, Hand->Pivot);
    const TA4x3f World = Then(Local, Forearm->CObj->WrlMat);
    if (S->CObj) {
        S->CObj->WrlMat = World;
        // The local matrix is written only once the node hangs below the forearm. AcquireShield
        // calls this before attaching, when the node may still have another parent and Local would
        // put it in the wrong place.
        if (S->CObj->Parent == Forearm->CObj) SetNodeLocal(*S, Local);
    }
    S->Pivot = Local[3];
    PlacePoints(*S, World);
}

void AddShieldLinks(TMotileDynamics& Body) {
    PMotilePart S = Body.Shield, Hand = HandPart(Body, 1);
    auto* Forearm = S ? dynamic_cast<PMotilePart>(S->ParentRB) : nullptr;
    if (!S || !Hand || !Forearm || Forearm == S) return;
    const TA4x3f Local = S->CObj ? S->CObj->LclMat : IdentityMat4x3;
    // The first point is tied to the forearm and the other two to the hand, so the shield is
    // steadied by both.
    static constexpr TA3f Points[3] = {{-20, 0, 0}, {5, 0, 15}, {5, 0, -15}};
    for (int32_t I = 0; I < 3; ++I) {
        TA3f OnParent;
        TransformVec3(OnParent, Points[I], Local);
        if (I == 0) {
            AddBodyLink(*S, *Forearm, Points[I], OnParent, EquipBodyLink, 1, 0);
        } else {
            TA3f OnHand;
            // Takes a point from the forearm's frame to the hand's by a shift alone: with the hand
            // at (40, 0, 0), the point (45, 0, 15) becomes (5, 0, 15).
            SubVec3To(OnHand, OnParent, Hand->Pivot);
            AddBodyLink(*S, *Hand, Points[I], OnHand, EquipBodyLink, 1, 0);
        }
    }
    S->IKLink = AddParryTargetLink(*S, {0, 0, 0});
}

bool AcquireShield(TMotileDynamics& Body, TMotilePart& Shield, int32_t WHand) {
    if (!MayEquip(Body, &Shield, "Taking the shield")) return false;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    PMotilePart Hand = HandPart(Body, WHand);
    auto* Forearm = Hand ? dynamic_cast<PMotilePart>(Hand->ParentRB) : nullptr;
    if (!Forearm || Forearm == Hand || !Forearm->CObj || !HandPart(Body, 1)) {
        Refuse(ItemName(Shield) + ": the body has no forearm for hand " + std::to_string(WHand) + ".");
        return false;
    }
    Body.Shield = &Shield;
    Shield.Motile = &Body;
    Body.HandEqp[size_t(WHand)] = &Shield;
    if (!Shield.ShldVal) InitShieldVals(Shield);
    const float W = Shield.ShldVal ? Shield.ShldVal->Weight : 0, D = Shield.ShldVal ? Shield.ShldVal->Defence : 0;
    const float Wl = (SkillBits(Body) & SK_ShieldLight) ? 0.5f * W : W;
    // The speed falls with the weight: 0.4 gives 0.5 + 1.5 * 0.36 = 1.04. With SK_ShieldLight the
    // weight counts half, 0.2, and gives 1.46.
    Body.ShieldSpd = 0.5f + 1.5f * (1 - Wl) * (1 - Wl);
    // These are shares, smaller meaning better cover: a defence of 0.6 gives 0.7 for both, and
    // SK_ShieldStamina lowers the stamina share to about 0.47.
    Body.ShldDmgDef = Body.ShldStaDef = 1 - 0.5f * D;
    if (SkillBits(Body) & SK_ShieldStamina) Body.ShldStaDef /= 1.5f;
    Shield.ColSound = MotileSoundSet(HeldWoodSound).Set;
    // Needs Body.Shield to be set already, and leaves the shield's world matrix in OutMat, from
    // where the attachment below takes it.
    ResetShieldTransform(Body);
    const TA4x3f World = Shield.OutMat;
    const TA4x3f Local = RotTrans({0, 0, -5}, HandPart(Body, 1)->Pivot);
    AttachItem(Shield, *Forearm, Local, World);
    Shield.PCState &= ~uint32_t(PS_NoCollisions);
    AddShieldLinks(Body);
    Body.Motor.ShieldColBits = AllColBits;
    // UnequipShield restores the mass from this.
    Shield.OrgMass = Shield.IMass;
    Shield.RMass = Shield.IMass;
    Shield.ColBits = Body.Motor.ShieldColBits;
    Shield.PCFlags |= PCF_HeldItem | PCF_WeaponTarget;
    return true;
}

void UnequipShield(TMotileDynamics& Body) {
    PMotilePart S = Body.Shield;
    if (!S || !MayEquip(Body, S, "Giving back the shield")) return;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (PMotilePart& H : Body.HandEqp)
        if (H == S) H = nullptr;
    Body.Shield = nullptr;
    S->IMass = S->OrgMass;
    S->Motile = nullptr;
    S->PCFlags &= ~uint32_t(PCF_HeldItem | PCF_WeaponTarget);
    DetachItem(*S);
    S->IKLink = -1;
    // A shield comes before everything else a body holds in the choice of animations, so the
    // choice is made again without it.
    SelectAnimSet2(Body);
}

bool AcquireTorch(TMotileDynamics& Body, TMotilePart& Torch, int32_t WHand) {
    if (!MayEquip(Body, &Torch, "Taking the torch")) return false;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    PMotilePart Hand = HandPart(Body, WHand);
    if (!Hand || !Hand->CObj) {
        Refuse(ItemName(Torch) + ": the body has no hand " + std::to_string(WHand) + ".");
        return false;
    }
    Body.Torch = &Torch;
    Torch.Motile = &Body;
    Body.HandEqp[size_t(WHand)] = &Torch;
    Torch.ColSound = MotileSoundSet(HeldWoodSound).Set;
    const TA4x3f Local = RotTrans({70, 15, -20}, {13, -1.5f, 6});
    const TA4x3f World = Then(Local, Hand->CObj->WrlMat);
    AttachItem(Torch, *Hand, Local, World);
    // Two anchors apart from each other keep the torch from turning about a single point. Each is
    // taken through Local, so both ends coincide in the pose just set.
    for (const TA3f& P : {TA3f{0, -20, 0}, TA3f{10, 0, 0}}) {
        TA3f OnHand;
        TransformVec3(OnHand, P, Local);
        AddBodyLink(Torch, *Hand, P, OnHand, EquipBodyLink, 1, 0);
    }
    Torch.OrgMass = Torch.IMass;
    Torch.RMass = 0.5f * Torch.IMass;
    Torch.ColBits = AllColBits;
    Torch.PCFlags |= PCF_HeldItem | PCF_WeaponTarget;
    Torch.IKLink = AddParryTargetLink(Torch, {0, 0, 0});
    Torch.PCState &= ~uint32_t(PS_NoCollisions);
    return true;
}

void UnequipTorch(TMotileDynamics& Body) {
    PMotilePart T = Body.Torch;
    if (!T || !MayEquip(Body, T, "Giving back the torch")) return;
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (PMotilePart& H : Body.HandEqp)
        if (H == T) H = nullptr;
    Body.Torch = nullptr;
    // PCF_Weapon and PCF_Striking are cleared as well, so a torch that was used to strike does not
    // go on striking once let go.
    T->PCFlags &= ~uint32_t(PCF_Weapon | PCF_HeldItem | PCF_WeaponTarget | PCF_Striking);
    T->IMass = T->OrgMass;
    T->Motile = nullptr;
    DetachItem(*T);
    T->IKLink = -1;
}

// ==================================================================================================
// Unarmed
// ==================================================================================================

void ConfigureUnarmed(TMotileDynamics& Body) {
    if (!MayEquip(Body, nullptr, "Fighting unarmed")) return;
    const bool Claws = MotileRace(Body) == RaceClawed;
    // GiantClaw is set here but not cleared, so a body already marked fights with the claws' block
    // whatever its race.
    if (Claws) Body.GiantClaw = true;
    const auto& Block = Body.GiantClaw ? ClawsWeaponBlock : FistsWeaponBlock;
    Body.Weapons = 0;
    for (size_t I = 0; I < 2; ++I) {
        PMotilePart H = Body.Hand[I];
        Body.WeaponA[I] = H;
        if (!H) continue;
        // Counts the hands that are there, so a body lacking one has a count of 1.
        ++Body.Weapons;
        H->PCFlags |= PCF_Weapon;
        H->EfctHandle = -1;
        // The block is a constant shared by all unarmed bodies; the cast only fits the node's
        // pointer type, and nothing may write through it.
        if (H->CObj) H->CObj->MetaData = const_cast<uint8_t*>(Block.data());
        InitWeaponVals(*H, Block);
    }
    Body.WieldType = WT_Fists;
    Body.CanParry = Body.Motor.UseParry = !Body.GiantClaw;
    Body.Weapon = nullptr;
    Body.CurWpnGrip = -1;
    // In unarmed mode this only records grip 0, as SetWeaponGrip returns before the grip
    // procedure.
    SetWeaponGrip(Body, 0);
    EvalWeapons(Body);
    SelectAnimSet2(Body);
}

void DisableUnarmed(TMotileDynamics& Body) {
    Body.Weapons = 0;
    // Emptied first: from here UnarmedMode answers no, and AddWeapon finds both entries free.
    Body.WeaponA = {};
    for (PMotilePart H : Body.Hand) {
        if (!H) continue;
        H->PCFlags &= ~uint32_t(PCF_Weapon);
        H->IMass = H->OrgMass;
        H->RMass = H->IMass / 16;
        // The node lets go of the shared block, so the hand no longer reads as a weapon.
        if (H->CObj) H->CObj->MetaData = nullptr;
    }
    Body.WieldType = 0;
    Body.Weapon = nullptr;
}

void DropWeaponsOnDeath(TMotileDynamics& Body) {
    if (UnarmedMode(Body)) DisableUnarmed(Body);
    if (Body.Torch) UnequipTorch(Body);
    std::array<PMotilePart, 2> Dropped{};
    // Goes from entry 1 down because giving back entry 0 moves the other weapon up into it;
    // counting upward, the second weapon would be passed over and stay in the hand.
    for (int32_t I = 1; I >= 0; --I) {
        const PMotilePart W = Body.WeaponA[size_t(I)];
        if (!W) continue;
        if (W == Body.Hand[0] || W == Body.Hand[1]) {
            Body.WeaponA[size_t(I)] = nullptr;
            continue;
        }
        Dropped[size_t(I)] = W;
        // Called while the weapon still belongs to the body and hangs in its hand.
        if (W->OnDropped) W->OnDropped(W);
        int32_t WHand = -1;
        // A two-handed weapon is found in both hands and ends with 1. If no hand holds the weapon
        // the value stays -1, which UnequipWeapon accepts.
        for (int32_t H = 0; H < 2; ++H)
            if (Body.HandEqp[size_t(H)] == W) WHand = H;
        UnequipWeapon(Body, *W, WHand);
    }
    // Giving back re-evaluates the weapons, which rewrites WeaponD: the dropped ones go in last.
    Body.WeaponD = Dropped;
}

namespace {

// Whether Item is still one of the bodies Body's simulation steps. Only pointers are compared: a
// dropped weapon may have been freed since (fallen out of the world, taken out of the level).
bool InBodysSimulation(const TMotileDynamics& Body, const TTetraRBD* Item) {
    // A body outside any simulation finds nothing, so it takes no weapon up again.
    if (!Body.ParentSim) return false;
    for (const TSimSector* S : Body.ParentSim->SimSector)
        if (S && std::find(S->RBD.begin(), S->RBD.end(), Item) != S->RBD.end()) return true;
    return false;
}

}  // namespace

void RegripDroppedWeapons(TMotileDynamics& Body) {
    // A copy, because each weapon taken up runs EvalWeapons, which rewrites WeaponD and would lose
    // the second one.
    const std::array<PMotilePart, 2> Dropped = Body.WeaponD;
    bool Taken = false;
    for (int32_t I = 0; I < 2; ++I) {
        const PMotilePart W = Dropped[size_t(I)];
        if (!W || W == Body.Hand[0] || W == Body.Hand[1] || W == Body.WeaponA[0] || W == Body.WeaponA[1]) continue;
        // Must come before anything is read through W: only a weapon still found in the simulation
        // may be dereferenced, as the next test does.
        if (!InBodysSimulation(Body, W)) continue;
        if ((W->PCState & PS_Removed) || (W->Motile && W->Motile != &Body)) continue;
        // The old entry number serves as the hand asked for. AddWeapon has to come first, and a
        // weapon it refuses is not attached.
        if (AddWeapon(Body, *W, I) && AcquireWeapon2(Body, *W, I)) Taken = true;
    }
    if (!Taken) return;
    EvalWeapons(Body);
    SelectAnimSet2(Body);
}

// ==================================================================================================
// Placement
// ==================================================================================================

void ResetWeaponTransform(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row) {
    PMotilePart Hand = HandPart(Body, Row.MHand);
    if (!Hand) return;
    const TA4x3f Local = RotTrans(Row.WRot, Ogre(Body) ? Row.wPosS : Scaled(Row.WPos, Body.Scale));
    // Uses the hand's simulated matrix, not its node's, so the weapon lands where the physics has
    // the hand.
    TA4x3f Out = Then(Local, Hand->OutMat);
    // A hand not yet placed: the weapon goes where the hand's node is.
    if (Out[3][1] < -100 && Hand->CObj) Out[3] = Hand->CObj->WrlMat[3];
    Wep.Pivot = Local[3];
    PlacePoints(Wep, Out);
    if (Wep.CObj && Wep.CObj->Parent == Hand->CObj) Wep.CObj->LclMat = Local;
    Wep.GetTransform(1.0f);
}

void ResetEquipTransforms(TMotileDynamics& Body) {
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (!UnarmedMode(Body)) {
        if (PMotilePart W = Body.WeaponA[0]) {
            // For a pair the wield type does not name the hold of either weapon, so rows 0 and 3
            // are taken directly.
            ResetWeaponTransform(Body, *W, Body.WieldType == WT_TwoWeapons ? WieldSetupTable[0] : WieldRow(Body.WieldType));
            // The weapon has just moved, so a shoulder link still being drawn in is measured again
            // and goes on shortening from the true distance.
            if (TRBLink* L = GripLink(Body, 2); L && (L->Flags & LF_Changing)) L->Dst = AnchorDistance(*W, *L);
        }
        if (Body.WieldType == WT_TwoWeapons && Body.WeaponA[1]) ResetWeaponTransform(Body, *Body.WeaponA[1], WieldSetupTable[3]);
    }
    if (Body.Shield) ResetShieldTransform(Body);
    if (PMotilePart T = Body.Torch) {
        auto* Parent = dynamic_cast<PMotilePart>(T->ParentRB);
        if (Parent && Parent != T && Parent->CObj) {
            // The same angles and place as in AcquireTorch. The torch's anchors were computed from
            // them, so the two must be changed together.
            const TA4x3f Local = RotTrans({70, 15, -20}, {13, -1.5f, 6});
            const TA4x3f World = Then(Local, Parent->CObj->WrlMat);
            if (T->CObj) T->CObj->WrlMat = World;
            SetNodeLocal(*T, Local);
            T->Pivot = Local[3];
            PlacePoints(*T, World);
            T->GetTransform(1.0f);
        }
    }
}

void UpdateEquipLinks(TMotileDynamics& Body) {
    // Nodes and points change: drawing reads them under this lock.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (PMotilePart S = Body.Shield) {
        auto* Forearm = dynamic_cast<PMotilePart>(S->ParentRB);
        if (Forearm && Forearm != S) {
            ResetShieldTransform(Body);
            // Old indices are dropped before the links are remade, while they still name the right
            // link of the hand.
            DropHandParryLink(Body, *S);
            S->Link.clear();
            S->CnstrPre.clear();
            S->AnimPose.clear();
            S->AddLink(Forearm, nullptr, {0, 0, 0}, 1, 0, S->Pivot);
            S->Link.back().Dst = 0;
            AddShieldLinks(Body);
        }
    }
    if (UnarmedMode(Body)) return;
    PMotilePart W = Body.WeaponA[0];
    auto* Hand = W ? dynamic_cast<PMotilePart>(W->ParentRB) : nullptr;
    if (!W || !Hand || Hand == W || !Hand->CObj) return;
    const TWieldSetup& Row = Body.WieldType == WT_TwoWeapons ? WieldSetupTable[0] : WieldRow(Body.WieldType);
    const TA4x3f Local = RotTrans(Row.WRot, Ogre(Body) ? Row.wPosS : Scaled(Row.WPos, W->Scale));
    const TA4x3f World = Then(Local, Hand->CObj->WrlMat);
    if (W->CObj) W->CObj->WrlMat = World;
    SetNodeLocal(*W, Local);
    W->Pivot = Local[3];
    PlacePoints(*W, World);
    // The links made anew: the joint, the grips and anchors, the parry and stick links.
    DropHandParryLink(Body, *W);
    W->Link.clear();
    W->CnstrPre.clear();
    W->AnimPose.clear();
    // The joint to the hand goes in first; ConfigureWeaponLinks and SetWeapon2 then append theirs
    // and store the indices. Nothing may be inserted before those afterwards.
    AddBodyLink(*W, *Hand, {0, 0, 0}, W->Pivot, EquipBodyLink, 1, 0);
    ConfigureWeaponLinks(Body, *W, Row);
    int32_t WHand = Hand == Body.Hand[1] ? 1 : 0;
    SetWeapon2(Body, *W, WHand);
    // The new grip links start switched off, so the grip held before is kept and applied again,
    // with -1 forcing SetWeaponGrip to act.
    const int32_t Grip = Body.CurWpnGrip;
    Body.CurWpnGrip = -1;
    SetWeaponGrip(Body, Grip);
}

bool SetWeaponTransform(TMotileDynamics& Body, T3DNode& Node, uint32_t WieldType) {
    const TWieldSetup& Row = WieldRow(WieldType);
    PMotilePart Hand = HandPart(Body, Row.MHand);
    if (!Hand) return false;
    const TA4x3f Local = RotTrans(Row.WRot, Ogre(Body) ? Row.wPosS : Scaled(Row.WPos, Body.Scale));
    // Writes the world placement straight into the node's local matrix, so it lands in the hand
    // only if the node's parent adds no transform of its own.
    Node.LclMat = Then(Local, Hand->OutMat);
    Node.Updatematrices();
    return false;
}

// ==================================================================================================
// The animation set
// ==================================================================================================

const char* SelectAnimSet2(TMotileDynamics& Body) {
    // A shield decides before a torch and a torch before a weapon. Only the weapon branch sets the
    // type again, so with a shield or a torch it stays 0 until EvalWeapons next runs with a weapon
    // held.
    Body.WieldType = 0;
    int32_t& Set = Body.Motor.HandEquipSet;
    Set = 1;
    const char* Name = "1H Light";
    const uint32_t Skills = SkillBits(Body);
    if (Body.Shield) {
        Name = (Skills & SK_ShieldC2) ? "Shield C2" : (Skills & SK_ShieldC1) ? "Shield C1" : "1H Shield";
        Set = 3;
    } else if (Body.Torch) {
        Set = 4;
        Name = "1H & Torch";
    } else if (Body.Weapons > 0 && Body.WeaponA[0]) {
        const TMotilePart& W = *Body.WeaponA[0];
        Body.WieldType = WieldByte(W);
        // A weapon that also has a light block is animated as a torch but stays in hand set 1.
        if (ItemBlockOf(W, IB_Light).Found) {
            Name = "Torch";
        } else {
            switch (Body.WieldType) {
                case WT_OneHanded:
                    // Two weapons count as a pair only if the first is one-handed; with any other
                    // type in entry 0 the first weapon alone decides.
                    if (Body.Weapons == 2) {
                        Body.WieldType = WT_TwoWeapons;
                        Set = 6;
                        Name = "2W Light";
                    }
                    break;
                case WT_TwoHanded:
                    Set = 2;
                    // The limit belongs to the heavy side: a balance of 60 gives "2H Heavy", 61
                    // gives "2H Light".
                    Name = W.ItemBlock[WB_Balance] <= 60 ? "2H Heavy" : "2H Light";
                    break;
                case WT_Polearm:
                    Set = 2;
                    Name = "PA Heavy";
                    break;
                case WT_Fists:
                    Set = 5;
                    Name = "Default";
                    break;
                case WT_Claws:
                    Set = 5;
                    Name = "Herath Ogre";
                    break;
                default: break;
            }
        }
    }
    // Race is looked at last and overrides whatever the equipment chose. A golem keeps the wield
    // type found above, while an ogre loses it.
    const uint32_t Race = MotileRace(Body);
    if (Race == RaceOgre) {
        Body.WieldType = 0;
        Set = 1;
        Name = "Ogre";
    } else if (Race == RaceGolemBoss) {
        Set = 2;
        Name = "Golem Boss";
    } else if (GolemBody(Body)) {
        Set = 2;
        Name = "Golem";
    }
    Body.UpBalance = 0.08f;
    // A body never bound to the module's set has no set to choose among; a name the set lacks keeps
    // the current one.
    if (Body.SeqSet) {
        const TMCSeqSet* S = MotileAnimSet().FindSet(Name);
        // Both pointers are changed together, so the body and its animation state do not play from
        // different sets.
        if (S && S->HasTable()) Body.SeqSet = Body.Anim.SeqSet = S;
    }
    // The name chosen is returned even when the set was not changed, so it does not prove that the
    // set is in use.
    return Name;
}

// ==================================================================================================
// The root step's hooks this unit fills
// ==================================================================================================

void TMotorHooks::ProcessWeaponGrip(TMotileDynamics& Body) { ::ProcessWeaponGrip(Body); }
// The leading :: is needed: inside the member its own name hides the free function, and the call
// would recurse without end.
void TMotorHooks::SetWeaponColBits(TMotileDynamics& Body, uint32_t Bits) { ::SetWeaponColBits(Body, Bits); }
void TMotorHooks::SetWeaponGrip(TMotileDynamics& Body, int32_t Grip) { ::SetWeaponGrip(Body, Grip); }

// The animation set's grip changes (QV_MotileAnimation.h) reach the weapons here.
void TMotilePlayBody::SetWeaponGrip(int32_t Grip) { ::SetWeaponGrip(Body, Grip); }
