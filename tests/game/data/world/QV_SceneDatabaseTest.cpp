// The scene database through a content file's database chunk: written by the content writer's
// hook, read back by the content reader's, and a refused image reported with the file's name.
#include "game/data/world/QV_SceneDatabase.h"

#include <gtest/gtest.h>

#include "core/data/LM_DataManager.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_CatchSink.h"

namespace {

class SceneDatabase : public TCatchSinkTest {
protected:
    void TearDown() override {
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
        TCatchSinkTest::TearDown();
    }
    // A content file of a database chunk alone, its images written by the hook.
    std::vector<uint8_t> File(const std::vector<uint8_t>* RawImage = nullptr) {
        TLMCExporter E;
        HookSceneDatabase(E);
        E.WriteWord(LMC_Magic);
        E.WriteWord(LMC_Version3);
        E.StartChunk(CID_Database);
        if (RawImage) {
            E.StartChunk(CID_DatabaseImage);
            E.Write(RawImage->data(), uint32_t(RawImage->size()));
            E.EndChunk();
        } else {
            E.SaveDatabase(E);
        }
        E.StartChunk(CID_Placements);
        E.WriteDWord(0);
        E.EndChunk();
        E.EndChunk();
        return {E.Memory(), E.Memory() + E.Size()};
    }
    bool Read(const std::vector<uint8_t>& Bytes) {
        TLMCReader R;
        R.FileName = "level1.lmc";
        HookSceneDatabase(R);
        R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
        return R.AcquireLocalDB();
    }
};

TEST_F(SceneDatabase, ImageAndStringsRoundTripThroughTheDatabaseChunk) {
    TObjectDB& DB = SceneObjectDB();
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(7, H));
    std::vector<uint8_t> Obj;
    AddPropBlock(Obj, PB_InstanceLink, 24);
    DB.SetEntryData(H, Obj);
    DB.SetObjCls(H, PB_InstanceLink);
    int32_t S = SceneDBStrings().AddEntry();
    ASSERT_TRUE(SceneDBStrings().SetEntryData(S, "Rusty key"));
    std::vector<uint8_t> Image = DB.SaveToBytes();
    std::vector<uint8_t> Bytes = File();

    DB.Clear();
    SceneDBStrings().Clear();
    ASSERT_TRUE(Read(Bytes));
    EXPECT_EQ(DB.SaveToBytes(), Image);
    std::string Text;
    EXPECT_TRUE(SceneDBStrings().GetEntryData(S, Text));
    EXPECT_EQ(Text, "Rusty key");
    std::vector<uint8_t> P;
    EXPECT_TRUE(GetSceneObjProp(ScopeScene | 7, PB_InstanceLink, P));
    EXPECT_TRUE(CaughtErrors().empty());

    // An empty scene database writes no image.
    DB.Clear();
    std::vector<uint8_t> Empty = File();
    EXPECT_EQ(Empty.size(), 4u + 8 + 8 + 4);
}

TEST_F(SceneDatabase, ARefusedImageIsReportedWithTheFileAndChangesNothing) {
    TObjectDB& DB = SceneObjectDB();
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(3, H));
    std::vector<uint8_t> Before = DB.SaveToBytes();
    std::vector<uint8_t> Bad = Before;
    Bad[4] = 0xF0;   // the table runs past the image
    Read(File(&Bad));
    EXPECT_EQ(DB.SaveToBytes(), Before);
    EXPECT_TRUE(CaughtContains("Invalid database format level1.lmc"));
}

}  // namespace
