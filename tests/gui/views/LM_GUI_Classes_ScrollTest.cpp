// Scroll sites and their panels, driven through the platform's message queue: stacking and the
// scroll limits (a table of stacks), folding by a click on a caption bar (the panels below
// follow, a stack scrolled past its new end comes back), scrolling by the wheel, by dragging a
// panel's body or its caption bar (the pointer confined to the allowed band), the panels'
// contents clipped to the site, right-button presses handed to the site's parent, and folded
// heights that survive two changes of the GUI unit.
#include "gui/support/LM_GUIEventFixture.h"
#include "gui/views/LM_GUI_Classes.h"

#include <map>
#include <numeric>
#include <vector>

namespace {

// Controls that note the clip region they were drawn in (screen pixels).
std::map<uint16_t, TRect> DrawnClip;
int32_t ClipRecorder(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg == CM_DrawBack)
        DrawnClip[C->ControlID] = FrameBufferState().CurrentFrameBuffer->RegionStack[size_t(FrameBufferState().CurrentFrameBuffer->RegionStackPos)].Rect;
    return 0;
}

// A parent that notes the cursor actions handed to it.
class TRecordingForm : public TGUIForm {
public:
    using TGUIForm::TGUIForm;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override {
        Actions.push_back(Action);
        return TGUIForm::CursorActivate(Cursor, Action);
    }
    std::vector<uint32_t> Actions;
};

class ScrollTest : public TGUIEventTest {
protected:
    // A tool window with a site whose client area is ClientH pixels high, holding panels of the
    // given heights; each panel holds a recording control (id = panel index + 1).
    TScrollSite* SiteWith(const std::vector<int32_t>& Heights, int32_t ClientH = 200) {
        Window = new TRecordingForm(GUIState().ActiveTask);
        Window->Px = 100;
        Window->Py = 40;
        Window->Wdt = 300;
        Window->Hgt = 340;
        Window->Caption = "Editor";
        auto* Site = new TScrollSite(Window);
        Site->Px = 10;
        Site->Py = 10;
        Site->Wdt = 220;
        Site->Hgt = ClientH + 2 * Site->Border;
        Panels.clear();
        for (size_t I = 0; I < Heights.size(); ++I) {
            auto* P = new TScrollForm(Site);
            P->Hgt = Heights[I];
            P->Caption = "Panel " + std::to_string(I);
            TGUIControl Box;
            Box.ControlID = uint16_t(I + 1);
            Box.px = 4;
            Box.py = 4;
            Box.wdt = 60;
            Box.hgt = 12;
            Box.MsgProc = ClipRecorder;
            P->AssignControls(&Box, 0, false);
            Panels.push_back(P);
        }
        Window->Open();
        return Site;
    }
    // Every panel directly below the one before, the first at the scroll offset.
    void ExpectStacked(const TScrollSite* Site, const char* Name) {
        int32_t Y = Site->ChildScroll;
        for (const TScrollForm* P : Panels) {
            EXPECT_EQ(P->Py, Y) << Name << ": " << P->Caption;
            EXPECT_EQ(P->Wdt, Site->ClientRgt - Site->Border) << Name << ": " << P->Caption;
            Y += P->Hgt;
        }
    }
    TA2i BodyOf(const TScrollForm* P) { return Client(P, P->ClientRgt / 2, (P->ClientBtm - P->ClientTop) / 2); }

    TRecordingForm* Window = nullptr;
    std::vector<TScrollForm*> Panels;
};

TEST_F(ScrollTest, TheStackScrollsBetweenItsEndAndZero) {
    struct TCase {
        const char* Name;
        std::vector<int32_t> Heights;
        int32_t ClientH, Limit;
    } Cases[] = {
        // The last panel's top can reach the site's top: 80 - 230.
        {"three panels in a shorter site", {100, 50, 80}, 200, -150},
        // A last panel taller than the site: the stack's bottom reaches the site's bottom.
        {"a tall last panel", {100, 300}, 200, -200},
        {"a stack shorter than the site still lifts its last panel to the top", {60, 40}, 200, -60},
        {"one panel", {120}, 200, 0},
        {"no panels", {}, 200, 0},
    };
    for (const TCase& K : Cases) {
        TScrollSite* Site = SiteWith(K.Heights, K.ClientH);
        EXPECT_EQ(Site->ChildTotal, std::accumulate(K.Heights.begin(), K.Heights.end(), 0)) << K.Name;
        EXPECT_EQ(Site->ScrlMax, K.Limit) << K.Name;
        for (int32_t Want : {-1000, -60, 40, K.Limit, 0}) {
            Site->Scroll(Want);
            EXPECT_EQ(Site->ChildScroll, std::clamp(Want, K.Limit, 0)) << K.Name << " to " << Want;
            ExpectStacked(Site, K.Name);
        }
        for (size_t I = 0; I < Panels.size(); ++I)
            EXPECT_EQ(Panels[I]->TexPos, std::accumulate(K.Heights.begin(), K.Heights.begin() + long(I), 0)) << K.Name;
        Window->Close(nullptr);
        FreeClosedForms();
    }
}

