#include "game/ui/items/QV_ItemRenderer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LMP_Resample_Kaiser.h"
#include "core/maths/LM_Matrices.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/items/QV_ItemLights.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemBloom.h"
#include "game/ui/items/QV_ItemIconCache.h"
#include "render/materials/LM_Materials.h"
#include "render/effects/LM_Bloom.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_Picking.h"
#include "render/views/LM_RenderToImage.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

using TItemClock = std::chrono::steady_clock;
double MsSince(TItemClock::time_point T0) { return std::chrono::duration<double, std::milli>(TItemClock::now() - T0).count(); }

constexpr uint32_t ItemImageFlags = 0x20000000;
constexpr TA3f ItemCameraPos{500, 0, 0};
constexpr float ItemCameraFoV = 30;
constexpr float ItemNearClip = 10;
constexpr float ItemBloom = 0.8f;
constexpr TA3f ItemAmbient{0.41f, 0.42f, 0.43f};
constexpr TA4f ItemAmbientTint{0.75f, 0.75f, 0.75f, 0.75f};
constexpr uint32_t ItemShadowDetail = 3;
constexpr float ItemMinShadowRadius = 300;
constexpr float ItemShadowBias = 0.5f;

// The bounding sphere of every drawn node below (and including) Node, in scene space.
void GrowBounds(const T3DNode& Node, bool& Any, TA3f& Lo, TA3f& Hi) {
    if (IsGeometryFlag(Node.NodeFlag) && Node.RExt > 0) {
        for (int32_t K = 0; K < 3; ++K) {
            const float L = Node.WCnt[size_t(K)] - Node.RExt, H = Node.WCnt[size_t(K)] + Node.RExt;
            Lo[size_t(K)] = Any ? std::min(Lo[size_t(K)], L) : L;
            Hi[size_t(K)] = Any ? std::max(Hi[size_t(K)], H) : H;
        }
        Any = true;
    }
    for (const auto& C : Node.ChildList())
        if (C) GrowBounds(*C, Any, Lo, Hi);
}

// The x and y extent, in camera space, of Node: its vertices for a mesh, else its box's corners.
TA2f CameraExtent(const T3DNode& Node, const TA4x3f& Cam) {
    TA2f Lo{1e30f, 1e30f}, Hi{-1e30f, -1e30f};
    auto Take = [&](const TA3f& Local) {
        TA3f C;
        TransformVec3(C, Local, Node.WrlMat);
        InvTransformVec3(C, C, Cam);   // x right, y up across the view
        for (int32_t K = 0; K < 2; ++K) {
            Lo[size_t(K)] = std::min(Lo[size_t(K)], C[size_t(K)]);
            Hi[size_t(K)] = std::max(Hi[size_t(K)], C[size_t(K)]);
        }
    };
    const auto* Mesh = dynamic_cast<const TMesh*>(&Node);
    const int32_t Stream = Mesh ? Mesh->FindVertexData(VD_Positions) : -1;
    if (Stream >= 0 && Mesh->VrtDat[size_t(Stream)].Form() == VD_FormF3 && Mesh->VrtDat[size_t(Stream)].Entries > 0) {
        const TVertexData& D = Mesh->VrtDat[size_t(Stream)];
        const TA3f* P = D.As<TA3f>();
        for (int32_t I = 0; I < D.Entries; ++I) Take(P[I]);
    } else {
        for (int32_t I = 0; I < 8; ++I)
            Take({Node.LCnt[0] + ((I & 1) ? Node.CBExt[0] : -Node.CBExt[0]), Node.LCnt[1] + ((I & 2) ? Node.CBExt[1] : -Node.CBExt[1]),
                  Node.LCnt[2] + ((I & 4) ? Node.CBExt[2] : -Node.CBExt[2])});
    }
    return {Hi[0] - Lo[0] + 0.0001f, Hi[1] - Lo[1] + 0.0001f};
}

