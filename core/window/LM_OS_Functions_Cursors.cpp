// The cursor table: the program's own shapes, drawn here as 32 x 32 colour cursors (white with a
// black outline, like the desktop's own), and the system's shapes for the rest.
#include "core/window/LM_OS_Functions.h"

#include "core/names/LM_TextSearch.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"

#include <cmath>


namespace {

constexpr int32_t CursorSide = 32;
constexpr uint32_t Outline = 0xFF000000, Fill = 0xFFFFFFFF;

struct TPoint {
    float X, Y;
};
using TPolygon = std::vector<TPoint>;

// Pixel centres inside any of the polygons (even-odd rule per polygon).
bool Inside(const std::vector<TPolygon>& Shape, float X, float Y) {
    for (const TPolygon& P : Shape) {
        bool In = false;
        for (size_t I = 0, J = P.size() - 1; I < P.size(); J = I++) {
            if ((P[I].Y > Y) != (P[J].Y > Y) &&
                X < (P[J].X - P[I].X) * (Y - P[I].Y) / (P[J].Y - P[I].Y) + P[I].X)
                In = !In;
        }
        if (In) return true;
    }
    return false;
}

// Filled white; inside pixels that touch the outside become the black outline.
void Rasterise(const std::vector<TPolygon>& Shape, TCursorImage& Out) {
    Out.W = Out.H = CursorSide;
    std::vector<uint8_t> Mask(CursorSide * CursorSide);
    for (int32_t Y = 0; Y < CursorSide; ++Y)
        for (int32_t X = 0; X < CursorSide; ++X) Mask[Y * CursorSide + X] = Inside(Shape, X + 0.5f, Y + 0.5f);
    auto At = [&](int32_t X, int32_t Y) {
        return X >= 0 && Y >= 0 && X < CursorSide && Y < CursorSide && Mask[Y * CursorSide + X];
    };
    Out.Pixels.assign(CursorSide * CursorSide, 0);
    for (int32_t Y = 0; Y < CursorSide; ++Y)
        for (int32_t X = 0; X < CursorSide; ++X) {
            if (!At(X, Y)) continue;
            bool Edge = !At(X - 1, Y) || !At(X + 1, Y) || !At(X, Y - 1) || !At(X, Y + 1);
            Out.Pixels[Y * CursorSide + X] = Edge ? Outline : Fill;
        }
}

// The tip starts above the top row so that the hot-spot pixel (0, 0) is on the shape.
TPolygon Arrow() { return {{0, -1}, {0, 23}, {5, 18}, {9, 27}, {13, 25}, {9, 17}, {16, 16}}; }

// A double-headed arrow along the vertical through the centre, turned by Degrees (clockwise).
TPolygon DoubleArrow(float Degrees) {
    TPolygon P = {{16, 2}, {24, 10}, {19, 10}, {19, 22}, {24, 22}, {16, 30}, {8, 22}, {13, 22}, {13, 10}, {8, 10}};
    float A = Degrees * 3.14159265f / 180.0f, C = std::cos(A), S = std::sin(A);
    for (TPoint& Pt : P) {
        float Dx = Pt.X - 16, Dy = Pt.Y - 16;
        Pt = {16 + Dx * C - Dy * S, 16 + Dx * S + Dy * C};
    }
    return P;
}

TPolygon Box(float L, float T, float R, float B) { return {{L, T}, {R, T}, {R, B}, {L, B}}; }

struct TShape {
    const char* Name;
    int32_t HotX, HotY;
    std::vector<TPolygon> (*Make)();
};

const TShape Shapes[] = {
    {"CurDflt", 0, 0, [] { return std::vector<TPolygon>{Arrow()}; }},
    {"CurUpDn", 16, 16, [] { return std::vector<TPolygon>{DoubleArrow(0)}; }},
    {"CurLfRt", 16, 16, [] { return std::vector<TPolygon>{DoubleArrow(90)}; }},
    {"CurNWSE", 16, 16, [] { return std::vector<TPolygon>{DoubleArrow(-45)}; }},
    {"CurDLUR", 16, 16, [] { return std::vector<TPolygon>{DoubleArrow(45)}; }},
    // Precision select: a cross hair of two bars.
    {"CurPSel", 16, 16, [] { return std::vector<TPolygon>{Box(14.5f, 2, 17.5f, 31), Box(2, 14.5f, 31, 17.5f)}; }},
    // Add: the arrow with a plus sign below to its right.
    {"CurAdd", 0, 0,
     [] { return std::vector<TPolygon>{Arrow(), Box(22, 17, 26, 31), Box(17, 22, 31, 26)}; }},
};

struct TSlot {
    const char* Resource;          // the program's shape, or nullptr
    EPlatSystemCursor System;
    bool HasSystem;                // false: no system shape stands in
};

const TSlot Slots[CursorCount] = {
    {"CurDflt", EPlatSystemCursor::Arrow, true},    {"CurUpDn", EPlatSystemCursor::SizeNS, true},
    {"CurLfRt", EPlatSystemCursor::SizeWE, true},   {"CurNWSE", EPlatSystemCursor::SizeNWSE, true},
    {"CurDLUR", EPlatSystemCursor::SizeNESW, true}, {nullptr, EPlatSystemCursor::Hand, true},
    {nullptr, EPlatSystemCursor::Wait, true},       {nullptr, EPlatSystemCursor::SizeAll, true},
    {nullptr, EPlatSystemCursor::IBeam, true},      {"CurPSel", EPlatSystemCursor::Cross, true},
    {"CurAdd", EPlatSystemCursor::Arrow, false},    {nullptr, EPlatSystemCursor::No, true},
};

bool CursorHidden = false;

void SetSlot(int32_t Index, TPlatCursor* Cursor) {
    PlatFreeCursor(WindowState().CursorTable[Index]);
    WindowState().CursorTable[Index] = Cursor;
}

}  // namespace

