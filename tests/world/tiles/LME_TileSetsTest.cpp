// Tile sets: piece names, walkability masks, and the default sets mkdata writes loaded as a level
// loads them.
#include "world/tiles/LME_TileSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/gl/LM_Shaders.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "world/support/LME_SampleLevelPackage.h"

namespace {
// A name has to pass both steps, so an empty result means either that it did not decode or that it
// decoded to something with no place in a wall set. The rows of bad names below rely on both.
std::optional<TWallPlace> Wall(const char* Name) {
    const auto P = DecodePieceName(StrToCStr(Name));
    return P ? WallPiecePlace(*P) : std::nullopt;
}
std::optional<TFloorPlace> Floor(const char* Name) {
    const auto P = DecodePieceName(StrToCStr(Name));
    return P ? FloorPiecePlace(*P) : std::nullopt;
}

// In a mask 0 is a walkable sample and 255 a blocked one, so counting zeros counts open samples.
int32_t Walkable(const std::vector<uint8_t>& Mask) { return int32_t(std::count(Mask.begin(), Mask.end(), uint8_t(0))); }
}  // namespace

TEST(TileSets, PieceNamesChooseSetAndSlot) {
    // The sets are given as member pointers, so a row can say which set a name chooses without any
    // wall set existing. In the ClPrt rows the letter alone fixes the slot (B gives 3 even with
    // the digits 09), except for Q, whose digits are the slot. That is why "+RMFxx" is accepted
    // although xx is no number.
    struct TRow { const char* Name; TStructElSet TGEWallSet::*Set; int32_t Slot; uint32_t Flags; } const Walls[] = {
        {"+WCB03", &TGEWallSet::WlCnt, 3, 0},  {"+WCF03", &TGEWallSet::WlCnt, 3, 0}, {"+WDF01", &TGEWallSet::WlDor, 1, 0},
        {"+WLF00", &TGEWallSet::WlLft, 0, 0},  {"+WRF12", &TGEWallSet::WlRgt, 12, 0}, {"+CIF00", &TGEWallSet::CrInr, 0, 0},
        {"+CLF02", &TGEWallSet::CrLft, 2, 0},  {"+COF00", &TGEWallSet::CrOtr, 0, 0}, {"+CRF99", &TGEWallSet::CrRgt, 99, 0},
        {"+RMFxx", &TGEWallSet::ClPrt, 0, 0},  {"+RBF09", &TGEWallSet::ClPrt, 3, 0}, {"+RCF00", &TGEWallSet::ClPrt, 4, 0},
        {"+RQF07", &TGEWallSet::ClPrt, 7, 0},  {"+TOF05", &TGEWallSet::FlTil, 5, 0x10000},
        {"+TCF00", &TGEWallSet::FlTil, 0, 0x30000}, {"+TNF01", &TGEWallSet::FlTil, 1, 0x50000},
        {"+TZF02", &TGEWallSet::FlTil, 2, 0},   // an unlisted tile kind: never matched by a kind
    };
    for (const TRow& R : Walls) {
        const auto P = Wall(R.Name);
        ASSERT_TRUE(P) << R.Name;
        EXPECT_EQ(P->Set, R.Set) << R.Name;
        EXPECT_EQ(P->Slot, R.Slot) << R.Name;
        EXPECT_EQ(P->Flags, R.Flags) << R.Name;
    }
    // Both names land in slot 3 of the same set; only Back tells the two sides of the element
    // apart.
    EXPECT_TRUE(DecodePieceName(StrToCStr("+WCB03"))->Back);
    EXPECT_FALSE(DecodePieceName(StrToCStr("+WCF03"))->Back);
    // Names that place nothing: unlisted kinds, slots that are no digits, other set letters.
    for (const char* Bad : {"+WXF00", "+CZF00", "+WCF0x", "+WC", "+W", "+", "+ZCF00", "WCF00", "+TOF-1", "+CIF 1"})
        EXPECT_FALSE(Wall(Bad)) << Bad;

    struct TFRow { const char* Name; TStructElSet TGEFloorSet::*Set; int32_t Slot; } const Floors[] = {
        {"+FMF04", &TGEFloorSet::FlCnt, 4}, {"+FLF00", &TGEFloorSet::FlPrt, 1}, {"+FRF00", &TGEFloorSet::FlPrt, 2},
        {"+FBF07", &TGEFloorSet::FlPrt, 3}, {"+FBFzz", &TGEFloorSet::FlPrt, 3}, {"+FCF00", &TGEFloorSet::FlPrt, 4},
        {"+FQF12", &TGEFloorSet::FlPrt, 12},
    };
    for (const TFRow& R : Floors) {
        const auto P = Floor(R.Name);
        ASSERT_TRUE(P) << R.Name;
        EXPECT_EQ(P->Set, R.Set) << R.Name;
        EXPECT_EQ(P->Slot, R.Slot) << R.Name;
    }
    // Centre floors (M) and Q parts take their slot from two digits, so letters or a single digit
    // are refused, while "+FBFzz" above passes because B never reads them.
    for (const char* Bad : {"+FMFab", "+FQF1", "+WCF00"}) EXPECT_FALSE(Floor(Bad)) << Bad;
}

