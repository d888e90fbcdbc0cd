/*
 * Turns command line arguments into project files, text dumps of project and settings files, or a
 * whole sample data folder. Each Run function checks its arguments, builds or reads its data in
 * memory, and returns an exit code, with problems going to Err and results to Out. Both writers of
 * a project file fill a TProjectDesc, serialise it to bytes and save those. The sample set is
 * order dependent: the actors are made from the object database before its bytes are moved into
 * the main package. The first failure ends the run, and files saved before it stay on disk.
 */
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_TerrainTools.h"

#include "characters/body/QV_HumanoidBody.h"
#include "core/data/LM_DataStream.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/base/LM_MessageText.h"
#include "platform/LP_Files.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_MaterialTools.h"
#include "tools/LMT_SaveTools.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleCharacters.h"
#include "tools/LMT_SampleItemIcons.h"
#include "tools/LMT_SampleArenas.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_SampleMenus.h"
#include "tools/LMT_SampleOverlay.h"
#include "tools/LMT_SamplePhysics.h"
#include "tools/LMT_SampleOutdoor.h"
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_SampleLoot.h"
#include "tools/LMT_ToolSupport.h"
#include "tools/LMT_AnimSetTools.h"
#include "tools/LMT_SampleEffectData.h"
#include "tools/LMT_SampleSky.h"
#include "tools/LMT_SampleActors.h"
#include "game/data/objects/QV_ObjectDB2.h"

#include <cstdio>
#include <ostream>

namespace {

// Reports a failed write itself, so callers only turn false into exit code 1.
bool SaveBytes(const std::string& Path, const std::vector<uint8_t>& Bytes, std::ostream& Err) {
    if (PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size())) return true;
    Err << "cannot write " << Path << '\n';
    return false;
}

// The result is built from a pointer range, which copies the bytes out before S and its memory go
// away at the return.
std::vector<uint8_t> ProjectFileBytes(const TProjectDesc& Desc) {
    TDataStream S;
    WriteProjectDesc(S, Desc);
    return {S.Memory(), S.Memory() + S.Size()};
}

// Two lower-case digits per byte with no separators, so the bytes 0a ff give "0aff"; N of 0 gives
// an empty string.
std::string Hex(const uint8_t* P, size_t N) {
    std::string S;
    // Two digits and the terminating zero that snprintf writes.
    char B[3];
    for (size_t I = 0; I < N; ++I) {
        std::snprintf(B, sizeof B, "%02x", P[I]);
        S += B;
    }
    return S;
}

// Reads a little-endian value byte by byte, so P needs no alignment and the host's byte order does
// not matter: 78 56 34 12 gives 0x12345678. Each byte is widened before its shift, because a plain
// int could overflow into the sign bit at << 24. The caller guarantees four readable bytes.
uint32_t U32At(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

// True when Bytes is exactly a run of sound chunks (each ID non-zero, Size 8 or more, inside).
bool IsChunkRun(const uint8_t* P, size_t N) {
    // An empty body is not a run, so a chunk of Size 8 prints as a value with no bytes, not as a
    // branch without children.
    if (N == 0) return false;
    size_t Pos = 0;
    while (Pos < N) {
        // Pos never passes N, so the subtraction cannot wrap; one to seven bytes left over cannot
        // hold a header and spoil the run.
        if (N - Pos < 8) return false;
        uint32_t Id = U32At(P + Pos), Size = U32At(P + Pos + 4);
        // Size counts the 8 header bytes. The lower bound keeps the loop moving forward, and
        // comparing with N - Pos instead of adding to Pos avoids overflow. For N = 20, sizes 12
        // and 8 fit exactly, while 12 and 9 are refused.
        if (Id == 0 || Size < 8 || Size > N - Pos) return false;
        Pos += Size;
    }
    return true;
}

// A chunk whose body is itself a run of chunks is a branch (path and size, then its children);
// any other body is a value, printed as bytes.
void PrintChunks(const uint8_t* P, size_t N, const std::string& Path, std::ostream& Out) {
    // Relies on the sizes being sound, as Size - 8 and the step by Size are not checked here. For
    // nested levels IsChunkRun has done so before the recursion; the outermost caller must pass a
    // sound run.
    for (size_t Pos = 0; Pos + 8 <= N;) {
        uint32_t Id = U32At(P + Pos), Size = U32At(P + Pos + 4);
        const std::string IdText = HexText(Id, 8);
        // The path grows by one ID per level, joined with commas, so every line can be read
        // without the lines above it.
        std::string Here = Path.empty() ? IdText : Path + "," + IdText;
        const uint8_t* Body = P + Pos + 8;
        size_t BodySize = Size - 8;
        // Branch or value is decided by the shape of the bytes alone, since nothing in the header
        // tells them apart.
        if (IsChunkRun(Body, BodySize)) {
            Out << Here << ' ' << Size << '\n';
            PrintChunks(Body, BodySize, Here, Out);
        } else {
            Out << Here << ' ' << Size << ' ' << Hex(Body, BodySize) << '\n';
        }
        Pos += Size;
    }
}

}  // namespace

