// The game's own mouse cursor (see the header).
#include "game/ui/world/QV_GameCursor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "characters/body/QV_FrontEnd.h"
#include "core/base/LM_HookOrder.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/views/LM_GUI_3DViewport.h"

namespace {

// Picks, tints, turns and draws the mouse cursor from a texture atlas. DrawGameCursor gathers the
// state of the controls and the GUI, turns it into a kind, and from the kind gets the atlas cell,
// the colour and the up axis; those choosing functions work from their arguments alone. The atlas
// and the last drawn kind are shared through CursorState, and nothing is drawn until
// InitGameCursor has loaded the atlas with GL running.
constexpr float CursorHalf = 16;       // the picture is 32 x 32 pixels
constexpr float CursorCellSize = 0.25f;
constexpr float PointerTiltDeg = -33;
constexpr int32_t GameCursorGraphic = -2;   // a form's cursor graphic that asks for the game's cursor
constexpr int32_t ShutdownCursorTextures = HookOrder::ShutdownGUI - 4;

struct TGameCursorState {
    TTextureRef Atlas;
    int32_t LastKind = GC_None;
};
TGameCursorState CursorState;

void ReleaseCursorTextures() { CursorState.Atlas.Reset(); }

}  // namespace

int32_t GameCursorKind(const TCursorSituation& S) {
    // Intention 4 has the same value as GC_Pointer, so over the game view it shows the plain
    // pointer too.
    int32_t Kind = S.OverGameView && S.HasBody ? int32_t(S.Intention) : GC_Pointer;
    // A drag overrides the kind only without a target or for an item; another drag over a form
    // that takes it keeps the kind chosen above.
    if (S.DragID != 0) {
        if (!S.DropTarget) return GC_DragNoTarget;
        if (S.DragID == ItemDragID) return GC_None;
    }
    return Kind;
}

TCursorCell GameCursorCell(int32_t Kind) {
    TCursorCell C;
    switch (Kind) {
        case 0: C.UV = {0.75f, 0}; C.TurnsAway = true; break;
        case 2: C.UV = {0.5f, 0}; C.TurnsAway = true; break;
        case 3: C.UV = {0.25f, 0}; C.TurnsAway = true; break;
        case GC_Pointer: C.UV = {0, 0}; C.TiltDeg = PointerTiltDeg; C.Shift = {9, 13}; break;
        case GC_DragNoTarget: C.UV = {0.25f, 0.5f}; break;
        case GC_Grab: C.UV = {0, 0.5f}; break;
        // Intention 1 has no case of its own and lands here: the pointer's cell, untilted, in a
        // forced red.
        default: C.UV = {0, 0}; C.Colour = {0.75f, 0.2f, 0.2f, 1}; break;
    }
    return C;
}

TA4f GameCursorColour(const TCursorTint& T, int32_t Kind, uint32_t Intention) {
    const TCursorCell Cell = GameCursorCell(Kind);
    // Cells that force no colour keep the zeroed default, so an alpha above 0 marks a forced one.
    if (Cell.Colour[3] > 0) return Cell.Colour;
    if (T.Spectating || !T.HasBody) return {1, 0.8f, 0.3f, 1};
    if (T.OverGameView && T.CombatMode) return Kind == 0 || Kind == GC_Pointer ? TA4f{1, 0.3f, 0.3f, 0.7f} : TA4f{1, 0.3f, 0.3f, 1};
    return Intention == 4 ? TA4f{1, 0.8f, 0.3f, 1} : TA4f{1, 0.8f, 0.4f, 1};
}

TA2f GameCursorAxis(const TCursorCell& Cell, const TA2f& Cursor, const TA2f& Player, bool HavePlayer) {
    if (Cell.TurnsAway && HavePlayer) {
        const float Dx = Cursor[0] - Player[0], Dy = Cursor[1] - Player[1], L = std::hypot(Dx, Dy);
        // The division makes a unit vector: a cursor 30 right of and 40 below the player gives
        // (0.6, 0.8). The length test keeps a cursor lying on the player from dividing by zero.
        if (L > 1e-3f) return {Dx / L, Dy / L};
        return {0, -1};
    }
    if (Cell.TiltDeg != 0) {
        // Turned about the view axis: a negative turn leans the picture's top to the left.
        const float A = Cell.TiltDeg * std::numbers::pi_v<float> / 180;
        return {std::sin(A), -std::cos(A)};
    }
    return {0, -1};
}

void InitGameCursor() {
    // A loaded atlas makes a repeated call do nothing; after a failed load or a context shutdown
    // the reference is empty, and a later call tries again.
    if (CursorState.Atlas || !MainState().GLRunning) return;
    CursorState.Atlas = TryLoadResourceTexture(StrToCStr("cursors.lmi"), TextureManager.get(), 0x133);
    if (!OnContextShutdown.Contains(ReleaseCursorTextures)) OnContextShutdown.Add(ReleaseCursorTextures, ShutdownCursorTextures);
}

