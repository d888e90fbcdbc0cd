// The 3D view: the non-GUI half of every 3D display. It owns a camera, computes the perspective
// projection for a pixel size and an optional region of it, publishes the camera's view hull to
// its scene as one of the scene's view volumes (so each view has its own visibility bit), renders
// the scene through the scene's renderer with an optional sub-pixel frustum offset, projects camera
// points to view pixels and back, and keeps a copy of the last frame in a texture.
//
// The supersample pass state below is read by the renderer, the shader generator and the effects
// while one jittered pass of a supersampled frame is drawn; the viewport and render-to-image write
// it. The offset tables of the supersample modes come from the unit that makes them, through
// SupersampleOffsetsProc.
//
// Post-processing: while bloom or a colour filter is on, the view owns a bloom effect and holds a
// frame copy; after each frame its owner calls PostProcess, which copies the frame and draws it
// back through the effect.
//
// Threads: main thread only; Render, the frame copy and the post-processing need the GL context.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

class TAbstractRenderer;
class TBloomEffect;

inline constexpr float InfiniteViewDepth = 25000.0f;   // MaxDepth of a camera with far clip 0
inline constexpr TA3f DefaultCameraPos{-300, 200, 500};
// How far apart the eyes of a stereo frame are: each is half of it beside the camera.
inline constexpr float StereoEyeSeparation = 2.0f;

// The copy texture's size for a region of W x H pixels scaled by Scale: each side rounded, then
// capped at MaxSize with non-power-of-two textures, else raised to the next power of two (capped).
TA2i ViewBufferSize(int32_t W, int32_t H, float Scale, bool NonPow2, int32_t MaxSize);

// The merge program of Inputs textures (1 to T3DView::MaxMergeInputs) on units 0 up, all read at
// texture coordinate 0: colour = the sum of texture i x local[i].x, alpha = local[MergeShareParam].x.
inline constexpr int32_t MergeShareParam = 8;
std::string MergePassesText(int32_t Inputs);

class T3DView {
public:
    T3DView();                         // own camera at DefaultCameraPos looking at the origin
    ~T3DView();
    T3DView(const T3DView&) = delete;
    T3DView& operator=(const T3DView&) = delete;

    void SetScene(TScene* NewScene);
    void SetViewSize(int32_t Wdt, int32_t Hgt);
    void SetViewRegion(const TRect& R);
    void UpdateProjection();
    void UpdateViewBuffer(TTexture& Tex, float Scale);
    void ReleaseViewBuffer();          // the copy texture's GL storage (and the held passes')
    void ReleaseHeldTargets();         // the held passes' frame-buffer objects and depth buffer
    void KeepHeldSRGB(bool SRGB);      // the held textures in sRGB storage or not (made again on a change)
    void UpdateHeldTexture(TTexture& Tex);   // a held pass's texture at the copy's size
    // Real-time supersampling on: the held textures live with the copy (the first MaxCopiedPasses
    // made with it, the others on first use; all sized with it); off: they go, with their targets.
    void SetHoldsPasses(bool On);
    void ReleaseCopyTexture(TTexture& Tex);
    bool UpdateViewer();               // the scene's viewer callback: true when the viewer moved
    void ComputeViewHull();
    // Mode 0 the whole frame, 1 the preparation only, 2 the drawing only; the offsets shift the
    // frustum window in near-plane units (sub-pixel jitter). While the frame's StereoEye is 1
    // (left) or 2 (right) the scene is seen from that eye, beside the camera along its own x
    // axis; VwrMat is the centred viewer again afterwards.
    void Render(int32_t Mode, float OfsX = 0, float OfsY = 0);
    void UpdateRenderProjection(float OfsX, float OfsY);   // CurPrj of the render, as Render sets it
    // Camera space to view pixels (x right, y down, z the depth) and back. A point at or behind
    // the eye lands on the view's edge.
    TA3f Project(const TA3f& P) const;
    TA3f UnProject(const TA3f& P) const;
    // A point of the scene to view pixels through the camera; false when it is behind the eye.
    bool ProjectScenePoint(const TA3f& P, TA2f& Pixel) const;
    // The frame copy: a user more or less (the copy texture exists while there is one), the
    // current frame buffer's region copied in, and the copy drawn back over the view's region with
    // an opacity (1: replaces what is there; below: blended over it).
    void AddBufferUser();
    void RemoveBufferUser();
    void CopyToBuffer();
    bool CopyFrameInto(TTexture& Tex);   // the region into any of the view's textures; false without one
    void RestoreBuffer(float Opacity);
    // The same quad drawn opaque through an ARB fragment program the caller chose (and whose
    // textures it bound); afterwards no program and blending back to source alpha.
    void RestoreBufferPrg(GLuint Program);
    // Supersample passes merged a few at a time instead of one blend and copy each: HoldPass
    // copies the current frame buffer's region into held texture Slot (made at the copy's size on
    // first use); MergePasses draws, over the pass in the frame, the mean of the Kept passes in
    // the frame copy and the Held held passes, weighted so that the frame then holds the mean of
    // all Kept + Held + 1 passes. Program: MergePassesText (Kept > 0) + Held inputs, made by the
    // caller. Afterwards no program and blending back to source alpha.
    //
    // Where the driver has frame-buffer objects a held pass is better drawn straight into its
    // texture. PrepareHeldTargets makes the targets of slots 0 to Count - 1 (each its texture, with
    // a depth buffer all share) or finds them made; false when any of them cannot be had, and the
    // frame's held passes are then copies. EncodeSRGB: the buffer in force encodes as sRGB what is
    // drawn while the sRGB switch is on, and the targets must do the same (the held textures are
    // then kept sRGB, their bytes read by the merge as stored). BeginHeldPass binds a prepared
    // slot's target, its region and viewport those of the buffer in force moved so that the view's
    // region lands where HoldPass's copy would put it (false, nothing bound, when it cannot);
    // EndHeldPass binds that buffer again.
    // Without the copies a merge is the dearest step left, so it takes more passes at once.
    static constexpr int32_t MaxHeldPasses = 7;    // held passes one merge takes, drawn into targets
    static constexpr int32_t MaxCopiedPasses = 3;  // the same where each held pass is a copy
    static constexpr int32_t MaxMergeInputs = MaxHeldPasses + 1;   // textures one merge reads, held slots
    // The passes to hold for one merge: Targets says whether they are drawn into targets; a merge
    // reads one texture unit more than it holds passes.
    static int32_t HeldPassLimit(bool Targets);
    void HoldPass(int32_t Slot);
    bool PrepareHeldTargets(int32_t Count, bool EncodeSRGB);
    bool BeginHeldPass(int32_t Slot);
    void EndHeldPass(int32_t Slot);
    void MergePasses(int32_t Kept, int32_t Held, GLuint Program);
    // The frame's last passes all held (the last one too): ShowHeldPasses draws the region opaque
    // with the mean of the Kept passes in the copy and the Held held passes (Program: MergePassesText
    // of (Kept > 0) + Held inputs), so neither a blend over a pass in the frame nor a copy of the
    // result is needed. The picture then stays kept in those textures (BufferValid, PictureHeld)
    // until a copy is taken or they change. RestoreKept draws the kept picture back wherever it is:
    // from the held textures once (and copies it, so that later redraws read one texture), else
    // from the copy.
    void ShowHeldPasses(int32_t Kept, int32_t Held, GLuint Program);
    void RestoreKept();