TEST(TileSets, FixedMasksWithoutAProbe) {
    // Without a probe the mask comes from the shape alone. The door has 50 samples in rows of ten:
    // three rows open only in columns 3 to 6, then two rows fully open, which makes 4 * 3 + 20 =
    // 32.
    const std::vector<uint8_t> Door = SampleElementMask(*MaskShapeOf(&TGEWallSet::WlDor), nullptr);
    ASSERT_EQ(Door.size(), 50u);
    for (int32_t Row = 0; Row < 3; ++Row)
        EXPECT_EQ(std::vector<uint8_t>(Door.begin() + Row * 10, Door.begin() + Row * 10 + 10),
                  (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(Walkable(Door), 4 * 3 + 20);
    const std::vector<uint8_t> Full = SampleElementMask(*MaskShapeOf(&TGEWallSet::WlCnt), nullptr);
    ASSERT_EQ(Full.size(), 100u);
    // The count covers just the first 70 samples, so together with the 30 walkable ones it proves
    // that the whole blocked part comes first in the mask.
    EXPECT_EQ(std::count(Full.begin(), Full.begin() + 70, uint8_t(255)), 70);
    EXPECT_EQ(Walkable(Full), 30);
    for (auto Set : {&TGEWallSet::WlLft, &TGEWallSet::WlRgt, &TGEWallSet::CrLft, &TGEWallSet::CrOtr, &TGEWallSet::FlTil}) {
        const TMaskShape& S = *MaskShapeOf(Set);
        EXPECT_EQ(Walkable(SampleElementMask(S, nullptr)), S.Width * S.Height);
    }
    // Ceiling parts have no mask shape, so the result must be tested before it is dereferenced;
    // the other sets used in this test do have one.
    EXPECT_EQ(MaskShapeOf(&TGEWallSet::ClPrt), nullptr);
    EXPECT_EQ(MaskShapeOf(&TGEWallSet::FlTil)->Width, 20);
}

TEST(TileSets, TheDefaultSetsLoadAsALevelLoadsThem) {
    TSampleLevelPackage Package;
    TScene Loading;
    TGEWallSet W;
    W.WSName = StrToCStr("GEWS_UWA01");
    // The element sets start empty; the counts below come from this one call, with the set found
    // by the name in WSName.
    LoadWallSetElements(W, Loading);
    EXPECT_EQ(W.WlCnt.count(), 1);
    EXPECT_EQ(W.WlDor.count(), 2);
    for (const TStructElSet* S : {&W.WlLft, &W.WlRgt, &W.CrLft, &W.CrRgt, &W.CrInr, &W.CrOtr}) EXPECT_EQ(S->count(), 1);
    EXPECT_EQ(W.ClPrt.count(), 5);
    EXPECT_EQ(W.FlTil.count(), 0);
    ASSERT_NE(W.WlCnt.El[0].Fr, nullptr);
    EXPECT_EQ(CStrToPChar(W.WlCnt.El[0].Fr->Name), "+WCF00");
    // Slot 0 has a front piece only. An element may lack either side, so code that walks the
    // elements has to test Fr and Bk.
    EXPECT_EQ(W.WlCnt.El[0].Bk, nullptr);
    // The sets carry no probes: the fixed masks, which the pieces' geometry was made to.
    EXPECT_EQ(W.WlCnt.El[0].PM, SampleElementMask(*MaskShapeOf(&TGEWallSet::WlCnt), nullptr));
    // The same 32 open samples as the fixed door mask, here for the second door.
    EXPECT_EQ(Walkable(W.WlDor.El[1].PM), 32);
    // With no mask shape for ceilings, the mask stays empty instead of being filled with zeros.
    EXPECT_TRUE(W.ClPrt.El[0].PM.empty());
    // Pieces are marked run-time masters and compiled; ceilings are left as read.
    const T3DNode& Wall = *W.WlCnt.El[0].Fr;
    EXPECT_TRUE(Wall.NodeFlag & NF_RunTime);
    EXPECT_TRUE(Wall.ObjFlag & 0x10000000);
    EXPECT_TRUE(Wall.ObjFlag & OF_Compiled);
    EXPECT_FLOAT_EQ(static_cast<const TMesh&>(Wall).SdwBias, 0.99f);
    // The mask cuts one hex digit out of GeomFlag, so other flags may be set without failing the
    // test.
    EXPECT_EQ(static_cast<const TMesh&>(Wall).GeomFlag & 0xF0000, 0x10000u);
    EXPECT_FALSE(W.ClPrt.El[0].Fr->ObjFlag & OF_Compiled);

    TGEFloorSet F;
    F.FSName = StrToCStr("gefs_uwa01");
    LoadFloorSetElements(F, Loading);
    EXPECT_EQ(F.FlCnt.count(), 1);
    EXPECT_EQ(F.FlPrt.count(), 5);
    // Five entries but four usable pieces: the letters L, R, B and C take slots 1 to 4, and slot 0
    // exists only because the set grew past it.
    EXPECT_EQ(F.FlPrt.El[0].Fr, nullptr);
    EXPECT_EQ(CStrToPChar(F.FlPrt.El[3].Fr->Name), "+FBF00");
    ASSERT_NE(F.FloorMat, nullptr);
    EXPECT_EQ(CStrToPChar(F.FloorMat->Name), "+uwa_floor01");
    // Every floor piece got a white colour stream.
    const auto& Centre = static_cast<const TMesh&>(*F.FlCnt.El[0].Fr);
    // A negative index means the mesh has no such stream, so it is asserted before it is used as a
    // subscript.
    const int32_t C = Centre.FindVertexData(VD_Colours);
    ASSERT_GE(C, 0);
    EXPECT_EQ(Centre.VrtDat[size_t(C)].DatFlg, 0x02B40100u);
    EXPECT_EQ(Centre.VrtDat[size_t(C)].As<uint32_t>()[0], 0xFFFFFFFFu);
}

TEST(TileSets, AMissingSetFallsBackToTheDefaultAndSaysSo) {
    // The sink stands before the loads so that their messages land in Caught.
    TCatchSink Sink;
    TSampleLevelPackage Package;
    TScene Loading;
    TGEWallSet W;
    W.WSName = StrToCStr("GEWS_Nowhere");
    LoadWallSetElements(W, Loading);
    // Exactly one message: the missing set is reported, and the fallback to the default adds
    // nothing. The assert also guards the Caught[0] reads below.
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Error");
    // A find from the end limited to position 0 is a starts-with test; the text goes on after this
    // sentence, with the file name in lower case.
    EXPECT_EQ(Caught[0].Text.rfind("Failed to load tile set.", 0), 0u);
    EXPECT_NE(Caught[0].Text.find("gews_nowhere.lmc"), std::string::npos);
    EXPECT_EQ(W.WlCnt.count(), 1);   // the default set's pieces

    // From here the default is missing too. The floor load adds two messages to the one already
    // caught, and leaves the set empty and the material null.
    TSampleLevelPackage Bare(false);   // not even the defaults
    TGEFloorSet F;
    F.FSName = StrToCStr("GEFS_Nowhere");
    LoadFloorSetElements(F, Loading);
    EXPECT_EQ(Caught.size(), 3u);
    EXPECT_EQ(F.FlPrt.count(), 0);
    EXPECT_EQ(F.FloorMat, nullptr);
}

TEST(TileSets, AProbeIsSampledAndAHashProbeDeleted) {
    TSampleLevelPackage Package;
    TScene Loading;
    std::vector<OwnedNode> Floors = LoadTileSetScene(Loading, StrToCStr("GEFS_UWA01"));
    std::vector<OwnedNode> Walls = LoadTileSetScene(Loading, StrToCStr("GEWS_UWA01"));
    auto Take = [](std::vector<OwnedNode>& L, const char* Name) -> OwnedNode {
        // Taking a node moves it out and leaves a null in the list, so later searches must skip
        // nulls before reading a name.
        for (OwnedNode& N : L)
            if (N && N->Name == StrToCStr(Name)) return std::move(N);
        return nullptr;
    };
    OwnedNode Centre = Take(Floors, "+FMF00"), Corner = Take(Floors, "+FCF00"), Half = Take(Floors, "+FLF00");
    ASSERT_TRUE(Centre && Corner && Half);
    // A special tile probed by the centre floor (x, z -150..150): the samples over it (columns and
    // rows 5..14 of the 20 x 20 at -285 + 30 j) are walkable, those over the hole around it not.
    const std::vector<uint8_t> Tile = SampleElementMask(*MaskShapeOf(&TGEWallSet::FlTil), static_cast<TMesh*>(Centre.get()));
    ASSERT_EQ(Tile.size(), 400u);
    // Column 5 lies at -285 + 150 = -135 and column 14 at 135, both inside the floor's 150;
    // columns 4 and 15 lie at -165 and 165, outside it.
    for (int32_t I = 0; I < 20; ++I)
        for (int32_t J = 0; J < 20; ++J)
            EXPECT_EQ(Tile[size_t(I * 20 + J)], (I >= 5 && I <= 14 && J >= 5 && J <= 14) ? 0 : 255) << J << ", " << I;

    const TMaskShape& Shape = *MaskShapeOf(&TGEWallSet::CrLft);
    TStructElSet Set;
    OwnedNode Piece = Take(Walls, "+CLF00");
    ASSERT_TRUE(Piece);
    // A "#" probe is taken before a floor part, and deleted once sampled: the left half strip lies
    // beside the corner square, so every corner sample is blocked.
    Half->Name = StrToCStr("#probe");
    Corner->Name = StrToCStr("+Floor");
    // The floor part is added first and the "#" part second, so the result shows that the mark
    // decides and not the order of the children. Piece owns both from here on.
    Piece->AddChild(std::move(Corner));
    Piece->AddChild(std::move(Half));
    // The set only borrows the piece; Piece must stay alive while the set is used.
    Set.Grow(0).Fr = Piece.get();
    BuildElementMasks(Set, Shape);
    EXPECT_EQ(Walkable(Set.El[0].PM), 0);
    // Index 0 is the last child, so one child is left: the probe went and the floor part moved
    // nowhere.
    ASSERT_EQ(Piece->LastChildIndex(), 0);
    EXPECT_EQ(CStrToPChar(Piece->GetChild(0)->Name), "+Floor");
    // Then the floor part is the probe, and it stays.
    BuildElementMasks(Set, Shape);
    EXPECT_EQ(Walkable(Set.El[0].PM), 25);
    EXPECT_EQ(Piece->LastChildIndex(), 0);
}