int RunLmpWrite(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // The output path plus option and value pairs always make an odd count, so an even one means
    // an option lacks its value.
    if (Args.empty() || Args.size() % 2 == 0) {
        Err << "usage: lmpwrite out.lmp --name N [--flags F] [--root P] [--res P] [--obj L]... [--tex L]... [--mat L]...\n";
        return 2;
    }
    TProjectDesc Desc;
    // Steps over whole pairs: five arguments give the pairs 1, 2 and 3, 4. The library options
    // append, so they may be repeated and keep their order; for the others the last one given
    // wins.
    for (size_t I = 1; I + 1 < Args.size(); I += 2) {
        const std::string &Opt = Args[I], &Val = Args[I + 1];
        if (Opt == "--name") {
            // The length limit is tested apart from the character rules, and either failure counts
            // as a usage error, so nothing is written.
            if (Val.size() > 16 || !IsValidProjectName(Val)) {
                Err << "lmpwrite: unusable project name " << Val << '\n';
                return 2;
            }
            Desc.Name = StrToCStr(Val);
        } else if (Opt == "--flags") Desc.Flags = uint32_t(std::stoul(Val, nullptr, 0));
        else if (Opt == "--root") Desc.RootPath = Val;
        else if (Opt == "--res") Desc.ResPath = Val;
        else if (Opt == "--obj") Desc.ObjLib.push_back(Val);
        else if (Opt == "--tex") Desc.TexLib.push_back(Val);
        else if (Opt == "--mat") Desc.MatLib.push_back(Val);
        else {
            Err << "lmpwrite: unknown option " << Opt << '\n';
            return 2;
        }
    }
    // Reached only once all options have been accepted, so a usage error leaves an existing output
    // file untouched.
    return SaveBytes(Args[0], ProjectFileBytes(Desc), Err) ? 0 : 1;
}

int RunLmpPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: lmpprint file.lmp\n";
        return 2;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Args[0], Bytes)) {
        Err << "lmpprint: cannot read " << Args[0] << '\n';
        return 1;
    }
    TDataStream S;
    // Bytes is declared before S and not changed again, so the memory handed over here stays valid
    // for as long as the stream exists.
    S.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
    TProjectDesc Desc;
    std::string Problem;
    // Any result other than Ok is refused with the reader's own reason, before a single field is
    // printed.
    if (ReadProjectDesc(S, Desc, &Problem) != TProjectRead::Ok) {
        Err << "Data error: Invalid project data: " << Args[0] << ": " << Problem << ".\n";
        return 1;
    }
    // The count comes first and the entries follow indented, so an empty list still shows as
    // "ObjLib: 0".
    auto List = [&Out](const char* Name, const std::vector<std::string>& L) {
        Out << Name << ": " << L.size() << '\n';
        for (const std::string& E : L) Out << "  " << E << '\n';
    };
    Out << "Flags: " << Desc.Flags << '\n'
        << "Name: " << CStrToPChar(Desc.Name) << '\n'
        << "RootPath: " << Desc.RootPath << '\n'
        << "ResPath: " << Desc.ResPath << '\n';
    List("ObjLib", Desc.ObjLib);
    List("TexLib", Desc.TexLib);
    List("MatLib", Desc.MatLib);
    return 0;
}

int RunSetPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: setprint file.set\n";
        return 2;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Args[0], Bytes)) {
        Err << "setprint: cannot read " << Args[0] << '\n';
        return 1;
    }
    TSettingsTree Tree;
    std::string Problem;
    // A file of no bytes skips the load and its integrity check, and is printed as a newly made
    // tree with exit code 0.
    if (!Bytes.empty() && !Tree.Load(Bytes, Problem)) {
        Err << "Data integrity: Set file integrity check failed: " << Args[0] << ": " << Problem << '\n';
        return 1;
    }
    // Prints the bytes the tree holds, not those read from disk; the empty path makes the
    // outermost IDs start their lines bare.
    PrintChunks(Tree.Bytes().data(), Tree.Bytes().size(), "", Out);
    return 0;
}

