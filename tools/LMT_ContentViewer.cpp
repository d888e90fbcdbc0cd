// lmcview (see the header).
#include "tools/LMT_ContentViewer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/base/LM_HookOrder.h"
#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "characters/combat/QV_MotileTendrilStrike.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/materials/LM_Materials.h"
#include "render/views/LM_Picking.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/views/LM_SceneEditor.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "scene/animation/LM_Skinning.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "platform/LP_System.h"
#include "platform/LP_Window.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/soft/LM_Cloth.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LME_SkyTimes.h"
#include "world/terrain/LM_Terrain_Drawing.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/sky/LM_Sky.h"
#include "tools/LMT_ToolSupport.h"
#include "tools/LMT_ViewerBodies.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/build/LME_GridLevels.h"
#include "world/build/LME_MeshElements.h"
#include "world/tiles/LME_TileSets.h"

namespace {

// One host file as a library of one entry, named after the file, so a plain content file goes
// through the same library loading as a package entry.
class THostFileLibrary : public TDataLibrary {
public:
    bool Open(const std::string& Path) {
        Source = Path;
        std::vector<uint8_t> Read;
        if (!ReadHostFile(Path, Read)) return false;
        Bytes = std::move(Read);
        const size_t Slash = Path.find_last_of('/');
        EntryName = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
        int32_t Handle = 0;
        AddEntry(StrToCStr(EntryName), Handle);
        return true;
    }
    bool GetEntryData(int32_t Index, TMemoryBlock& Block) override {
        if (!ValidIndex(Index)) return false;
        Block.Resize(Bytes.size());
        if (!Bytes.empty()) std::memcpy(Block.Memory(), Bytes.data(), Bytes.size());
        return true;
    }
    bool Update() override { return true; }
    std::string EntryName;

private:
    std::vector<uint8_t> Bytes;
};

// The viewer's materials, handed to every content reader while it loads.
TMaterialManager3* LoadingManager = nullptr;
void PrepareReader(TLMCReader& Reader, TScene&) {
    if (TMaterialManager3* M = LoadingManager)
        Reader.GetMaterial = [M](const CStr& Name) -> TMaterial* { return M->GetMaterial(Name); };
}
const TContentExtension ViewerMaterials{PrepareReader, nullptr, nullptr};

void Report(const std::string& Text) { ReportMessage(MK_Error, "lmcview", Text); }

// Where the camera first looks from (from the content's centre), and where the viewer's own light
// comes from: above the camera and over its right shoulder, so the side the camera sees is lit and
// the shading shows the shape.
constexpr TA3f ViewFrom{-0.45f, 0.75f, 0.5f};
// Bodies are watched from lower down, nearly from the side: standing and lying differ most.
constexpr TA3f BodyViewFrom{-0.6f, 0.04f, 0.8f};
// The simulate mode's keys: how hard P pushes (units a step) and how high H lifts (most of the
// body's height: too high to land on its feet).
constexpr float PushStrength = 5, DropHeight = 150;
// The wind strength of a simulated scene's environment (what its cloth feels): a light breeze.
constexpr float ViewerWind = 1;
// How far about the middle of the fight the camera frames.
constexpr float FightFrame = 300;
constexpr TA3f LightFrom{-0.2f, 1.25f, 0.725f};
constexpr TA3f LightColour{1.0f, 0.96f, 0.9f};
// The ambient light of content without lights: enough that the faces turned from the light still
// show their form, little enough that the light's side stands out.
constexpr TA4f ViewerAmbient{0.32f, 0.33f, 0.36f, 1.0f};
constexpr float LightStrength = 2.0f;

// The scene environment of content without lights: its ambient light is bound with every frame,
// as a level's environment binds its own.
class TViewerEnvironment : public TRenderEnvironment {
public:
    void Bind() override {
        SetAmbientLight({ViewerAmbient[0], ViewerAmbient[1], ViewerAmbient[2]}, 1.0f);
        SetGLAmbient(ViewerAmbient);
    }
};

// The viewer's light: directional, shining from From onto everything in the scene.
std::unique_ptr<TLightSource> MakeViewerLight(TA3f From) {
    auto L = std::make_unique<TLightSource>();
    L->Name = StrToCStr("_ViewerLight");
    // Kind 0 (directional): its local z axis points at where the light comes from. It casts no
    // shadow: it is there to show the content's shape, and a shadow map would be drawn every frame
    // (over a floor larger than the map fits, the map's edge also darkens a band of it).
    L->ObjFlag &= ~uint32_t(OF_OrientMask | OF_CastShadows);
    NormaliseVec3(From);
    TA3x3f B;
    BasisFromDir(B, From);
    for (size_t R = 0; R < 3; ++R) L->LclMat[R] = B[R];
    L->Colour = LightColour;
    L->Multiplier = L->BaseMult = LightStrength;
    return L;
}

// How far from Centre along the unit Dir a camera looking back at Centre must stand to see all of
// the box Lo..Hi: every corner inside the vertical field of view FoV (degrees) and the horizontal
// one that Aspect (width / height) gives, with a tenth to spare.
float FitDistance(const TA3f& Lo, const TA3f& Hi, const TA3f& Centre, const TA3f& Dir, float FoV, float Aspect) {
    constexpr float Spare = 1.1f, Nearest = 20.0f;
    TA3x3f B;
    BasisFromDir(B, Dir);   // the camera's rows: right, up, and back towards the camera
    const float TanV = std::tan(FoV * 3.14159265f / 360.0f) / Spare, TanH = TanV * Aspect;
    float D = Nearest;
    for (int32_t C = 0; C < 8; ++C) {
        const TA3f P{(C & 1) ? Hi[0] : Lo[0], (C & 2) ? Hi[1] : Lo[1], (C & 4) ? Hi[2] : Lo[2]};
        TA3f R;
        SubVec3To(R, P, Centre);
        const float X = DotVec3(R, B[0]), Y = DotVec3(R, B[1]), Z = DotVec3(R, B[2]);
        D = std::max({D, Z + std::fabs(X) / TanH, Z + std::fabs(Y) / TanV});
    }
    return D;
}

// The open viewer, whose viewport holds the GUI's focus whenever the window has the keyboard's. The
// window system's focus may arrive after the viewport opened (on a bare X server, whenever the
// window is first mapped), and the GUI then gives the focus back to the form that had it before:
// the viewer's task, or the root. The viewer has no other form, so focus found on either of those
// goes back to the viewport, however late or often the window's focus comes.
TContentViewer* FocusKeeper = nullptr;
bool KeepFocusOnViewport() {
    TContentViewer* V = FocusKeeper;
    if (!V || !MainState().WindowFocused || !V->Task || !V->Task->View) return true;
    const TGUIForm* F = GUIState().FocusForm;
    if (!F || F == V->Task->Task || F == GUIState().GUIRootTask) V->Task->View->Activate(-1);
    return true;
}

// The viewer whose terrain is still being drawn in: the scene task draws a frame only when
// something asks for one, and the terrain's tile textures are rendered one a frame (the visible
// ones first) after the block is in. Until every tile has its texture, and a few frames after
// (the sky's clouds and the grass settle), each frame asks for the next.
TContentViewer* TerrainViewer = nullptr;
constexpr int32_t TerrainSettleFrames = 30;
bool KeepDrawingTerrain() {
    TContentViewer* V = TerrainViewer;
    if (!V || !V->Terrain || !V->Task || !V->Task->View || !V->Task->Task) return true;
    bool Pending = false;
    for (const auto& B : V->Terrain->Block)
        if (B)
            for (const TTerrainMesh* M : B->MeshTile) Pending = Pending || (M && (M->TexState & (TTX_NeedsRender | TTX_NeverRendered)));
    if (Pending) V->TerrainFrames = TerrainSettleFrames;
    if (V->TerrainFrames > 0) {
        --V->TerrainFrames;
        V->Task->Task->Invalidate(0x47);
        V->Task->View->DoRender = true;
        return false;   // no waiting for input before the next frame
    }
    return true;
}

// The simulating viewer, closed as the window's context shuts down: the simulation thread stops and
// the scene goes while GL still runs (its effects free their programs as they go), where after
// the pump the context is gone.
TContentViewer* SimulatedViewer = nullptr;
// After the settings are saved (100), before the shader builder's programs go (200).
constexpr int32_t ShutdownSimulatedViewer = 150;
void CloseSimulatedViewer() {
    if (TContentViewer* V = SimulatedViewer) V->Close();
}

int32_t FramesLeft = -1;
bool CountDownFrames() {
    if (FramesLeft > 0 && --FramesLeft == 0) QuitRequested = true;
    return true;
}

}  // namespace

