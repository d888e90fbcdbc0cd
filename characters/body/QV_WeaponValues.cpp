#include "characters/body/QV_WeaponValues.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "characters/body/QV_MotileSounds.h"
#include "core/base/LM_MessageSink.h"

namespace {

// Installed on the main thread at the game's start, read by whichever thread equips a body.
std::atomic<TItemBlockLookup> ItemLookup{nullptr};

std::string PartName(const TMotilePart& Part) {
    return Part.CObj ? CStrToPChar(Part.CObj->Name) : std::string("(a part without a node)");
}

// A size the formulas may divide by: a body made without one counts as size 1.
float UsableSize(float Size) { return std::isfinite(Size) && Size > 0 ? Size : 1.0f; }

// The impact term both the blow energy and the recovery start from.
float ImpactBase(const TWeaponVals& V) {
    float D = 0.4f * V.Wght + 0.1f;
    if (V.Blnc <= 1) D += 0.6f * (1 - V.Blnc);
    return D;
}

float DamageFactor(uint8_t B) { return B > 0 ? 0.5f * std::pow(B / 100.0f, 0.7f) : 0.0f; }

}  // namespace

void SetItemBlockLookup(TItemBlockLookup Lookup) { ItemLookup = Lookup; }

TItemBlockLookup InstalledItemBlockLookup() { return ItemLookup; }

TItemBlock ItemBlockOf(const TMotilePart& Part, uint32_t Kind) {
    const TItemBlockLookup Lookup = ItemLookup.load();
    return Lookup ? Lookup(Part, Kind) : TItemBlock{};
}

const char* HitSoundSetName(uint32_t Index) {
    return Index < HitSoundSetNames.size() ? HitSoundSetNames[Index] : nullptr;
}

bool InitWeaponVals(TMotilePart& Part, std::span<const uint8_t> Block) {
    if (Block.empty()) Block = ItemBlockOf(Part, IB_Weapon).Bytes;
    if (Block.empty()) return false;
    if (Block.size() < WeaponBlockRead) {
        ReportMessage(MK_Error, "Error",
                      "The weapon block of " + PartName(Part) + " holds " + std::to_string(Block.size()) +
                          " bytes, fewer than the " + std::to_string(WeaponBlockRead) + " its values are read from.");
        return false;
    }
    if (!Part.WepVal) {
        Part.WepVal = std::make_shared<TWeaponVals>();
        Part.WepVal->Flags = WV_Created;
    }
    TWeaponVals& V = *Part.WepVal;
    V.Flags = (V.Flags & ~uint32_t(WT_TypeMask)) | Block[WB_Wield];
    V.Wght = Block[WB_Weight] * 0.01f;
    V.Blnc = Block[WB_Balance] * 0.01f;
    V.Sls = DamageFactor(Block[WB_Slash]);
    V.Crs = DamageFactor(Block[WB_Crush]);
    V.Prc = DamageFactor(Block[WB_Pierce]);
    V.Thr = DamageFactor(Block[WB_Thrust]);
    // Compared as bytes: 15 x 0.01 in floats lies just below 0.15.
    const uint8_t Sweet = Block[WB_Sweet];
    V.Slp = Sweet < 15 ? 0.7f : Sweet > 99 ? 0.99f : Sweet * 0.01f;
    V.Trn = 0.8f - (V.Wght + 1 - V.Blnc) * 0.125f;
    V.Impct = ImpactBase(V) + (int32_t(Block[WB_Impact]) - 127) * 0.01f;
    // An index past the table names no set: the weapon hits silently rather than with a stray set.
    const char* Hit = HitSoundSetName(Block[WB_HitSound]);
    Part.HitSound = Hit ? MotileSoundSet(Hit).Set : nullptr;
    // The length: a hand reaches along its x axis (either way); a weapon runs from the grip along +y.
    if (Part.CObj) {
        const T3DNode& N = *Part.CObj;
        V.WepLen = V.Unarmed() ? std::fabs(N.LCnt[0]) + N.CBExt[0] : N.LCnt[1] + N.CBExt[1];
    } else {
        V.WepLen = 0;
    }
    UpdateWeaponVals(Part, 1, 0);
    return true;
}

