// A body's set-up as it joins its simulation, on the sample body (t_body.lmc, humanoid.lsq) read
// and joined as the game does: where it stands once joined (every part at rest where its node put
// it, its pose stored as the blend source, the feet in order), what it takes from its record and
// race (sounds chosen by name, stamina, step and voice values), the skills' technique bits and the
// collision-sound table of its armour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

float QuatGap(const TA4f& A, const TA4f& B) {
    const float D = std::fabs(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3]);
    return 1 - std::min(D, 1.0f);
}

// A record the body takes one reference of.
TMotileCharacter* Record(uint32_t Race, const char* Voice = "HM07", float Decomp = 0) {
    auto* R = new TMotileCharacter;
    R->Profession = Race << 8;
    R->Voice = StrToCStr(Voice);
    R->Decomp = Decomp;
    return R;
}

// The sample body read into W, Prepare run on it before it joins, then joined (the simulation
// takes in what the scene queued, no step).
PMotileDynamics Joined(TBodyScene& W, const std::function<void(TMotileDynamics&)>& Prepare = nullptr) {
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0});
    if (!B) return nullptr;
    if (Prepare) Prepare(*B);
    W.Sim->ApplySectorRequests();
    return B;
}

}  // namespace

// Joined from nodes turned and moved off the origin, the body stands where its nodes put it and
// faces the way its root node faces: every part at rest (its three point sets equal) with its
// node's matrix that of its points, the pose it was read in stored as the blend source of its first
// sequence, each foot's ground anchor under its toe, the character frame facing the node's
// heading, its root animated (nothing but a limp body's set-up turns that off). Then, standing for
// 400 steps, it still faces that way, upright, where it was put, every part above the floor.
TEST(MotileSetUp, AJoinedBodyStandsWhereItsNodesPutItFacingTheirWay) {
    const struct {
        float Degrees;
        TA3f Offset;
    } Rows[] = {{0, {0, 0, 0}}, {90, {150, 0, -80}}, {180, {0, 0, 0}}, {-135, {-240, 0, 310}}, {30, {75, 0, 75}}};
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const auto& R : Rows) {
        SCOPED_TRACE(std::to_string(int(R.Degrees)) + " degrees");
        const float H = R.Degrees * 3.14159265f / 180;
        const TA3f Facing{std::sin(H), 0, std::cos(H)};
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody(R.Offset, H);
        ASSERT_NE(B, nullptr);
        B->MStatus = MS_Standing;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        W.Sim->ApplySectorRequests();
        ASSERT_TRUE(B->PCState & PS_Initialised);
        ASSERT_EQ(B->Part.size(), 18u);
        EXPECT_TRUE(B->AnimActive) << "a body joins animated; only the limp are played kinematically";
        for (PMotilePart P : B->Part) {
            SCOPED_TRACE(CStrToPChar(P->CObj->Name));
            for (int K = 0; K < 4; ++K)
                for (int A = 0; A < 3; ++A) {
                    EXPECT_EQ(P->PrPoint[K][A], P->CrPoint[K][A]);
                    EXPECT_EQ(P->OlPoint[K][A], P->CrPoint[K][A]);
                }
            for (int A = 0; A < 3; ++A) EXPECT_NEAR(P->OutMat[3][A], P->CObj->WrlMat[3][A], 1e-2f);
            const TPoseKey& E = B->CurPose[size_t(P->ControllerID)];
            EXPECT_LT(QuatGap(E.Rot, SimulatedRotation(*B, *P)), 1e-5f);
        }
        EXPECT_GT(DotVec3(B->CharMat[2], Facing), 0.9999f);
        ASSERT_EQ(B->Feet(), 2);
        for (PMotilePart F : B->Foot) {
            const TRBBlncPt& A = F->BlncAn.front();
            TA3f Toe;
            TransformVec3(Toe, A.lPos, F->OutMat);
            EXPECT_LT(std::hypot(A.RPos[0] - Toe[0], A.RPos[2] - Toe[2]), 0.05f) << CStrToPChar(F->CObj->Name);
        }
        const float Start = B->OutMat[3][1];
        const TA3f Centre = B->BalanceCnt;
        for (int32_t S = 0; S < 400; ++S) W.Step();
        EXPECT_LT(std::hypot(B->BalanceCnt[0] - Centre[0], B->BalanceCnt[2] - Centre[2]), 20) << "the balance centre kept";
        EXPECT_EQ(B->MStatus, MS_Standing);
        TA3f Ahead = B->CharMat[2];
        Ahead[1] = 0;
        NormaliseVec3(Ahead);
        EXPECT_GT(DotVec3(Ahead, Facing), std::cos(3 * 3.14159265f / 180)) << "facing within 3 degrees";
        EXPECT_NEAR(B->OutMat[3][1], Start, 10) << "the pelvis at its standing height";
        EXPECT_GT(B->OutMat[1][1], 0.95f) << "upright";
        EXPECT_GE(LowestSphere(*B), -1.0f);
        std::printf("%g degrees: pelvis %.1f (joined at %.1f), facing off by %.2f degrees, lowest sphere %.2f\n", R.Degrees,
                    B->OutMat[3][1], Start, std::acos(std::min(1.0f, DotVec3(Ahead, Facing))) * 180 / 3.14159265f,
                    LowestSphere(*B));
    }
}

