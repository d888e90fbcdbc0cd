// The game's start up to its data: with the database-object module running and the game's data
// opened from a project folder (a resource package holding the base object database, "Objects.lpk"
// holding an item model), a level written by the content writer carries its scene database and its
// placed database objects, and the content loader reads both back; without the module it reads
// neither.
#include "game/ui/screens/QV_GameMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ContentTools.h"
#include "tools/LMT_PackageWriter.h"

namespace {

// The model block of an object whose model is the package entry Name.
std::vector<uint8_t> ModelData(const char* Name) {
    std::vector<uint8_t> D;
    const size_t At = AddPropBlock(D, PB_Model, ModelBlockSize);
    const CStr N = StrToCStr(Name);
    std::memcpy(D.data() + At, N.data(), 16);
    return D;
}

void Put(TObjectDB& DB, uint32_t UID, std::vector<uint8_t> Data) {
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(UID, H));
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, PB_Model);
}

class GameData : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        // The base database as shipped: one object (UID 5) whose model is "crate".
        Put(BaseObjectDB(), 5, ModelData("crate"));
        TPackageWriter Res;
        ASSERT_TRUE(Res.AddEntry("objdb.ldb", BaseObjectDB().SaveToBytes()));
        ASSERT_TRUE(Res.Save(Dir.File("Resource.lpk")));
        BaseObjectDB().Clear();
        TPackageWriter Objects;
        ASSERT_TRUE(Objects.AddEntry("crate", MakeContentSeeds()[0]));
        ASSERT_TRUE(Objects.Save(Dir.File("Objects.lpk")));
        // What opening the project leaves behind.
        ProjectManager = std::make_unique<TProjectManager>();
        ProjectManager->FRootPath = Dir.Path;
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(Dir.File("Resource.lpk"));
        ASSERT_TRUE(ResourcePackage->Update());
    }
    void TearDown() override {
        FinaliseDBObjects();
        ResourcePackage.reset();
        ProjectManager.reset();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }

    TTempDir Dir{"qv_gamedata"};
};

TEST_F(GameData, ALevelsSceneDatabaseAndDatabaseObjectsReadBackThroughTheGamesHooks) {
    InitialiseDBObjects();   // the module table's entry
    OpenGameData();          // what InitialiseGame opens first
    EXPECT_TRUE(CaughtContains("Object database: 1 objects; item models: " + Dir.File("Objects.lpk") + "."))
        << ::testing::PrintToString(CaughtEntries());
    ASSERT_NE(ObjectModels(), nullptr);

    // A level: one object of its own database (scene UID 3) and one of the base database.
    Put(SceneObjectDB(), 3, ModelData("crate"));
    std::vector<uint8_t> Level;
    {
        TScene Src;
        TDBObjManager& M = DBObjManagerOf(Src, ObjectModels());
        std::vector<P3DNode> Added;
        for (uint32_t UID : {0x80000003u, 5u}) {
            OwnedNode N = M.GetDBObj(UID, 2);
            ASSERT_NE(N, nullptr);
            Added.push_back(Src.AddChild(std::move(N)));
        }
        Src.AppendContent(Added);
        TLMCExporter X;
        X.AssignMemBlock(TMemoryBlock());
        ASSERT_TRUE(X.WriteSector(Src));
        Level.assign(X.Memory(), X.Memory() + X.Size());
    }
    struct TCase {
        const char* Name;
        bool Module;
    };
    for (const TCase& C : {TCase{"with the module", true}, TCase{"without it", false}}) {
        SCOPED_TRACE(C.Name);
        SceneObjectDB().Clear();   // a new session: the level's database comes from the file
        if (!C.Module) FinaliseDBObjects();
        TScene Dst;
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(LoadLMCBlock(TMemoryBlock::View(Level.data(), uint32_t(Level.size())), Dst, Nodes, "level.lmc"));
        EXPECT_EQ(SceneObjectDB().Entriesn(), C.Module ? 1 : 0);
        std::vector<uint32_t> Placed;
        for (const OwnedNode& N : Nodes)
            if (N->NodeFlag & NF_DBObject) {
                Placed.push_back(N->FunctionID);
                EXPECT_EQ(CStrToPChar(N->Name), std::string("crate"));
                EXPECT_EQ(N->NodeState, 2u);
            }
        if (C.Module) {
            EXPECT_EQ(Placed, (std::vector<uint32_t>{0x80000003u, 5u}));
            EXPECT_NE(DBObjManagerOf(Dst, nullptr).MasterOf(5), nullptr);
        } else {
            EXPECT_TRUE(Placed.empty());
        }
        Nodes.clear();
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