bool InitShieldVals(TMotilePart& Part, std::span<const uint8_t> Block) {
    if (Block.empty()) Block = ItemBlockOf(Part, IB_Shield).Bytes;
    if (Block.empty()) return false;
    if (Block.size() < ShieldBlockRead) {
        ReportMessage(MK_Error, "Error",
                      "The shield block of " + PartName(Part) + " holds " + std::to_string(Block.size()) +
                          " bytes, fewer than the " + std::to_string(ShieldBlockRead) + " its values are read from.");
        return false;
    }
    if (!Part.ShldVal) {
        Part.ShldVal = std::make_shared<TShieldVals>();
        Part.ShldVal->Flags = WV_Created;
    }
    TShieldVals& S = *Part.ShldVal;
    S.Weight = Block[4] * 0.01f;
    S.Defence = Block[5] * 0.01f;
    S.Third = Block[6] * 0.01f;
    return true;
}

void UpdateWeaponVals(TMotilePart& Part, float Size, float Encumb) {
    if (!Part.WepVal) return;
    TWeaponVals& V = *Part.WepVal;
    const float A = UsableSize(Size), E = Encumb;
    V.Rcvr = 0.5f * E + ImpactBase(V);
    const float C = V.Blnc * (1 - E) + E * (V.Blnc + 1 - E) * 0.5f;
    V.ActBalnc = 1 - C;
    V.ActDelay = int32_t(std::lround((V.Wght + 1 - C) * 10));
    V.ArmStr = 0.7f - 0.3f * V.Rcvr;
    V.Spd = (1 - V.Wght) * 0.15f + 1.05f;
    if (V.WieldType() == WT_Fists) V.Spd *= 1.2f;
    V.BodySwng = Part.Scale <= 1.3f ? std::min(1.5f, 0.3f * V.Wght + 0.4f + 0.4f * V.ActBalnc) : 0.0f;
    V.AtkRng = V.Unarmed() ? (A + A * A) * 50 : 70 * A + V.WepLen - 10;
    // The swing sound fades and deepens with length and is silent from 250 on: a longer weapon would
    // take the root of a negative number (a NaN gain that poisons the sound source) and a negative
    // pitch.
    const float Short = std::max(0.0f, 250 - V.WepLen);
    V.SwngGain = std::sqrt(Short / 250) * 1.5f;
    V.SwngPtch = ((V.Blnc - 0.5f * V.Wght) * 0.5f + 1) * Short / 180;
    if (V.Unarmed()) {
        V.ArmStr = 0.5f / A;
    } else {
        const float T = 0.5f * Part.OrgMass + 0.5f;
        const float K = V.WieldType() == WT_TwoHanded ? 1.0f : 1.5f;
        const float M = (1.5f - 0.5f * V.Wght) * T * (V.Blnc + 1) * K;
        Part.IMass = 1.25f * M / A;
        Part.RMass = M / (A * A);
    }
}

void ProcessWeaponStats(TMotileDynamics& Body) {
    Body.AtckRng = 0;
    const int32_t N = std::clamp(Body.Weapons, 0, int32_t(Body.WeaponA.size()));
    for (int32_t I = 0; I < N; ++I) {
        PMotilePart W = Body.WeaponA[size_t(I)];
        if (!W || !W->WepVal) continue;
        UpdateWeaponVals(*W, Body.CharSize, Body.Motor.Encumb);
        Body.AtckRng = std::max(Body.AtckRng, W->WepVal->AtkRng);
        if (Body.Scale > 1.3f) W->WepVal->BodySwng = 0;
    }
    if (N > 0 && Body.WeaponA[0]) Body.Weapon = Body.WeaponA[0];
    if (Body.WieldType & WT_UnarmedBit) {
        const float F = Body.GiantClaw ? 0.25f : 0.5f;
        for (PMotilePart H : Body.Hand)
            if (H) H->IMass = H->OrgMass * F;
    }
    // Quick fighters: every weapon's delay halved.
    if (MotileRace(Body) == 16) {
        for (int32_t I = 0; I < N; ++I) {
            PMotilePart W = Body.WeaponA[size_t(I)];
            if (W && W->WepVal) W->WepVal->ActDelay = int32_t(std::lround(W->WepVal->ActDelay * 0.5));
        }
    }
}