const std::vector<TModule>& SimulatingViewerModules() {
    static const std::vector<TModule> Modules = [] {
        std::vector<TModule> M = ContentViewerModules();
        const std::vector<TModule> More = {
            {"LM_Dynamics", InitialisePhysics, FinalisePhysics},
            {"LM_EffectScene", InitialiseEffects, FinaliseEffects},
            {"QV_MotileChunks", InitialiseMotileBodies, FinaliseMotileBodies},
            {"QV_MotileTendrilStrike", InitialiseTendrilStrikes, FinaliseTendrilStrikes},
            {"QV_MotileAnimation", InitialiseMotileAnimation, FinaliseMotileAnimation},
            // Last: it ends first, so no scene is freed while the thread still steps it.
            {"LM_Dynamics_Thread", InitialiseSimulationThread, FinaliseSimulationThread},
        };
        M.insert(M.end(), More.begin(), More.end());
        return M;
    }();
    return Modules;
}

const std::vector<TModule>& SkyViewerModules() {
    static const std::vector<TModule> Modules = [] {
        std::vector<TModule> M = ContentViewerModules();
        M.push_back({"LM_SceneEnvironment", InitialiseSceneEnvironment, FinaliseSceneEnvironment});
        M.push_back({"LM_Sky", InitialiseSky, FinaliseSky});
        M.push_back({"LM_Terrain_Drawing", InitialiseTerrainDrawing, FinaliseTerrainDrawing});
        return M;
    }();
    return Modules;
}

