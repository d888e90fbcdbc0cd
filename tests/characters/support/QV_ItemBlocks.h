// A small object database of the sample items the body is equipped with: the short sword (UID 23),
// the round shield (80) and the torch (31), each an entry of the game's own database records and
// block chains, and the lookup the game installs so the body finds a part's item blocks. Parts are
// bound to items by the test (Bind); an unbound part has no item and so no blocks. AddItemBody puts
// an item's body, shaped as the sample model, into a body scene.
//
// Values as the sample data designs them: the sword wield 0, weight 45, balance 60, impact 127,
// slash 60, crush 10, thrust 50, sweet spot 65, hit sound 0; the shield weight 40, impact 60,
// encumbrance 20; the torch a held-light marker and a weapon block (wield 0, weight 30, crush 30,
// hit sound 6) so it also works in hand 0. Two test weapons the sample data does not have stand for
// the other wield rows: a great sword (two-handed, weight 70, balance 55, slash 80) and a spear
// (polearm, weight 50, balance 70, pierce 80).
#pragma once

#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "characters/combat/QV_MotileEquip.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/support/QV_BodyScene.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Tools.h"

enum : uint32_t { UID_Sword = 23, UID_Shield = 80, UID_Torch = 31, UID_GreatSword = 9001, UID_Spear = 9002 };

class TItemBlocks {
public:
    TItemBlocks() : DB(ScopeBase) {
        TCWeapon Sword{};
        Sword.WFlags = 0 << 16;
        Sword.Weight = 45;
        Sword.Balance = 60;
        Sword.ImpactAdj = 127;
        Sword.Slash = 60;
        Sword.Crush = 10;
        Sword.Thrust = 50;
        Sword.Slope = 65;
        Sword.BattleRnk = 0x02;
        Sword.HitSound = 0;
        AddItem(UID_Sword, {{PB_WeaponRec, Bytes(Sword)}});
        TCShield Shield{};
        Shield.SWeight = 40;
        Shield.SImpact = 60;
        Shield.SEncumb = 20;
        Shield.BattleRnk = 0x24;
        AddItem(UID_Shield, {{PB_ShieldRec, Bytes(Shield)}});
        TCWeapon Torch{};
        Torch.Weight = 30;
        Torch.Crush = 30;
        Torch.HitSound = 6;
        AddItem(UID_Torch, {{PB_HeldLight, {}}, {PB_WeaponRec, Bytes(Torch)}});
        TCWeapon Great{};
        Great.WFlags = 1 << 16;
        Great.Weight = 70;
        Great.Balance = 55;
        Great.ImpactAdj = 127;
        Great.Slash = 80;
        Great.Slope = 60;
        AddItem(UID_GreatSword, {{PB_WeaponRec, Bytes(Great)}});
        TCWeapon Spear{};
        Spear.WFlags = 2 << 16;
        Spear.Weight = 50;
        Spear.Balance = 70;
        Spear.ImpactAdj = 127;
        Spear.Pierce = 80;
        Spear.Slope = 90;
        AddItem(UID_Spear, {{PB_WeaponRec, Bytes(Spear)}});
        Current = this;
        SetItemBlockLookup(&Lookup);
    }
    ~TItemBlocks() {
        SetItemBlockLookup(nullptr);
        Current = nullptr;
    }
    TItemBlocks(const TItemBlocks&) = delete;
    TItemBlocks& operator=(const TItemBlocks&) = delete;

    // Part stands for the item UID from now on.
    void Bind(const TMotilePart& Part, uint32_t UID) { Items[&Part] = UID; }
    // The item's block of Kind, read back from the database (not found when it has none).
    TItemBlock Block(uint32_t UID, uint32_t Kind) {
        auto [It, Fresh] = Copies.try_emplace(UID);
        std::vector<uint8_t>& Data = It->second;
        if (Fresh && !DB.CopyObjData(UID, Data)) Data.clear();
        const int64_t At = Data.empty() ? -1 : FindPropBlock(Data, Kind);
        if (At < 0) return {};
        uint32_t Size = 0;
        std::memcpy(&Size, Data.data() + At + 4, 4);
        return {true, std::span<const uint8_t>(Data).subspan(size_t(At) + PropBlockHead, Size - PropBlockHead)};
    }