TEST_F(ScrollTest, ACaptionClickFoldsAPanelAndThePanelsBelowMoveUp) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    TScrollForm* First = Panels[0];
    Click(Page(First, First->Wdt / 2, 8));
    ASSERT_TRUE(First->Folded());
    const int32_t Folded = GUIMetrics().CaptionHgt + First->BrdEx;
    EXPECT_EQ(First->Hgt, Folded);
    EXPECT_EQ(First->FullHgt, 100);
    EXPECT_EQ(Panels[1]->Py, Folded);
    EXPECT_EQ(Panels[2]->Py, Folded + 50);
    EXPECT_EQ(Site->ScrlMax, 80 - (Folded + 130));
    // A folded panel draws no contents.
    DrawnClip.clear();
    DrawGUI();
    EXPECT_EQ(DrawnClip.count(1), 0u);
    EXPECT_EQ(DrawnClip.count(2), 1u);
    Click(Page(First, First->Wdt / 2, 8));
    EXPECT_FALSE(First->Folded());
    EXPECT_EQ(First->Hgt, 100);
    ExpectStacked(Site, "unfolded");
    EXPECT_EQ(Panels[2]->Py, 150);

    // Scrolled to the end, folding the middle panel shortens the stack: it comes back to its new end.
    Site->Scroll(-1000);
    ASSERT_EQ(Site->ChildScroll, -150);
    Panels[1]->Minimise();
    EXPECT_EQ(Site->ScrlMax, 80 - (100 + Folded + 80));
    EXPECT_EQ(Site->ChildScroll, Site->ScrlMax);
    EXPECT_EQ(Panels[2]->Py, 0) << "the last panel's top stays at the site's top";
    ExpectStacked(Site, "folded at the end");
    Panels[1]->Minimise();   // already folded: nothing changes
    EXPECT_EQ(Panels[1]->FullHgt, 50);
}

TEST_F(ScrollTest, TheWheelScrollsTheFocusedPanelsSite) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    Click(BodyOf(Panels[0]));   // a press on the body takes the focus
    ASSERT_EQ(GUIState().FocusForm, Panels[0]);
    EXPECT_EQ(Site->ChildScroll, 0) << "a click without a move scrolls nothing";
    Wheel(-120);
    EXPECT_EQ(Site->ChildScroll, -60);
    Wheel(-240);
    EXPECT_EQ(Site->ChildScroll, -150);
    Wheel(120);
    EXPECT_EQ(Site->ChildScroll, -90);
    Wheel(1200);
    EXPECT_EQ(Site->ChildScroll, 0);
    ExpectStacked(Site, "after the wheel");
}

TEST_F(ScrollTest, DraggingABodyScrollsTheStackWithThePointerConfinedToTheAllowedBand) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    const TA2i From = BodyOf(Panels[1]);
    MainState().FrameTime += 1000;
    MoveTo(From);
    Press();
    ASSERT_TRUE(Desk.Clip.has_value());
    EXPECT_EQ(Desk.Clip->T, From[1] - 150) << "up to the end of the stack";
    EXPECT_EQ(Desk.Clip->B, From[1] + 1) << "and not down past 0";
    for (int32_t Dy : {-20, -45, -70}) MoveTo({From[0], From[1] + Dy});
    EXPECT_EQ(Site->ChildScroll, -70);
    MoveTo({From[0], From[1] - 400});   // the real pointer could not get here; the stack stops anyway
    EXPECT_EQ(Site->ChildScroll, -150);
    Release();
    EXPECT_FALSE(Desk.Clip.has_value()) << "the release frees the pointer";
    ExpectStacked(Site, "after the drag");
    // A second drag starts from where the first left the stack.
    Drag(BodyOf(Panels[2]), {BodyOf(Panels[2])[0], BodyOf(Panels[2])[1] + 30});
    EXPECT_EQ(Site->ChildScroll, -120);
}

