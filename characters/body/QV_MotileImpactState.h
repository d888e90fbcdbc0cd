// What a body keeps of the blows it deals between steps (TMotileDynamics::Hit): this step's
// weapon contact, the blood points waiting, the figures of the last blow and the mesh blood
// waiting for the main thread. The record lies with the body's; the blows themselves are
// QV_MotileImpact's.
//
// Threads: the simulation thread, inside the sector step; MeshBlood under its own lock (the main
// thread takes it).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TMotilePart;
class TTetraRBD;

// What a weapon contact recorded (HitType).
enum : uint32_t { HT_None = 0, HT_Body = 1, HT_Weapon = 2, HT_Shield = 3 };
constexpr int32_t BloodQueueSize = 4;

struct TWeaponHit {
    uint32_t HitType = HT_None;
    TTetraRBD* HitBody = nullptr;     // borrowed: the part hit
    TA3f HitPos{};                    // world contact point
};

// A blood point waiting to be painted on the victim's skin and cloth.
struct TBloodPoint {
    TMotilePart* Weapon = nullptr;    // borrowed
    TA4f WeaponCs{};                  // the hit point as tetra weights in the weapon
    TA3f HitPos{};
    int32_t Due = 0;                  // steps until painted
    float Amount = 0;
};

// The figures of the last blow a body dealt (for the game's read-outs and the tests).
struct TBlowFigures {
    uint32_t HitType = HT_None;
    bool Landed = false;              // past the tip and slow-swing checks: the blow had effects
    bool Thrust = false, Solid = false;
    bool Shoved = false;              // the victim was shoved (a solid blow of b above 0.5)
    float Speed = 0, Energy = 0;      // v and E
    float Along = 0, Sweet = 0, Edge = 0, Blunt = 0;   // h, s, P and b (b as it landed, after armour, defence and wounds)
    float Knock = 0, Shove = 0;       // K and H
    float Slash = 0, Crush = 0, Pierce = 0;   // the damage after the resistances (Pierce: thrust and pierce)
    float Wound = 0;                  // T as it landed
    float Random = 0;                 // r of the armour draw
    float Absorb = 0, SlashRes = 0, CrushRes = 0, PierceRes = 0;
    std::array<float, 2> LayerWeight{}, SoundWeight{};
    std::array<int32_t, 2> Material{-1, -1};
    float Gain = 0, Pitch = 0, SoundFactor = 1;
    float StaminaLost = 0, MaxStaminaLost = 0;
};

// Blood for the meshes on a body's head (a helmet, a hood): painted on the main thread, which owns
// the meshes' vertex colours.
struct TMeshBloodPoint {
    TA3f Pos{}, Dir{};                // world: the hit and the cut's travel
    float Rds = 0;                    // squared splash radius
};

// What a body keeps of its blows (TMotileDynamics::Hit).
struct TImpactState {
    TWeaponHit WpnHit;                // this step's hit, cleared when processed
    TMotilePart* WpnHitWep = nullptr; // borrowed: the weapon part that made it
    int32_t BloodQC = 0;
    std::array<TBloodPoint, BloodQueueSize> BloodQ{};
    bool HealLowStam = false;         // the low-stamina recovery ability
    uint32_t StamHealTime = 0;        // simulation clock (ms): no recovery before
    TBlowFigures LastBlow;            // of the last blow this body dealt
    int32_t BlowsDealt = 0;           // blows processed (any kind)
    // Mesh blood waiting for the main thread (queued by the root step, taken by
    // ApplyQueuedMeshBlood); a blood point goes with the body that bled.
    std::mutex MeshBloodMtx;          // guards MeshBlood
    std::vector<TMeshBloodPoint> MeshBlood;
};