// Joined, the body's limbs are set up: the negative-x leg's foot first; every toe colliding with
// what the other does, and the second hand's forearm with what the first's does.
TEST(MotileSetUp, AJoinedBodysFeetToesAndForearmsAreSetUp) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Joined(W);
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(B->Part.size(), 18u);
    ASSERT_EQ(B->Feet(), 2);
    PMotilePart Thigh = B->Foot[0];
    while (Thigh->ParentRB != B) Thigh = dynamic_cast<PMotilePart>(Thigh->ParentRB);
    EXPECT_LT(Thigh->CObj->LclMat[3][0], 0) << "the negative-x leg's foot comes first";
    const auto Toe = [](PMotilePart F) { return dynamic_cast<PMotilePart>(F->CObj->ChildList().front()->PhysObj.get()); };
    // Each toe takes its foot's bit from the simulation; the two feet's differ, the toes' do not.
    EXPECT_NE(B->Foot[0]->ColBits, B->Foot[1]->ColBits);
    EXPECT_EQ(Toe(B->Foot[0])->ColBits, Toe(B->Foot[1])->ColBits);
    EXPECT_NE(Toe(B->Foot[0])->ColBits, 0u);
    // The second hand's forearm collides with what the first's does (a weapon held in both).
    ASSERT_TRUE(B->Hand[0] && B->Hand[1]);
    const auto Forearm = [](PMotilePart H) { return dynamic_cast<PMotilePart>(H->ParentRB); };
    const uint32_t First = Forearm(B->Hand[0])->ColBits, Second = Forearm(B->Hand[1])->ColBits;
    EXPECT_NE(First, Second);
    EXPECT_EQ(Second & First, First);
}