TEST_F(ScrollTest, DraggingACaptionBarScrollsAndOnlyAClickFolds) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    const TA2i From = Page(Panels[2], 30, 8);
    Drag(From, {From[0], From[1] - 40});
    EXPECT_EQ(Site->ChildScroll, -40);
    EXPECT_FALSE(Panels[2]->Folded());
    Click(Page(Panels[2], 30, 8));
    EXPECT_TRUE(Panels[2]->Folded());
}

TEST_F(ScrollTest, PanelContentsAreClippedToTheSite) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    const TA2i SiteTop = Client(Site, 0, 0);
    const TA2i SiteEnd = Client(Site, Site->ClientRgt - Site->Border, Site->ClientBtm - Site->ClientTop);
    auto Draw = [] {
        DrawnClip.clear();
        DrawGUI();
    };
    Draw();
    ASSERT_EQ(DrawnClip.count(1), 1u);
    const TA2i P0 = Client(Panels[0], 0, 0);
    EXPECT_EQ(DrawnClip[1].T, P0[1]) << "unscrolled: the panel's own client area";
    // Scrolled by 60, the first panel's client area starts above the site: cut at the site's top.
    Site->Scroll(-60);
    Draw();
    ASSERT_EQ(DrawnClip.count(1), 1u);
    EXPECT_EQ(DrawnClip[1].T, SiteTop[1]);
    EXPECT_GE(DrawnClip[1].L, SiteTop[0]);
    EXPECT_LE(DrawnClip[1].R, SiteEnd[0]);
    // The last panel runs past the site's bottom at offset 0: cut there.
    Site->Scroll(0);
    Draw();
    ASSERT_EQ(DrawnClip.count(3), 1u);
    EXPECT_EQ(DrawnClip[3].B, SiteEnd[1]);
    // Scrolled to the end, the first panel lies wholly above the site: its contents are not drawn.
    Site->Scroll(-150);
    Draw();
    EXPECT_EQ(DrawnClip.count(1), 0u);
    EXPECT_EQ(DrawnClip.count(3), 1u);
}

TEST_F(ScrollTest, RightButtonPressesOnTheSiteGoToItsParent) {
    TScrollSite* Site = SiteWith({40});
    MoveTo(Client(Site, 50, 150));   // below the only panel
    ASSERT_EQ(GUICursor.HitObj, Site);
    Window->Actions.clear();
    Post(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    Post(WM_RBUTTONUP, 0, 0);
    ASSERT_FALSE(Window->Actions.empty());
    EXPECT_EQ(Window->Actions.front() & BST_Buttons, uint32_t(MB_Right));
}

TEST_F(ScrollTest, AFoldedPanelUnfoldsToItsHeightAfterTwoChangesOfUnit) {
    TScrollSite* Site = SiteWith({100, 50, 80});
    TScrollForm* First = Panels[0];
    const int32_t Client4 = First->ClientBtm - First->ClientTop;
    First->Minimise();
    SetGUIScale(2);   // unit 5
    SetGUIScale(3);   // unit 6
    ASSERT_EQ(GUIMetrics().GUIUnit, 6);
    EXPECT_EQ(First->Hgt, GUIMetrics().CaptionHgt + First->BrdEx) << "still folded";
    ExpectStacked(Site, "after the rescale");
    First->Unfold();
    EXPECT_EQ(First->ClientBtm - First->ClientTop, Client4 / 4 * 5 / 5 * 6);
    ExpectStacked(Site, "unfolded after the rescale");
}

TEST_F(ScrollTest, SitesAndPanelsDrawFoldedAndUnfolded) {
    TScrollSite* Site = SiteWith({100, 50});
    Panels[1]->Minimise();
    GUIDraw.Vertices = 0;
    DrawGUI();
    EXPECT_GT(GUIDraw.Vertices, 0);
    Site->Scroll(-1000);
    DrawGUI();
    EXPECT_GT(GUIDraw.Vertices, 0);
}

}  // namespace
