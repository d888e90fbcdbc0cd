// The stat lines' value controls: dots, gauge, money and sockets.
#include "game/ui/items/QV_ItemStatControls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemIconSets.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemPopup.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

// Scales only the alpha, on a copy of the colour, so the skin's own table keeps its value: alpha
// 200 at GUI opacity 0.5 becomes 100.
TA4b StatFaded(TA4b C) {
    C[3] = uint8_t(std::lround(C[3] * GUIGraphicsState().GUIOpacity));
    return C;
}
TA4b WhiteAtOpacity(float Alpha = 255) { return {255, 255, 255, uint8_t(std::lround(Alpha * GUIGraphicsState().GUIOpacity))}; }

int32_t StatIconSize() { return GUIMetrics().SmallIconSize; }
int32_t StatUnit() { return GUIMetrics().GUIUnit; }

// A dot picture of the GUI's small atlas, tinted.
void DrawDot(int32_t Handle, int32_t X, int32_t Y, const TA4b& Colour) {
    if (!SmallIcons || Handle == 0) return;
    SetGUIColour(Colour);
    SmallIcons->DrawIcon(Handle, float(X), float(Y));
}

// A picture of one of the sets' own atlases in Colour with Blend.
void DrawSetPicture(TIconManager* Atlas, int32_t Handle, int32_t X, int32_t Y, const TA4b& Colour, uint16_t Blend) {
    if (!Atlas || Handle == 0) return;
    // The atlas is shared by other draws, so its blend mode is put back afterwards; otherwise the
    // additive blend of a gem symbol would carry over to the next picture.
    const uint16_t Old = Atlas->BlendFunc;
    Atlas->BlendFunc = Blend;
    SetGUIColour(Colour);
    Atlas->DrawIcon(Handle, float(X), float(Y));
    Atlas->BlendFunc = Old;
}

// The base object of an item (an instance's template), which tells a gem's kind.
uint32_t BaseItemUID(uint32_t UID) {
    TCLink Link{};
    // Falls back to the UID itself when it has no scope bits, no link record or an empty template.
    if ((UID & UIDScopeBits) && GetObjRecord(UID, PB_Link, Link) && Link.TemplateUID != 0) return Link.TemplateUID;
    return UID;
}

// The gem the current item drag carries, or null.
const TGemKind* DraggedGem() {
    const TItemDragData* D = CurrentItemDrag();
    return D ? GemKindOfUID(BaseItemUID(GetGUIItemUID(D->IHandle))) : nullptr;
}

// The sockets control a gem drag started from (compared only), until its drag ends.
const TGUIControl* DraggingFrom = nullptr;

// Bits 16 to 23 hold the socket number plus one, so 0 gives -1, no socket, and 0x00030000 gives
// socket 2.
int32_t HoveredSocket(const TGUIControl& C) { return int32_t((C.State >> 16) & 0xFF) - 1; }
// The top byte holds the plain index, not plus one. A 0 here can't be told from socket 0, so the
// value counts only while DraggingFrom names this control.
int32_t SelectedSocket(const TGUIControl& C) { return int32_t(C.State >> 24); }

// The entries read again from the item (a control of an item keeps its own otherwise).
TItemSockets RefreshSockets(TGUIControl& C) {
    // For a control with an item, the item's entries overwrite the control's. An edit that its
    // change handler has not stored is lost at the next refresh.
    if (C.iDat4.D() != 0) SetControlSockets(C, GetItemSockets(C.iDat4.D()));
    return ControlSockets(C);
}

// Call this after SetControlSockets: a handler such as WriteItemSockets reads the new entries out
// of the control.
void Changed(PGUIControl C) {
    if (C->OnChange) C->OnChange(C);
}