// The behaviour starts last, on a body that is whole: its masses normalised, its sounds chosen,
// its strengths given.
TEST(MotileSetUp, TheBehaviourStartsOnAWholeBody) {
    struct TSeen : TMotileBehaviour {
        using TMotileBehaviour::TMotileBehaviour;
        void Initialise() override {
            ++Starts;
            Solved = true;
            for (PMotilePart P : Owner->Part) Solved = Solved && (P->PCFlags & PCF_BodySolved);
            Step = Owner->Traits.StepSound.Name;
            Head = Owner->HeadPart != nullptr;
        }
        int32_t Starts = 0;
        bool Solved = false, Head = false;
        std::string Step;
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    TSeen* Seen = nullptr;
    PMotileDynamics B = Joined(W, [&](TMotileDynamics& B) {
        auto S = std::make_unique<TSeen>(&B);
        Seen = S.get();
        B.Behaviour = std::move(S);
    });
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(Seen->Starts, 1);
    EXPECT_TRUE(Seen->Solved) << "masses normalised";
    EXPECT_EQ(Seen->Step, "StpSft");
    EXPECT_TRUE(Seen->Head) << "strengths given";
}

// The feet in order whichever way the legs were read: the body as read and mirrored left to right
// before it joins (its parts join in the same order, so the other foot joins first); the foot of
// the leg on the negative-x side comes first.
TEST(MotileSetUp, TheNegativeXFootComesFirst) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const bool Mirrored : {false, true}) {
        SCOPED_TRACE(Mirrored ? "mirrored" : "as read");
        TBodyScene W;
        PMotileDynamics B = Joined(W, [&](TMotileDynamics& B) {
            if (!Mirrored) return;
            for (PMotilePart P : B.Part)
                if (P != &B) P->CObj->LclMat[3][0] = -P->CObj->LclMat[3][0];
            B.CObj->Updatematrices();
            for (PMotilePart P : B.Part) P->SetTransform(P->CObj->WrlMat);
        });
        ASSERT_NE(B, nullptr);
        ASSERT_EQ(B->Feet(), 2);
        for (int32_t K = 0; K < 2; ++K) {
            PMotilePart Thigh = B->Foot[size_t(K)];
            while (Thigh->ParentRB != B) Thigh = dynamic_cast<PMotilePart>(Thigh->ParentRB);
            EXPECT_EQ(Thigh->CObj->LclMat[3][0] < 0, K == 0) << "foot " << K;
        }
    }
}

// A race's sequence set: race flag 1 plays the set named "Ogre", 2 the set "Herath", in any case
// of letters; any other flag, or a set the file lacks, leaves the body the first set.
TEST(MotileSetUp, ARacePlaysItsSequenceSet) {
    struct TRow {
        const char* Name;
        std::vector<std::string> Extra;   // sets the file has besides "Default"
        uint32_t RaceFlag;
        const char* Plays;
    } Rows[] = {
        {"no race", {"OGRE", "herath"}, 0, "Default"},
        {"race 1", {"OGRE", "herath"}, 1, "OGRE"},
        {"race 2", {"OGRE", "herath"}, 2, "herath"},
        {"race 3 has none", {"OGRE", "herath"}, 3, "Default"},
        {"race 2 without its set", {"OGRE"}, 2, "Default"},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TLsqFile File = SampleHumanoidSet();
        for (const std::string& Name : R.Extra) File.Sets.push_back({Name, "Default", {}});
        auto Set = std::make_unique<TMotileAnimSet2>();
        ASSERT_TRUE(Set->Load(WriteLsq(File), AnimSetEntryName));
        UseMotileAnimSet(std::move(Set));
        InitialiseMotileAnimation();
        {
            TBodyScene W;
            PMotileDynamics B = Joined(W, [&](TMotileDynamics& B) { B.RaceFlag = R.RaceFlag; });
            ASSERT_NE(B, nullptr);
            ASSERT_NE(B->SeqSet, nullptr);
            EXPECT_EQ(std::string(CStrToPChar(B->SeqSet->Name)), R.Plays);
            EXPECT_EQ(B->Anim.SeqSet, B->SeqSet);
            EXPECT_TRUE(B->SeqSet->HasTable());
        }
        FinaliseMotileAnimation();
    }
}

