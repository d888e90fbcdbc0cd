// Content files: a tiny file written byte by byte from the format's tables (read as the format
// says, and written back to the very same bytes), refused files, node relations, the chunks of other
// subsystems, the writer's chunks and marks, and the round trip of seeded random scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "support/LM_CatchSink.h"
#include "scene/support/LM_BadContent.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class ContentFiles : public ::testing::Test {
protected:
    void SetUp() override { ClearCaught(); }
    TMaterialTable Mats;
};

// Root (plain), Lamp (point light with flicker, child of Root), Cam (camera looking at Root), Tri
// (one triangle, smoothing group 5). Sizes counted by hand from the tables.
std::vector<uint8_t> TinyFile(uint16_t Version) {
    const bool Geom = Version >= LMC_Version2;
    TBytes F;
    F.U16(0xAFCF).U16(Version);
    F.U32(0x3D000000).U32(Geom ? 708 : 704).U32(4);
    F.U32(0x3D01).U32(112).Header("Root", 0x1, 0, 0, 0, 1, 2, 3);
    // An unattenuated light's range is "no range" (3.4e38), as the scene computes it.
    F.U32(0x3D06).U32(168).Header("Lamp", 0x5, 0x100100, 0, 1, 0, 5, 0, 3.4e38f);
    F.U32(0x10000).V3(1, 0.5f, 0.25f).F32(1).F32(0.2f).F32(2).F32(500).F32(1).F32(0.5f);
    F.U32(0).F32(0.1f).F32(0.5f).F32(0.75f);
    F.U32(0x3D08).U32(120).Header("Cam", 0x3, 0, 0, 0, 0, 0, 10).U32(1).F32(60);
    F.U32(0x3D03).U32(Geom ? 272 : 268).Header("Tri", 0x89, 0x80000, 0, 0);
    if (Geom) F.U32(0);
    F.U32(0).U32(1).U32(0xF30001).U32(2).V3(0, 0, 0).V3(1, 0, 0).V3(0, 1, 0);
    F.U32(0x3DC0).U32(96).U32(0).U32(2).U32(0);
    F.U32(0).U32(0).U32(2).Name("_Default");
    F.U32(0).U32(1).U16(0).U16(1).U16(2);
    F.U32(0x3DC1).U32(34).U32(0).U32(0).U16(0).U16(1).U16(2).U32(0).U32(0);
    F.U32(0x3DC3).U32(4).U32(5);
    return F.B;
}

TEST_F(ContentFiles, TinyFileReadsAsTheTablesSayInEveryVersion) {
    for (uint16_t Version : {LMC_Version1, LMC_Version2, LMC_Version3}) {
        SCOPED_TRACE(Version);
        const std::vector<uint8_t> Bytes = TinyFile(Version);
        ASSERT_EQ(Bytes.size(), Version == LMC_Version1 ? 716u : 720u);
        TScene Scene;
        TLMCReader R;
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, Scene, R, &Top)) << R.LastError;
        EXPECT_EQ(R.FmtVersion, Version);
        ASSERT_EQ(Top.size(), 3u);
        const P3DNode Root = Top[0];
        EXPECT_EQ(CStrToPChar(Root->Name), std::string("Root"));
        EXPECT_EQ(Root->LclMat[3], (TA3f{1, 2, 3}));
        ASSERT_EQ(Root->LastChildIndex(), 0);
        auto* Lamp = dynamic_cast<TLightSource*>(Root->GetChild(0));
        ASSERT_NE(Lamp, nullptr);
        EXPECT_EQ(Lamp->Colour, (TA3f{1, 0.5f, 0.25f}));
        EXPECT_FLOAT_EQ(Lamp->Multiplier, 2);
        EXPECT_FLOAT_EQ(Lamp->AttenDist, 500);
        EXPECT_FLOAT_EQ(Lamp->AnimStr, 0.1f);
        EXPECT_FLOAT_EQ(Lamp->AnimSpd, 0.5f);
        EXPECT_FLOAT_EQ(Lamp->AnimEmi, 0.75f);
        EXPECT_EQ(Lamp->PosAxis, 3);
        EXPECT_EQ(Lamp->ObjFlag & OF_OrientMask, OF_LightNotSpot);
        auto* Cam = dynamic_cast<TCamera*>(Top[1]);
        ASSERT_NE(Cam, nullptr);
        EXPECT_EQ(Cam->Target, Root);
        EXPECT_FLOAT_EQ(Cam->FoV, 60);
        auto* Tri = dynamic_cast<TMesh*>(Top[2]);
        ASSERT_NE(Tri, nullptr);
        EXPECT_EQ(Tri->Faces, 0);
        EXPECT_EQ(Tri->CmpVrts, 3);
        EXPECT_EQ(Tri->FcInd[0], (TA3i{0, 1, 2}));
        EXPECT_EQ(Tri->SmoothGrp[0], 5u);
        EXPECT_EQ(Tri->VrtDat[0].As<TA3f>()[1], (TA3f{1, 0, 0}));
        ASSERT_EQ(Tri->SubObjs(), 0);
        EXPECT_EQ(Tri->SubObj[0]->FRng, (TA2i{0, 0}));
        EXPECT_EQ(Tri->SubObj[0]->Material, nullptr);
        EXPECT_FALSE(Tri->FcFlag.Assigned());
        EXPECT_FALSE(Tri->FkdTree);   // not a collision mesh
    }
}