void DrawSockets(TGUIControl& C) {
    const int32_t U = StatUnit(), Icon = StatIconSize(), Y = C.py + (C.hgt - Icon) / 2;
    TItemSockets S = ControlSockets(C);
    int32_t X = C.px;
    for (const TItemSckt& E : S) {
        if (!(E.Sckt & SocketExists)) continue;
        DrawDot(ItemControlIcons().DotSocket, X, Y, StatFaded(GUIGraphicsState().SkinText[8]));
        X += 5 * U;
    }
    S = RefreshSockets(C);
    for (size_t I = 0; I < S.size(); ++I) {
        const TGemKind* K = GemKindOfType(S[I].Sckt);
        if (!K) continue;
        // Gems are placed by index at the five-unit pitch that SocketHitCode divides by. With a
        // unit of 4, the gem of socket 2 starts 40 pixels from the left edge.
        const int32_t GX = C.px + int32_t(I) * 5 * U;
        // The crystal goes first because the symbol is added on top of it. The symbol's alpha is
        // 255 minus Charge, so a Charge of 0 draws it in full and 255 not at all.
        DrawSetPicture(CrystalIcons(), CrystalPicture(K->Crystal), GX, Y, WhiteAtOpacity(), GUIBlendNormal);
        // The symbol glows as strongly as the gem is charged.
        DrawSetPicture(CrystalIcons(), CrystalPicture(K->Symbol), GX, Y, WhiteAtOpacity(float(255 - S[I].Charge)), GUIBlendAdd);
    }
}

int32_t PressSocket(PGUIControl C, int32_t Action) {
    if (!(Action & CA_Left)) return 0;
    const int32_t I = HoveredSocket(*C);
    if (I < 0 || I >= 4) return 0;
    const TItemSockets S = RefreshSockets(*C);
    const TGemKind* K = GemKindOfType(S[size_t(I)].Sckt);
    // The charge travels in bits 16 to 23 of the item state, where DropGemOnSocket reads it back:
    // 0x80 becomes 0x00800000.
    const uint32_t State = uint32_t(S[size_t(I)].Charge) << 16;
    if (Action & CA_DragStart) {
        if (!K || !StartItemDrag(C->Parent, K->UID, State)) return 0;
        // Only the top byte is replaced. The gem itself stays in its entry during the drag and is
        // taken out by SocketDragEnded.
        C->State = (C->State & 0x00FFFFFFu) | (uint32_t(I) << 24);
        DraggingFrom = C;
        return 0x105;
    }
    if ((Action & CA_Click) && K) {
        ShowItemPopUp(K->UID, State);
        return 0x40;
    }
    return 0;
}

int32_t DropOnSocket(PGUIControl C) {
    const TItemDragData* D = CurrentItemDrag();
    if (!D) return 0;
    const int32_t I = HoveredSocket(*C);
    TItemSockets S = RefreshSockets(*C);
    // Both tests are needed, since the selected index may be left from an earlier drag.
    const bool FromHere = DraggingFrom == C && SelectedSocket(*C) == I;
    const TSocketDrop Drop = DropGemOnSocket(S, I, BaseItemUID(GetGUIItemUID(D->IHandle)), D->IState, FromHere);
    // DropGemOnSocket worked on a local copy, so a refused drop leaves the control and its item
    // untouched.
    if (Drop.Result == 0) return 0;
    if (Drop.ReturnedUID) GiveToPlayerInventory(Drop.ReturnedUID, Drop.ReturnedState);
    SetControlSockets(*C, S);
    Changed(C);
    // The source gives the gem up (a socket of this control empties its own in CM_DragEnded).
    TDragData& Drag = GUICursor.DragData;
    // The source gets the target socket plus one in the high half: a drop on socket 2 sends
    // 0x30001.
    if (Drag.Source) Drag.Source->DragDropped(Drag, ((I + 1) << 16) | 1);
    return 3;
}

void SocketDragEnded(PGUIControl C, int32_t Hit) {
    if (DraggingFrom != C) return;
    // Cleared before the test for a missing taker, so that a cancelled drag can't make a later one
    // look as if it started here.
    DraggingFrom = nullptr;
    // A drag that found no taker (a cancel, or a release over nothing) leaves the gem where it was.
    if (Hit == HC_None) return;
    const int32_t I = SelectedSocket(*C);
    if (I < 0 || I >= 4) return;
    // Read again rather than kept from the drag's start, as the gem may have been dropped on
    // another socket of this same control and that change must survive.
    TItemSockets S = RefreshSockets(*C);
    S[size_t(I)].Sckt = SocketExists;
    SetControlSockets(*C, S);
    Changed(C);
}

}  // namespace

