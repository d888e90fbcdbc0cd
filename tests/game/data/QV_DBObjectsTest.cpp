// Database objects made into scene nodes: the model read from the objects package, the box of an
// operative object without a model, and every way an object can fail to appear.
#include "game/data/QV_DBObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"
#include "game/data/QV_ObjectDB2.h"
#include "scene/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_ContentTools.h"

namespace {

// Gives each test a fresh objects package with the single model "crate", an empty scene and a
// manager that joins the two. The tests put entries into the shared databases and ask the manager
// for nodes.
class DBObjects : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("crate"), H));
        std::vector<uint8_t> Model = MakeContentSeeds()[0];
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(Model.data(), uint32_t(Model.size()))));
    }
    void TearDown() override {
        // The three databases are shared by the whole program, so entries left here would be found
        // by the next test.
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }
    // An entry with the given blocks and class bits.
    static void Put(TObjectDB& DB, uint32_t UID, uint32_t Cls, std::vector<uint8_t> Data) {
        int32_t H;
        ASSERT_TRUE(DB.AddEntry(UID, H));
        DB.SetEntryData(H, Data);
        // The class bits are stored apart from the data, so a test can make the two disagree.
        DB.SetObjCls(H, Cls);
    }
    static std::vector<uint8_t> ModelBlock(const char* Name, uint32_t PayloadSize = ModelBlockSize) {
        std::vector<uint8_t> D;
        // Gives the offset of the payload; the address is taken from the vector only afterwards,
        // because adding a block can move its storage.
        size_t At = AddPropBlock(D, PB_Model, PayloadSize);
        CStr N = StrToCStr(Name);
        // Copies no more than the payload holds, so a block made too short on purpose is not
        // written past its end.
        std::memcpy(D.data() + At, N.data(), std::min<size_t>(16, PayloadSize));
        return D;
    }
    TMemBlockLibrary Objects;
    TScene Scene;
    // Declared last, because it is built from the scene and the package above it.
    TDBObjManager Manager{Scene, &Objects};
};

TEST_F(DBObjects, AnOperativeObjectWithoutAModelIsABoxNamedByItsNameBlock) {
    std::vector<uint8_t> D;
    size_t At = AddPropBlock(D, PB_ObjectName, 24);
    CStr Name = StrToCStr("Lever");
    std::memcpy(D.data() + At, Name.data(), 16);
    AddPropBlock(D, PB_Operative, 32);
    Put(SceneObjectDB(), 4, PB_ObjectName | PB_Operative, D);
    // The top bits of the UID choose the database, $80000000 for the scene and $40000000 for the
    // world, with neither for the base; the rest is the entry, here 4.
    PNode Box = Manager.GetDBObj(0x80000004, 3);
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->CBExt, (TA3f{50, 50, 50}));
    // The radius reaches the corner of the box: 3 x 50 x 50 = 7500, whose root is about 86.6.
    EXPECT_FLOAT_EQ(Box->RExt, std::sqrt(7500.0f));
    EXPECT_EQ(Box->Name, Name);
    EXPECT_EQ(Box->GameClass, GC_Operative);
    // The node keeps the whole UID, database bits included.
    EXPECT_EQ(Box->FunctionID, 0x80000004u);
    EXPECT_EQ(Box->NodeState, 3u);
    EXPECT_TRUE(Box->NodeFlag & NF_DBObject);
    // The same UID in the base or world database is another object: there is none.
    EXPECT_EQ(Manager.GetDBObj(4, 0), nullptr);
    EXPECT_EQ(Manager.GetDBObj(0x40000004, 0), nullptr);
}

TEST_F(DBObjects, AModelIsReadFromTheObjectsPackageAndMarked) {
    // The class word holds the block bits and the game class together; the door class has to come
    // out of it on its own.
    Put(WorldObjectDB(), 9, PB_Model | GC_Door, ModelBlock("Crate"));
    PNode Obj = Manager.GetDBObj(0x40000009, 2);
    ASSERT_NE(Obj, nullptr);
    // The block says "Crate" and the package entry is "crate", so case does not matter for finding
    // the model.
    EXPECT_EQ(CStrToPChar(Obj->Name), "crate");
    EXPECT_EQ(Obj->GameClass, GC_Door);
    EXPECT_EQ(Obj->FunctionID, 0x40000009u);
    EXPECT_EQ(Obj->NodeState, 2u);
    EXPECT_TRUE(Obj->NodeFlag & NF_DBObject);
    for (const auto& C : Obj->ChildList()) EXPECT_EQ(C->NodeFlag & NF_DBChild, NF_DBChild);
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(DBObjects, ObjectsThatCannotBeMadeGiveNothing) {
    struct TCase { const char* Name; std::vector<uint8_t> Data; };
    std::vector<uint8_t> Plain;
    // A block of some other kind, so that the data is not empty but offers nothing to build a node
    // from.
    AddPropBlock(Plain, 0x200, 4);
    std::vector<TCase> Cases = {
        {"model not in the package", ModelBlock("barrel")},
        {"model block shorter than its record", ModelBlock("crate", 12)},
        {"neither model nor operative", Plain},
    };
    uint32_t UID = 1;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Every case claims a model in its class bits, even the one whose data has none, so the
        // bits alone must not be enough.
        Put(BaseObjectDB(), UID, PB_Model, C.Data);
        EXPECT_EQ(Manager.GetDBObj(UID, 0), nullptr);
        ++UID;
    }
    EXPECT_EQ(Manager.GetDBObj(77, 0), nullptr);
    // Selects the scene database with entry 0, and this test has put nothing there.
    EXPECT_EQ(Manager.GetDBObj(0x80000000, 0), nullptr);
    TDBObjManager NoPackage(Scene, nullptr);
    // The entry itself is good, so only the missing package can make this fail.
    Put(BaseObjectDB(), 50, PB_Model, ModelBlock("crate"));
    EXPECT_EQ(NoPackage.GetDBObj(50, 0), nullptr);
}

}  // namespace