const std::vector<TModule>& ContentViewerModules() {
    static const std::vector<TModule> Modules = {
        {"LM_Images", InitialiseImages, FinaliseImages},
        {"LMP_PixelFormats", InitialisePixelFormats, nullptr},
        {"LMP_PixelFormat_DXT1", InitialiseBlockPixelFormats, nullptr},
        {"LMP_PixelFormat_BGR", InitialiseBGRPixelFormats, nullptr},
        {"LM_GUI_Main", InitialiseGUI, FinaliseGUI},
        {"LM_Main", InitialiseLMMain, FinaliseLMMain},
        {"LM_Textures", InitialiseTextures, FinaliseTextures},
        {"LM_OS_Functions", InitialiseOSFunctions, FinaliseOSFunctions},
        {"LM_GLContext", InitialiseGLContext, FinaliseGLContext},
        {"LM_ShaderPrograms2", InstallShadePrgBuilderHooks, nullptr},
        {"LM_ShaderManager", InstallShaderManagerHooks, FinaliseShaderManager},
        {"LM_Inifile", RegisterEngineIniSettings, ClearIniSettings},
        {"LM_Materials", InitialiseMaterials, FinaliseMaterials},
        {"LM_SceneNodes", InitialiseSceneNodes, FinaliseSceneNodes},
        {"LM_Scenes", InitialiseScenes, FinaliseScenes},
        {"LM_Renderer", InitialiseRenderer, FinaliseRenderer},
        {"LM_Skinning", InitialiseSkinning, FinaliseSkinning},
        {"LM_GUI_AppTasks", InitialiseAppTasks, FinaliseAppTasks},
        {"LM_SceneEditor", InitialiseSceneTask, FinaliseSceneTask},
        // The editor's mesh commands ("dsrt", "clps") and its "Tile elements" tool; the scene
        // editor's end drops the tool.
        {"LME_MeshElements", InitialiseMeshElementTools, nullptr},
        {"LME_GridLevels", InitialiseGridLevels, FinaliseGridLevels},
    };
    return Modules;
}

TContentViewer::TContentViewer() : ViewDir(ViewFrom) {}

TContentViewer::~TContentViewer() { Close(); }

void TContentViewer::PrepareMaterials(const std::string& DataDir) {
    // The game's materials and textures, when the data folder has them.
    Manager = std::make_unique<TMaterialManager3>();
    {
        auto Textures = std::make_unique<TPackageLibrary>();
        Textures->SetSource(DataDir + "Textures.lpk");
        if (PlatFileExists(Textures->Source) && Textures->Update()) TextureLibraries.push_back(std::move(Textures));
        auto Resource = std::make_unique<TPackageLibrary>();
        Resource->SetSource(DataDir + "Resource.lpk");
        TMemoryBlock Nested;
        const bool Open = PlatFileExists(Resource->Source) && Resource->Update();
        if (Open && Resource->GetEntryData_N(StrToCStr("materials"), Nested)) {
            auto Mats = std::make_unique<TMemBlockLibrary>();
            if (Mats->LoadMem(Nested)) {
                if (!ProjectManager) ProjectManager = std::make_unique<TProjectManager>();
                ProjectManager->MatLib.push_back(std::move(Mats));
            }
        }
        // A grid level's tile sets are entries of the resource package, as in the game.
        if (Open) TileSets = std::move(Resource);
    }
}

void TContentViewer::MakeScene(const std::string& Name) {
    Scene = std::make_unique<TScene>(true);
    Scene->Name = StrToCStr(Name);
    // A scene to be simulated is a game scene from the start: its content reads as the game's
    // (cloth becomes cloth).
    if (Simulate) Scene->NodeFlag |= NF_Dynamic;
    Manager->AttachScene(Scene->Mat);
    if (!Scene->Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(Scene->Renderer[0].get())) R->Materials = Manager.get();
}

bool TContentViewer::LoadCharacter(const std::string& RecordFile, const std::string& DataDir) {
    PrepareMaterials(DataDir);
    TQVCharacter C;
    InitDefaultCharacter(C);
    if (RecordFile.empty()) {
        // The sample's dressed character: the base garment, tunic, trousers, boots, the first hair.
        C.Name = StrToCStr("Sample");
        C.Equip = {{8, 0}, {141, 0}, {142, 0}, {143, 0}};
        C.HairStl = 1;
    } else {
        std::vector<uint8_t> Bytes;
        size_t Pos = 0;
        if (!ReadHostFile(RecordFile, Bytes)) {
            Report("Cannot read " + RecordFile + ".");
            return false;
        }
        if (!C.ReadData(Bytes, Pos, RecordFile)) return false;   // the record's reader said why
    }
    TPackageLibrary Resource, Characters, CharExt;
    for (auto [Lib, Name] : {std::pair{&Resource, "Resource.lpk"}, {&Characters, "Characters.lpk"}, {&CharExt, "CharExt.lpk"}}) {
        Lib->SetSource(DataDir + Name);
        if (!PlatFileExists(Lib->Source) || !Lib->Update()) {
            Report("Cannot read " + Lib->Source + ".");
            return false;
        }
    }
    InitObjectDB(Resource);
    InitialiseMotileBodies();   // the base body's part chunks
    MakeScene(CStrToPChar(C.Name));
    TMaterialManager3* M = Manager.get();
    TFactorySources Sources{&Resource, &Characters, &CharExt, [M](const CStr& Name) -> TMaterial* { return M->GetMaterial(Name); }};
    // The garments' layer textures: without them the garments are painted in the skin's colours.
    TPackageLibrary Apparel;
    Apparel.SetSource(DataDir + "Apparel.lpk");
    if (PlatFileExists(Apparel.Source) && Apparel.Update()) Sources.Apparel = &Apparel;
    OwnedNode Root;
    {
        TCharacterFactory Factory(std::move(Sources));
        Factory.CharDesc = &C;
        Root = Factory.GenCharacter(*Scene);
    }
    FinaliseMotileBodies();
    BaseObjectDB().Clear();
    BaseObjectDB().StringLib = nullptr;
    if (!Root) return false;   // the factory said why
    Pending.push_back(std::move(Root));
    Asks = ContentLighting(Pending, false);
    return true;
}