TRatingDots RatingDots(float V) {
    // Written as a negated comparison so that NaN is rejected together with negative ratings.
    if (!(V >= 0)) return {};
    // Halves away from zero: three quarters of a dot is a whole one.
    const int32_t N = int32_t(std::lround(V - 0.25f));
    // For 2.5, 2.25 rounds to 2 and the 0.5 left over adds a half dot. For 2.8, 2.55 rounds to 3
    // and the remainder of -0.2 adds none.
    return {std::max(N, 0), V - float(N) > 0.25f};
}

int32_t RatingControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const TRatingDots D = RatingDots(C->value.F());
            const int32_t U = StatUnit(), Y = C->py + (C->hgt - StatIconSize()) / 2;
            const TA4b Colour = StatFaded(GUIGraphicsState().SkinText[8]);
            int32_t X = C->px;
            // X ends one step past the last full dot, which is where the half dot goes.
            for (int32_t I = 0; I < D.Full; ++I, X += 3 * U) DrawDot(ItemControlIcons().DotFull, X, Y, Colour);
            if (D.Half) DrawDot(ItemControlIcons().DotHalf, X, Y, Colour);
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

int32_t GaugeControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const int32_t Icon = StatIconSize();
            // The line starts half an icon inside the control and is wdt long, so the dot's centre
            // can reach both ends. With px 100, icon 16, width 72 and value 0.5, S is 108 and M is
            // 144. The value is not clamped.
            const int32_t S = C->px + Icon / 2, M = S + int32_t(std::lround(C->wdt * C->value.F()));
            const int32_t Y = C->py + C->hgt / 2, G = int32_t(std::lround(Icon * 0.195));
            const TA4b Line = StatFaded(GUIGraphicsState().SkinText[6]);
            // The line leaves a gap of G on each side of the dot: in that example G is 3, giving
            // 108 to 141 and 147 to 180. Near an end the shorter piece vanishes instead of being
            // drawn backwards.
            if (M - G > S) GUIDraw.HLine(float(S), float(M - G), float(Y), Line, Line);
            if (S + C->wdt > M + G) GUIDraw.HLine(float(M + G), float(S + C->wdt), float(Y), Line, Line);
            DrawDot(ItemControlIcons().DotFull, M - Icon / 2, Y - Icon / 2, StatFaded(GUIGraphicsState().SkinText[8]));
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

std::vector<TMoneyPiece> MoneyLayout(uint32_t Money, int32_t X, int32_t Unit, const std::function<int32_t(const std::string&)>& TextWidth) {
    const uint32_t Amount[3] = {Money >> 16, (Money >> 8) & 0xFF, Money & 0xFF};
    std::vector<TMoneyPiece> Out;
    for (int32_t K = 0; K < 3; ++K) {
        // A skipped denomination takes no room, and the others keep their own coin number.
        if (Amount[K] == 0) continue;
        TMoneyPiece P{K + 1, X, std::to_string(Amount[K]), X + 4 * Unit};
        // With X 10, unit 4 and numbers 8 wide, 0x00020005 puts coin 1 at 10 with its number at
        // 26, then coin 3 at 42 with its number at 58.
        X = P.NumberX + TextWidth(P.Number) + 2 * Unit;
        Out.push_back(std::move(P));
    }
    return Out;
}

void DrawMoney(uint32_t Money, int32_t X, int32_t Y) {
    // Selected before the layout, because neither the measuring nor the drawing call names a font.
    SelectFont(GUIMetrics().NormalFont);
    const std::vector<TMoneyPiece> Pieces = MoneyLayout(Money, X, StatUnit(), [](const std::string& S) { return TextWidth(S); });
    // Set once for all the numbers. The coins follow in a loop of their own because DrawSetPicture
    // changes the GUI colour.
    SetGUIColour(StatFaded(GUIGraphicsState().SkinText[6]));
    for (const TMoneyPiece& P : Pieces) DrawTextLine(P.Number, float(P.NumberX), float(Y));
    for (const TMoneyPiece& P : Pieces)
        DrawSetPicture(CoinIcons(), CoinPicture(P.Coin), P.CoinX, Y - CoinCellSize(), WhiteAtOpacity(), GUIBlendNormal);
}

int32_t MoneyControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const LMFont* F = GUIMetrics().NormalFont;
            // Centres the capitals and passes their base line: height 24 and capital height 10
            // give 18 below the top.
            DrawMoney(C->value.D(), C->px, C->py + (C->hgt + (F ? F->CapHgt : 10) + 2) / 2);
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

