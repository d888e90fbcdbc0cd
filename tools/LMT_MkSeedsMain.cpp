// Writes a small seed corpus for each fuzz harness, one folder per harness, with the project's own
// writers: mkseeds <folder>.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/data/LM_DataStream.h"
#include "core/images/LM_Images.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/effects/LM_PhysFx.h"
#include "platform/LP_Files.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SampleScenes.h"
#include "render/materials/LM_Materials.h"
#include "tools/LMT_ContentTools.h"
#include "tools/LMT_AnimSetTools.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "gui/settings/LM_HW_Config.h"
#include "tools/LMT_ObjDBTools.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_SampleLoot.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SaveTools.h"
#include "tools/LMT_TerrainTools.h"
#include "tools/LMT_WavWriter.h"

namespace fs = std::filesystem;

namespace {

bool Put(const fs::path& Dir, const std::string& Name, int N, const std::vector<uint8_t>& Bytes) {
    fs::create_directories(Dir / Name);
    std::string Path = (Dir / Name / std::to_string(N)).string();
    return PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size());
}
std::vector<uint8_t> Text(const std::string& S) { return {S.begin(), S.end()}; }

std::vector<uint8_t> Project(const TProjectDesc& D) {
    TDataStream S;
    WriteProjectDesc(S, D);
    return {S.Memory(), S.Memory() + S.Size()};
}