bool TContentViewer::Load(const std::vector<std::string>& Args, const std::string& DataDir) {
    PrepareMaterials(DataDir);
    std::unique_ptr<TDataLibrary> Library;
    std::string Entry;
    if (Args.size() == 1) {
        auto File = std::make_unique<THostFileLibrary>();
        if (!File->Open(Args[0])) {
            Report("Cannot read " + Args[0] + ".");
            return false;
        }
        Entry = File->EntryName;
        Library = std::move(File);
    } else {
        auto Package = std::make_unique<TPackageLibrary>();
        Package->SetSource(Args[0]);
        if (!PlatFileExists(Args[0])) {
            Report("Cannot read " + Args[0] + ".");
            return false;
        }
        if (!Package->Update()) return false;   // the package reader said why
        Entry = Args[1];
        if (Package->GetEntry(StrToCStr(Entry)) < 0) {
            Report(Args[0] + " holds no entry " + Entry + ".");
            return false;
        }
        Library = std::move(Package);
    }
    const size_t Dot = Entry.rfind('.');
    if (Dot == std::string::npos || Entry.substr(Dot + 1) != "lmc") {
        Report(Entry + " is not a content file (.lmc).");
        return false;
    }
    MakeScene(Entry);
    RegisterContentExtension(&ViewerMaterials);
    LoadingManager = Manager.get();
    TileSetSource = TileSets.get();
    std::vector<OwnedNode> Nodes;
    const bool Read = LoadLibraryContent(Entry, *Library, Scene, Nodes);
    TileSetSource = nullptr;
    LoadingManager = nullptr;
    UnregisterContentExtension(&ViewerMaterials);
    if (!Read) {
        if (Nodes.empty()) Report(Entry + " holds no nodes to show.");
        return false;
    }
    // Under a sky, a map's terrain: the package entry of its name with ".lmt", loaded with the
    // content. Its ground pictures and grass come from the same package, as the game's resource
    // package.
    if (!Sky.empty() && Args.size() == 2) {
        const std::string TerrainName = Entry.substr(0, Dot) + ".lmt";
        TMemoryBlock Bytes;
        if (Library->GetEntryData_N(StrToCStr(TerrainName), Bytes)) {
            TerrainEntry.assign(Bytes.Memory(), Bytes.Memory() + Bytes.Size());
            TerrainEntryName = TerrainName;
            if (!ResourcePackage) {
                ResourcePackage = std::make_unique<TPackageLibrary>();
                ResourcePackage->SetSource(Args[0]);
                if (!ResourcePackage->Update()) ResourcePackage.reset();
            }
        }
    }
    // The nodes join the scene once the window's context runs: appending compiles their geometry.
    Pending = std::move(Nodes);
    Asks = ContentLighting(Pending, Scene->GridExt[0] > 0 && Scene->GridExt[1] > 0);
    return !Simulate || StandBodies();
}

bool TContentViewer::StandBodies() {
    // The bodies take their handles and sequences from the animation set of the data folder's
    // resource package, as in the game.
    if (!ResourcePackage && TileSets) {
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(TileSets->Source);
        if (!ResourcePackage->Update()) ResourcePackage.reset();
    }
    Bodies = ContentBodies(Pending);
    for (TMotileDynamics* B : Bodies)
        if (!StandBody(*B)) return false;   // the animation set said why
    return true;
}