// A part written without a material ("_Default") is asked for by that name like any other: the
// scene's material manager answers with its default material, so the part is drawn. Without a
// material source it keeps none.
TEST_F(ContentFiles, APartWrittenWithoutAMaterialIsAskedForByTheDefaultName) {
    const std::vector<uint8_t> Bytes = TinyFile(LMC_Version3);
    TMaterial Default;
    Default.Name = StrToCStr("_Default");
    std::vector<std::string> Asked;
    TScene Scene;
    TLMCReader R;
    R.GetMaterial = [&](const CStr& Name) {
        Asked.push_back(CStrToPChar(Name));
        return &Default;
    };
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(Bytes, Scene, R, &Top)) << R.LastError;
    EXPECT_EQ(Asked, std::vector<std::string>{"_Default"});
    auto* Tri = dynamic_cast<TMesh*>(Top.at(2));
    ASSERT_NE(Tri, nullptr);
    EXPECT_EQ(Tri->SubObj.at(0)->Material, &Default);
}

TEST_F(ContentFiles, TinyFileIsWrittenBackToTheSameBytes) {
    const std::vector<uint8_t> Bytes = TinyFile(LMC_Version3);
    TScene Scene;
    TLMCReader R;
    ASSERT_TRUE(ReadInto(Bytes, Scene, R));
    TLMCExporter X;
    const std::vector<uint8_t> Out = WriteOut(Scene, X);
    ASSERT_EQ(Out.size(), Bytes.size());
    for (size_t I = 0; I < Out.size(); ++I) ASSERT_EQ(Out[I], Bytes[I]) << "first difference at offset " << I;
    EXPECT_EQ(X.CurChunk, 0);
}

TEST_F(ContentFiles, HeaderOnlyAndEmptyTailChunkReadAsEmptyContent) {
    for (const std::vector<uint8_t>& Bytes :
         {std::vector<uint8_t>{0xCF, 0xAF, 0x23, 0x3D}, std::vector<uint8_t>{0xCF, 0xAF, 0x23, 0x3D, 0, 0, 0, 0x3D, 0, 0, 0, 0}}) {
        TScene Scene;
        TLMCReader R;
        std::vector<P3DNode> Top;
        EXPECT_TRUE(ReadInto(Bytes, Scene, R, &Top));
        EXPECT_TRUE(Top.empty());
        EXPECT_EQ(R.ImpNodes, 0);
    }
}

// Each case spoils one field of the tiny file; the reader must refuse it, naming the file, the
// chunk and the offset, and never read outside the block (the sanitiser run checks that).
struct TSpoilCase {
    const char* Name;
    size_t At;                        // byte offset in the tiny file; SIZE_MAX = cut the file at Value
    uint32_t Value;
    const char* Chunk;                // expected chunk id text
    const char* What;
};

TEST_F(ContentFiles, SpoiltFilesAreRefusedWithNameChunkAndOffset) {
    const TSpoilCase Cases[] = {
        {"nodes chunk longer than the file", 8, 5000, "$0 ", "passes the end"},
        {"node count beyond the chunk", 12, 0x7FFFFFFF, "$3D000000", "nodes do not fit"},
        {"stream entries beyond the chunk", 576, 0x10000000, "$3D03", "vertex-data entries"},
        {"topology longer than its mesh", 620, 200, "$3D03", "passes the end"},
        {"sub-objects beyond the chunk", 632, 5, "$3DC0", "sub-objects"},
        {"sub-object range beyond the vertices", 644, 3, "$3DC0", "vertex range"},
        {"map index beyond its stream", 676, 9, "$3D03", "vertex map index"},
        {"face index beyond the vertices", 698, 7, "$3DC1", "face index"},
        {"smoothing groups cut short", 712, 2, "$3DC3", "smoothing groups"},
        {"file cut inside the mesh", SIZE_MAX, 700, "$0 ", "passes the end"},
    };
    for (const TSpoilCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<uint8_t> Bytes = TinyFile(LMC_Version3);
        if (C.At == SIZE_MAX)
            Bytes.resize(C.Value);
        else if (C.At == 698 || C.At == 676)
            Bytes[C.At] = uint8_t(C.Value);   // a u16 index
        else
            std::memcpy(Bytes.data() + C.At, &C.Value, 4);
        ClearCaught();
        TScene Scene;
        TLMCReader R;
        R.FileName = "levels/tiny.lmc";
        EXPECT_FALSE(ReadInto(Bytes, Scene, R));
        EXPECT_NE(R.LastError.find("Error reading LMC."), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find("levels/tiny.lmc: chunk " + std::string(C.Chunk)), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find("at offset "), std::string::npos);
        EXPECT_NE(R.LastError.find(C.What), std::string::npos) << R.LastError;
        EXPECT_TRUE(CaughtContains("4|Content Error|Error reading LMC."));
        // What was half read is gone: the spoilt mesh never reaches the scene.
        for (const auto& N : Scene.ChildList()) EXPECT_EQ(dynamic_cast<TMesh*>(N.get()), nullptr);
    }
}

// A stream of a form the engine does not know stores no entries: its count costs no bytes, so it
// must not size anything (a fuzzed file once asked for two billion corner references this way).
TEST_F(ContentFiles, StreamOfAnUnknownFormHoldsNoEntries) {
    TBytes F;
    F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_Nodes).U32(1);
    F.Begin(CID_Mesh).Header("Odd", 0x89, 0x80000, 0, 0).U32(0).U32(0).U32(1).U32(0x770001).U32(0x7FFFFFFE);
    F.Begin(CID_Topology).U32(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    F.Begin(CID_Faces).U32(0).U32(0xFFFFFFFF).End().End().End().End();
    TScene Scene;
    TLMCReader R;
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(F.B, Scene, R, &Top)) << R.LastError;
    auto* M = dynamic_cast<TMesh*>(Top.at(0));
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(M->VrtDat[0].Entries, 0);
    EXPECT_EQ(M->Faces, -1);
    EXPECT_EQ(M->CmpVrts, 0);
}

