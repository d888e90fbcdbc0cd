// The material manager: lookup order, sharing by reference count, the removed list and its reports.
#include "render/LM_Materials.h"

#include "core/program/LM_MessageSink.h"
#include "scene/LM_SceneNodes_Geometry.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"

#include <string>
#include <vector>

namespace {

// Drives TMaterialManager3 through its own library, which the fixture fills with one entry that
// has data and one that has none. The tests take materials by name, then check the reference
// count, the slot and the NewMat and RemMat lists. Releasing the last reference only queues a
// material; FreeRemovedMaterials empties the queue and frees those still unreferenced. Reports end
// up in the catch sink, where a test compares them as text or expects none.
void AddEntry(TMemBlockLibrary& Lib, const char* Name, std::vector<uint8_t> Bytes) {
    int32_t Handle = -1;
    ASSERT_TRUE(Lib.AddEntry(StrToCStr(Name), Handle));
    if (Bytes.empty()) return;
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    ASSERT_TRUE(Lib.SetEntryData(Handle, Block));
}

class MaterialsTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseMaterials();
        AddEntry(Mgr.OwnLib, "stone", {1, 2, 3, 4});
        AddEntry(Mgr.OwnLib, "empty", {});
    }
    void TearDown() override {
        FinaliseMaterials();
        TCatchSinkTest::TearDown();
    }
    // As a member it outlives TearDown, so it is destroyed after FinaliseMaterials has run.
    TMaterialManager3 Mgr;
};

TEST_F(MaterialsTest, SharesLoadedMaterialsByName) {
    TMaterial* A = Mgr.GetMaterial(StrToCStr("stone"));
    TMaterial* B = Mgr.GetMaterial(StrToCStr("stone"));
    ASSERT_EQ(A, B);
    EXPECT_EQ(A->RefCount, 2);
    EXPECT_EQ(A->Handle, 0);
    EXPECT_EQ(static_cast<TManagedMaterial*>(A)->Data, (std::vector<uint8_t>{1, 2, 3, 4}));
    // The second request found the loaded material, so slot 0 is queued as new once, not twice.
    EXPECT_EQ(Mgr.NewMat, (std::vector<int32_t>{0}));
    EXPECT_TRUE(Caught.empty());
}

TEST_F(MaterialsTest, UnknownNameGivesTheDefaultQuietly) {
    TMaterial* D = Mgr.GetMaterial(StrToCStr("nowhere"));
    EXPECT_EQ(CStrToPChar(D->Name), "default");
    // The default takes no slot in the count, so a failed lookup leaves it at 0.
    EXPECT_EQ(Mgr.Materials(), 0);
    EXPECT_TRUE(Caught.empty());
    EXPECT_FALSE(Mgr.MaterialExists(StrToCStr("nowhere")));
    EXPECT_TRUE(Mgr.MaterialExists(StrToCStr("Stone"))) << "library names are lower-case";
}

TEST_F(MaterialsTest, EntryWithoutDataIsReportedAndGivesTheDefault) {
    TMaterial* D = Mgr.GetMaterial(StrToCStr("empty"));
    EXPECT_EQ(CStrToPChar(D->Name), "default");
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"5|Material Manager|Material has no data: empty"}));
}

TEST_F(MaterialsTest, ReleasedMaterialWaitsForTheContentUpdate) {
    TMaterial* A = Mgr.GetMaterial(StrToCStr("stone"));
    TMaterial* Held = A;
    ReleaseMaterial(Held);  // the scene's release, routed to the manager
    EXPECT_EQ(Held, nullptr);
    ASSERT_EQ(Mgr.RemMat.size(), 1u);
    EXPECT_EQ(Mgr.Materials(), 1) << "still in its slot until the update";
    Mgr.FreeRemovedMaterials();
    EXPECT_TRUE(Mgr.RemMat.empty());
    TMaterial* Again = Mgr.GetMaterial(StrToCStr("stone"));
    EXPECT_EQ(Again->Handle, 0) << "the freed slot is reused";
    EXPECT_EQ(Again->RefCount, 1);
}

TEST_F(MaterialsTest, MaterialTakenAgainBeforeTheUpdateStays) {
    TMaterial* A = Mgr.GetMaterial(StrToCStr("stone"));
    Mgr.ReleaseMaterial(A);
    TMaterial* B = Mgr.GetMaterial(StrToCStr("stone"));
    ASSERT_EQ(A, B);
    // The count went 1, 0, 1, so the queued entry must be passed over here.
    Mgr.FreeRemovedMaterials();
    EXPECT_EQ(B->RefCount, 1);
    EXPECT_EQ(CStrToPChar(B->Name), "stone") << "not freed under its holder";
}

TEST_F(MaterialsTest, NegativeCountIsReported) {
    TMaterial* A = Mgr.GetMaterial(StrToCStr("stone"));
    Mgr.ReleaseMaterial(A);
    // The count is already 0: this release is reported and leaves it at 0 instead of -1. A can
    // still be read because nothing has drained the removed list.
    Mgr.ReleaseMaterial(A);
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"4|Error|Negative material reference count."}));
    EXPECT_EQ(A->RefCount, 0);
}

}  // namespace
