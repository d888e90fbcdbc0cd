// Equipment: the weapons, shield and torch a body holds, and its hands when it fights unarmed.
//
// A held item is a body part of its own (a TMotilePart on the item's node) attached below a hand
// or a forearm and held there by links the body's solver solves: a weapon is placed in the hand by
// the row of the wield set-up table its wield type picks, gets grip links to the other hand and the
// shoulder for two-handed use, a parry target link, and a placeholder link for sticking in a
// victim; its grip follows the sequence played (WeaponGripFor). A shield hangs on the forearm, a
// torch in the hand; unarmed bodies strike with their hands, whose values come from two built-in
// blocks. The equipment also picks the body's animation set.
//
// Item blocks: a weapon's node keeps the 44 bytes of its item's weapon block (its part's
// ItemBlock, zeros when the item has none) and MetaData points at them; the blocks are found
// through the lookup of QV_WeaponValues.h.
//
// Links: every link this unit adds to a hand is remembered by the item that added it (its
// ParryHand and ParryHandLink), and unequipping removes exactly that link, whatever was added to
// the hand after it; the indices of the hand's later links, and the grip links' indices, are kept
// in step.
//
// Threads: equipping and unequipping run on the main thread for a body that is parked (being made,
// or in the inventory), and on the simulation thread for changes during play; taking, wielding,
// giving back and going unarmed are refused (reported, nothing changed) on any other thread while
// the body's simulation steps it (MotileBodyParked). Nodes move between a hand and their sector
// under the simulation's scene-node lock. ProcessWeaponGrip runs in the root step.
#pragma once

#include <array>
#include <cstdint>

#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_WeaponValues.h"

// -- The wield set-up table ----------------------------------------------------------------------
enum : uint32_t { WS_TwoHandGrip = 0x1, WS_ThirdGrip = 0x2 };

struct TWieldSetup {
    uint32_t Flags = 0;               // WS_...
    uint32_t WieldIdx = 0;            // the row's own index
    int32_t MHand = 0;                // the hand holding the weapon
    TA3f WPos{};                      // the weapon's pivot in the hand's frame (times the body's Scale)
    TA3f wPosS{};                     // the same for ogres, unscaled
    TA3f WRot{};                      // Euler angles (degrees) of EulerToMat3x3
    int32_t ALnks = 0;                // anchor links to the holding hand
    std::array<TA4f, 3> ALnk{};       // a point on the weapon (times its Scale) and the rest distance
    std::array<TA3f, 2> OLnk{};       // the other-hand grip: point on the weapon, point on the other hand
    std::array<TA3f, 2> SLnk{};       // the shoulder link: point on the weapon, on the holding side's shoulder
    std::array<TA3f, 2> PLnk{};       // the third grip: point on the weapon, point on the other hand
    void (*GripProc)(TMotileDynamics& Body, int32_t Grip) = nullptr;
};
constexpr int32_t WieldSetups = 6;
extern const std::array<TWieldSetup, WieldSetups> WieldSetupTable;
// The row of a wield type: its low four bits (two weapons, 19, use row 3 for the second weapon).
const TWieldSetup& WieldRow(uint32_t WieldType);
// The hand a wield type's row holds the weapon in.
int32_t GetWeaponHand(uint32_t WieldType);

// The unarmed hands' built-in weapon blocks.
extern const std::array<uint8_t, WeaponBlockSize> FistsWeaponBlock, ClawsWeaponBlock;

// Race (bits 8..15 of the record's profession) of ogres and of clawed bodies.
enum : uint32_t { RaceOgre = 3, RaceClawed = 4 };

// Flags of the links made here.
constexpr uint32_t LF_Changing = 0x100;   // a grip link closing in on its anchors
constexpr uint32_t EquipBodyLink = LF_SetUp | LF_Body;           // 18
constexpr uint32_t EquipNodeLinkOff = LF_SetUp | LF_Disabled;    // 17
constexpr uint32_t EquipGripLinkOff = LF_Body | LF_Disabled;     // 3

// PCFlags of items and armed hands.
constexpr uint32_t PCF_Weapon = 0x200000, PCF_HeldItem = 0x400000;
// Technique bits of the shield skills.
enum : uint32_t { SK_ShieldLight = 0x20000000, SK_ShieldStamina = 0x10000000, SK_ShieldC2 = 0x4000000, SK_ShieldC1 = 0x2000000 };