bool DrawCursorImage(const std::string& Name, TCursorImage& Out) {
    for (const TShape& S : Shapes)
        if (CompareAnsiNoCase(S.Name, Name) == 0) {
            Rasterise(S.Make(), Out);
            Out.HotX = S.HotX;
            Out.HotY = S.HotY;
            return true;
        }
    return false;
}

bool LoadCursorRes(int32_t Index, const std::string& Name) {
    if (Index < 0 || Index >= CursorCount) return false;
    TCursorImage Img;
    TPlatCursor* C = DrawCursorImage(Name, Img)
                         ? PlatCreateColourCursor(Img.Pixels.data(), Img.W, Img.H, Img.HotX, Img.HotY)
                         : nullptr;
    if (!C) {
        ReportMessage(MK_BoxError, "Windows Error", "The cursor \"" + Name + "\" could not be loaded.");
        SetSlot(Index, PlatCreateSystemCursor(EPlatSystemCursor::Arrow));
        return false;
    }
    SetSlot(Index, C);
    return true;
}

void LoadCursorTable() {
    for (int32_t I = 0; I < CursorCount; ++I) {
        const TSlot& S = Slots[I];
        if (MainState().UseResourceCursors && S.Resource)
            LoadCursorRes(I, S.Resource);
        else
            SetSlot(I, S.HasSystem ? PlatCreateSystemCursor(S.System) : nullptr);
    }
}

void FreeCursorTable() {
    for (TPlatCursor*& C : WindowState().CursorTable) {
        PlatFreeCursor(C);
        C = nullptr;
    }
    WindowState().CurrentCursor = 0;
    CursorHidden = false;
}

void SetMouseCursor(int32_t Index) {
    if (Index == WindowState().CurrentCursor || Index >= CursorCount) return;
    WindowState().CurrentCursor = Index;
    if (Index < 0) {
        if (!CursorHidden) PlatShowCursor(false);
        CursorHidden = true;
        return;
    }
    if (CursorHidden) PlatShowCursor(true);
    CursorHidden = false;
    // An empty slot (the add cursor without the program's shapes) shows the arrow, not nothing.
    PlatSetCursor(WindowState().CursorTable[Index] ? WindowState().CursorTable[Index] : WindowState().CursorTable[CUR_Default]);
}