// What a body takes from its record and race, row by row: the sounds it chose (by name: the test
// has no sound package), its stamina, step gain, grunt frequency and voice gain, and the marks
// of its race.
TEST(MotileSetUp, RecordAndRace) {
    struct TRow {
        const char* Name;
        std::function<void(TMotileDynamics&)> Prepare;
        const char *Step, *Impact, *GroanH, *Groan, *Grunt, *Scream;
        float Stamina, StepGain;
        int32_t GruntFreq;
        float VoiceGain;
        bool Marked, Mechanised;
        std::function<void(const TMotileDynamics&)> More;
    };
    const auto Links = [](const TMotileDynamics& B, const std::function<void(const TRBLink&)>& Check) {
        for (PMotilePart P : B.Part)
            for (const TRBLink& L : P->Link)
                if (L.Flags & LF_Body) Check(L);
    };
    const TRow Rows[] = {
        {"a man of voice HM07", [](TMotileDynamics& B) { B.SetCharacter(Record(0)); }, "StpSft", "WndFls",
         "VHM07_GroanH", "VHM07_GroanS", "VHM07_GruntS", "VHM07_Scream", 0.25f, 1, 6, 1, false, false,
         [&](const TMotileDynamics& B) {
             int32_t Stone = 0;
             Links(B, [&](const TRBLink& L) { Stone += L.Fric == 0.995f; });
             EXPECT_EQ(Stone, 0) << "a body of flesh keeps its links' friction";
             EXPECT_FLOAT_EQ(B.BaseStability, 1);
             EXPECT_FLOAT_EQ(B.BaseStepSize, 80);
             EXPECT_FLOAT_EQ(B.Traits.SprintParam.Stp, 120);
         }},
        {"an undead woman of undead voice 2",
         [](TMotileDynamics& B) {
             TMotileCharacter* R = Record(0, "HF01", 0.5f);
             R->Profession |= PRF_Female;
             R->UndeadVoice = 2;
             B.SetCharacter(R);
         },
         "StpSft", "WndFls", "VHFDA03_GroanH", "VHFDA03_GroanS", "VHFDA03_GruntS", "VHFDA03_Scream", 0.25f, 1, 1, 1,
         false, false,
         [](const TMotileDynamics& B) {
             EXPECT_FLOAT_EQ(B.BaseStability, 0.95f);
             EXPECT_FLOAT_EQ(B.BaseStepSize, 80 * 0.85f);
             EXPECT_FLOAT_EQ(B.Traits.Floppyness, 0.5f);
             EXPECT_FLOAT_EQ(B.Traits.SprintParam.Stp, 95) << "half way to the decomposed sprint";
             EXPECT_FLOAT_EQ(B.Traits.SprintParam.Vel, 3.5f);
         }},
        {"a skeleton has no voice", [](TMotileDynamics& B) { B.SetCharacter(Record(1)); }, "SkelStp", "SkelHit", "", "",
         "", "", 0.25f, 1, 6, 1, true, false, nullptr},
        {"race 2", [](TMotileDynamics& B) { B.SetCharacter(Record(2, "XR")); }, "StpSft", "WndFls", "VXR_GroanS",
         "VXR_GroanS", "VXR_GruntS", "", 0.375f, 1, 3, 1, true, false, nullptr},
        {"race 3", [](TMotileDynamics& B) { B.SetCharacter(Record(3, "XR")); }, "StpSft", "WndFls", "VXR_GroanS",
         "VXR_GroanS", "VXR_GruntS", "", 1.5f, 5, 0, 3, false, false, nullptr},
        {"race 4", [](TMotileDynamics& B) { B.SetCharacter(Record(4, "XR")); }, "StpSft", "WndFls", "VML01_GroanS", "",
         "VML01_GruntS", "", 1.0f, 1, 0, 3, false, false,
         [](const TMotileDynamics& B) { EXPECT_EQ(B.Faction, 4u); }},
        {"a golem by its record", [](TMotileDynamics& B) { B.SetCharacter(Record(0x10, "GL")); }, "Golem_Stp", "HitGlm",
         "VGL_GroanH", "VGL_GroanS", "VGL_GruntS", "VGL_Scream", 0.5f, 6, 6, 1, true, true,
         [&](const TMotileDynamics& B) {
             EXPECT_TRUE(B.Golem);
             EXPECT_FLOAT_EQ(B.RaceDrag, 0.95f);
             EXPECT_FLOAT_EQ(B.RaceBlnc, 1.0f);
             int32_t Stone = 0;
             Links(B, [&](const TRBLink& L) {
                 EXPECT_FLOAT_EQ(L.Fric, 0.995f);
                 ++Stone;
             });
             EXPECT_GE(Stone, 17) << "every part's link to its parent";
         }},
        {"the golem boss", [](TMotileDynamics& B) { B.SetCharacter(Record(0x11, "GL")); }, "Golem_Stp", "HitGlm",
         "VGL_GroanH", "VGL_GroanS", "VGL_GruntS", "VGL_Scream", 1.0f, 6, 6, 1, true, true, nullptr},
        {"a golem by its maker's flag, no record", [](TMotileDynamics& B) { B.Golem = true; }, "Golem_Stp", "HitGlm",
         "V_GroanH", "V_GroanS", "V_GruntS", "V_Scream", 0.5f, 6, 6, 1, true, true, nullptr},
        {"a heavy body", [](TMotileDynamics& B) {
             B.SetCharacter(Record(0));
             B.Scale = 1.4f;
         },
         "StpHvy", "WndFls", "VHM07_GroanH", "VHM07_GroanS", "VHM07_GruntS", "VHM07_Scream", 0.25f, 2.8f, 3, 1.4f, false,
         false, nullptr},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Joined(W, R.Prepare);
        ASSERT_NE(B, nullptr);
        const TMotileTraits& T = B->Traits;
        EXPECT_EQ(T.StepSound.Name, R.Step);
        EXPECT_EQ(T.ImpactSound.Name, R.Impact);
        EXPECT_EQ(T.GroanHSound.Name, R.GroanH);
        EXPECT_EQ(T.GroanSound.Name, R.Groan);
        EXPECT_EQ(T.GruntSound.Name, R.Grunt);
        EXPECT_EQ(T.ScreamSound.Name, R.Scream);
        EXPECT_FLOAT_EQ(T.StatStamina, R.Stamina);
        EXPECT_FLOAT_EQ(B->MaxStamina, R.Stamina);
        EXPECT_FLOAT_EQ(B->Stamina, R.Stamina);
        EXPECT_FLOAT_EQ(T.StepGain, R.StepGain);
        EXPECT_EQ(T.GruntFreq, R.GruntFreq);
        EXPECT_FLOAT_EQ(T.VoiceGain, R.VoiceGain);
        EXPECT_EQ((B->RaceFlag & 0x40) != 0, R.Marked);
        EXPECT_EQ(T.Mechanised, R.Mechanised);
        if (R.More) R.More(*B);
    }
}