// A content file with an arch carrying a portal chunk (its scale, 1.0) and a hanging banner whose
// cloth chunk the writer adds itself: what the effects' chunk readers take from a level.
std::vector<uint8_t> EffectChunksSeed() {
    const bool OwnNodeTables = !WorldSector;
    if (OwnNodeTables) InitialiseSceneNodes();
    std::vector<uint8_t> Bytes;
    {
        TScene Src;
        auto Arch = std::make_unique<T3DNode>();
        Arch->Name = StrToCStr("Arch");
        Arch->LclMat[3] = Arch->WrlMat[3] = {-120, 30, 75};
        auto Portal = std::make_unique<TPortalEffect>();
        Portal->SetObject(Arch.get());   // the writer writes a physics chunk only for a node carrying one
        Arch->PhysObj = std::move(Portal);
        auto Banner = MakeBoxMesh("Banner", {50, 80, 2}, {200, 100, 0}, nullptr);
        TVCCloth::Attach(*Banner);
        const P3DNode Top[2] = {Src.AddChild(std::move(Arch)), Src.AddChild(std::move(Banner))};
        Src.AppendContent(std::span<const P3DNode>(Top, 2));
        TLMCExporter X;
        X.WritePhysicsChunk = [](TLMCExporter& W, T3DNode&) {
            const float Scale = 1.0f;
            W.StartChunk(CID_Portal);
            W.Write(&Scale, sizeof(Scale));
            W.EndChunk();
        };
        X.AssignMemBlock(TMemoryBlock());
        X.WriteSector(Src);
        Bytes.assign(X.Memory(), X.Memory() + X.Size());
    }
    if (OwnNodeTables) FinaliseSceneNodes();
    return Bytes;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc != 2) {
        std::cerr << "usage: mkseeds folder\n";
        return 2;
    }
    fs::path Dir = Argv[1];
    bool Ok = true;

    TPackageWriter Empty, Small;
    Small.AddEntry("a.lmi", {1, 2, 3, 4});
    Small.AddEntry("b", {});
    Small.AddEntry("materials", Empty.Build());
    Ok &= Put(Dir, "Package", 1, Empty.Build());
    Ok &= Put(Dir, "Package", 2, Small.Build());

    Ok &= Put(Dir, "StringLibrary", 1, BuildStringLibrary({}));
    Ok &= Put(Dir, "StringLibrary", 2, BuildStringLibrary({"Sword", "", "A long description of an item."}));

    TProjectDesc D;
    D.Name = StrToCStr("Kelmora");
    Ok &= Put(Dir, "ProjectFile", 1, Project(D));
    D.ObjLib = {"Objects"};
    D.TexLib = {"Textures", "More"};
    D.MatLib = {"materials"};
    D.ResPath = "Data";
    Ok &= Put(Dir, "ProjectFile", 2, Project(D));

    Ok &= Put(Dir, "Ini", 1, Text("WindowWidth = 1280\r\nWindowHeight=720\r\nFullscreen = 0\r\nFPSLimit 60\r\n"));
    Ok &= Put(Dir, "Ini", 2, Text("KeyDef = ctrl+s: A; B\nGarbage line\nVerticalSync = yes\n[Section]\nFPSLimit=144\n"));

    TSettingsTree Tree;
    Tree.Store({0x6440A401, 0x6440CB01}, std::vector<uint8_t>(30, 7));
    Tree.Store({0x6431EA02}, std::vector<uint8_t>{1, 0, 0, 0});
    Tree.Store({0x6431BC01, 0x6431CC01, 0x10}, std::vector<uint8_t>{9});
    Ok &= Put(Dir, "SettingsFile", 1, Tree.Bytes());
    Ok &= Put(Dir, "SettingsFile", 2, {});

    // The key-binding value: the writer's own, and one cut inside its codes.
    TKeyBindings Keys = DefaultKeyBindings;
    Keys[0] = 0x10;
    std::vector<uint8_t> KeyValue = EncodeKeyBindings(Keys, KBF_DoubleTap);
    Ok &= Put(Dir, "KeyBindings", 1, KeyValue);
    KeyValue.resize(KeyValue.size() - 6);
    Ok &= Put(Dir, "KeyBindings", 2, KeyValue);

    // Stored images: raw and run-length coded, every unit size, a mip chain and a cube map.
    InitialisePixelFormats();
    struct TImageSeed { TPicturePattern Pattern; int32_t W, H; uint32_t Flags, Format; TImageCoding Coding; };
    const TImageSeed ImageSeeds[] = {
        {TPicturePattern::Checker, 8, 4, 0, PF_RGB8, TImageCoding::Raw},
        {TPicturePattern::Checker, 16, 16, IF_MipChain, PF_RGBA8, TImageCoding::RunLength},
        {TPicturePattern::Gradient, 5, 3, 0, PF_LUMA8, TImageCoding::RunLength},
        {TPicturePattern::Checker, 12, 8, IF_MipChain, PF_ALPHA8, TImageCoding::RunLength},
        {TPicturePattern::Gradient, 4, 4, IF_MipChain | IF_CubeMap, PF_RGB8, TImageCoding::Raw},
        {TPicturePattern::Noise, 10, 3, IF_MipChain, PF_LUM1, TImageCoding::RunLength},
    };
    int ImageN = 0;
    for (const TImageSeed& S : ImageSeeds) {
        PLMImage Image = MakePicture(S.Pattern, S.W, S.H, S.Flags, S.Format, 7);
        Ok &= Image && Put(Dir, "Image", ++ImageN, BuildImageFile(*Image, S.Coding));
    }

    // WAV entries: every PCM layout, chunks before "data", an odd-sized chunk, a loop, a float file.
    const std::vector<uint8_t> Odd{1, 2, 3};
    Ok &= Put(Dir, "Wav", 1, MakeToneWav(440, 64, 22050, 1, 16));
    Ok &= Put(Dir, "Wav", 2, MakeToneWav(220, 33, 8000, 2, 8));
    Ok &= Put(Dir, "Wav", 3, TWavWriter().Format(1, 11025, 8, 1, 2).Chunk("LIST", Odd).Smpl(1)
                                 .Data(MakeTone(100, 21, 11025, 1, 8)).Build());
    Ok &= Put(Dir, "Wav", 4, TWavWriter().Format(2, 44100, 16).Chunk("fact", {4, 0, 0, 0})
                                 .Data(MakeTone(1000, 40, 44100, 2, 16)).Smpl(0).Build());
    Ok &= Put(Dir, "Wav", 5, TWavWriter().Format(1, 22050, 32, 3).Data(std::vector<uint8_t>(32, 0)).Build());

    // Material records: the default (no maps), one with every kind of map, one with a texture
    // transform, an alpha test and a sound prefix.
    Ok &= Put(Dir, "Material", 1, DefaultMaterialRecord());
    TMaterialRecord Mat;
    Mat.Head.Diffuse = {0.6f, 0.5f, 0.4f, 1};
    Mat.Head.Opacity = 1;
    Mat.Head.BlendMode = 0x4203;
    Mat.Head.MatParams = 7;
    Mat.Head.MatParamsEx = 0x40;
    Mat.Head.TexScale = {2, 2};
    Mat.Head.TexRotation = 0.3f;
    Mat.Head.SoundPrefix = {'w', 'o', 'd', 0};
    for (uint32_t Type : {MCT_Diffuse, MCT_Specular, MCT_Emission, MCT_Reflection, MCT_Normal, MCT_Opacity,
                          MCT_Displacement, MCT_Transmission, MCT_Dirt})
        Mat.Maps.push_back(MakeMapChunk(Type, "stone01d"));
    Ok &= Put(Dir, "Material", 2, BuildMaterialRecord(Mat));
    Mat.Maps.resize(1);
    Ok &= Put(Dir, "Material", 3, BuildMaterialRecord(Mat));
    // Content files from the content writer.
    int ContentN = 0;
    for (const std::vector<uint8_t>& Seed : MakeContentSeeds()) Ok &= Put(Dir, "Content", ++ContentN, Seed);
    Ok &= ContentN >= 2;
    Ok &= Put(Dir, "EffectChunks", 1, EffectChunksSeed());
    // Terrain entries: the sample (one block, three brush layers) and a bare header with a count.
    {
        Ok &= Put(Dir, "TerrainEntry", 1, WriteTerrainEntry(SampleOutdoorTerrain()));
        TTerrainEntry Bare;
        Bare.BlockCount = 3;
        Ok &= Put(Dir, "TerrainEntry", 2, WriteTerrainEntry(Bare));
    }
    // Grid levels: the sample level (its grid chunk) and the tile sets (their pieces).
    {
        const bool OwnNodeTables = !WorldSector;
        if (OwnNodeTables) InitialiseSceneNodes();
        int LevelN = 0;
        for (const std::vector<uint8_t>& Seed : {SampleKelmora01Content(), SampleWallSetContent(), SampleFloorSetContent()})
            Ok &= !Seed.empty() && Put(Dir, "GridLevel", ++LevelN, Seed);
        if (OwnNodeTables) FinaliseSceneNodes();
    }
    // Animation sets from the animation-set writer.
    int AnimSetN = 0;
    for (const std::vector<uint8_t>& Seed : MakeAnimSetSeeds()) Ok &= Put(Dir, "AnimSet", ++AnimSetN, Seed);
    // Bodies: the sample body's file, and one part's chunk payload alone.
    {
        const bool OwnNodeTables = !WorldSector;
        if (OwnNodeTables) InitialiseSceneNodes();
        const std::vector<uint8_t> Body = HumanoidBodyContent();
        Ok &= !Body.empty() && Put(Dir, "BodyChunks", 1, Body);
        TBodyChunkRecord Part;
        Part.Body.IMass = 1;
        Part.Body.IDPoint = {{{8, 8, 8}, {-8, -8, 8}, {-8, 8, -8}, {8, -8, -8}}};
        Part.Body.PrtMass = {1, 1, 1, 1};
        Part.Body.Links.push_back({LF_Body, {0, -20, 0}, {0, -20, 0}, 52, 1, 0, {}});
        Part.BlncAns.push_back({MotilePartFlags, {0, -20, 0}});
        Ok &= Put(Dir, "BodyChunks", 2, BodyChunkBytes(Part));
        if (OwnNodeTables) FinaliseSceneNodes();
    }
    // Object database images from the database's writer: the sample, the empty database, and the
    // sample under an older tag (converted on loading).
    std::vector<uint8_t> ObjDB = SampleObjectDBImage();
    Ok &= Put(Dir, "ObjectDB", 1, ObjDB);
    Ok &= Put(Dir, "ObjectDB", 2, TObjectDB(ScopeBase).SaveToBytes());
    ObjDB[0] = 0x01;
    Ok &= Put(Dir, "ObjectDB", 3, ObjDB);

    // Item records: a container with two items, a loot table with one row.
    TContents Box;
    Box.Head.Capacity = 20;
    Box.Items = {{5, 0, {0, 0}}, {0x80000003, 1, {80, 0}}};
    Ok &= Put(Dir, "ItemRecords", 1, ContentsPayload(Box));
    TLootTable Loot;
    Loot.Head.MinDraws = 1;
    Loot.Rows.resize(1);
    Loot.Rows[0].RowUID = 5;
    Ok &= Put(Dir, "ItemRecords", 2, LootTablePayload(Loot));
    // A graded garment's block chain: its link names object 1, whose bytes the harness makes the same.
    {
        TCLink Link{};
        Link.TemplateUID = 1;
        TCItem Item{};
        Item.ItemSize = 2;
        TCApparel Garment{};
        Garment.SlotUse[0] = 2;
        Garment.AprlType = 3;
        Garment.Impact = 40;
        Garment.ProcMats.Mats[0][0] = 2;
        Garment.ProcMats.Mats[0][2] = 5 << 3 | 3;
        std::vector<uint8_t> Chain;
        auto Add = [&Chain](uint32_t Type, const void* P, size_t N) {
            const size_t At = AddPropBlock(Chain, Type, uint32_t(N));
            std::memcpy(Chain.data() + At, P, N);
        };
        Add(PB_Link, &Link, sizeof Link);
        Add(PB_ItemRec, &Item, sizeof Item);
        Add(PB_ApparelRec, &Garment, sizeof Garment);
        Ok &= Put(Dir, "ItemRecords", 3, Chain);
    }

    // Character records from the record's writer: the default character, and one with skills,
    // inventory and a loadout.
    TQVCharacter Hero;
    InitDefaultCharacter(Hero);
    std::vector<uint8_t> HeroBytes;
    Hero.WriteData(HeroBytes);
    Ok &= Put(Dir, "Character", 1, HeroBytes);
    Hero.Skill[1] = {7000, {3, 5, 0, 0, 0, 0}};
    Hero.Inventory.AddItem(0x80000005, 1);
    Hero.Loadout.resize(1);
    Hero.Loadout[0].Equip = {{8, 0}};
    HeroBytes.clear();
    Hero.WriteData(HeroBytes);
    Ok &= Put(Dir, "Character", 2, HeroBytes);
    // The tag before the current one: its states are normalised and its hands synced on reading.
    Hero.HandEq = {{{23, 0x100}, {23, 0x100}}};
    Hero.Inventory.AddItem(23, 0x00420110);
    HeroBytes.clear();
    Hero.WriteData(HeroBytes);
    HeroBytes[0] = 0x03;
    Ok &= Put(Dir, "Character", 3, HeroBytes);

    // Block files from the store itself: one ending in a journal record, and the same with the
    // index at offset 0 torn (opening takes the journal's).
    fs::create_directories(Dir / "BlockFile");
    std::vector<uint8_t> Blocks = SampleBlockFile((Dir / "BlockFile" / "1").string());
    Ok &= !Blocks.empty();
    if (Blocks.size() > 64) {
        for (size_t I = 40; I < 64; ++I) Blocks[I] = 0xEE;
        Ok &= Put(Dir, "BlockFile", 2, Blocks);
    }

    // A save game from the game's save routine, and the same with its scene entry's size cut.
    fs::create_directories(Dir / "SaveGame" / "folder");
    std::vector<uint8_t> Save = SampleSaveFile((Dir / "SaveGame" / "folder").string());
    fs::remove_all(Dir / "SaveGame" / "folder");
    Ok &= !Save.empty();
    if (!Save.empty()) {
        Ok &= Put(Dir, "SaveGame", 1, Save);
        std::vector<uint8_t> Damaged(Save.begin(), Save.end() - std::min<size_t>(Save.size(), 9000));
        Ok &= Put(Dir, "SaveGame", 2, Damaged);
    }

    // The sample loot level: its database seeded for the loot generator, and a story save past the
    // portal holding the level as its scene.
    std::vector<uint8_t> LevelLoot = {0x2A, 0, 0, 0};
    for (const uint8_t B : SampleLootDatabaseImage()) LevelLoot.push_back(B);
    Ok &= Put(Dir, "LevelLoot", 1, LevelLoot);
    fs::create_directories(Dir / "SaveGame" / "folder");
    Ok &= Put(Dir, "SaveGame", 3, SampleLootSaveFile((Dir / "SaveGame" / "folder").string()));
    fs::remove_all(Dir / "SaveGame" / "folder");

    if (!Ok) {
        std::cerr << "mkseeds: could not write the seeds\n";
        return 1;
    }
    return 0;
}