// Where the camera looks from: +x, as long as the item shows its broad side that way. Items modelled
// flat across another axis (a blade whose width runs along x, a shield lying in the x-z plane) are
// seen from that axis instead, so no picture is of an item's edge. The axis of the first node's
// smallest box extent decides; x wins ties within a tenth.
TA3f PictureDirection(const T3DNode& First) {
    const TA3f& E = First.CBExt;
    TA3f Axis{1, 0, 0};
    float Least = E[0] * 0.9f;
    if (E[2] < Least) {
        Axis = {0, 0, 1};
        Least = E[2];
    }
    if (E[1] < Least) Axis = {0, 1, 0};
    TA3f World;
    RotateVec3(World, Axis, First.WrlMat);
    return World;
}

// Back to plain drawing after the view's post-processing: no programs, no textures, unlit white, so
// the coverage pass starts from a known state.
void PlainDrawingState() {
    ResetTexUnitCache();
    TShader S;
    S.EmisT = {1, 1, 1, 1};
    S.DiffT = {1, 1, 1, 1};
    S.BlendFunc = 0x203;
    S.ShdrVBFrmt = VB_Positions;
    ApplyShader(S);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetLighting(false);
    BindTexture(0, nullptr, 0);
}

bool CapIsOn(GLenum Cap) {
    GLint On = 0;
    GL.GetIntegerv(Cap, &On);
    return On != 0;
}
void SetCapTo(GLenum Cap, bool On) {
    if (On) GL.Enable(Cap);
    else GL.Disable(Cap);
}

void ItemPictureLog(const std::string& Text) { ReportMessage(MK_LogOnly, "Item pictures", Text); }

void ClearImage(PLMImage& Img) {
    if (Img) std::memset(Img->Data, 0, size_t(Img->Size[0]) * size_t(Img->Size[1]) * 4);
}

}  // namespace

// -- The renderer ---------------------------------------------------------------------------------

TItemRenderer::TItemRenderer(int32_t IconSize)
    : Parked(std::make_unique<TSceneMaterials>()), Manager(std::make_unique<TMaterialManager3>()) {
    // The scene's shadows are made at detail 3 whatever the player chose: pictures look the same on
    // every machine.
    const int32_t KeptDetail = IniState().ShadowDetail;
    IniState().ShadowDetail = int32_t(ItemShadowDetail);
    ItemScene = std::make_unique<TScene>(true);
    IniState().ShadowDetail = KeptDetail;
    ItemScene->MinSdwRds = ItemMinShadowRadius;
    ItemScene->ShadowDepthBias = ItemShadowBias;
    Manager->AttachScene(ItemScene->Mat);
    if (!ItemScene->Environment) AttachSceneEnvironment(*ItemScene);
    if (auto* Env = dynamic_cast<TSceneEnvironment*>(ItemScene->Environment)) {
        Env->SetAmbientLight(ItemAmbient);
        Env->SetAmbientTint(ItemAmbientTint);
    }
    if (!ItemScene->Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(ItemScene->Renderer[0].get())) R->Materials = Manager.get();

    ItemView = std::make_unique<T3DView>();
    ItemView->SetScene(ItemScene.get());
    ItemView->Camera->FoV = ItemCameraFoV;
    ItemView->Camera->ClipRng[0] = ItemNearClip;
    ItemView->Camera->LclMat[3] = ItemCameraPos;
    ItemView->OwnTgt->LclMat[3] = {0, 0, 0};
    ItemView->OwnTgt->Updatematrices();
    ItemView->Camera->Updatematrices();
    ItemView->Camera->LookAtTarget();
    // The view keeps a colour buffer of its own between pictures.
    ItemView->AddBufferUser();
    ItemView->ExpColEnabled = true;
    ItemView->SharpenEnabled = true;
    ItemView->BloomStr = ItemBloom;
    ItemView->SetBloomEnabled(true);
    ItemView->UpdatePostProcessing();
    UpdateSize(IconSize);
}