// The technique bits: one slot open per 5000 level points of skills 0, 2 and 3, each slot's
// technique id setting its bit; other skills and ids outside the table set nothing.
TEST(MotileSetUp, SkillBits) {
    struct TRow {
        const char* Name;
        size_t Skill;
        uint16_t Level;
        std::array<uint8_t, 6> Techs;
        uint32_t Bits;
    } Rows[] = {
        {"below 5000 no slot is open", 0, 4999, {1, 2, 3, 4, 0, 0}, 0},
        {"5000 opens the first slot", 0, 5000, {3, 1, 0, 0, 0, 0}, 0x4},
        {"15000 opens three", 0, 15000, {4, 1, 2, 3, 0, 0}, 0x1 | 0x2 | 0x8},
        {"a level above 255 is kept whole", 0, 60000, {1, 2, 3, 4, 1, 2}, 0xF},
        {"skill 2 knows technique 5 only", 2, 10000, {5, 1, 0, 0, 0, 0}, 0x10000},
        {"skill 3's six", 3, 30000, {1, 2, 3, 4, 5, 6}, 0x3F000000},
        {"skill 1 has no techniques here", 1, 30000, {1, 2, 3, 4, 5, 6}, 0},
        {"an id outside the table", 0, 10000, {9, 2, 0, 0, 0, 0}, 0x2},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Joined(W, [](TMotileDynamics& B) { B.SetCharacter(Record(0)); });
    ASSERT_NE(B, nullptr);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        B->CharDesc->Skill = {};
        B->CharDesc->Skill[R.Skill] = {R.Level, R.Techs};
        ReadSkillData(*B);
        EXPECT_EQ(B->Traits.SkillDat, R.Bits);
    }
}