TEST_F(ContentFiles, BadMagicIsRefusedBeforeAnythingIsRead) {
    std::vector<uint8_t> Bytes = TinyFile(LMC_Version3);
    Bytes[0] = 0;
    TScene Scene;
    TLMCReader R;
    std::vector<P3DNode> Top;
    EXPECT_FALSE(ReadInto(Bytes, Scene, R, &Top));
    EXPECT_TRUE(Top.empty());
    EXPECT_TRUE(CaughtContains("4|Load LMC|Invalid LMC header."));
}

TEST_F(ContentFiles, LoadLMCBlockNamesTheEntryItRefuses) {
    std::vector<uint8_t> Bytes = TinyFile(LMC_Version3);
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    TScene Scene;
    std::vector<OwnedNode> Nodes;
    EXPECT_TRUE(LoadLMCBlock(Block, Scene, Nodes, "Levels/Cellar.lmc"));
    EXPECT_EQ(Nodes.size(), 3u);
    Bytes.resize(300);
    Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    EXPECT_FALSE(LoadLMCBlock(Block, Scene, Nodes, "Levels/Cellar.lmc"));
    EXPECT_TRUE(CaughtContains("Error reading LMC.\nLevels/Cellar.lmc: chunk $0 at offset 4: "));
}

TEST_F(ContentFiles, ChunksNestNoDeeperThanSixteen) {
    for (int Depth : {16, 17}) {
        TBytes F;
        for (int I = 0; I < Depth; ++I) F.Begin(0x7777);
        for (int I = 0; I < Depth; ++I) F.End();
        TLMCReader R;
        R.AssignMemBlock(TMemoryBlock::View(F.B.data(), uint32_t(F.B.size())));
        auto Open = [&] {
            for (int I = 0; I < Depth; ++I) R.StartReadChunk();
        };
        if (Depth == 16) {
            EXPECT_NO_THROW(Open());
            EXPECT_EQ(R.CurChunk, 16);
        } else {
            EXPECT_THROW(Open(), TContentError);
        }
    }
}

// -- Relations ------------------------------------------------------------------------------------
// Plain nodes "N1".."Nn" with the given parent handles.
std::vector<uint8_t> PlainNodes(std::initializer_list<uint32_t> Parents) {
    TBytes F;
    F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_Nodes).U32(uint32_t(Parents.size()));
    int I = 0;
    for (uint32_t P : Parents) F.Begin(CID_PlainNode).Header(("N" + std::to_string(++I)).c_str(), 1, 0, 0, P).End();
    F.End();
    return F.B;
}

// A bad handle fails the read: the nodes before the first node at fault are kept with their links,
// the others are freed and their slots emptied.
TEST_F(ContentFiles, BadParentHandlesFailTheReadKeepingTheNodesBefore) {
    struct TCase {
        const char* Name;
        std::initializer_list<uint32_t> Parents;
        size_t Top;
        bool Ok;
    };
    const TCase Cases[] = {
        {"parent beyond the table", {0, 9}, 1, false},
        {"own parent", {1}, 0, false},
        {"two nodes each other's parent", {2, 1}, 0, false},
        {"a loop of three under a good root", {0, 4, 2, 3}, 1, false},
        {"good chain", {0, 1, 2}, 1, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ClearCaught();
        TScene Scene;
        TLMCReader R;
        std::vector<P3DNode> Top;
        EXPECT_EQ(ReadInto(PlainNodes(C.Parents), Scene, R, &Top), C.Ok);
        EXPECT_EQ(Top.size(), C.Top);
        for (P3DNode N : R.ImpNode) {
            if (N) {
                EXPECT_FALSE(N->IsAncestorOf(N));
            }
        }
        EXPECT_EQ(CaughtContains("Error solving imported node relations."), !C.Ok);
        EXPECT_EQ(R.LastError.empty(), C.Ok) << R.LastError;
    }
}

// Files of the content writer with one word spoilt: each read fails with the file's name and the
// fault, and hands back just the nodes before the first node at fault.
TEST_F(ContentFiles, SpoiltHandlesAndCutHeadersFailTheRead) {
    {
        TScene Scene;
        TLMCReader R;
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(GoodHandlesFile(), Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(R.ImpNodes, 5);
        ASSERT_EQ(Top.size(), 4u);
        EXPECT_EQ(static_cast<TCamera*>(R.ImpNode[2])->Target, R.ImpNode[0]);
        EXPECT_EQ(R.ImpNode[4]->InstanceOf, R.ImpNode[3]);
    }
    const std::vector<TBadContent> Files = BadContentFiles();
    ASSERT_EQ(Files.size(), 9u);
    for (const TBadContent& F : Files) {
        SCOPED_TRACE(F.Name);
        ClearCaught();
        TScene Scene;
        TLMCReader R;
        R.FileName = "levels/hall.lmc";
        std::vector<P3DNode> Top;
        EXPECT_FALSE(ReadInto(F.Bytes, Scene, R, &Top));
        EXPECT_NE(R.LastError.find("levels/hall.lmc: "), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find(F.Why), std::string::npos) << R.LastError;
        std::vector<std::string> Names;
        for (P3DNode N : Top) Names.push_back(CStrToPChar(N->Name));
        EXPECT_EQ(Names, F.Kept);
        // What is kept points only at what is kept; the table holds nothing else.
        size_t Left = 0;
        for (P3DNode N : R.ImpNode) {
            if (!N) continue;
            ++Left;
            EXPECT_EQ(N->GetRootNode()->Parent, &Scene) << CStrToPChar(N->Name);
            EXPECT_EQ(N->InstanceOf->GetRootNode()->Parent, &Scene) << CStrToPChar(N->Name);
            if (auto* C = dynamic_cast<TCamera*>(N); C && C->Target) {
                EXPECT_EQ(C->Target->GetRootNode()->Parent, &Scene);
            }
        }
        size_t InScene = 0;
        for (const auto& N : Scene.ChildList()) InScene += 1 + size_t(N->LastChildIndex() + 1);
        EXPECT_EQ(Left, InScene);
    }
}

TEST_F(ContentFiles, MissingLibraryObjectKeepsTheSlotNumbering) {
    // Node 1 hangs under handle 3, the second library instance; the first one is missing.
    TBytes F;
    F.U16(LMC_Magic).U16(LMC_Version3);
    F.Begin(CID_Nodes).U32(1).Begin(CID_PlainNode).Header("Lid", 1, 0, 0, 3).End().End();
    F.Begin(CID_LibInstances).U32(2);
    F.Begin(CID_LibInstance).U32(0).Name("Gone").Mat().U32(0).U32(0).End();
    F.Begin(CID_LibInstance).U32(NF_LightsOff).Name("Chest").Mat(5, 0, 0).U32(0).U32(42).End();
    F.End();
    TScene Scene;
    TLMCReader R;
    R.GetLibObj = [](const CStr& N) -> OwnedNode {
        if (N != StrToCStr("Chest")) return nullptr;
        auto Obj = std::make_unique<T3DNode>();
        Obj->Name = N;
        Obj->NodeFlag |= NF_LibMaster;
        auto L = std::make_unique<TLightSource>();
        L->Name = StrToCStr("Candle");
        Obj->AddChild(std::move(L));
        return Obj;
    };
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(F.B, Scene, R, &Top));
    EXPECT_EQ(R.MissingLibObjs, 1);
    ASSERT_EQ(R.ImpNodes, 3);
    EXPECT_EQ(R.ImpNode[1], nullptr);
    ASSERT_EQ(Top.size(), 1u);
    const P3DNode Chest = Top[0];
    EXPECT_EQ(Chest->RNGSeed, 42u);
    EXPECT_EQ(Chest->LclMat[3], (TA3f{5, 0, 0}));
    ASSERT_EQ(Chest->LastChildIndex(), 1);
    EXPECT_EQ(CStrToPChar(Chest->GetChild(1)->Name), std::string("Lid"));
    EXPECT_TRUE(Chest->GetChild(0)->ObjFlag & OF_LightOff);   // NF_LightsOff alone switches lights off
}

TEST_F(ContentFiles, LightSwitchingBitsOfTopLevelNodes) {
    struct TCase {
        uint32_t Bits;
        float DayLight;
        bool Off;
    };
    for (const TCase& C : {TCase{0, 1, false}, TCase{NF_LightsOff, 0, true}, TCase{NF_LightsOffByDay, 0.5f, true},
                           TCase{NF_LightsOffByDay, 0.05f, false}, TCase{NF_LightSwitchMask, 1, false}}) {
        TBytes F;
        F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_Nodes).U32(2);
        F.Begin(CID_PlainNode).Header("Lantern", 1 | C.Bits, 0, 0, 0).End();
        F.Begin(CID_Light).Header("Flame", 5, 0x100, 0, 1).U32(0).V3(1, 1, 1).F32(1).F32(0).F32(1).F32(1).F32(0).F32(0).End();
        F.End();
        TScene Scene;
        Scene.DayLight = C.DayLight;
        TLMCReader R;
        ASSERT_TRUE(ReadInto(F.B, Scene, R)) << R.LastError;
        EXPECT_EQ((R.ImpNode[1]->ObjFlag & OF_LightOff) != 0, C.Off) << C.Bits << " " << C.DayLight;
    }
}