    // -- Post-processing --
    // Bloom is on only where the driver has non-power-of-two textures, frame-buffer objects and
    // fragment programs; the scene's UseBloom says whether it is.
    void SetBloomEnabled(bool On);
    void SetBloomStrength(float Value);
    void SetColFilter(const TA4f& Filter);   // RGB multipliers and, in w, the filter's strength
    // The chain made or freed as bloom and the filter require, and handed the current look.
    void UpdatePostProcessing();
    // After a frame: the frame copied into the view's image-sized texture and drawn back over the
    // region through the bloom effect (depth test off), with the blur-in's colour while one runs.
    // Nothing without post-processing.
    //
    // PictureUnchanged: the frame holds the kept picture drawn back, nothing new (the caller's
    // word). The effect of an unchanged picture in an unchanged look is the picture drawn last time,
    // so it is kept: the first such frame copies its result, and the frames after draw that copy
    // back, texel for pixel, instead of reducing, blurring and drawing the effect again (on a
    // software rasteriser most of a still menu's frame). PostPictureKept says whether the next
    // unchanged frame can do so; its caller then need not draw the kept picture back first (the
    // copy covers the region opaque).
    // DecodeSRGB: the frame holds sRGB-encoded colour (an encoding frame with LinearRGB) while the
    // caller has sRGB writes off, as for every copy. The effect's arithmetic is meant for linear
    // colour: it then reads the frame through an sRGB texture, which decodes, and draws with sRGB
    // writes on, so its result is encoded again. Read as it is, an encoded value above about half
    // would be driven to white.
    void PostProcess(uint32_t NowMs, bool PictureUnchanged = false, bool DecodeSRGB = false);
    bool PostPictureKept() const;