TItemRenderer::~TItemRenderer() {
    Coverage.reset();
    ReleaseTarget();
    // The view leaves first; the manager is moved off the scene's lists before the scene goes, and
    // frees its materials last.
    ItemView.reset();
    Manager->AttachScene(*Parked);
    ItemScene.reset();
    Manager.reset();
}

void TItemRenderer::UpdateSize(int32_t IconSize) {
    Size = std::max(1, IconSize);
    ItemView->SetViewSize(2 * Size, 2 * Size);
    RImg = CreateImageBlock(2 * Size, 2 * Size, ItemImageFlags, PF_RGBA8);
    SImg = CreateImageBlock(Size, Size, ItemImageFlags, PF_RGBA8);
}

bool TItemRenderer::ReadModel(const uint8_t* Bytes, size_t Bytesn, const std::string& Name, std::vector<OwnedNode>& Nodes,
                              std::string& Error) {
    const auto T0 = TItemClock::now();
    Nodes.clear();
    ClearImage(SImg);   // a model that fails leaves no earlier picture behind
    ItmExt = {};
    TLMCReader Reader;
    Reader.FileName = Name;
    Reader.NoBuildkdT = true;     // a picture needs no collision queries
    Reader.NoNodeChunks = true;   // nor animation or morphs
    TMaterialManager3* M = Manager.get();
    Reader.GetMaterial = [M](const CStr& N) -> TMaterial* { return M->GetMaterial(N); };
    Reader.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes), uint32_t(Bytesn)));
    const bool Ok = Reader.ReadIntoScene(*ItemScene, Nodes);
    Times.Read = MsSince(T0);
    // A model the reader refused is no picture, even where it kept some nodes: the picture would be
    // of part of an item, or of nothing.
    if (!Ok) {
        Error = Reader.LastError.empty() ? Name + ": the content could not be read" : Reader.LastError;
        Nodes.clear();
        return false;
    }
    std::erase_if(Nodes, [](const OwnedNode& N) { return !N; });
    if (Nodes.empty()) {
        Error = Name + ": the model has no top-level node";
        return false;
    }
    return true;
}