TEST_F(ContentFiles, InstanceMastersMustBeMastersOfTheSameKind) {
    TBytes F;
    F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_Nodes).U32(4);
    F.Begin(CID_PlainNode).Header("A", 1, 0, 0, 0).End();
    F.Begin(CID_PlainNode).Header("B", 1, 0, 1, 0).End();    // instance of A
    F.Begin(CID_PlainNode).Header("C", 1, 0, 2, 0).End();    // of B, itself an instance: refused
    F.Begin(CID_Camera).Header("D", 3, 0, 1, 0).End();       // a camera of a plain master: refused
    F.End();
    TScene Scene;
    TLMCReader R;
    std::vector<P3DNode> Top;
    EXPECT_FALSE(ReadInto(F.B, Scene, R, &Top));
    ASSERT_EQ(Top.size(), 2u);   // linking stops at C
    EXPECT_EQ(R.ImpNode[1]->InstanceOf, R.ImpNode[0]);
    EXPECT_EQ(R.ImpNode[2], nullptr);
    EXPECT_EQ(R.ImpNode[3], nullptr);
    EXPECT_TRUE(CaughtContains("node 3 (C): instance master 2 is no master of its kind"));
}

// The skinning unit's registration point: run once for each top-level skinned mesh that is its own
// master, after the relations are solved (its parts already hang below it).
std::vector<std::pair<std::string, int32_t>> SkinsBuilt;
void RecordSkin(TMesh& Mesh, std::string_view) { SkinsBuilt.push_back({CStrToPChar(Mesh.Name), Mesh.LastChildIndex()}); }

TEST_F(ContentFiles, SkinnedMeshesGoToTheSkinBuilder) {
    TBytes F;
    F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_Nodes).U32(4);
    auto EmptyMesh = [&](const char* Name, uint32_t Master, uint32_t Parent) {
        F.Begin(CID_Mesh).Header(Name, 0x89, 0x80000 | OF_SkinPart, Master, Parent);
        if (Master == 0) F.U32(0).U32(0xFFFFFFFF);   // no streams, no topology
        F.End();
    };
    EmptyMesh("Body", 0, 0);
    EmptyMesh("Arm", 0, 1);    // a part: below the root
    EmptyMesh("Body2", 1, 0);  // an instance: shares the master's skin
    F.Begin(CID_Mesh).Header("Rock", 0x89, 0x80000, 0, 0).U32(0).U32(0xFFFFFFFF).End();
    F.End();
    SkinsBuilt.clear();
    const TContentExtension Recorder{nullptr, RecordSkin, nullptr};
    RegisterContentExtension(&Recorder);
    TScene Scene;
    TLMCReader R;
    const bool Ok = ReadInto(F.B, Scene, R);
    UnregisterContentExtension(&Recorder);
    ASSERT_TRUE(Ok) << R.LastError;
    EXPECT_EQ(SkinsBuilt, (std::vector<std::pair<std::string, int32_t>>{{"Body", 0}}));
}

