// The item windows' test fixture: the GUI started headless, the item picture cache with a picture
// maker of the test's own (no GL: each item's picture extent is set per UID), items written into the
// object databases with the records the windows read, and item drags driven through the GUI's drag
// and drop protocol as the cursor drives it (drag start on the source, the target's query and drop,
// the source told, the drag ended). Test code only.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "support/LM_GUIFixture.h"

// Pictures of the asked size, opaque everywhere; their visible extent per UID (default 40 x 40, a
// footprint of 24 x 24 half-extents at GUI unit 4).
class TExtentPictures : public TItemPictureMaker {
public:
    void SetIconSize(int32_t S) override { Size = S; }
    bool MakePicture(uint32_t UID, uint32_t, TItemPicture& Out) override {
        Out.Image = CreateImageBlock(Size, Size, 0x20000000, PF_RGBA8);
        std::memset(Out.Image->Data, 255, size_t(Size) * size_t(Size) * 4);
        auto It = Extents.find(UID & UIDEntryBits);
        Out.Extent = It != Extents.end() ? It->second : TA2f{40, 40};
        return true;
    }
    int32_t Size = 0;
    std::map<uint32_t, TA2f> Extents;
};

struct TTestItem {
    uint32_t UID = 0;
    uint8_t Size = 1;
    uint32_t ExtraBlocks = 0;   // PB_ShieldRec, PB_OperativeRec ... (payloads zeroed)
    bool Instanced = false;     // a link block flagged instanced: taking it makes a scene instance
    TObjectDB* DB = nullptr;    // base when null
};

class TItemWindowTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        auto P = std::make_unique<TExtentPictures>();
        Pictures = P.get();
        SetItemPictureMaker(std::move(P));
        EnsureItemGUI();
    }
    void TearDown() override {
        GUICursor.EndDrag();
        TGUITest::TearDown();   // the windows go first: they let go of their pictures
        FinaliseItemGUI();
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        WorldObjectDB().Clear();
        ResetGUIMetrics();
    }

    static void PutItem(const TTestItem& T) {
        TObjectDB& DB = T.DB ? *T.DB : BaseObjectDB();
        std::vector<uint8_t> Data;
        uint32_t Cls = 0;
        if (T.Instanced) {
            TCLink L{};
            L.LinkFlags = 1;
            const size_t At = AddPropBlock(Data, PB_Link, sizeof L);
            std::memcpy(Data.data() + At, &L, sizeof L);
            Cls |= PB_Link;
        }
        TCItem I{};
        I.ItemSize = T.Size;
        const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
        std::memcpy(Data.data() + At, &I, sizeof I);
        Cls |= PB_ItemRec;
        for (uint32_t B = 1; B != 0; B <<= 1)
            if (T.ExtraBlocks & B) {
                AddPropBlock(Data, B, B == PB_ShieldRec ? sizeof(TCShield) : B == PB_OperativeRec ? sizeof(TCOperative) : 16);
                Cls |= B;
            }
        int32_t H = -1;
        DB.AddEntry(T.UID & UIDEntryBits, H);
        DB.SetEntryData(H, Data);
        DB.SetObjCls(H, Cls);
    }
    // A world or scene container object with a contents block (head as given, the records after it).
    static void PutContainer(TObjectDB& DB, uint32_t UID, const TCContentsHead& Head, const std::vector<TQVContainerItem>& Items) {
        TContents C;
        C.Head = Head;
        C.Items = Items;
        std::vector<uint8_t> Data;
        TCItem I{};
        I.ItemSize = 20;
        size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
        std::memcpy(Data.data() + At, &I, sizeof I);
        const std::vector<uint8_t> Payload = ContentsPayload(C);
        At = AddPropBlock(Data, PB_Contents, uint32_t(Payload.size()));
        std::memcpy(Data.data() + At, Payload.data(), Payload.size());
        int32_t H = -1;
        DB.AddEntry(UID & UIDEntryBits, H);
        DB.SetEntryData(H, Data);
        DB.SetObjCls(H, PB_ItemRec | PB_Contents);
    }

    // A container W x H on the active task, opened.
    static TGUIItemContainer* NewContainer(int32_t W, int32_t H, int32_t X = 10, int32_t Y = 10) {
        auto* C = new TGUIItemContainer(GUIState().ActiveTask);
        C->Px = X;
        C->Py = Y;
        C->Wdt = W;
        C->Hgt = H;
        C->Open();
        return C;
    }

    // -- Driving a drag through the protocol ----------------------------------------------------------
    // The cursor's drag start on item Index of Source; false when the container refused to start.
    static bool StartDrag(TGUIItemContainer& Source, int32_t Index) {
        Source.HitCode = Index + 1;
        GUICursor.HitObj = &Source;
        const int32_t R = Source.CursorActivate(GUICursor, 1 | BST_DragStart);
        if (!(R & GR_DragOrTip)) return false;
        GUICursor.DragForm = &Source;
        GUICursor.DragData.Source = &Source;
        return true;
    }
    // The cursor over Target's client point: whether it accepts the drag there.
    static bool Hover(TGUIForm& Target, TA2i Client) {
        int32_t X = Client[0], Y = Client[1];
        Target.ClientToView(X, Y);
        GUICursor.X = X;
        GUICursor.Y = Y;
        return (Target.QueryDragDrop(GUICursor.DragData.DragID, HC_Body) & 1) != 0;
    }
    // The button released over Target's client point (a drop, or a cancel when Target refuses);
    // the source's capture ends as the cursor ends it.
    static bool Drop(TGUIForm& Target, TA2i Client) {
        TGUIForm* Source = GUICursor.DragForm;
        const bool Accepted = Hover(Target, Client);
        if (Accepted)
            Target.DoDragDrop(GUICursor.DragData, HC_Body);
        else if (Source)
            Source->DragDropped(GUICursor.DragData, HC_None);
        GUICursor.EndDrag();
        if (Source) Source->CursorDeactivate(GUICursor, 1);
        return Accepted;
    }
    // The UIDs of a container's items in drawing order.
    static std::vector<uint32_t> UIDs(const TGUIItemContainer& C) {
        std::vector<uint32_t> Out;
        for (const TContainerItem& I : C.Item) Out.push_back(GetGUIItemUID(I.IHandle));
        return Out;
    }

    TExtentPictures* Pictures = nullptr;
};