bool TItemRenderer::RenderItem2(std::vector<OwnedNode> Nodes, bool Zoom, std::string& Error) {
    Times = {Times.Read, 0, 0, 0, 0};
    ClearImage(SImg);
    ItmExt = {};
    std::erase_if(Nodes, [](const OwnedNode& N) { return !N; });
    if (Nodes.empty()) {
        Error = "no nodes to picture";
        return false;
    }
    const auto T0 = TItemClock::now();
    FlushTexUploads();
    // The engine's current scene is the game's again afterwards: the picture's scene is private.
    TScene* const GameScene = ScenesState().CurrentScene;
    ScenesState().CurrentScene = ItemScene.get();
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes) Top.push_back(ItemScene->AddChild(std::move(N)));
    for (P3DNode N : Top) N->Updatematrices();
    ItemScene->AppendContent(Top);
    FlushTexUploads();

    // Framing: small items keep a margin (radius 10 is framed as 40; from 70 up nothing changes).
    bool Any = false;
    TA3f Lo{}, Hi{};
    for (P3DNode N : Top) GrowBounds(*N, Any, Lo, Hi);
    T3DNode Frame;
    if (Any) {
        for (int32_t K = 0; K < 3; ++K) Frame.WCnt[size_t(K)] = (Lo[size_t(K)] + Hi[size_t(K)]) * 0.5f;
        TA3f Half;
        SubVec3To(Half, Hi, Frame.WCnt);
        Frame.RExt = std::sqrt(DotVec3(Half, Half));
    }
    float Factor = 0.9f;
    if (!Zoom) {
        Frame.RExt = std::max(Frame.RExt, Frame.RExt * 0.5f + 35.0f);
        Factor = 1;
    }
    T3DView& V = *ItemView;
    const TA3f Dir = PictureDirection(*Top[0]);
    const float Far = ItemCameraPos[0];
    V.Camera->LclMat[3] = {Dir[0] * Far, Dir[1] * Far, Dir[2] * Far};
    V.OwnTgt->LclMat[3] = {0, 0, 0};
    V.OwnTgt->Updatematrices();
    V.Camera->Updatematrices();
    FrameSceneInView(V, &Frame, Factor);
    V.OwnTgt->Updatematrices();
    V.Camera->Updatematrices();
    V.Camera->LookAtTarget();
    V.Camera->ValidateID = 0;
    V.UpdateProjection();
    V.UpdateViewer();

    // The picture's size: the first node across the camera, scaled from scene units at the target's
    // distance to icon pixels.
    const TA2f Ext = CameraExtent(*Top[0], V.Camera->WrlMat);
    TA3f ToTarget;
    SubVec3To(ToTarget, V.Camera->WrlMat[3], V.OwnTgt->WrlMat[3]);
    const float Dist = std::max(std::sqrt(DotVec3(ToTarget, ToTarget)), 1e-3f);
    const float E = float(Size) * V.PrjMat[0][0] / Dist * 0.5f;
    ItmExt = {Ext[0] * E, Ext[1] * E};

    bool Done = true;
    ItemScene->Validate(Done);
    std::string Why;
    const bool Rendered = RenderPicture(Why);
    // The model is consumed whatever happened.
    for (P3DNode N : Top) ItemScene->RemoveNode(N, RM_Free);
    ItemScene->Validate(Done);
    ScenesState().CurrentScene = GameScene;
    Times.Render = MsSince(T0);
    if (!Rendered) {
        Error = Why;
        ItmExt = {};
        return false;
    }

    const auto T1 = TItemClock::now();
    if (!ResampleImage(*RImg, SImg, Size, Size)) {
        Error = "the picture could not be downsampled";
        ItmExt = {};
        return false;
    }
    Times.Downsample = MsSince(T1);
    const auto T2 = TItemClock::now();
    ThickenAlpha(*SImg);
    Times.Thicken = MsSince(T2);
    return true;
}

// One colour pass with bloom and one coverage pass, each read back once. The engine's image render
// averages eight jittered passes of each; a picture taken at twice its size and reduced by the
// Kaiser filter is supersampled already, and the single passes make it some forty times cheaper on
// a software rasteriser (an inventory of new items opens without a visible stall).
bool TItemRenderer::MakeTarget(int32_t W, int32_t H) {
    if (Target && Target->Size[0] == W && Target->Size[1] == H) return true;
    ReleaseTarget();
    if (!GLContextState().GLCaps.HasFBO || !GL.GenRenderbuffersEXT) return false;
    // Drawn with sRGB writes where the game's frames are, so the picture's colours are the world's.
    TargetSRGB = IniState().LinearRGB;
    GL.GenRenderbuffersEXT(1, &ColourRB);
    GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, ColourRB);
    GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, TargetSRGB ? GLenum(0x8C43) /*GL_SRGB8_ALPHA8*/ : GLenum(GL_RGBA8), W, H);
    GL.GenRenderbuffersEXT(1, &DepthRB);
    GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, DepthRB);
    GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, 0x81A6 /*GL_DEPTH_COMPONENT24*/, W, H);
    Target = std::make_unique<TFrameBuffer>();
    if (!Target->CreateFBO()) {
        ReleaseTarget();
        return false;
    }
    Target->SetSize(W, H);
    Target->Bind();
    GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, ColourRB);
    GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, 0x8D00 /*GL_DEPTH_ATTACHMENT_EXT*/, GL_RENDERBUFFER_EXT, DepthRB);
    const bool Complete = !GL.CheckFramebufferStatusEXT || GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    Target->UnBind();
    if (!Complete) ReleaseTarget();
    return Complete;
}