// -- Other subsystems' chunks ---------------------------------------------------------------------
TRigidBodyRecord LastBody;
void ReadBody(OwnedNode& Node, TLMCReader& R, uint32_t End) { LastBody = R.ReadTetraRBD(End); }

TEST_F(ContentFiles, PhysicsAndCharacterChunksAreSkippedWholeUntilAReaderIsThere) {
    TRigidBodyRecord Body;
    Body.PCFlags = PC_RigidBody | 5;
    Body.IMass = 3;
    Body.PrtMass = {1, 2, 3, 4};
    Body.ColSp.resize(2);
    Body.ColSp[1][15] = 9;
    Body.Links = {{4, {1, 2, 3}, {4, 5, 6}, 1, 2, 3, {0, 1, 0}}, {0, {}, {}, 7, 8, 9, {}}, {0x10, {}, {}, 0, 0, 0, {}}};
    TCharacterParams P;
    P.Pos = {1, 2, 3};
    P.FullMat.assign(4, IdentityMat4x3);
    P.HasAnim = true;
    P.CSeq = 7;
    TLMCExporter X;
    X.WriteWord(LMC_Magic);
    X.WriteWord(LMC_Version3);
    X.StartChunk(CID_Nodes);
    X.WriteDWord(1);
    X.StartChunk(CID_PlainNode);
    TBytes H;
    H.Header("Crate", 1, 0, 0, 0);
    X.Write(H.B.data(), uint32_t(H.B.size()));
    X.StartChunk(CID_RigidBody);
    X.WriteTetraRBD(Body);
    X.EndChunk();
    X.StartChunk(0x12345678);   // nobody's
    X.WriteDWord(1);
    X.EndChunk();
    X.EndChunk();
    X.EndChunk();
    X.StartChunk(CID_Characters);
    X.WriteDWord(1);
    X.StartChunk(CID_Character);
    X.WriteDWord(0xC0DE);       // the character's own record, here one word
    X.WriteCharacterParams(P);
    X.EndChunk();
    X.EndChunk();
    const std::vector<uint8_t> Bytes(X.Memory(), X.Memory() + X.Size());

    {   // nobody reads them: the node comes alone, the characters chunk is skipped
        TScene Scene;
        TLMCReader R;
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        EXPECT_EQ(Top[0]->PhysObj, nullptr);
    }
    RegisterExtNodeChunk(CID_RigidBody, ReadBody);
    TCharacterParams Got;
    TScene Scene;
    TLMCReader R;
    R.NoNodeChunks = true;   // registered readers still run
    R.ReadCharacter = [&](TLMCReader& Rd, uint32_t End) -> OwnedNode {
        EXPECT_EQ(Rd.U32(), 0xC0DEu);
        Got = Rd.ReadCharacterParams(End);
        auto C = std::make_unique<T3DNode>();
        C->Name = StrToCStr("Hero");
        return C;
    };
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(Bytes, Scene, R, &Top)) << R.LastError;
    UnregisterExtNodeChunk(CID_RigidBody);
    EXPECT_EQ(Top.size(), 2u);
    EXPECT_EQ(LastBody.PCFlags, Body.PCFlags);
    EXPECT_EQ(LastBody.PrtMass, Body.PrtMass);
    EXPECT_EQ(LastBody.ColSp, Body.ColSp);
    ASSERT_EQ(LastBody.Links.size(), 2u);   // written up to the end mark
    EXPECT_EQ(LastBody.Links[0].Axs, (TA3f{0, 1, 0}));
    EXPECT_FLOAT_EQ(LastBody.Links[1].Fric, 9);
    EXPECT_EQ(Got.Pos, P.Pos);
    EXPECT_EQ(Got.FullMat.size(), 4u);
    EXPECT_TRUE(Got.HasAnim);
    EXPECT_EQ(Got.CSeq, 7u);
}

TEST_F(ContentFiles, CharacterTransformsOfAWrongSizeAreRefused) {
    TBytes F;
    F.Begin(CID_Character).V3(0, 0, 0).F32(0).U32(0).F32(0).F32(0).Begin(CID_CharTransforms).Mat().End().End();
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(F.B.data(), uint32_t(F.B.size())));
    R.StartReadChunk();
    EXPECT_THROW(R.ReadCharacterParams(R.ChunkEnd()), TContentError);   // one matrix: no hands
}