bool TContentViewer::LoadSampleBodies(const std::string& DataDir, bool Fighting) {
    PrepareMaterials(DataDir);
    if (!TileSets) {
        Report("Cannot read " + DataDir + "Resource.lpk.");
        return false;
    }
    MakeScene("t_body.lmc");
    RegisterContentExtension(&ViewerMaterials);
    LoadingManager = Manager.get();
    bool Read = true;
    std::vector<const char*> Entries{"t_floor.lmc", "t_body.lmc"};
    if (Fighting) Entries.push_back("t_body.lmc");
    for (const char* Entry : Entries) {
        if (TileSets->GetEntry(StrToCStr(Entry)) < 0) {
            Report(TileSets->Source + " holds no entry " + Entry + ".");
            Read = false;
            break;
        }
        std::vector<OwnedNode> Nodes;
        if (!LoadLibraryContent(Entry, *TileSets, Scene, Nodes)) {
            Read = false;   // the reader said why
            break;
        }
        for (OwnedNode& N : Nodes) Pending.push_back(std::move(N));
    }
    LoadingManager = nullptr;
    UnregisterContentExtension(&ViewerMaterials);
    if (!Read || !StandBodies()) return false;
    if (Bodies.size() != Entries.size() - 1) {
        Report(TileSets->Source + ": t_body.lmc holds no character body.");
        return false;
    }
    if (Fighting) {
        Fight = std::make_unique<TViewerFight>();
        if (!Fight->Prepare(*Scene, *TileSets, *Bodies[0], *Bodies[1])) return false;
        // The camera frames the middle between the fighters' starts, where they meet.
        const TA3f C = Fight->Centre();
        const float R = std::min(Fight->Reach(), FightFrame);
        FramedBox = {TA3f{C[0] - R, 0, C[2] - R}, TA3f{C[0] + R, 200, C[2] + R}};
    } else {
        // The camera frames the bodies, not the floor, from low down.
        for (TMotileDynamics* B : Bodies)
            if (B->CObj) Framed.push_back(B->CObj);
    }
    ViewDir = BodyViewFrom;
    Asks = ContentLighting(Pending, false);
    return true;
}

TContentLighting ContentLighting(const std::vector<std::unique_ptr<T3DNode>>& Nodes, bool GridLevel) {
    TContentLighting L;
    bool ReceivesAO = false;
    std::vector<const T3DNode*> Todo;
    for (const auto& N : Nodes)
        if (N) Todo.push_back(N.get());
    while (!Todo.empty()) {
        const T3DNode* N = Todo.back();
        Todo.pop_back();
        if ((N->NodeFlag & 0x5F) == NK_LightSource) L.HasLights = true;
        if (const auto* G = IsGeometryFlag(N->NodeFlag) ? dynamic_cast<const TGeometry*>(N) : nullptr) {
            if (G->ObjFlag & OF_ReceivesAO) ReceivesAO = true;
            for (const SharedSubObject& S : G->SubObj)
                if (S && S->Material && (S->Material->MatParamsEx & MPX_ScreenReflection)) L.Bloom = true;
        }
        for (const auto& C : N->ChildList())
            if (C) Todo.push_back(C.get());
    }
    // The ambient-light volume lies over a grid level's cells (its voxel lights fill it): a level
    // gets it as the game gives it to every level. Without a grid it would hold no cell to light.
    if (GridLevel) L.AOMapMode = 2;
    else if (ReceivesAO) L.AOMapMode = 1;
    return L;
}

