// The character factory: races, the body, the skin and the program's factory.
#include "game/data/factory/QV_CharacterFactory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "characters/body/QV_MotileBody.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "core/base/LM_HookOrder.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_Shaders.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "physics/soft/LM_Cloth.h"
#include "game/data/factory/QV_RaceMorphs.h"
#include "scene/animation/LM_Morphing.h"
#include "scene/animation/LM_Skinning.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

// Turns a character record into a node tree with a simulated body, one skin and hair, working from
// master models kept in a private scene. SetRace loads and selects a race; GenCharacter then
// instances its base mesh, morphs it, builds the limb bodies, numbers the parts, skins the result
// and adds hair last. The steps hand results on through members such as Part, RaceFlags and
// SltCov, so their order matters and CharDesc has to be set beforehand. A single program-wide
// factory is made on demand and freed by a shutdown hook.
const std::array<TRaceDesc, Races> RaceTable{{
    {"human", 0x1F}, {"skel", 0}, {"ancient", 0x02}, {"ogre", 0}, {"hrtogr", 0}, {"fael", 0}, {"golem", 0}, {"herath", 0},
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"golem", 0}, {"glmbsa", 0},
}};

TMotileCharacter* MotileRecordOf(const TQVCharacter& C) {
    auto* R = new TMotileCharacter;
    R->Height = C.Height;
    R->Voice = C.Voice;
    R->VoicePitch = C.VoicePitch;
    R->UndeadVoice = C.UndeadVoice;
    R->Profession = C.Profession;
    R->Decomp = C.Decomp;
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3, where a plain cast
    // would cut both to 2 and -2.
    R->CmbSkill = int32_t(std::lround(C.CmbSkill));
    R->Trustfulness = int32_t(std::lround(C.Trustfulness));
    R->Bravery = int32_t(std::lround(C.Bravery));
    R->Friendliness = int32_t(std::lround(C.Friendliness));
    // Bounded by both arrays, so records with different skill counts copy just the slots they
    // share.
    for (size_t I = 0; I < R->Skill.size() && I < C.Skill.size(); ++I) {
        R->Skill[I].SklLvl = C.Skill[I].SklLvl;
        R->Skill[I].TecDat = C.Skill[I].TecDat;
    }
    return R;
}