TEST_F(ContentFiles, DatabasePlacementsInEveryVersion) {
    for (uint16_t Version : {LMC_Version1, LMC_Version2, LMC_Version3}) {
        TBytes F;
        F.U16(LMC_Magic).U16(Version).Begin(CID_Database).Begin(CID_DatabaseImage).U32(0xDB).End();
        F.Begin(CID_Placements).U32(2);
        for (uint32_t Id : {11u, 12u}) {
            F.Begin(CID_Placement).U32(Id);
            if (Version == LMC_Version3) F.U32(Id + 100);
            F.U32(0).Mat(float(Id), 0, 0).U32(0).U32(Id * 2);
            if (Version == LMC_Version2) F.U32(Id + 100);
            F.End();
        }
        F.End().End();
        TScene Scene;
        TLMCReader R;
        int Processed = 0, Images = 0;
        R.ProcessDBObjects = [&] { ++Processed; };
        R.LoadObjectDB = [&](std::span<const uint8_t> B) { Images += int(B.size()); };
        R.GetDBObj = [](uint32_t Id, uint32_t) -> OwnedNode { return Id == 12 ? std::make_unique<T3DNode>() : nullptr; };
        ASSERT_TRUE(ReadInto(F.B, Scene, R)) << R.LastError;
        EXPECT_EQ(Processed, 1);
        EXPECT_EQ(Images, 4);
        EXPECT_EQ(R.MissingLibObjs, 1);
        ASSERT_EQ(R.DBaseObj.size(), 2u);
        ASSERT_NE(R.DBaseObj[1], nullptr);
        EXPECT_EQ(R.DBaseObj[1]->FunctionID, 12u);
        EXPECT_EQ(R.DBaseObj[1]->RNGSeed, 24u);
        EXPECT_EQ(R.DBaseObj[1]->NodeState, Version == LMC_Version1 ? 0u : 112u);
        EXPECT_EQ(R.DBaseObj[1]->LclMat[3][0], 12);
        // Only the database: images loaded, no placement made.
        TLMCReader Db;
        int Asked = 0;
        Images = 0;
        Db.LoadObjectDB = [&](std::span<const uint8_t> B) { Images += int(B.size()); };
        Db.GetDBObj = [&](uint32_t, uint32_t) -> OwnedNode {
            ++Asked;
            return nullptr;
        };
        Db.AssignMemBlock(TMemoryBlock::View(F.B.data(), uint32_t(F.B.size())));
        EXPECT_TRUE(Db.AcquireLocalDB());
        EXPECT_EQ(Images, 4);
        EXPECT_EQ(Asked, 0);
    }
}

TEST_F(ContentFiles, GridLevelIsCheckedAndItsBorderRewritten) {
    auto Grid = [](uint32_t W, uint32_t H, uint32_t Cells) {
        TBytes F;
        F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_GridLevel).U32(1).Name("Walls").U32(0).U32(W).U32(H).U32(600).U16(32).U16(60);
        for (uint32_t I = 0; I < Cells * 3; ++I) F.U32(7);
        return F.End().B;
    };
    {
        TScene Scene;
        TLMCReader R;
        ASSERT_TRUE(ReadInto(Grid(3, 3, 9), Scene, R)) << R.LastError;
        EXPECT_TRUE(R.IsDungeon);
        EXPECT_EQ(Scene.GridExt, (TA2i{3, 3}));
        EXPECT_EQ(Scene.WGrid, (std::vector<uint32_t>{0x20130077, 0x20010007, 0x32017007, 0x00120070, 7, 0x12007000,
                                                      0x01320770, 0x01200700, 0x13207700}));
        EXPECT_EQ(Scene.WGridV[4], 7u);
        EXPECT_EQ(Scene.LGrid.size(), 9u);
        EXPECT_TRUE(Scene.ObjFlag & OF_LightGrid);
        ASSERT_EQ(R.WallSets.size(), 1u);
    }
    for (auto [W, H, Cells] : {std::tuple{1u, 3u, 3u}, std::tuple{2u, 5u, 10u}, std::tuple{300u, 2u, 600u}, std::tuple{4u, 4u, 15u},
                               std::tuple{0x10000u, 0x10000u, 1u}}) {
        TScene Scene;
        TLMCReader R;
        EXPECT_FALSE(ReadInto(Grid(W, H, Cells), Scene, R)) << W << " x " << H;
        EXPECT_NE(R.LastError.find("$3DED"), std::string::npos);
        EXPECT_TRUE(Scene.WGrid.empty());
    }
    // Sets are named by 4-bit cell fields of which 15 means none: sixteen names cannot be meant.
    for (const char* What : {"wall sets", "floor sets"}) {
        TBytes F;
        F.U16(LMC_Magic).U16(LMC_Version3).Begin(CID_GridLevel);
        if (What[0] == 'f') F.U32(0);
        F.U32(16);
        for (int I = 0; I < 16; ++I) F.Name("Set");
        if (What[0] == 'w') F.U32(0);
        F.U32(3).U32(3).U32(600).U16(32).U16(60);
        for (int I = 0; I < 27; ++I) F.U32(0);
        TScene Scene;
        TLMCReader R;
        R.FileName = "level.lmc";
        EXPECT_FALSE(ReadInto(F.End().B, Scene, R));
        EXPECT_NE(R.LastError.find("level.lmc"), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find(std::string("16 ") + What), std::string::npos) << R.LastError;
        EXPECT_TRUE(Scene.WGrid.empty());
    }
}

TEST_F(ContentFiles, ChildTransformsFollowNamesAndSkipUnknownSubtrees) {
    T3DNode Obj;
    Obj.WrlMat[3] = {10, 0, 0};
    for (const char* N : {"Door", "Lever"}) {
        auto C = std::make_unique<T3DNode>();
        C->Name = StrToCStr(N);
        Obj.AddChild(std::move(C));
    }
    TA4x3f Moved = IdentityMat4x3;
    Moved[3] = {1, 2, 3};
    // "Ghost" matches nothing and carries one child record; "Lever" follows its subtree.
    std::vector<TChildTransform> Rec{{StrToCStr("Ghost"), IdentityMat4x3, 1, 1}, {StrToCStr("Lever"), IdentityMat4x3, 0, 0},
                                     {StrToCStr("Lever"), Moved, 0, 0}};
    TLMCReader R;
    R.ApplyChildTransforms(Obj, Rec, 2);
    EXPECT_EQ(Obj.GetChild(1)->WrlMat[3], (TA3f{1, 2, 3}));
    EXPECT_EQ(Obj.GetChild(0)->WrlMat[3], (TA3f{0, 0, 0}));
    Rec[0].Subtree = 5;   // beyond the records
    EXPECT_THROW(R.ApplyChildTransforms(Obj, Rec, 2), TContentError);
}