void TContentViewer::Open(std::ostream& OutStream) {
    Out = &OutStream;
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Pending)
        if (N) Top.push_back(Scene->AddChild(std::move(N)));
    // Content without a light of its own is lit by the viewer, through the scene like any light,
    // and gets an ambient light through the scene's environment.
    DefaultLight = nullptr;
    if (!Asks.HasLights) {
        P3DNode L = Scene->AddChild(MakeViewerLight(LightFrom));
        DefaultLight = static_cast<TLightSource*>(L);
        Top.push_back(L);
        if (!Scene->Environment) {
            auto Env = std::make_unique<TViewerEnvironment>();
            Scene->Environment = Env.get();
            Scene->AddPlugin(std::move(Env));
        }
    }
    // Screen reflections are built into the shaders as the content is appended.
    if (Asks.Bloom && !Scene->Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(Scene->Renderer[0].get())) R->SetLocalReflect(true);
    for (P3DNode N : Top) N->Updatematrices();
    // Simulating, the scene gets its simulation from the program's simulation thread before its
    // content joins (as the game's scene task gives a scene one), and the content joins it as it is
    // appended. A body's set-up then runs on that thread.
    if (Simulate) {
        Scene->NodeFlag |= NF_Dynamic;
        AddSceneSimulation(*Scene);
    }
    Scene->AppendContent(Top);
    // The terrain's first block is in the scene before the first frame, as a map shows in the game.
    if (!TerrainEntry.empty()) {
        if (LoadStaticTerrain(*Scene, {TerrainEntry.data(), TerrainEntry.size()}, TerrainEntryName)) {
            if (TStaticTerrain* T = StaticTerrainOf(*Scene)) {
                T->Preload();
                Terrain = T;
            }
        }
        TerrainEntry.clear();
    }
    if (Fight) Fight->Arm(*Scene);
    // The content's bounds: the camera is placed to see all of it.
    TA3f Lo{1e30f, 1e30f, 1e30f}, Hi{-1e30f, -1e30f, -1e30f};
    // Every node of the content, children too (a body's limbs hang below its pelvis).
    std::vector<P3DNode> All;
    if (Framed.empty()) {
        for (size_t I = 0; I < Top.size(); ++I) All.push_back(Top[I]);
    } else {
        for (const T3DNode* N : Framed) All.push_back(const_cast<P3DNode>(N));
    }
    for (size_t I = 0; I < All.size(); ++I)
        for (const auto& C : All[I]->ChildList())
            if (C) All.push_back(C.get());
    for (P3DNode N : All) {
        // The geometry's bounds (a light's radius is its reach, not its size).
        if (!IsGeometryFlag(N->NodeFlag) || !std::isfinite(N->RExt)) continue;
        for (size_t K = 0; K < 3; ++K) {
            // The node's box turned into the world's axes where it has one (a floor is flat),
            // else its bounding sphere.
            float Reach = N->RExt;
            if (N->CBExt[0] > 0 || N->CBExt[1] > 0 || N->CBExt[2] > 0)
                Reach = std::fabs(N->WrlMat[0][K]) * N->CBExt[0] + std::fabs(N->WrlMat[1][K]) * N->CBExt[1] +
                        std::fabs(N->WrlMat[2][K]) * N->CBExt[2];
            Lo[K] = std::min(Lo[K], N->WCnt[K] - Reach);
            Hi[K] = std::max(Hi[K], N->WCnt[K] + Reach);
        }
    }
    if (Lo[0] > Hi[0]) Lo = Hi = {};
    if (FramedBox) Lo = FramedBox->first, Hi = FramedBox->second;
    if (!Framed.empty()) {
        // Framed bodies are given room about them to stagger, fall and lie in.
        const float Room = 0.4f * (Hi[1] - Lo[1]);
        for (size_t K : {size_t(0), size_t(2)}) Lo[K] -= Room, Hi[K] += Room;
        // And room above, where a body lifted to be dropped still shows.
        Hi[1] += DropHeight / 2;
    }
    Floor = Lo[1];
    for (size_t K = 0; K < 3; ++K) Centre[K] = (Lo[K] + Hi[K]) / 2;
    // Framed bodies are looked at level with their middle (the room above is for a drop).
    if (!Framed.empty()) Centre[1] = Lo[1] + (Hi[1] - DropHeight / 2 - Lo[1]) / 2;
    Radius = std::max(20.0f, 0.5f * std::sqrt((Hi[0] - Lo[0]) * (Hi[0] - Lo[0]) + (Hi[1] - Lo[1]) * (Hi[1] - Lo[1]) +
                                              (Hi[2] - Lo[2]) * (Hi[2] - Lo[2])));
    Pending.clear();
    FlushTexUploads();
    // The keys move the focus over the ground (never down through it): horizontally, pushed out of
    // geometry, and never below the content's lowest point.
    TNavigationParams Nav{NM_Orbit | NM_WheelZoom | NM_Keys | NM_Brake | NM_Horizontal | NM_PushOut};
    Nav.ViewDstMin = std::max(1.0f, Radius * 0.05f);
    Nav.ViewDstMax = Radius * 6;
    Nav.MinYPos = Floor;
    Nav.MaxYPos = Floor + Radius * 8;
    // A held key crosses the content at about its radius a second (the navigation's own default,
    // made for a level, has no drag: the focus would leave a room in a fraction of a second and
    // the picture go black): the acceleration is scaled to the content, and the drag keeps a
    // fiftieth of the speed per second, so it comes to that pace within a quarter second.
    Nav.MovAcl = Radius * 7;
    Nav.MovDrg = 0.02f;
    TSceneViewOptions O;
    O.NavParams = &Nav;
    O.Simulate = false;
    // What the content asks of the renderer: the bloom its screen reflections read, the
    // ambient-occlusion map its geometry or its grid level takes.
    O.EnableBloom = Asks.Bloom;
    O.MinAOMapMode = Asks.AOMapMode;
    O.Maximise = true;
    // Looking down into the content from above and to one side, far enough to see all of it.
    Task = OpenSceneViewport(std::move(Scene), &O);
    T3DViewport& V = *Task->View;
    TCamera& Cam = *V.Camera;
    TA3f Dir = ViewDir;
    if (!Sky.empty()) Dir = OpenSky(V);
    NormaliseVec3(Dir);
    const float Aspect = V.View->ViewAspect > 0 ? V.View->ViewAspect : 4.0f / 3.0f;
    const float D = FitDistance(Lo, Hi, Centre, Dir, Cam.FoV, Aspect);
    Cam.Target->LclMat[3] = Centre;
    Cam.Target->Updatematrices();
    Cam.LclMat[3] = {Centre[0] + Dir[0] * D, Centre[1] + Dir[1] * D, Centre[2] + Dir[2] * D};
    Cam.ClipRng = {std::max(1.0f, D * 0.01f), D * 20};
    Cam.Updatematrices();
    Cam.LookAtTarget();
    Cam.Updatematrices();
    Cam.ValidateID = 0;
    V.View->UpdateProjection();
    // The controller takes the camera as it now stands.
    Task->NavCtrl->SetParams(Nav);
    Task->NavCtrl->UpdateTime = uint32_t(MainState().GameTime);
    V.AddCursorAction(BST_Click | MB_Left, {PickAction, this});
    if (Simulate && !Bodies.empty())
        V.OnKeyDown = [this](int32_t Key, int32_t) { BodyKey(Key); };
    // The keys work from the start, without a click first: the viewport holds the GUI's focus and
    // the window the keyboard's.
    V.Activate(-1);
    PlatFocusWindow(WindowState().MainWindow);
    FocusKeeper = this;
    ApplicationHandler.Add(KeepFocusOnViewport, HookOrder::AppCountFrames);
    if (Terrain) {
        TerrainViewer = this;
        TerrainFrames = TerrainSettleFrames;
        ApplicationHandler.Add(KeepDrawingTerrain, HookOrder::AppCountFrames);
    }
    if (Simulate) {
        // The viewer's scene has no weather of its own: a steady breeze blows its cloth.
        SceneWindStrength = [](const TScene&) { return ViewerWind; };
        SimulatedViewer = this;
        if (!OnContextShutdown.Contains(CloseSimulatedViewer)) OnContextShutdown.Add(CloseSimulatedViewer, ShutdownSimulatedViewer);
    }
}