namespace {

std::string LowerEntryName(std::string S) {
    // The cast matters for characters above 127: where char is signed they would reach tolower as
    // negative values, which is undefined.
    for (char& C : S) C = char(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

// Visits a node before its children. ApplyMorph depends on that order, since it works out a mesh's
// local place from its parent's world matrix.
template <class F>
void ForEachBuiltNode(T3DNode& N, F&& Do) {
    Do(N);
    for (const auto& C : N.ChildList()) ForEachBuiltNode(*C, Do);
}

// The tetrahedron a quarter larger about the mesh's centre, the form the body is simulated in.
void EnlargeTetra(TTetraRBD& B, const TA3f& Centre) {
    // Each coordinate's distance from the centre grows by a quarter: with the centre at 10, a
    // point at 14 moves to 15 and one at 6 moves to 5.
    for (size_t I = 0; I < 4; ++I)
        for (size_t K = 0; K < 3; ++K) B.IDPoint[I][K] = Centre[K] + (B.IDPoint[I][K] - Centre[K]) * 1.25f;
}

// A limb (or the root) made afresh from its master's authored body: shape, mass, friction, links,
// collision spheres, balance points and ground anchors. Each point's deviation from unit weight is
// halved. Null when the master has no body of its kind.
std::unique_ptr<TMotilePart> CopyOfMaster(const TMotilePart& From, bool Root, const TA3f& Centre) {
    std::unique_ptr<TPhysicsController> C = const_cast<TMotilePart&>(From).CreateInstance();
    auto* P = dynamic_cast<TMotilePart*>(C.get());
    // The kinds have to agree: a root needs a TMotileDynamics and a limb must not be one. On a
    // mismatch the instance is still held by C and is destroyed on return.
    if (!P || Root != (dynamic_cast<TMotileDynamics*>(P) != nullptr)) return nullptr;
    C.release();
    std::unique_ptr<TMotilePart> Part(P);
    Part->InstanceOf = Part.get();   // its own body from now on, not one of the master's group
    // Pulls each weight halfway toward 1: 0.6 becomes 0.8 and 1.4 becomes 1.2.
    for (size_t I = 0; I < 4; ++I) Part->PrtMass[I] = 0.5f * Part->PrtMass[I] + 0.5f;
    EnlargeTetra(*Part, Centre);
    return Part;
}

}  // namespace

// ==================================================================================================
// The factory
// ==================================================================================================

TRaceModel::TRaceModel() = default;
// Defined here and not in the header because the unique_ptr member needs the complete
// TMorphController to delete it, and the header only forward-declares that type.
TRaceModel::~TRaceModel() = default;
TRaceModel::TRaceModel(TRaceModel&&) noexcept = default;
TRaceModel& TRaceModel::operator=(TRaceModel&&) noexcept = default;

TCharacterFactory::TCharacterFactory(TFactorySources Sources) : Src(std::move(Sources)), Models(std::make_unique<TScene>()) {}

TCharacterFactory::~TCharacterFactory() {
    // The variant textures of the garment layers load again for the next factory.
    ReleaseApparelVariants();
}

// Reads one packaged model into the private scene, which takes ownership; Out receives borrowed
// pointers to the top nodes. True means at least one node was added, so callers may use front()
// without a further check.
bool TCharacterFactory::LoadInto(TDataLibrary& From, const CStr& Entry, std::vector<P3DNode>& Out) {
    TMemoryBlock Block(MB_Heap);
    if (!From.GetEntryData_N(Entry, Block)) return false;
    TLMCReader R;
    R.FileName = From.Source + ": " + CStrToPChar(Entry);
    // The hooks every read into a scene gets (the game's materials among them), as for a level.
    PrepareContentReader(R, *Models);
    // Set after PrepareContentReader so that the factory's own material source replaces whatever
    // hook that call installed.
    if (Src.ModelMaterial) R.GetMaterial = Src.ModelMaterial;
    R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
    std::vector<OwnedNode> Nodes;
    if (!R.ReadIntoScene(*Models, Nodes)) return false;
    for (OwnedNode& N : Nodes) {
        if (!N) continue;
        const P3DNode Raw = Models->AddChild(std::move(N));
        Raw->Updatematrices();
        Out.push_back(Raw);
    }
    return !Out.empty();
}

bool TCharacterFactory::SetRace(uint32_t cFlags) {
    // The race is the second byte: 0x0312 selects race 3 and 0x1100 selects race 17, the last row.
    // Higher bits are masked off.
    const uint32_t R = (cFlags >> 8) & 255;
    // A race byte beyond the table (outside data: a record's Profession) loads nothing.
    if (R >= uint32_t(Races)) {
        ReportMessage(MK_Error, "Character factory", "Unable to load body model.");
        return false;
    }
    TRaceModel& M = Race[R];
    // A null BaseMesh is the mark of a race not loaded yet. A failed load leaves it null, so the
    // next call tries again, and the current race stays selected because the members below are set
    // only on success.
    if (!M.BaseMesh) {
        M.Flags = RaceTable[R].Flags;
        std::vector<P3DNode> Nodes;
        const std::string Entry = std::string(RaceTable[R].Prefix) + "base.lmc";
        TMesh* Base = nullptr;
        if (Src.Resource && LoadInto(*Src.Resource, StrToCStr(LowerEntryName(Entry)), Nodes)) Base = dynamic_cast<TMesh*>(Nodes.front());
        if (!Base) {
            ReportMessage(MK_Error, "Character factory", "Unable to load body model.");
            return false;
        }
        // From here the race counts as loaded. A missing morph file is no error: MorphCtrl stays
        // null, the morph steps do nothing, and later calls do not look for the file again.
        M.BaseMesh = Base;
        // The morph set: a mesh carrying its targets, else the morph meshes of the file; every
        // mesh of the body is bound to it once, here, and its instances take that along.
        std::vector<P3DNode> Morphs;
        if (LoadInto(*Src.Resource, StrToCStr(LowerEntryName(std::string(RaceTable[R].Prefix) + "morph.lmc")), Morphs)) {
            auto* First = dynamic_cast<TMesh*>(Morphs.front());
            M.MorphCtrl = First && First->MorphData ? CreateMorphController(*First) : BuildMorphControllerFromScene(*Models);
            if (M.MorphCtrl)
                ForEachBuiltNode(*Base, [&](T3DNode& N) {
                    if (auto* X = dynamic_cast<TMesh*>(&N)) M.MorphCtrl->BuildMorphData(*X);
                });
        }
        if (!BMorphCtrl) BMorphCtrl = M.MorphCtrl.get();
        LoadSkinMaps(M, RaceTable[R].Prefix);
        M.SkinMat = nullptr;
        for (const SharedSubObject& S : Base->SubObj)
            if (S && S->Material && S->Material->Name[0] == 's') {
                M.SkinMat = S->Material;
                break;
            }
    }
    CurRace = int32_t(R);
    BaseChar = M.BaseMesh;
    MorphCtrl = M.MorphCtrl.get();
    SkinMat = M.SkinMat;
    RaceFlags = M.Flags;
    // An exclusion left by an earlier character, such as its shield, must not affect the numbering
    // of this race's base body.
    AssignExclude = nullptr;
    AssignParts(*BaseChar, &Part);
    // Keeps the base body's nodes apart, because SkinCharacter refills Part with the nodes of the
    // character being built.
    RPart = Part;
    return true;
}

// -- The body ---------------------------------------------------------------------------------------

namespace {

// The base body instanced: every node its master's local matrix, every mesh a mesh of its own. The
// pairs (instance, master) let the body be made from the masters' authored bodies.
OwnedNode InstanceBody(T3DNode& M, std::vector<std::pair<P3DNode, const T3DNode*>>& Pairs) {
    OwnedNode N = M.CreateInstance();
    if (!N) return nullptr;
    N->LclMat = M.LclMat;
    N->FunctionID = M.FunctionID;
    N->NodeState = M.NodeState;
    if (auto* Mesh = dynamic_cast<TMesh*>(N.get())) {
        // ApplyMorph reshapes this mesh for one character, so it must not go on sharing its data
        // with the master.
        MakeMeshUnique(*Mesh);
        // The master's morph binding comes along: the instance is a master of its own now.
        if (const auto* Out = dynamic_cast<const TMorphOutput*>(M.ExtData.get())) {
            auto Copy = std::make_unique<TMorphOutput>();
            Copy->Block = Out->Block;
            Mesh->ExtData = std::move(Copy);
        }
    }
    // A body the instance took from its master is made anew (MakeMotile) from the master's.
    N->PhysObj.reset();
    Pairs.push_back({N.get(), &M});
    for (const auto& C : M.ChildList()) {
        // Skips the whole branch below such a child, not just the node itself.
        if (C->NodeFlag & NF_NotInstanced) continue;
        if (OwnedNode Sub = InstanceBody(*C, Pairs)) N->AddChild(std::move(Sub));
    }
    return N;
}

// Filled by InstanceBody and read by MakeLimb, within a single GenCharacter call. The pointers are
// borrowed, so the list is cleared once the bodies exist. When it is empty, MakeLimb finds no
// master and builds bodies from the meshes.
std::vector<std::pair<P3DNode, const T3DNode*>> BodyBuildPairs;

const T3DNode* BodyMasterOf(const T3DNode* N) {
    for (const auto& [I, M] : BodyBuildPairs)
        if (I == N) return M;
    return nullptr;
}

// Gives a node its body, then recurses into its limbs. A master's authored body is preferred;
// without a usable one the body is built from the mesh with unit weights. Both ways end with the
// same enlargement by a quarter.
void MakeLimb(T3DNode& N, bool Root) {
    auto* Mesh = dynamic_cast<TMesh*>(&N);
    const T3DNode* Master = BodyMasterOf(&N);
    const auto* From = Master ? dynamic_cast<const TMotilePart*>(Master->PhysObj.get()) : nullptr;
    std::unique_ptr<TMotilePart> P = From ? CopyOfMaster(*From, Root, N.LCnt) : nullptr;
    if (!P && Mesh) {
        P = Root ? std::make_unique<TMotileDynamics>() : std::make_unique<TMotilePart>();
        // Limbs near the body's middle line are built along fixed axes.
        BuildMotilePartBody(*P, N, Root || std::fabs(N.LclMat[3][0]) < 2);
        P->PrtMass = {1, 1, 1, 1};
        EnlargeTetra(*P, N.LCnt);
    }
    // A node without a body ends its branch: its children are not visited, so no limb is built
    // beneath it by this walk.
    if (!P) return;
    TTetraRBD::Attach(&N, std::move(P));
    // Only meshes flagged for collision become limbs. Hair loses that flag in AddHair and so stays
    // out of the body.
    for (const auto& C : N.ChildList())
        if ((C->ObjFlag & OF_CollisionMesh) && dynamic_cast<TMesh*>(C.get())) MakeLimb(*C, false);
}

}  // namespace

void TCharacterFactory::MakeMotile(T3DNode& Root) {
    MakeLimb(Root, true);
    auto* Body = dynamic_cast<TMotileDynamics*>(Root.PhysObj.get());
    if (!Body) return;
    Motile = Body;
    Body->CharSize = 1;
    // The cases are row numbers of RaceTable: 3 and 4 are "ogre" and "hrtogr", 16 and 17 the
    // second "golem" and "glmbsa". Row 6, also "golem", falls to the default and keeps its Scale.
    switch (CurRace) {
        case 3: case 4: Body->Scale = 1.5f; Body->CharSize = 1.5f; break;
        case 16: Body->Scale = 1.2f; Body->CharSize = 1.4f; break;
        case 17: Body->Scale = 1.2f; Body->CharSize = 1.5f; break;
        default: break;
    }
}

// Each unit of Height takes 5 percent off: Height 2 gives 0.9, so a race scale of 1.5 becomes
// 1.35, while -2 gives 1.1. It multiplies the present values, so it must follow MakeMotile, and a
// second call without resetting them would compound the change.
void TCharacterFactory::ApplyHeight(TMotileDynamics& Body, float Height) {
    const float H = float(1.0 - 0.05 * double(Height));
    Body.Scale *= H;
    Body.CharSize *= H;
    if (Body.CObj)
        ForEachBuiltNode(*Body.CObj, [&](T3DNode& N) {
            if (auto* P = dynamic_cast<TTetraRBD*>(N.PhysObj.get())) P->Scale = Body.Scale;
        });
}

// Works from Part as SkinCharacter filled it, so it has to run after the skinning. Slots without a
// node or without a limb body are passed over.
void TCharacterFactory::SetPartSounds() {
    for (int32_t P = 1; P <= BodyParts; ++P)
        if (P3DNode N = Part[size_t(P - 1)])
            if (auto* L = dynamic_cast<TMotilePart*>(N->PhysObj.get())) L->SndSet = int32_t(PartSnd[size_t(P - 1)].Kind);
    if (Motile) Motile->Traits.ShoulderCov = ShoulderCov;
}

OwnedNode TCharacterFactory::GenCharacter(TSector& Target) {
    if (!CharDesc || !SetRace(CharDesc->Profession & 0xFFFF)) return nullptr;
    TScene* Scene = Target.Scene;
    TgtScene = Scene;
    // Forgets the previous character's skin material, so that this build cannot paint into it or
    // take it for its own.
    GenSkinMat = nullptr;
    InitialiseProcTexQueue(Scene);
    BodyBuildPairs.clear();
    OwnedNode Root = InstanceBody(*BaseChar, BodyBuildPairs);
    if (!Root) return nullptr;
    // The character's own skin material where the race's is drawn.
    ReplaceSkinMaterial(*Root);
    Root->Updatematrices();
    // Morphing comes before MakeMotile because the limb bodies are made from each node's centre
    // and local position, which the morph changes.
    ConfigureMorphs(*Root, true);
    MakeMotile(*Root);
    BodyBuildPairs.clear();
    auto* Body = dynamic_cast<TMotileDynamics*>(Root->PhysObj.get());
    if (!Body) {
        ReportMessage(MK_Error, "Character Factory", "Error generating character: " + std::string(CStrToPChar(CharDesc->Name)));
        return nullptr;
    }
    Root->SetSector(&Target);
    Body->SetCharacter(MotileRecordOf(*CharDesc));
    Body->Golem = (CharDesc->Profession & PRF_Golem) != 0;
    // The animation set numbers the parts as the part table does; without one the table does.
    if (!InitAnimSetProc || !Body->InitAnimSet()) AssignParts(*Root, nullptr);
    Body->InitAnimSetup();
    ApplyHeight(*Body, CharDesc->Height);
    AssignExclude = nullptr;
    // A failure in here costs the character its skin or materials but not its body: the tree is
    // still returned, so the steps after the catch run either way.
    try {
        SkinCharacter(*Root, *Root);
        // A texture job is queued only if something generated would draw its output: the skin
        // material or one of the two garment materials.
        const bool Paint = GenSkinMat || ProcMapGen->CProcMat[0] || ProcMapGen->CProcMat[1];
        ConfigureBaseNormalMaps();
        if (Paint) QueueSkinJob();
        if (Scene) TransferMaterials(*Root, Target, *Scene);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Character Factory",
                      WithCause("Error generating character: " + std::string(CStrToPChar(CharDesc->Name)), E));
    }
    // Height 0 gives 108.18, and each unit takes off 11.1, so Height 2 gives 85.98.
    Body->CharHgt = float(108.18 - 11.1 * double(CharDesc->Height));
    SetPartSounds();
    // Comes after the skinning, as it needs the head node in Part and the head's coverage.
    // Coverage 5 has bit value 2 clear and lets hair grow; 3 has it set and does not. Append is
    // false because the root has not joined the scene yet.
    if ((RaceFlags & RF_Hair) && !(SltCov[size_t(BodyPartHead - 1)] & 2)) AddHair(Target, false);
    Body->RaceFlag = uint32_t(CurRace);
    return Root;
}

// -- Morphs -----------------------------------------------------------------------------------------

void TCharacterFactory::ConfigureMorphs(T3DNode& Nodes, bool Apply) {
    if (!MorphCtrl || !CharDesc) return;
    std::vector<float> Amount(MorphCtrl->Morph.size());
    MorphAmounts(*CharDesc, Amount);
    // The amounts live in the race's shared morph set, so they stay in force until the next
    // character's call overwrites them. With Apply false only the amounts change and no mesh is
    // touched.
    for (size_t I = 0; I < Amount.size(); ++I) MorphCtrl->Morph[I].Amount = Amount[I];
    if (Apply) ApplyMorph(Nodes);
}

void TCharacterFactory::ApplyMorph(T3DNode& Node) {
    if (!MorphCtrl) return;
    ForEachBuiltNode(Node, [&](T3DNode& N) {
        auto* M = dynamic_cast<TMesh*>(&N);
        // Meshes never bound to a morph set carry no TMorphOutput and keep their shape and place.
        if (!M || !dynamic_cast<const TMorphOutput*>(M->ExtData.get())) return;
        MorphCtrl->ApplyMorphData(*M);
        M->UpdateBounds();
        // The morph placed the mesh in the world: its local place follows (a node below a sector
        // keeps its world matrix as its local one).
        if (N.Parent && !(N.Parent->NodeFlag & 0x10)) {
            TA4x3f Inv;
            // Only the position row is recomputed; the local rotation stays. With an unrotated,
            // unscaled parent at x = 10 and the mesh placed at x = 13, the local x becomes 3.
            InvertAffine4x3(Inv, N.Parent->WrlMat);
            TransformVec3(N.LclMat[3], N.WrlMat[3], Inv);
        } else {
            N.LclMat = N.WrlMat;
        }
    });
    Node.Updatematrices();
}

// -- The skin ---------------------------------------------------------------------------------------

void TCharacterFactory::SkinCharacter(T3DNode& BNode, T3DNode& DNode) {
    AssignParts(BNode, &Part, AssignExclude);
    if (&DNode != &BNode) {
        DNode.Updatematrices();
        // Numbers the destination tree too, but with null for the table, so that Part goes on
        // pointing at the nodes of BNode.
        AssignParts(DNode, nullptr, AssignExclude);
    }
    auto* Body = dynamic_cast<TMesh*>(&BNode);
    if (!Body) throw std::runtime_error("the body's root is not a mesh");
    BNode.Updatematrices();
    std::unique_ptr<TMesh> Skin = BuildSkinnedMesh(*Body, &DNode != &BNode ? dynamic_cast<TMesh*>(&DNode) : nullptr);
    if (!Skin) throw std::runtime_error("its parts could not be numbered");
    // A borrowed pointer, set before the items are processed. Skin owns the mesh until AddChild
    // hands it to DNode.
    SkinMesh = Skin.get();
    auto& Ctrl = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    // The items are sorted in a copy, which leaves the order of the equipment in CharDesc as it
    // was.
    TQVCharacter Worn;
    Worn.Equip = CharDesc->Equip;
    SortWornItems(Worn);
    Items.clear();
    for (const TGameItemRef& E : Worn.Equip) AddItem3(E.iUID);
    ProcessItems();
    std::string Why;
    // A negative Faces is the empty case here; 0 still counts as something visible.
    if (Skin->Faces < 0) {
        Why = "nothing of the body is visible";
    } else {
        SortMeshFacesByMaterial(*Skin);
        // Equal vertices welded, so the skin bends as one where its pieces meet.
        OptimiseSkinMeshVertices(*Skin, true);
        BuildCompactVertices(*Skin, true);

    }
    if (!Why.empty() || !Ctrl.WeightsValid(Why)) {
        // The throw destroys Skin, so the borrowed pointer is cleared first and does not dangle.
        SkinMesh = nullptr;
        throw std::runtime_error("its skin was refused: " + Why);
    }
    const TVertexData& Bind = Skin->VrtDat[0];
    // The controller's copy of the bind positions is taken after sorting, welding and compacting,
    // so that its entries match the vertices the finished mesh has.
    Ctrl.VrtxDat.assign(Bind.As<const TA3f>(), Bind.As<const TA3f>() + Bind.Entries);
    DNode.AddChild(std::move(Skin));
    SkinMesh->Updatematrices();
    SetBloodColour();
}

void TCharacterFactory::TransferMaterials(T3DNode& Node, TSector& Sector, TScene& Scene) {
    Node.SetSector(&Sector);
    // Without a lookup function the nodes still change sector, but keep the materials they have.
    if (!SceneMaterial) return;
    ForEachBuiltNode(Node, [&](T3DNode& N) {
        auto* G = dynamic_cast<TGeometry*>(&N);
        if (!G) return;
        for (const SharedSubObject& S : G->SubObj) {
            if (!S || !S->Material) continue;
            // The materials the factory generates belong to the character already.
            if (IsProcMatName(S->Material->Name) || S->Material == GenSkinMat) continue;
            if (TMaterial* M = SceneMaterial(Scene, S->Material->Name)) {
                // The found material arrives with a reference already taken, so only the old one
                // is given up. If the scene knows no such name, the part keeps its material and
                // its reference.
                ReleaseMaterial(S->Material);
                S->Material = M;
            }
        }
    });
}

// -- Hair -------------------------------------------------------------------------------------------

P3DNode TCharacterFactory::AddHair(TSector& Sector, bool Append) {
    if (!Src.CharExt || !CharDesc) return nullptr;
    const uint32_t Style = CharDesc->HairStl;
    // Styles count from 1: style 1 is entry 0, and style 0 means no hair. A style past the last
    // entry is refused as well.
    if (Style < 1 || Style > uint32_t(Src.CharExt->Entriesn())) return nullptr;
    P3DNode Head = Part[size_t(BodyPartHead - 1)];
    if (!Head) return nullptr;
    TMemoryBlock Block(MB_Heap);
    if (!Src.CharExt->GetEntryData(int32_t(Style - 1), Block)) return nullptr;
    TLMCReader R;
    R.FileName = Src.CharExt->Source + ": " + CStrToPChar(Src.CharExt->Entry[Style - 1].Name);
    TScene& Into = Sector.Scene ? *Sector.Scene : *Models;
    PrepareContentReader(R, Into);
    if (Src.ModelMaterial) R.GetMaterial = Src.ModelMaterial;
    R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
    std::vector<OwnedNode> Nodes;
    if (!R.ReadIntoScene(Into, Nodes) || Nodes.empty()) return nullptr;
    std::vector<P3DNode> Added;
    TgtScene = Sector.Scene;
    TMaterial* Hair = GenerateHairMat();
    for (OwnedNode& N : Nodes) {
        if (!N) continue;
        // Hair is drawn, never collided with: the body would push against its own hair.
        ForEachBuiltNode(*N, [Hair](T3DNode& X) {
            X.FunctionID = HairFunctionID;
            X.ObjFlag &= ~uint32_t(OF_CollisionMesh);
            // The hair's strands take the character's hair colour; see-through cards keep theirs.
            if (auto* G = dynamic_cast<TGeometry*>(&X); G && Hair)
                for (const SharedSubObject& S : G->SubObj)
                    if (S && S->Material && S->Material->Opacity > 0.5f) {
                        // The new reference is taken before the old one is dropped. If the part
                        // already held Hair, the reverse order could free it in between.
                        AddMaterialRef(Hair);
                        ReleaseMaterial(S->Material);
                        S->Material = Hair;
                    }
        });
        N->ObjFlag |= 0x10;
        // Drops the placement stored in the file, so the hair sits exactly at the head node's
        // origin and axes.
        N->LclMat = IdentityMat4x3;
        const P3DNode Raw = Head->AddChild(std::move(N));
        Raw->SetSector(Head->Sector);
        Raw->Updatematrices();
        Added.push_back(Raw);
    }
    // With Append false, as in GenCharacter, the nodes join the scene later along with the whole
    // tree.
    if (Append && Sector.Scene && !Added.empty()) {
        for (const P3DNode N : Added) LightClothHair(*N);
        Sector.Scene->AppendContent(Added);
    }
    return Added.empty() ? nullptr : Added.front();
}

void TCharacterFactory::LightClothHair(T3DNode& Hair) {
    ForEachBuiltNode(Hair, [](T3DNode& N) {
        if (auto* C = dynamic_cast<TVCCloth*>(N.PhysObj.get())) {
            C->BackAmbient = 0.1f;
            C->PCFlags &= ~uint32_t(PCF_EnvCollisions);
        }
    });
}

void TCharacterFactory::ShiftClothHair(T3DNode& Hair, const TA3f& Shift) {
    ForEachBuiltNode(Hair, [&Shift](T3DNode& N) {
        if (auto* C = dynamic_cast<TVCCloth*>(N.PhysObj.get())) {
            std::scoped_lock Lock(SimLocks().SimNodeLock);
            C->ShiftCoords(Shift);
        }
    });
}

bool TCharacterFactory::ReassignHair(TMotileDynamics& Body) {
    if (!Body.CObj || !CharDesc) return false;
    T3DNode& Root = *Body.CObj;
    // A held shield hangs in the same tree and could pass for a body part by its direction, so the
    // numbering below skips it.
    AssignExclude = Body.Shield && Body.Shield->CObj ? Body.Shield->CObj : nullptr;
    P3DNode Hair = nullptr;
    FindHair(Root, Hair, true);
    if ((RaceFlags & RF_Hair) && !(SltCov[size_t(BodyPartHead - 1)] & 2) && Root.Sector) {
        // AddHair takes the head from Part, which may still describe another character built
        // since, so the parts are found again for this body.
        AssignParts(Root, &Part, AssignExclude);
        AddHair(*Root.Sector, true);
    }
    return true;
}

// Searches depth first. Without Remove it stops at the first match and stores it in Hair; with
// Remove it goes through the whole tree and leaves Hair untouched.
bool TCharacterFactory::FindHair(T3DNode& Root, P3DNode& Hair, bool Remove) {
    bool Found = false;
    // The bound is read again on each round because deleting a child shortens the list.
    for (int32_t I = 0; I <= Root.LastChildIndex();) {
        T3DNode& C = *Root.GetChild(I);
        if (C.FunctionID == HairFunctionID) {
            Found = true;
            if (!Remove) {
                Hair = &C;
                return true;
            }
            C.Delete();   // the list shifts: the next sibling is at I now
            continue;
        }
        if (FindHair(C, Hair, Remove) && !Remove) return true;
        ++I;
    }
    return Found;
}

// ==================================================================================================
// The program's factory
// ==================================================================================================

namespace {

// Factory is declared last so that it is destroyed first: it borrows the packages above it.
struct TProgramFactory {
    std::unique_ptr<TPackageLibrary> Characters, CharExt, Apparel;
    std::unique_ptr<TCharacterFactory> Factory;
};
TProgramFactory& ProgramFactory() {
    static TProgramFactory P;
    return P;
}

void ShutdownFactory() { FreeCharacterFactory(); }

// A package that cannot be opened yields null, which reaches the factory as a null source;
// AddHair, for one, then returns no hair.
std::unique_ptr<TPackageLibrary> OpenFactoryPackage(const char* Name) {
    auto P = std::make_unique<TPackageLibrary>();
    P->SetSource(ProjectManager ? ProjectManager->AbsolutePath(Name) + ".lpk" : std::string(Name) + ".lpk");
    if (!P->Update()) return nullptr;   // reported by the package
    return P;
}

}  // namespace

TCharacterFactory& InitCharacterFactory() {
    TProgramFactory& P = ProgramFactory();
    if (!P.Factory) {
        P.Characters = OpenFactoryPackage("Characters");
        P.CharExt = OpenFactoryPackage("CharExt");
        P.Apparel = OpenFactoryPackage("Apparel");
        TFactorySources S;
        // Taken once, when the factory is made: a resource package set afterwards is not noticed
        // until the factory has been freed and made again.
        S.Resource = ResourcePackage.get();
        S.Characters = P.Characters.get();
        S.CharExt = P.CharExt.get();
        S.Apparel = P.Apparel.get();
        P.Factory = std::make_unique<TCharacterFactory>(std::move(S));
        // The result is ignored on purpose of availability: the factory exists even if race 0
        // fails to load, and a later SetRace tries again.
        P.Factory->SetRace(0);
        // The hook stays registered after a free, so without this check a factory made again would
        // add it a second time.
        if (!OnContextShutdown.Contains(ShutdownFactory)) OnContextShutdown.Add(ShutdownFactory, HookOrder::ShutdownCharacterFactory);
    }
    return *P.Factory;
}

TCharacterFactory* CharacterFactory() { return ProgramFactory().Factory.get(); }

void FreeCharacterFactory() {
    TProgramFactory& P = ProgramFactory();
    // The factory goes before the packages it reads from. Resetting empty pointers does nothing,
    // so a repeated call is harmless.
    P.Factory.reset();
    P.Characters.reset();
    P.CharExt.reset();
    P.Apparel.reset();
}

// Makes the factory if there is none yet. CharDesc keeps pointing at Record after the return, so
// the record has to outlive any later step that reads it. A body without a node gives false.
bool RegenMotileCharacter(TMotileDynamics& Body, TQVCharacter& Record) {
    TCharacterFactory& F = InitCharacterFactory();
    F.CharDesc = &Record;
    return Body.CObj && F.RegenCharacter(*Body.CObj);
}
bool RegenMotileCharacterE(TMotileDynamics& Body, TQVCharacter& Record) {
    TCharacterFactory& F = InitCharacterFactory();
    F.CharDesc = &Record;
    return Body.CObj && F.RegenCharacterE(*Body.CObj);
}
// Same steps as the two functions above, but RegenCharacterTex only repaints colours, so shape and
// equipment changes in Record do not show.
bool RegenMotileCharacterTex(TMotileDynamics& Body, TQVCharacter& Record) {
    TCharacterFactory& F = InitCharacterFactory();
    F.CharDesc = &Record;
    return Body.CObj && F.RegenCharacterTex(*Body.CObj);
}