// The collision-sound table: the first armour layer (the outer one first) covering at least half
// a part chooses its collision sound's slot (its material's impact set; flesh "flscol", a
// skeleton's "SkelHit", any golem's "HitGlm" with its material made stone); a part without one
// keeps its slot. The foley is the material (leather, chain or plate) whose coverage, weighted by
// the handle table and the material's weight, is largest and above 1.
TEST(MotileSetUp, CollisionSoundTable) {
    // Armour on the parts of the handles given: layer, material, coverage.
    struct TCover {
        std::vector<int32_t> Handles;
        int32_t Layer, Material;
        float Coverage;
    };
    const std::vector<int32_t> All{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const std::vector<int32_t> Legs{2, 3, 4, 5, 6, 7};
    struct TRow {
        const char* Name;
        uint32_t Race;
        std::vector<TCover> Armour;
        std::vector<std::pair<std::vector<int32_t>, int32_t>> Slots;   // handles and their slot
        const char* Foley;
        float FoleyGain;
        int32_t FoleyTime;
    };
    const TRow Rows[] = {
        {"bare: every part keeps its slot, no foley", 0, {}, {{All, -1}}, "", 0, -1},
        {"chain everywhere", 0, {{All, 0, 3, 1}}, {{All, 3}}, "FoleyChn", 7.6f * 0.6f, 0},
        {"plate everywhere", 0, {{All, 1, 4, 1}}, {{All, 4}}, "FoleyPlt", 7.6f * 0.4f, 0},
        {"cloth makes no foley", 0, {{All, 0, 1, 1}}, {{All, 1}}, "", 0, -1},
        {"leather leggings", 0, {{Legs, 1, 2, 1}}, {{Legs, 2}, {{1, 8, 18}, -1}}, "FoleyLtr", 4.5f * 0.15f, 0},
        {"leggings covering less than half", 0, {{Legs, 1, 2, 0.4f}}, {{Legs, -1}}, "", 0, -1},
        // Chain weighs 7.6 x 0.6, plate over it 0.6 x 7.6 x 1: a tie goes to the lower material.
        {"the outer layer decides the slot", 0, {{All, 0, 3, 1}, {All, 1, 4, 0.6f}}, {{All, 4}}, "FoleyChn",
         7.6f * 0.6f, 0},
        {"an outer layer under half leaves the slot to the inner", 0, {{All, 0, 3, 1}, {All, 1, 4, 0.3f}}, {{All, 3}},
         "FoleyChn", 7.6f * 0.6f, 0},
        {"plate outweighing chain", 0, {{All, 0, 3, 1}, {All, 1, 4, 0.7f}}, {{All, 4}}, "FoleyPlt", 7.6f * 0.7f * 0.4f,
         0},
        {"flesh", 0, {{All, 0, 0, 1}}, {{All, 6}}, "", 0, -1},
        {"a skeleton's bones", 1, {{All, 0, 0, 1}}, {{All, 7}}, "", 0, -1},
        {"a golem's layers are stone", 0x10, {{All, 0, 2, 1}}, {{All, 8}}, "Golem_Foley", 4, 0},
        {"a weighted sum of exactly 1 makes no foley", 0, {{{1, 8}, 0, 4, 1}}, {{{1, 8}, 4}}, "", 0, -1},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Joined(W, [&](TMotileDynamics& B) { B.SetCharacter(Record(R.Race)); });
        ASSERT_NE(B, nullptr);
        const auto Part = [&](int32_t H) -> TMotilePart& { return *B->Part[size_t(H - 1)]; };
        for (PMotilePart P : B->Part) P->SndSet = -1;
        for (const TCover& C : R.Armour)
            for (int32_t H : C.Handles) Part(H).ArmrVal[size_t(C.Layer)] = {C.Coverage, 0, 0, 0, 0, C.Material};
        UpdateColSounds(*B);
        for (const auto& [Handles, Slot] : R.Slots)
            for (int32_t H : Handles) {
                EXPECT_EQ(Part(H).Handle(), H);
                EXPECT_EQ(Part(H).SndSet, Slot) << "handle " << H;
            }
        EXPECT_EQ(B->Traits.FoleySound.Name, R.Foley);
        EXPECT_NEAR(B->Traits.FoleyGain, R.FoleyGain, 1e-4f);
        EXPECT_FLOAT_EQ(B->Traits.FoleyStepGain, R.Race == 0x10 ? 2 : R.FoleyGain);
        EXPECT_EQ(B->FoleySndTime, R.FoleyTime);
        if (R.Race == 0x10) {
            for (int32_t H : All) EXPECT_EQ(Part(H).ArmrVal[0].Material, 5);
        }
    }
}