void TItemRenderer::ReleaseTarget() {
    Target.reset();   // the buffer that was current stays so
    if (ColourRB && GL.DeleteRenderbuffersEXT) GL.DeleteRenderbuffersEXT(1, &ColourRB);
    if (DepthRB && GL.DeleteRenderbuffersEXT) GL.DeleteRenderbuffersEXT(1, &DepthRB);
    ColourRB = DepthRB = 0;
}

bool TItemRenderer::RenderPicture(std::string& Error) {
    T3DView& V = *ItemView;
    auto* Main = dynamic_cast<TRenderer*>(V.Renderer);
    const int32_t W = V.ViewSize[0], H = V.ViewSize[1];
    if (!Main) {
        Error = "no renderer to picture the item with";
        return false;
    }
    // The picture is drawn into a buffer of its own: whatever the GUI has pushed on the window's
    // buffer (a window adding items while it paints) is left alone, and any icon size fits.
    if (!MakeTarget(W, H)) {
        Error = "no off-screen buffer of " + std::to_string(W) + " x " + std::to_string(H) + " for the picture";
        return false;
    }
    if (!RImg || RImg->Size[0] != W || RImg->Size[1] != H) RImg = CreateImageBlock(W, H, ItemImageFlags, PF_RGBA8);
    if (!RImg) {
        Error = "no memory for the picture";
        return false;
    }
    // The caller's state, left as it was found.
    GLfloat Clear[4] = {};
    GL.GetFloatv(0x0C22 /*GL_COLOR_CLEAR_VALUE*/, Clear);
    GLint PackAlign = 4;
    GL.GetIntegerv(0x0D05 /*GL_PACK_ALIGNMENT*/, &PackAlign);
    const bool CallerSRGB = CapIsOn(GL_FRAMEBUFFER_SRGB_), CallerMS = CapIsOn(0x809D /*GL_MULTISAMPLE*/);
    const float CallerLODBias = GLContextState().TexLODBias;
    SetSupersampleLODBias(4);   // the maps as sharp as for a supersampled frame
    Main->SceneEnv = dynamic_cast<TRenderEnvironment*>(ItemScene->Environment);
    TRenderEnvironment* Env = Main->SceneEnv;
    const TA4f Background = Env ? Env->BkgColr : TA4f{};
    if (Env) Env->BkgColr = {0, 0, 0, 1};   // the item stands on black: its colour is premultiplied
    GL.ClearColor(0, 0, 0, 1);
    GL.Disable(0x809D);
    Target->Bind();
    Target->Reset();
    GL.PixelStorei(0x0D05, 1);

    // Colour, then the view's bloom over it: worked out over the bytes read back where the item
    // bloom has the look (QV_ItemBloom.h), else drawn by the view.
    const TBloomEffect* Bloom = V.UsePostProcess ? V.BloomConv.get() : nullptr;
    const bool BloomHere = Bloom && !GPUBloom && TargetSRGB && Bloom->LinearRGBOn && std::fabs(Bloom->ColFilter[3]) <= 0.01f &&
                           !Bloom->BlurInRunning();
    SetCapTo(GL_FRAMEBUFFER_SRGB_, TargetSRGB);
    const bool Pushed = Target->GetViewport(0, 0, W, H);
    V.Render(0);
    PlainDrawingState();
    const auto TBloom = TItemClock::now();
    if (Bloom && !BloomHere) {
        V.PostProcess(MainState().FrameTime);
        PlainDrawingState();
    }
    if (Pushed) Target->ReleaseViewport();
    GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, RImg->Data);
    if (BloomHere) ApplyItemBloom(RImg->Data, W, H, {Bloom->Strength, Bloom->Radius, Bloom->Sharpen, Bloom->ExpEffect});
    Times.Bloom = MsSince(TBloom);
    if (Env) Env->BkgColr = Background;

    // Coverage: the same shader lists white on black, without sRGB encoding (it is a fraction).
    GL.Disable(GL_FRAMEBUFFER_SRGB_);
    // One coverage renderer for every picture: its programs are made once.
    if (!Coverage) Coverage = std::make_unique<TAlphaRenderer>();
    TAlphaRenderer& Alpha = *Coverage;
    Alpha.Scene = Main->Scene;
    Alpha.ShaderSet = Main->ShaderSet;
    V.Renderer = &Alpha;
    const std::vector<uint8_t> Cover = RenderAveragedPasses(V, 0, 0, 0, GL_RED);
    V.Renderer = Main;
    Target->UnBind();
    for (size_t I = 0; I < Cover.size() && I * 4 + 3 < size_t(RImg->ImgMemSz); ++I) RImg->Data[I * 4 + 3] = Cover[I];

    SetCapTo(GL_FRAMEBUFFER_SRGB_, CallerSRGB);
    SetCapTo(0x809D, CallerMS);
    GLContextState().TexLODBias = CallerLODBias;
    GL.PixelStorei(0x0D05, PackAlign);
    GL.ClearColor(Clear[0], Clear[1], Clear[2], Clear[3]);
    return true;
}