// -- The writer -----------------------------------------------------------------------------------
TEST_F(ContentFiles, EmptySectorIsTheHeaderAlone) {
    TScene Scene;
    TLMCExporter X;
    EXPECT_EQ(WriteOut(Scene, X), (std::vector<uint8_t>{0xCF, 0xAF, 0x23, 0x3D}));
}

// Breaking the nesting is a programmer error: the program stops with the reason (each misuse dies
// in a child process, so the writer here carries on as if it had not happened).
TEST_F(ContentFiles, ChunkOperationsNestSixteenAndCancelCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TLMCExporter X;
    X.WriteDWord(0xABCD);
    for (int I = 0; I < 16; ++I) X.StartChunk(uint32_t(I));
    EXPECT_DEATH(X.StartChunk(99), "more than 16 chunks open");
    for (int I = 0; I < 15; ++I) X.EndChunk();
    X.CancelChunk();
    EXPECT_EQ(X.Size(), 4u);   // cancelling the outermost leaves the stream as before it
    EXPECT_EQ(X.CurChunk, 0);
    EXPECT_DEATH(X.EndChunk(), "a chunk ended with none open");
    EXPECT_DEATH(X.CancelChunk(), "a chunk cancelled with none open");
}

TEST_F(ContentFiles, AWriterHookThatLeavesAChunkOpenStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TScene Scene;
    TLMCExporter X;
    X.WriteExtraChunks = [](TLMCExporter& E) { E.StartChunk(0xECADCA01); };
    EXPECT_DEATH(X.WriteSector(Scene), "chunks left open");
}

TEST_F(ContentFiles, WriterMarksAreClearedWhenWritingFailsHalfWay) {
    TScene Scene;
    TRandomScene Gen(7, Mats);
    Gen.Fill(Scene, 12);
    TLMCExporter X;
    X.WriteDWord(0x11111111);   // a caller's bytes before the file
    X.WriteExtraChunks = [](TLMCExporter& E) {
        E.StartChunk(0xECADCA01);
        throw std::runtime_error("disk quota");
    };
    EXPECT_FALSE(X.WriteSector(Scene));
    EXPECT_EQ(X.Size(), 4u);
    EXPECT_EQ(X.CurChunk, 0);
    for (P3DNode N : Gen.Made) EXPECT_FALSE(N->NodeFlag & NF_Exported);
    EXPECT_TRUE(CaughtContains("Error writing LMC."));
    EXPECT_TRUE(CaughtContains("disk quota"));
}

TEST_F(ContentFiles, OnlySceneLocalMaterialsAreWrittenAndRenamedSafely) {
    TScene Scene;
    TRandomScene Gen(3, Mats);
    auto M = Gen.Mesh();
    for (const SharedSubObject& S : M->SubObj) ReleaseMaterial(S->Material);
    M->SubObj.resize(1);
    M->SubObj[0]->Material = Mats.Mat[0].get();   // Stone: in a project library
    AddMaterialRef(Mats.Mat[0].get());
    auto S2 = std::make_shared<TSubObject>();
    S2->FRng = M->SubObj[0]->FRng;
    S2->VRng = M->SubObj[0]->VRng;
    S2->Material = Mats.Mat[1].get();              // Wood: scene-local
    AddMaterialRef(Mats.Mat[1].get());
    M->SubObj.push_back(S2);
    P3DNode Mesh = Scene.AddChild(std::move(M));
    const P3DNode One[] = {Mesh};
    Scene.AppendContent(One);
    // Wood's data: 184 bytes, one texture record named "bark.png", then a record whose size is 0.
    std::vector<uint8_t> Data(184 + 56 + 8, 0);
    const uint32_t Rec[] = {0x10000, 56, 0, 0, 0, 0, 0, 0, 16};
    std::memcpy(Data.data() + 184, Rec, sizeof Rec);
    std::memcpy(Data.data() + 184 + 40, "bark.png", 8);
    const uint32_t Endless[] = {0x10000, 0};
    std::memcpy(Data.data() + 184 + 56, Endless, 8);
    TLMCExporter X;
    X.options = LMCX_RenameTextureMaps;
    X.MaterialInProjectLibs = [](const CStr& N) { return N == StrToCStr("STONE") || N == StrToCStr("Stone"); };
    X.GetMaterialData = [&](const CStr& N, std::vector<uint8_t>& D) {
        D = Data;
        return N == StrToCStr("Wood");
    };
    const std::vector<uint8_t> Bytes = WriteOut(Scene, X);
    TScene Back;
    TLMCReader R;
    ASSERT_TRUE(ReadInto(Bytes, Back, R)) << R.LastError;
    ASSERT_EQ(R.Materials.size(), 1u);
    EXPECT_EQ(CStrToPChar(R.Materials[0].Name), std::string("Wood"));
    const std::vector<uint8_t>& Got = R.Materials[0].Data;
    ASSERT_EQ(Got.size(), Data.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Got.data()) + 184 + 40), "bark_lmi");
    EXPECT_EQ(Got[184 + 32], 64);
}