int RunMkData(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // True when the arguments are acceptable: a folder alone, or a folder with --variant and one
    // of its two words. A variant without its word gives two arguments and is refused.
    const bool Usage = Args.size() == 1 || (Args.size() == 3 && Args[1] == "--variant" &&
                                            (Args[2] == "full" || Args[2] == "tiny"));
    if (!Usage) {
        Err << "usage: mkdata folder [--variant full|tiny]\n";
        return 2;
    }
    // The count is tested first, because with a lone folder there is no Args[2]. Full is therefore
    // the default.
    const bool Tiny = Args.size() == 3 && Args[2] == "tiny";
    // Stays constructed until the function returns. The failed AddEntry and Save calls below print
    // nothing of their own here.
    TSinkToStream Sink(Err);
    InitialiseImages();
    InitialisePixelFormats();
    const std::string Dir = Args[0] + "/";
    TProjectDesc Desc;
    Desc.Name = StrToCStr("Kelmora");
    Desc.ObjLib = {"Library"};
    Desc.TexLib = {"Textures"};
    Desc.MatLib = {"materials"};
    // Saved before anything else is built, so a later failure leaves a project file without all of
    // its packages.
    if (!SaveBytes(Dir + "kelmora.lmp", ProjectFileBytes(Desc), Err)) return 1;

    // Every package exists from the start, empty where nothing fills it yet.
    TPackageWriter Materials;
    // E is a non-const reference, so each entry's bytes are moved into the package instead of
    // being copied.
    for (TSampleEntry& E : SampleMaterials())
        if (!Materials.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    // The garments' placeholder materials, which their generated materials replace.
    for (TSampleLibObject& E : SampleApparelMaterials())
        if (!Materials.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    TPackageWriter Resource;
    // A package within a package: the finished bytes of Materials become one entry, so both loops
    // that fill it have to come first.
    if (!Resource.AddEntry("materials", Materials.Build())) return 1;
    // Done ahead of the first scene content built below.
    InitialiseSceneNodes();
    std::vector<uint8_t> Room = SampleRoomContent();
    // An empty result from a content builder means failure. It is tested before the move, while
    // Room still holds its bytes.
    if (Room.empty() || !Resource.AddEntry("t_scene.lmc", std::move(Room))) return 1;
    if (!Resource.AddEntry(AnimSetEntryName, WriteLsq(SampleHumanoidSet()))) return 1;
    // The sample body and the floor it is dropped on.
    std::vector<uint8_t> Body = HumanoidBodyContent(), Floor = CollisionFloorContent();
    if (Body.empty() || !Resource.AddEntry("t_body.lmc", std::move(Body))) return 1;
    if (Floor.empty() || !Resource.AddEntry("t_floor.lmc", std::move(Floor))) return 1;
    // The physics scene: a stack, a door, a lever, a fire and a banner in the wind.
    std::vector<uint8_t> Physics = SamplePhysicsContent();
    if (Physics.empty() || !Resource.AddEntry("t_physics.lmc", std::move(Physics))) return 1;
    // Race 0's base body, which the character factory builds every human from.
    std::vector<uint8_t> HumanBase = HumanBaseContent();
    if (HumanBase.empty() || !Resource.AddEntry("humanbase.lmc", std::move(HumanBase))) return 1;
    std::vector<uint8_t> HumanMorph = HumanMorphContent();
    if (HumanMorph.empty() || !Resource.AddEntry("humanmorph.lmc", std::move(HumanMorph))) return 1;
    for (TSampleEntry& E : SampleSkinMaps(Tiny))
        if (!Resource.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    // The object database and its strings; the items' models go to the object package below.
    TSampleObjectDB Objects = SampleObjectDatabase();
    // The actors package: the presets' own item copies are made from the base items just written.
    {
        // SampleActorsPackage copies its items out of the shared base database. If that is empty,
        // the sample image is loaded for the duration and cleared again; one that already has
        // entries is used as it stands and left alone.
        const bool HadBase = BaseObjectDB().Entriesn() > 0;
        if (!HadBase) BaseObjectDB().LoadMem(Objects.Image, "the sample object database");
        std::vector<uint8_t> Actors = SampleActorsPackage();
        // Cleared before the result is tested, so the failure return below does not leave the
        // sample items behind.
        if (!HadBase) BaseObjectDB().Clear();
        if (Actors.empty() || !Resource.AddEntry("actors.lpk", std::move(Actors))) return 1;
    }
    // Moves the image and strings out of Objects, which is why the actors block above, still
    // needing Objects.Image, has to run first.
    if (!Resource.AddEntry("objdb.ldb", std::move(Objects.Image)) || !Resource.AddEntry("objstrings.ldb", std::move(Objects.Strings)))
        return 1;
    if (!AddSampleLootLevel(Resource)) return 1;
    if (!AddSampleGridLevels(Resource)) return 1;
    if (!AddSampleSecondLevel(Resource)) return 1;
    if (!AddSampleArenaMaps(Resource)) return 1;   // the arena hub and the indoor fight maps
    if (!AddSampleMenus(Resource)) return 1;   // the splash, menus, class portraits and menu scene
    // The item pop-ups' dots, coins and gem crystals.
    for (TSampleEntry& E : SampleItemControlIcons())
        if (!Resource.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    // The game overlay's cursor atlas and compass.
    for (TSampleEntry& E : SampleOverlayImages())
        if (!Resource.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    // The outdoor arena's terrain: hills, a lake and three painted brush layers.
    const std::vector<uint8_t> TerrainEntry = WriteTerrainEntry(SampleOutdoorTerrain());
    // The same terrain goes in twice, once for each outdoor arena, so TerrainEntry is const and is
    // not moved away here.
    if (!Resource.AddEntry(SampleTerrainEntryName, TerrainEntry)) return 1;
    if (!Resource.AddEntry(std::string(SampleOutdoorArena2Name) + ".lmt", TerrainEntry)) return 1;
    // Its ground and grass pictures, its grass tufts, and the open arena map standing on it.
    for (TSampleEntry& E : SampleTerrainTextures(Tiny))
        if (!Resource.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    std::vector<uint8_t> Grass = SampleGrassContent(), Arena = SampleOutdoorArenaContent(6);
    if (Grass.empty() || !Resource.AddEntry(SampleGrassModelName, std::move(Grass))) return 1;
    if (Arena.empty() || !Resource.AddEntry(std::string(SampleOutdoorArenaName) + ".lmc", std::move(Arena))) return 1;
    // Both arena maps come from one builder and differ only in the number passed, 6 for the first
    // and 8 here.
    std::vector<uint8_t> Arena2 = SampleOutdoorArenaContent(8);
    if (Arena2.empty() || !Resource.AddEntry(std::string(SampleOutdoorArena2Name) + ".lmc", std::move(Arena2))) return 1;
    // Written once, after the last entry, so a failure in any step above leaves this run's
    // Resource.lpk unwritten.
    if (!Resource.Save(Dir + "Resource.lpk")) return 1;
    TPackageWriter Textures;
    for (TSampleEntry& E : SampleTextures(Tiny))
        if (!Textures.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    for (TSampleEntry& E : SampleEffectTextures(Tiny))
        if (!Textures.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    for (TSampleEntry& E : SampleSkyTextures(Tiny))
        if (!Textures.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    if (!Textures.Save(Dir + "Textures.lpk")) return 1;
    // The sky's reflection mask is read from beside the executable.
    const TSampleEntry Mask = SampleSkyMask(Tiny);
    // A loose file in the output folder, not a package entry, so it goes through SaveBytes.
    if (!SaveBytes(Dir + Mask.Name, Mask.Bytes, Err)) return 1;
    // The object library: each library object a content file named by the object.
    TPackageWriter Library;
    // An object without bytes stops the run here, instead of becoming an empty entry in the
    // package.
    for (TSampleLibObject& O : SampleLibraryObjects())
        if (O.Bytes.empty() || !Library.AddEntry(O.Name, std::move(O.Bytes))) return 1;
    if (!Library.Save(Dir + "Library.lpk")) return 1;
    TPackageWriter ItemModels;
    for (TSampleLibObject& M : SampleItemModels())
        if (M.Bytes.empty() || !ItemModels.AddEntry(M.Name, std::move(M.Bytes))) return 1;
    if (!AddSampleChestModel(ItemModels)) return 1;
    if (!ItemModels.Save(Dir + "Objects.lpk")) return 1;
    // Takes the full path and Err, as it writes its package itself instead of filling a
    // TPackageWriter here.
    if (!WriteSampleSounds(Dir + "Sound.lpk", Tiny, Err)) return 1;
    // The character factory's data: the garment models, the hair styles, and the textures the
    // garments' generated materials are painted from.
    TPackageWriter Garments;
    for (TSampleLibObject& M : SampleGarmentModels())
        if (M.Bytes.empty() || !Garments.AddEntry(M.Name, std::move(M.Bytes))) return 1;
    if (!Garments.Save(Dir + "Characters.lpk")) return 1;
    TPackageWriter Hair;
    for (TSampleLibObject& M : SampleHairModels())
        if (M.Bytes.empty() || !Hair.AddEntry(M.Name, std::move(M.Bytes))) return 1;
    if (!Hair.Save(Dir + "CharExt.lpk")) return 1;
    TPackageWriter Apparel;
    for (TSampleLibObject& E : SampleApparelTextures(Tiny))
        if (E.Bytes.empty() || !Apparel.AddEntry(E.Name, std::move(E.Bytes))) return 1;
    if (!Apparel.Save(Dir + "Apparel.lpk")) return 1;
    // The 8 are Resource, Textures, Library, Objects, Sound, Characters, CharExt and Apparel. The
    // materials and actors packages lie within Resource and are not counted. The number is fixed
    // text, so change it when a package is added or dropped.
    Out << "mkdata: wrote the project and 8 packages to " << Args[0] << '\n';
    return 0;
}