// -- Sockets -----------------------------------------------------------------------------------------

TItemSockets ControlSockets(const TGUIControl& C) {
    const uint32_t W[2] = {C.iDat1.D(), C.iDat2.D()};
    TItemSockets S{};
    // The four entries must fill exactly these eight bytes, since this copies sizeof S and
    // SetControlSockets copies sizeof W.
    std::memcpy(S.data(), W, sizeof S);
    return S;
}

void SetControlSockets(TGUIControl& C, const TItemSockets& S) {
    uint32_t W[2];
    std::memcpy(W, S.data(), sizeof W);
    C.iDat1.SetD(W[0]);
    C.iDat2.SetD(W[1]);
}

int32_t SocketHitCode(const TItemSockets& S, int32_t X, int32_t Px, int32_t Unit) {
    // Division truncates towards zero, so without the first test a cursor just left of the control
    // would hit socket 0. The second keeps the divisor above zero.
    if (X < Px || Unit < 1) return HT_Transparent;
    const int32_t K = (X - Px) / (5 * Unit);
    // With Px 100 and unit 4, X 145 gives K 2 and part 3; HoveredSocket takes the one off again.
    // The space after a socket's picture belongs to that socket.
    if (K < 4 && (S[size_t(K)].Sckt & SocketExists)) return (K + 1) << HT_PartShift;
    return HT_Transparent;
}

TSocketDrop DropGemOnSocket(TItemSockets& S, int32_t Index, uint32_t GemUID, uint32_t GemState, bool FromHere) {
    const TGemKind* K = GemKindOfUID(GemUID);
    if (!K || Index < 0 || Index >= 4) return {};
    TItemSckt& E = S[size_t(Index)];
    if (!(E.Sckt & SocketExists)) return {};
    TSocketDrop Out;
    if (const TGemKind* Old = GemKindOfType(E.Sckt)) {
        // The dragged gem is still in this entry, so going on would also hand a second one back to
        // the bag.
        if (FromHere) return {};
        Out.ReturnedUID = Old->UID;
        Out.ReturnedState = uint32_t(E.Charge) << 16;
    }
    // The old gem's UID and charge must be saved before this point, as both fields are
    // overwritten.
    E.Sckt = uint8_t((E.Sckt & SocketExists) | K->Type);
    E.Charge = uint8_t(GemState >> 16);
    Out.Result = 3;
    return Out;
}

int32_t SocketsControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawFront: DrawSockets(*C); return 0;
        case CM_HitTest: return SocketHitCode(ControlSockets(*C), WParam, C->px, StatUnit());
        case CM_CursorAction: return PressSocket(C, WParam);
        // Accepts a gem wherever it hovers; whether the socket can take it is settled by
        // DropGemOnSocket at the drop.
        case CM_QueryDrop: return uint32_t(WParam) == DragID_Item && DraggedGem() ? 1 : 0;
        case CM_Drop: return uint32_t(WParam) == DragID_Item ? DropOnSocket(C) : 0;
        case CM_DragEnded: SocketDragEnded(C, LParam); return 0;
        default: return 0;
    }
}

void WriteItemSockets(PGUIControl C) {
    const uint32_t UID = C ? C->iDat4.D() : 0;
    if (UID == 0) return;
    const TItemSockets S = ControlSockets(*C);
    const int32_t Holder = StoreItemSockets(UID, S);
    // Without a holder the follow-ups are skipped; otherwise they run after the store.
    if (Holder == SH_None) return;
    if (HoldsDepletingGem(S)) AddTimedItem(TL_ItemSocket, UID);
    if (Holder == SH_Apparel) UpdatePlayerLight(GameScene());
}

void RegisterItemStatControls() {
    StartItemControlIcons();
    const TGUIControlClass Classes[] = {
        {IC_Rating, RatingControlProc, nullptr, 0, 24, 0, 0},
        {IC_Gauge, GaugeControlProc, nullptr, 72, 24, 0, 0},
        {IC_Money, MoneyControlProc, nullptr, 0, 24, 0, 0},
        {IC_Sockets, SocketsControlProc, nullptr, 0, 28, 0, 0},
    };
    // The check lets this function be called again without registering a class twice.
    for (const TGUIControlClass& K : Classes)
        if (!FindControlClass(K.ClassID)) RegisterControlClass(K);
}