    TObjectDB DB;

private:
    template <typename T>
    static std::vector<uint8_t> Bytes(const T& Record) {
        std::vector<uint8_t> B(sizeof(T));
        std::memcpy(B.data(), &Record, sizeof(T));
        return B;
    }
    void AddItem(uint32_t UID, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Blocks) {
        std::vector<uint8_t> Data;
        uint32_t Cls = 0;
        for (const auto& [Kind, Payload] : Blocks) {
            const size_t At = AddPropBlock(Data, Kind, uint32_t(Payload.size()));
            if (!Payload.empty()) std::memcpy(Data.data() + At, Payload.data(), Payload.size());
            Cls |= Kind;
        }
        int32_t H = -1;
        DB.AddEntry(UID, H);
        DB.SetEntryData(H, Data);
        DB.SetObjCls(H, Cls);
    }
    static TItemBlock Lookup(const TMotilePart& Part, uint32_t Kind) {
        if (!Current) return {};
        auto It = Current->Items.find(&Part);
        return It == Current->Items.end() ? TItemBlock{} : Current->Block(It->second, Kind);
    }
    static inline TItemBlocks* Current = nullptr;
    std::map<const TMotilePart*, uint32_t> Items;
    std::map<uint32_t, std::vector<uint8_t>> Copies;
};

// Item models as the sample data shapes them: grip at the origin, +y to the tip (the shield a disc in
// the x-z plane).
struct TItemModel {
    const char* Name;
    TA3f Half, At;
    uint32_t UID;
};
inline const TItemModel SwordModel{"wpn_sword01", {2.25f, 50, 0.4f}, {0, 38, 0}, UID_Sword};
inline const TItemModel ShieldModel{"shd_round01", {30, 1.5f, 30}, {0, 0, 0}, UID_Shield};
inline const TItemModel TorchModel{"itm_torch01", {2.2f, 30, 2.2f}, {0, 5, 0}, UID_Torch};
inline const TItemModel GreatSwordModel{"wpn_great01", {2.5f, 70, 0.5f}, {0, 50, 0}, UID_GreatSword};
inline const TItemModel SpearModel{"wpn_spear01", {2, 90, 2}, {0, 60, 0}, UID_Spear};

// An item's body (a part of no body yet) at Where in W's scene, bound to its item in Items; it joins
// the simulation with the scene's next step.
inline TMotilePart& AddItemBody(TBodyScene& W, TItemBlocks& Items, const TItemModel& M, const TA3f& Where) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr(M.Name);
    N->LCnt = M.At;
    N->CBExt = M.Half;
    N->LclMat[3] = Where;
    N->Updatematrices();
    auto P = std::make_unique<TMotilePart>();
    P->IDPoint = MotilePartTetra(M.Half, M.At, false);
    P->IMass = P->RMass = 2;
    P->Friction = 0.6f;
    auto* Part = static_cast<TMotilePart*>(TTetraRBD::Attach(N.get(), std::move(P)));
    std::vector<TSphere> Spheres;
    if (M.Half[1] >= M.Half[0]) {
        // A long item: spheres along its length.
        for (float Y = M.At[1] - M.Half[1]; Y <= M.At[1] + M.Half[1]; Y += 6) Spheres.push_back({{M.At[0], Y, M.At[2]}, 2});
    } else {
        // A disc in the x-z plane.
        for (float X = -M.Half[0]; X <= M.Half[0]; X += 10)
            for (float Z = -M.Half[2]; Z <= M.Half[2]; Z += 10)
                if (X * X + Z * Z <= M.Half[0] * M.Half[0]) Spheres.push_back({{M.At[0] + X, M.At[1], M.At[2] + Z}, M.Half[1] + 1});
    }
    Part->SetColSpheres(Spheres);
    Items.Bind(*Part, M.UID);
    std::vector<OwnedNode> Nodes;
    Nodes.push_back(std::move(N));
    W.Add(std::move(Nodes));
    return *Part;
}

// Wield into hand WHand as the game's character factory arms a body: the weapon is taken, and the
// animation set is chosen again for what the hands now hold, which also picks the arm strengths its
// strikes are driven with (a body left with no hand set strikes with the slack arms of its walk).
inline bool TakeWeapon(TMotileDynamics& Body, TMotilePart& Weapon, int32_t WHand = 0) {
    if (!AddWeapon(Body, Weapon, WHand) || !AcquireWeapon2(Body, Weapon, WHand)) return false;
    SelectAnimSet2(Body);
    return true;
}