bool TContentViewer::BodyKey(int32_t Key) {
    TSimThread* Thread = SimulationThread();
    if (!Thread || Bodies.empty() || (Key != 'P' && Key != 'H')) return false;
    // Sideways to the view: across the screen from left to right.
    TA3f Across{0, 0, 0};
    if (Task && Task->View && Task->View->Camera) Across = Task->View->Camera->WrlMat[0];
    Across[1] = 0;
    if (DotVec3(Across, Across) < 1e-6f) Across = {1, 0, 0};
    NormaliseVec3(Across);
    // The bodies live as long as the scene, and the scene's simulation (whose thread runs the
    // request) goes before the scene.
    Thread->QueueRequest([Bodies = Bodies, Key, Across] {
        for (TMotileDynamics* B : Bodies) {
            if (Key == 'P') PushBody(*B, Across, PushStrength);
            else DropBody(*B, DropHeight);
        }
        return false;
    });
    return true;
}

void TContentViewer::PickAction(void* Obj, TCursor& Cursor, int32_t& Result, TCursorUpdateProc&) {
    auto& Self = *static_cast<TContentViewer*>(Obj);
    if (!Self.Task || !Self.Task->View) return;
    T3DViewport& V = *Self.Task->View;
    const TA2i P = V.ViewToClient(Cursor.X, Cursor.Y);
    TViewportPick Pick;
    if (PickViewportNode(*V.View, Pick, float(P[0]), float(P[1])) && Pick.HitNode) {
        const std::string Name = CStrToPChar(Pick.HitNode->Name);
        Self.Printed.push_back(Name);
        if (Self.Out) *Self.Out << Name << std::endl;
    }
    Result |= 1;
}

void TContentViewer::Close() {
    if (SimulatedViewer == this) SimulatedViewer = nullptr;
    // Simulating, the thread stops before anything it steps goes (as the game's module table
    // ends it first); it lets go of the scene, which then goes with its task.
    if (Simulate) FinaliseSimulationThread();
    // The fight's AI and level go while the scene (which points at the level) still stands.
    Fight.reset();
    if (FocusKeeper == this) FocusKeeper = nullptr;
    ApplicationHandler.Remove(KeepFocusOnViewport);
    if (TerrainViewer == this) TerrainViewer = nullptr;
    ApplicationHandler.Remove(KeepDrawingTerrain);
    Terrain = nullptr;
    // The manager lets go of the scene's lists before the scene goes (with its viewport).
    static TSceneMaterials Parked;
    if (Manager) Manager->AttachScene(Parked);
    // The task may be gone already: the GUI frees every task when the window closes.
    const auto& Apps = TaskbarState().AppTasks;
    if (Task && std::any_of(Apps.begin(), Apps.end(), [&](const TApplicationTask& A) { return A.Intrfc == Task; })) {
        if (TGUITask* T = Task->Task) T->Close(nullptr);
        FreeClosedForms();
    }
    Task = nullptr;
    DefaultLight = nullptr;
    Bodies.clear();
    Framed.clear();
    FramedBox.reset();
    Scene.reset();
    // The tile sets the level was built from hold the manager's materials: they go first.
    FreeGridEnvBuilder();
    TileSets.reset();
    Manager.reset();
    TextureLibraries.clear();
    ProjectManager.reset();
    // The simulate mode's animation set was read from it; the set is the module's.
    ResourcePackage.reset();
    if (Simulate) SceneWindStrength = nullptr;
}

namespace {

constexpr const char* LmcViewUsage =
    "usage: lmcview file.lmc | lmcview package.lpk entry | lmcview --character [record.qvc] |\n"
    "       lmcview --simulate [--fight | file.lmc | package.lpk entry]   [--frames=N]\n"
    "       lmcview --sky=dawn|noon|dusk|night|storm (file.lmc | package.lpk entry)\n";

// What --help prints: the usage and the viewer's controls.
void PrintLmcViewHelp(std::ostream& Out) {
    Out << LmcViewUsage
        << "Draws a content file (or an entry of a package) in a window with the game's materials.\n"
           "  right button drag   orbit the focus\n"
           "  wheel               zoom\n"
           "  movement keys       move the focus over the floor\n"
           "  left click          print the name of the node under the pointer\n"
           "  Alt+F4, Ctrl+C      quit\n"
           "  --frames=N          quit by itself after N frames\n"
           "  --character [file]  a character the game's character factory builds from a character\n"
           "                      record (a stored record; without one, the sample's dressed character)\n"
           "  --simulate          step the scene as the game does (its simulation thread); the\n"
           "                      character bodies in it stand. Without content: the sample body\n"
           "                      standing on the sample floor, where\n"
           "    P                 pushes it sideways (it staggers)\n"
           "    H                 lifts it 150 units and lets it fall\n"
           "  --simulate --fight  two armed NPCs of the game's AI fighting on the sample floor\n"
           "  --sky=NAME          the content outdoors under the generated sky at dawn, noon, dusk,\n"
           "                      night or in a storm, seen from low down towards the sun (the moon);\n"
           "                      a map from a package stands on its terrain (its name with .lmt)\n";
}

}  // namespace