// -- Weapons -------------------------------------------------------------------------------------
// Leaves unarmed mode, keeps the item's weapon block on the weapon (zeros when it has none) with
// its node's MetaData pointing at it, and adds the weapon to WeaponA: at the end, except that a
// weapon for hand 0 added while one is held becomes the first and moves the other to index 1.
// False, reported, when two weapons are already held or Wep is one of them.
bool AddWeapon(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand);
// Makes the weapon's node a child of the node of the hand its wield type's row holds it in.
bool LinkWeaponNode(TMotileDynamics& Body, TMotilePart& Wep);
// Equips a weapon added with AddWeapon into hand WHand (see the head of the file). False,
// reported, when the body has no such hand.
bool AcquireWeapon2(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand);
// The weapon leaves the body: out of the hands and WeaponA, its parry and stick links gone (the
// hand's own parry link removed exactly), its mass and flags back, detached into its sector.
void UnequipWeapon(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand);
// Placement and links of a weapon in a row's hand.
void LinkWeapon(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row, int32_t WHand);
void ConfigureWeaponLinks(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row);
// The parry set-up of a new weapon in hand WHand: the hand's and the weapon's parry target links
// (when the body can parry) and the weapon's stick placeholder.
void SetWeapon2(TMotileDynamics& Body, TMotilePart& Wep, int32_t WHand);
// The hand's parry target link (disabled, to the world sector at the hand's centre); its index.
int32_t AddWepnHandConstraints(TMotileDynamics& Body, int32_t WHand);
// Recomputes what the weapons give the body: parrying, attack and strike ranges, the weapons'
// tracked points, their values (ProcessWeaponStats), WeaponD and the swing sound.
void EvalWeapons(TMotileDynamics& Body);

// -- Grips -----------------------------------------------------------------------------------------
// Changes the first weapon's grip (nothing when it is the current one) through its row's grip
// procedure; ChangingGrip while links close in.
void SetWeaponGrip(TMotileDynamics& Body, int32_t Grip);
// One step of the closing grip links (the root step calls it while ChangingGrip).
void ProcessWeaponGrip(TMotileDynamics& Body);
// Every held weapon collides with nothing of its own body (all collision bits), whatever Bits;
// nothing while unarmed.
void SetWeaponColBits(TMotileDynamics& Body, uint32_t Bits);

// -- Shield, torch, unarmed -----------------------------------------------------------------------
bool AcquireShield(TMotileDynamics& Body, TMotilePart& Shield, int32_t WHand);
void UnequipShield(TMotileDynamics& Body);
void ResetShieldTransform(TMotileDynamics& Body);
void AddShieldLinks(TMotileDynamics& Body);
bool AcquireTorch(TMotileDynamics& Body, TMotilePart& Torch, int32_t WHand);
void UnequipTorch(TMotileDynamics& Body);
// Both hands become the weapons with the built-in blocks (claws for the clawed race).
void ConfigureUnarmed(TMotileDynamics& Body);
void DisableUnarmed(TMotileDynamics& Body);
// What falls as a body starts dying: unarmed mode is left, a torch is put out of the hand, and every
// weapon slot from the last is remembered in WeaponD and its weapon (never a hand) given back, its
// OnDropped told first.
void DropWeaponsOnDeath(TMotileDynamics& Body);
// A body put back together takes up again the weapons it dropped as it died (WeaponD, first slot
// first, each into the hand of its slot): one that is held already, was taken by another body, or
// is no longer among its simulation's bodies is left where it is.
void RegripDroppedWeapons(TMotileDynamics& Body);

// -- Placement --------------------------------------------------------------------------------------
// Every item put back in its hand after the body was placed.
void ResetEquipTransforms(TMotileDynamics& Body);
void ResetWeaponTransform(TMotileDynamics& Body, TMotilePart& Wep, const TWieldSetup& Row);
// After the body was rebuilt or rescaled: the items' links made again, the grip re-applied.
void UpdateEquipLinks(TMotileDynamics& Body);
// Places a weapon node that is not simulated (the front end's view of a body) by wield type
// WieldType's row in that row's hand: its local matrix becomes its world matrix. Returns false.
bool SetWeaponTransform(TMotileDynamics& Body, T3DNode& Node, uint32_t WieldType);

// -- The animation set ------------------------------------------------------------------------------
// The name of the set the body's equipment and race pick, with HandEquipSet, WieldType and
// UpBalance set; the body's SeqSet becomes that set of the module's animation set when it has it.
const char* SelectAnimSet2(TMotileDynamics& Body);