// -- The program's picture maker ------------------------------------------------------------------

TItemModelPictures::TItemModelPictures() = default;
TItemModelPictures::~TItemModelPictures() = default;

void TItemModelPictures::SetIconSize(int32_t IconSize) {
    Size = IconSize;
    if (ItemRender) ItemRender->UpdateSize(IconSize);
}

bool TItemModelPictures::MakePicture(uint32_t UID, uint32_t Key, TItemPicture& Out) {
    Out = {};
    std::vector<uint8_t> Data;
    TCItem Item{};
    if (!GetObjData(UID, Data) || !GetObjRecord(UID, PB_ItemRec, Item)) return false;
    TDataLibrary* Models = ObjectModels();
    std::string Entry = CStrToPChar(Item.ModelName);
    for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
    const std::string What = "Item picture " + std::to_string(UID) + " (" + (Entry.empty() ? "no model" : Entry) + ")";
    if (!Models || Entry.empty()) {
        ItemPictureLog(What + ": no objects package or no model name.");
        return false;
    }
    TMemoryBlock Block(MB_Heap);
    if (!Models->GetEntryData_N(StrToCStr(Entry), Block)) {
        ItemPictureLog(What + ": the model is not in " + Models->Source + ".");
        return false;
    }
    if (!MainState().GLRunning) return false;
    if (!ItemRender) ItemRender = std::make_unique<TItemRenderer>(Size > 0 ? Size : ItemIconSize());
    std::vector<OwnedNode> Nodes;
    std::string Error;
    if (!ItemRender->ReadModel(Block.Memory(), Block.Size(), Models->Source + ": " + Entry, Nodes, Error)) {
        ItemPictureLog(What + ": " + Error);
        return false;
    }
    // Items whose look follows their depletion show their lights dimmed by it.
    if (Item.ItemFlags & ItemFlagLookFollowsDepletion) {
        Nodes[0]->NodeState = Key;
        DimItemLights(*Nodes[0]);
    }
    if (!ItemRender->RenderItem2(std::move(Nodes), (Key & ItemStateCloseFramed) != 0, Error)) {
        ItemPictureLog(What + ": " + Error);
        return false;
    }
    Out.Image = ItemRender->SImg;
    Out.Extent = ItemRender->ItmExt;
    const TItemRenderTimes& T = ItemRender->Times;
    char Made[160];
    std::snprintf(Made, sizeof Made, ": made, %.0f x %.0f icon pixels (read %.0f ms, drawn %.0f ms).", Out.Extent[0], Out.Extent[1],
                  T.Read, T.Render);
    ItemPictureLog(What + Made);
    return true;
}
