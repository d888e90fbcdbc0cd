// The character factory's tests' world: the sample data as mkdata writes it (the tiny variant) in a
// folder of its own, its resource, garment, hair and apparel packages open, the object database read from
// it, and the body chunk readers and the sample sequence set joined, as the game has them when it
// builds characters. Made once per test program.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "characters/support/QV_BodyScene.h"
#include "core/data/LM_DataManager.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "render/materials/LM_Materials.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_SampleApparel.h"

// The sample items the tests dress characters in.
enum : uint32_t { UID_Loincloth = 8, UID_Tunic = 141, UID_Trousers = 142, UID_Boots = 143, UID_Cap = 144, UID_Vest = 105 };

class TFactoryData {
public:
    TFactoryData() {
        std::ostringstream Out, Err;
        if (RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err) != 0) {
            Problem = Err.str();
            return;
        }
        for (auto [Lib, Name] : {std::pair{&Resources, "Resource.lpk"}, {&Characters, "Characters.lpk"}, {&CharExt, "CharExt.lpk"},
                                 {&Apparel, "Apparel.lpk"}}) {
            Lib->SetSource(Temp.File(Name));
            if (!Lib->Update()) Problem += std::string("cannot open ") + Name + "\n";
        }
        if (Problem.empty() && InitObjectDB(Resources).Entriesn() <= 0) Problem = "no object database";
        // The models' materials, by the names the sample's models give them.
        for (const char* N : {"skin_human", "cloth01", "leather01", "hair01"}) Materials.SetOwnRecord(StrToCStr(N), DefaultMaterialRecord());
        for (const TSampleApparel& A : SampleApparel) Materials.SetOwnRecord(StrToCStr(SamplePlaceholderName(A).c_str()), DefaultMaterialRecord());
    }
    ~TFactoryData() {
        BaseObjectDB().Clear();
        BaseObjectDB().StringLib = nullptr;
    }
    TFactorySources Sources() {
        return {&Resources, &Characters, &CharExt, [this](const CStr& Name) -> TMaterial* { return Materials.GetMaterial(Name); }, &Apparel};
    }

    TTempDir Temp{"lm_factory"};
    TPackageLibrary Resources, Characters, CharExt, Apparel;
    // The models' materials and those the factory makes for a scene the tests give it.
    TMaterialManager3 Materials;
    std::string Problem;   // empty when everything was made and read
};

inline TFactoryData& FactoryData() {
    static TFactoryData Data;
    return Data;
}

// One factory for the whole test program, as the game has one: binding race 0's morph set to the
// base body is the costly part of its start. Handed out with its inputs back at their defaults;
// freed by TFactoryEnv (registered after the scene's environment, so torn down before it).
inline std::unique_ptr<TCharacterFactory>& SharedFactorySlot() {
    static std::unique_ptr<TCharacterFactory> F;
    return F;
}
inline TCharacterFactory& SharedFactory() {
    std::unique_ptr<TCharacterFactory>& F = SharedFactorySlot();
    if (!F) F = std::make_unique<TCharacterFactory>(FactoryData().Sources());
    F->CharDesc = nullptr;
    F->MaterialsOf = nullptr;
    F->SimThread = nullptr;
    F->ReleaseWaitMs = 2000;
    return *F;
}
class TFactoryEnv : public ::testing::Environment {
public:
    void TearDown() override { SharedFactorySlot().reset(); }
};

// A character of race 0 wearing Worn, of the given height and hair style.
inline TQVCharacter Dressed(std::vector<uint32_t> Worn, float Height = 0, uint32_t Hair = 0) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr("Berit");
    C.Equip.clear();
    for (uint32_t U : Worn) C.Equip.push_back({U, 0});
    C.Height = Height;
    C.HairStl = Hair;
    return C;
}

// The body of a built character's root.
inline TMotileDynamics* BodyOf(T3DNode& Root) { return dynamic_cast<TMotileDynamics*>(Root.PhysObj.get()); }

// Gives Root (a character the factory built) to W's scene standing in its idle pose: placed with its
// feet on the floor at Place, as the spawn places a character by its height, and joined.
inline PMotileDynamics JoinStanding(TBodyScene& W, OwnedNode Root, const TA3f& Place) {
    TMotileDynamics* B = BodyOf(*Root);
    if (!B) return nullptr;
    AddVec3(Root->LclMat[3], Place);
    Root->Updatematrices();
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
    std::vector<OwnedNode> Nodes;
    Nodes.push_back(std::move(Root));
    W.Add(std::move(Nodes));
    return B;
}

// How a standing body stands: its pelvis height above the ground it found, and whether it is
// still on its feet and finite.
inline float PelvisHeight(const TMotileDynamics& B) { return RootPosition(B)[1] - B.GroundHgtL; }