// The writer's rules on a small scene, checked by reading the file back.
TEST_F(ContentFiles, WriterRulesReadBack) {
    TScene Scene;
    TRandomScene Gen(11, Mats);
    P3DNode Root = Scene.AddChild(std::make_unique<T3DNode>());
    Root->Name = StrToCStr("Root");
    auto Geo = std::make_unique<TGeometry>();   // plain geometry (kind 9): written as a plain node
    Geo->Name = StrToCStr("Geo");
    Root->AddChild(std::move(Geo));
    auto Master = Gen.Mesh();
    Master->MorphData.reset();
    TVertexData RunTime = Master->VrtDat[0];
    RunTime.DatFlg |= VD_RunTime;              // computed at run time: left out
    Master->VrtDat.Items().push_back(RunTime);
    Master->VrtDats += 1;
    const int32_t Streams = Master->StreamCount();
    auto Away = std::make_unique<TKFCCatRom3f>();   // drives something else: not written
    TA3f Elsewhere{};
    Away->Res = &Elsewhere;
    Master->KFController.clear();
    Master->KFController.push_back(std::move(Away));
    TMesh* M = static_cast<TMesh*>(Root->AddChild(std::move(Master)));
    Root->AddChild(M->CreateInstance());
    auto Cam = std::make_unique<TCamera>();
    T3DNode Outside;                            // a target that is not in the file
    Cam->Target = &Outside;
    Scene.AddChild(std::move(Cam));
    auto Chest = std::make_unique<T3DNode>();  // a library instance under a regular node
    Chest->Name = StrToCStr("Chest");
    Chest->NodeFlag |= NF_LibMaster;
    auto Lid = std::make_unique<T3DNode>();    // a part without a rigid body: no child transforms
    Lid->NodeFlag |= NF_RunTime;
    Chest->AddChild(std::move(Lid));
    Root->AddChild(std::move(Chest));
    const P3DNode Top[] = {Root, Scene.GetChild(1)};
    Scene.AppendContent(Top);

    TLMCExporter X;
    const std::vector<uint8_t> Bytes = WriteOut(Scene, X);
    TScene Back;
    TLMCReader R;
    Mats.Hook(R);
    R.GetLibObj = [](const CStr& N) {
        auto Obj = std::make_unique<T3DNode>();
        Obj->Name = N;
        return Obj;
    };
    std::vector<uint32_t> Ids;
    std::vector<std::pair<uint32_t, int32_t>> Tree;
    R.OnChunk = [&](uint32_t Id, uint32_t, uint32_t, int32_t Depth) {
        Ids.push_back(Id);
        Tree.push_back({Id, Depth});
    };
    ASSERT_TRUE(ReadInto(Bytes, Back, R)) << R.LastError;
    ASSERT_EQ(R.ImpNodes, 6);   // Root, Geo, mesh, instance, camera; then the library instance
    const T3DNode& Group = *R.ImpNode[1];
    EXPECT_EQ(typeid(Group), typeid(T3DNode));
    auto* MB = dynamic_cast<TMesh*>(R.ImpNode[2]);
    auto* IB = dynamic_cast<TMesh*>(R.ImpNode[3]);
    ASSERT_TRUE(MB && IB);
    EXPECT_EQ(std::count_if(MB->VrtDat.begin(), MB->VrtDat.end(), [](const TVertexData& D) { return !(D.DatFlg & VD_RunTime); }),
              Streams - 1);
    EXPECT_TRUE(MB->KFController.empty());
    EXPECT_EQ(IB->InstanceOf, MB);
    // The instance's chunk holds no body: no topology below it.
    const auto Second = std::find_if(std::find(Tree.begin(), Tree.end(), std::pair{uint32_t(CID_Mesh), 2}) + 1, Tree.end(),
                                     [](const auto& T) { return T.first == CID_Mesh; });
    ASSERT_NE(Second, Tree.end());
    for (auto T = Second + 1; T != Tree.end() && T->second > 2; ++T) EXPECT_NE(T->first, uint32_t(CID_Topology));
    EXPECT_EQ(static_cast<TCamera*>(R.ImpNode[4])->Target, nullptr);
    ASSERT_NE(R.ImpNode[5], nullptr);
    EXPECT_EQ(R.ImpNode[5]->Parent, R.ImpNode[0]);   // the instance keeps its regular parent
    EXPECT_EQ(std::count(Ids.begin(), Ids.end(), CID_ChildTransforms), 0);
    EXPECT_EQ(std::count(Ids.begin(), Ids.end(), CID_Mesh), 2);
    EXPECT_EQ(std::count(Ids.begin(), Ids.end(), CID_Topology), 1);   // the master's body only
}

// -- Round trip -----------------------------------------------------------------------------------
TEST_F(ContentFiles, RandomScenesRoundTripToIdenticalBytes) {
    for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
        SCOPED_TRACE(Seed);
        TScene First;
        TRandomScene Gen(Seed, Mats);
        Gen.Fill(First, 1 + int32_t(Seed % 17));
        TLMCExporter X;
        const std::vector<uint8_t> Bytes = WriteOut(First, X);
        for (P3DNode N : Gen.Made) EXPECT_FALSE(N->NodeFlag & NF_Exported);
        TScene Second;
        TLMCReader R;
        Mats.Hook(R);
        ASSERT_TRUE(ReadInto(Bytes, Second, R)) << R.LastError;
        EXPECT_EQ(R.ImpNodes, int32_t(Gen.Made.size()));
        TLMCExporter Y;
        const std::vector<uint8_t> Again = WriteOut(Second, Y);
        ASSERT_EQ(Again.size(), Bytes.size());
        EXPECT_TRUE(Again == Bytes);
        // The collision meshes got their kd-trees on the way in.
        for (P3DNode N : R.ImpNode) {
            auto* M = dynamic_cast<TMesh*>(N);
            if (M && M->InstanceOf == M && (M->ObjFlag & OF_CollisionMesh) && M->Faces >= 0) {
                EXPECT_TRUE(M->FkdTree);
            }
            // Corner runs of the positions: one run per position entry, every corner once.
            if (M && M->InstanceOf == M && M->Faces >= 0) {
                ASSERT_TRUE(M->VFRef.Assigned());
                EXPECT_EQ(M->VFRef.size(), size_t(M->VrtDat[0].Entries) + 1);
                EXPECT_EQ(M->FGrp.size(), size_t(M->Faces + 1) * 3);
            }
        }
    }
    EXPECT_TRUE(CaughtErrors().empty()) << CaughtErrors()[0];
    EXPECT_FALSE(CaughtContains("MESHFMT"));
}

}  // namespace