TA3f TContentViewer::OpenSky(T3DViewport& V) {
    auto* Env = V.View && V.View->Scene ? dynamic_cast<TSceneEnvironment*>(V.View->Scene->Environment) : nullptr;
    if (!Env) return ViewDir;
    Env->FogMode = 1;
    Env->HorizonDst = std::max(20000.0f, Radius * 40);
    Env->UpdateFogDists();
    ApplyNamedSky(*Env, Sky);
    if (!Env->SkyGen) return ViewDir;
    const TA3f& Body = Sky == "night" ? Env->SkyGen->MoonDir : Env->SkyGen->SunDir;
    TA3f Dir{-Body[0], 0, -Body[2]};
    if (LengthSqVec3(Dir) < 1e-4f) Dir = {0, 0, 1};
    NormaliseVec3(Dir);
    Dir[1] = 0.15f;   // a little above the content, the horizon in the picture's lower half
    return Dir;
}

int RunLmcView(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    std::vector<std::string> Files;
    std::string Sky;
    bool Character = false, Simulate = false, Fight = false;
    for (const std::string& A : Args) {
        if (A == "--help" || A == "-h") {
            PrintLmcViewHelp(Out);
            return 0;
        }
        if (A == "--character") {
            Character = true;
            continue;
        }
        if (A == "--simulate" || A == "--fight") {
            (A == "--fight" ? Fight : Simulate) = true;
            continue;
        }
        if (A.rfind("--sky=", 0) == 0) {
            Sky = A.substr(6);
            if (Sky != "dawn" && Sky != "noon" && Sky != "dusk" && Sky != "night" && Sky != "storm") {
                Err << "lmcview: unknown sky " << Sky << "\n" << LmcViewUsage;
                return 2;
            }
            continue;
        }
        if (A.rfind("--frames=", 0) != 0 && A.rfind("--", 0) == 0) {
            // Taken for a file name, a mistyped option ended in "Cannot read".
            Err << "lmcview: unknown option " << A << "\n" << LmcViewUsage;
            return 2;
        }
        if (A.rfind("--frames=", 0) == 0) {
            char* End = nullptr;
            const long N = std::strtol(A.c_str() + 9, &End, 10);
            if (!End || *End || N <= 0) {
                Err << LmcViewUsage;
                return 2;
            }
            FramesLeft = int32_t(std::min<long>(N, INT32_MAX));
        } else {
            Files.push_back(A);
        }
    }
    const bool Bodies = Simulate && Files.empty();   // the sample body, or the fight
    if ((Character && (Files.size() > 1 || Simulate)) || (Fight && (!Simulate || !Files.empty())) ||
        (!Character && !Bodies && (Files.empty() || Files.size() > 2)) || (!Sky.empty() && (Character || Simulate))) {
        Err << LmcViewUsage;
        return 2;
    }
    TRenderHost Host;   // the engine's, the GUI's and the renderer's shares: the viewer has no game
    InstallHost(&Host);
    InitialiseModules(Simulate ? SimulatingViewerModules() : !Sky.empty() ? SkyViewerModules() : ContentViewerModules());
    int Code = 0;
    {
        TSinkToStream Sink(Err);
        MainState().AppTitle = "lmcview";
        TContentViewer Viewer;
        Viewer.Simulate = Simulate;
        Viewer.Sky = Sky;
        // The window first: the materials and the scene are made for its context.
        if (!CreateMainWindow(0, 0, 1024, 768, CMW_Centre) || !MainState().GLRunning) {
            Err << "lmcview: no window could be opened\n";
            Code = 1;
        } else if (GameStart(), !(Character ? Viewer.LoadCharacter(Files.empty() ? std::string() : Files[0], MainState().ExeDir)
                                  : Bodies  ? Viewer.LoadSampleBodies(MainState().ExeDir, Fight)
                                            : Viewer.Load(Files, MainState().ExeDir))) {
            Code = 1;
        } else {
            Viewer.Open(Out);
            if (FramesLeft > 0) ApplicationHandler.Add(CountDownFrames, HookOrder::AppCountFrames);
            RunMessagePump();
            ApplicationHandler.Remove(CountDownFrames);
            Viewer.Close();
        }
        Viewer.Close();
        if (WindowState().MainWindow) DestroyMainWindow();
    }
    FinaliseModules();
    InstallHost(nullptr);
    return Code;
}