void FinaliseGameCursor() {
    ReleaseCursorTextures();
    OnContextShutdown.Remove(ReleaseCursorTextures);
    CursorState = TGameCursorState{};
}

bool GameCursorReady() { return CursorState.Atlas && CursorState.Atlas->glName != 0; }

int32_t LastGameCursorKind() { return CursorState.LastKind; }

void DrawGameCursor() {
    // Cleared first, so that every early return below reports that no cursor was drawn.
    CursorState.LastKind = GC_None;
    if (!GameCursorReady()) return;
    TPlayerControl* Control = PlayerControl();
    if (!Control || Control->Disabled() || GUICursor.FGraphic != GameCursorGraphic) return;
    // A form that has captured the mouse counts before the one under the pointer.
    const TGUIForm* Form = GUICursor.CaptureObj ? GUICursor.CaptureObj : GUICursor.HitObj;
    const TGUIForm* View = GameSceneViewport();
    // The game viewport, or one of the game's own windows (drawn in the game's skin).
    if (!Form || (Form != View && Form->GUISkin != &DefaultGUISkin)) return;

    const bool HasBody = PlayerBody() != nullptr;
    TCursorSituation S;
    S.OverGameView = Form == View;
    S.HasBody = HasBody;
    S.Intention = Control->Intention;
    S.DragID = GUICursor.DragData.DragID;
    S.DropTarget = GUICursor.DropForm != nullptr;
    const int32_t Kind = GameCursorKind(S);
    if (Kind == GC_None) return;
    const TCursorCell Cell = GameCursorCell(Kind);
    const TA4f Colour = GameCursorColour({Control->SpectateMode, HasBody, S.OverGameView, Control->CombatMode()}, Kind, S.Intention);

    // The quad is centred here. For the plain pointer the shift (9, 13) nearly cancels the half
    // height along its tilted axis, 16 * (-0.54, -0.84) = (-8.7, -13.4), so the middle of the
    // picture's top edge falls within a pixel of the mouse position.
    const TA2f At{float(GUICursor.X) + Cell.Shift[0], float(GUICursor.Y) + Cell.Shift[1]};
    TA2f Player{};
    const bool HavePlayer = Cell.TurnsAway && GetPlayerScreenPos(Player);
    const TA2f Up = GameCursorAxis(Cell, At, Player, HavePlayer);

    // The GUI pass has ended: the cursor draws over everything, in the screen's pixels.
    ResetMatrixStack();
    LoadGUIProjection();
    const uint16_t WasBlend = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendNormal);
    const GLuint Tex = CursorState.Atlas->glName;
    const float U = Cell.UV[0], V = Cell.UV[1];
    auto Picture = [&](float Dx, float Dy, const TA4b& C) {
        // Row vectors: the picture's x axis is its up axis turned a quarter clockwise.
        const TA4x4f M{{{-Up[1], Up[0], 0, 0}, {-Up[0], -Up[1], 0, 0}, {0, 0, 1, 0}, {At[0] + Dx, At[1] + Dy, 0, 1}}};
        PushMultMatrix(M);
        // V runs from high to low because screen y points down while the cell's corner is its
        // lower-left one: the top edge at -CursorHalf takes V + CursorCellSize.
        GUIDraw.TexQuad(Tex, nullptr, -CursorHalf, -CursorHalf, CursorHalf, CursorHalf, U, V + CursorCellSize, U + CursorCellSize, V, C);
        PopMatrix();
    };
    // Squaring the alpha makes the outline fainter than a translucent picture: 0.7 gives 0.49, or
    // 125 of 255, while an opaque one keeps 255.
    const uint8_t ShadowAlpha = uint8_t(std::lround(255 * Colour[3] * Colour[3]));
    const TA4b Black{0, 0, 0, ShadowAlpha};
    Picture(-1, 0, Black);
    Picture(0, -1, Black);
    Picture(0, 1, Black);
    Picture(1, 0, Black);
    auto Byte = [](float F) { return uint8_t(std::lround(std::clamp(F, 0.0f, 1.0f) * 255)); };
    // Drawn last, over the four black copies, which leaves only their one-pixel rim showing around
    // an opaque picture.
    Picture(0, 0, {Byte(Colour[0]), Byte(Colour[1]), Byte(Colour[2]), Byte(Colour[3])});
    // The queued quads must go out while the cursor's blend mode is still set, before the earlier
    // one is put back.
    GUIDraw.Flush();
    GUIDraw.SetBlend(WasBlend);
    CursorState.LastKind = Kind;
}