    // -- Fields --
    std::function<bool()> PUpdateViewer;   // the scene's previous viewer callback
    TA2i ViewSize{1, 1};
    float ViewAspect = 1.0f;
    TRect ViewRgn{0, 0, 1, 1};
    TA3i BufSize{};
    TTexture BufferTex;
    std::array<TTexture, MaxMergeInputs> HeldTex;   // the passes HoldPass keeps for a merge
    // The held textures' targets, made on first use: the texture and size each was completed with
    // (a target that failed keeps Name 0 and Failed until its texture changes), and the shared depth.
    struct THeldTarget {
        std::unique_ptr<TFrameBuffer> Buffer;
        GLuint Name = 0;
        TA2i Size{};
        bool Failed = false;
    };
    std::array<THeldTarget, MaxMergeInputs> HeldTarget;
    bool HeldSRGB = false;             // the held textures encode as sRGB (see BeginHeldPass)
    int32_t SRGBDecodeSkips = -1;      // the driver can read an sRGB texture's bytes undecoded; -1 not asked yet
    GLuint HeldDepth = 0;
    TA2i HeldDepthSize{};
    uint32_t FrameCopies = 0;          // frame copies made (CopyFrameInto), ever: tests read it
    bool HoldsPasses = false;          // see SetHoldsPasses
    std::unique_ptr<TCamera> OwnCam;
    TCamera* Camera = nullptr;         // the owned one unless another was set
    std::unique_ptr<T3DNode> OwnTgt;
    TA4x4f VwrMat = IdentityMat4x4;
    TA4x4f PrjMat = IdentityMat4x4;
    TA4x4f CurPrj = IdentityMat4x4;
    float MaxDepth = 0;
    float PrjLft = 0, PrjBtm = 0;
    TScene* Scene = nullptr;           // borrowed
    TAbstractRenderer* Renderer = nullptr;   // borrowed: the scene's first
    TConvexVol ViewHull;
    int32_t BufferUse = 0;
    bool BufferValid = false;
    // The kept picture is the merge of the held passes, not the copy (see ShowHeldPasses): the
    // merge's inputs and program.
    bool PictureHeld = false;
    struct THeldPicture {
        int32_t Kept = 0, Held = 0;
        GLuint Program = 0;
    } HeldPicture;
    bool UseRegion = false;
    TA4x3f FarVrt{};
    int32_t ViewVolIdx = -1;
    uint32_t VisMask = 0;
    std::function<void()> CustomBkg;   // painted right after the clear
    uint32_t VNavMode = 0;
    // Quality settings the view's owner reads when it draws: the supersample level ("Supersample")
    // and the frame-rate display ("ShowFPS"); taken from the settings when the view is made.
    int32_t Supersample = 0;
    bool ShowFPS = false;
    std::unique_ptr<TBloomEffect> BloomConv;   // exists only while post-processing is on
    TA4f ColFilter{1, 1, 1, 0};
    float BloomStr = 1.0f;
    float BloomRds = 12.0f;            // the radius the chain is made with
    bool BloomEnabled = false;         // the effective value (see SetBloomEnabled)
    bool ExpColEnabled = true;         // the chain's exposure curves
    bool SharpenEnabled = false;
    bool UsePostProcess = false;
    // The post-processed picture kept (see PostProcess) and what it was made from.
    struct TPostLook {
        TA4i Region{};
        TA3i Size{};
        GLuint Image = 0, EffectFP = 0, FilterFP = 0;
        int32_t Radius = 0;
        float Strength = 0;
        TA4f ColFilter{};
        bool ExpEffect = false, Sharpen = false, LinearRGB = false;
        bool operator==(const TPostLook&) const = default;
    };
    TTexture PostTex;
    TTexture DecodeTex;   // the frame's bytes in sRGB storage, read decoded by the effect (DecodeSRGB)
    TPostLook PostLook;
    bool PostKept = false;
    bool PostDecoded = false;   // the kept result was made from the frame decoded (DecodeSRGB)

private:
    TPostLook CurrentPostLook() const;
    void DrawTextureOverRegion(TTexture& Tex, float Opacity);
    // MergePasses (over the pass in the frame, blended) and ShowHeldPasses (opaque) in one draw.
    void DrawMerge(int32_t Kept, int32_t Held, GLuint Program, bool OverFrame);
    void ForgetHeldPicture();          // the held textures go or change: no kept picture in them
};

// The unit's state in one record: tests reset it with ResetViewState(). Main thread.
struct TViewState {
    // The view most recently created or rendered; cleared when it is destroyed.
    T3DView* CurrentView = nullptr;

    // The supersample pass state (values at rest outside a jittered frame)
    int32_t MSPassMode = 0;
    int32_t MSSamples = 1;
    int32_t MSPass = 0;
    int32_t MSJitterIdx = 0;
    TA2f MSJitter{0, 0};
    float MSPassEnd = 0.5f;            // (pass + 1) / samples
    float MSPassRemain = 0.5f;         // 1 - pass / samples
    int32_t MSRenderMode = 0;
};
TViewState& ViewState();
void ResetViewState();

// The offsets of a supersample mode, in pixels (zero mean, within +-0.5): supplied by the unit
// that makes the tables; unset, every mode has one sample at the centre.
extern std::span<const TA2f> (*SupersampleOffsetsProc)(int32_t Mode);
// The state for pass Pass of mode Mode: its sample count from the mode's table, its jitter offset,
// and the fractions the renderer and the effects read.
void BeginSupersamplePass(int32_t Mode, int32_t Pass);
void EndSupersampling();               // back to the values at rest

// The scene unit's portal-scissor projection, through CurrentView; InitialiseRenderer installs it.
bool ProjectThroughCurrentView(const TA3f& P, TA2f& Pixel);
