// A box read from a content file sounds its landing: its body takes its mass and impact sound from
// the material of its mesh as the simulation sets it up, and the impact plays through the audio
// environment while the program's simulation thread steps the scene and runs the audio update.
// OpenAL Soft's wave-file output (ALSOFT_DRIVERS=wave) writes what is mixed to a file, read back
// with the engine's WAV reader: silence while the box falls, the impact sound after it lands.
// The configuration is put in place before the first OpenAL call, which reads it once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/LMA_Main.h"
#include "audio/LMA_WavReader.h"
#include "audio/support/LMA_AudioFixture.h"
#include "audio/support/LMA_WaveCapture.h"
#include "core/program/LM_Main.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "render/materials/LM_Materials.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace fs = std::filesystem;

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

const TWaveCapture Capture("lm_impactcap", "");
constexpr uint32_t Rate = 22050;   // the capture's sampling frequency

using Clock = std::chrono::steady_clock;

// The content file: a 40-unit box drawn with the material "crate", its body authored with a
// volume of 8 (the record's mass field), 800 units above the origin.
std::vector<uint8_t> BoxContent(TMaterial& Crate) {
    TScene Src;
    auto Box = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
    Box->Name = StrToCStr("box");
    Box->SubObj[0]->Material = &Crate;
    AddMaterialRef(&Crate);
    Box->LclMat[3] = {0, 800, 0};
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(16);
    Body->IMass = 8;
    const PTetraRBD B = TTetraRBD::Attach(Box.get(), std::move(Body));
    const auto Spheres = BoxSpheres(20, 5);
    B->SetColSpheres(Spheres);
    std::vector<P3DNode> Added{Src.AddChild(std::move(Box))};
    Src.AppendContent(Added);
    TLMCExporter X;
    return WriteOut(Src, X);
}

// The samples of the capture, mono 16-bit.
std::vector<int16_t> CapturedSamples() {
    std::vector<uint8_t> Bytes;
    {
        std::ifstream In(Capture.File, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    TWavInfo Wav;
    EXPECT_TRUE(ReadWAV(Bytes, Capture.File.string(), Wav));
    EXPECT_EQ(Wav.Format, uint32_t(WF_Mono16));
    EXPECT_EQ(Wav.Frequency, Rate);
    std::vector<int16_t> S(Wav.Samples.size() / 2);
    for (size_t I = 0; I < S.size(); ++I) S[I] = int16_t(Wav.Samples[2 * I] | Wav.Samples[2 * I + 1] << 8);
    return S;
}

// The modules end whatever the test's outcome: no thread outlives it.
class ImpactSound : public TCatchSinkTest {
protected:
    void TearDown() override {
        FinaliseSimulationThread();
        ShuttingDown = false;
        FinalisePhysics();
        FinaliseAudioModule();
        TCatchSinkTest::TearDown();
    }
    TManagedMaterial Crate;   // outlives the scene, whose box is drawn with it
    TScene Scene;
};

TEST_F(ImpactSound, ABoxFromAContentFileSoundsItsLandingThroughTheAudioEnvironment) {
    ASSERT_TRUE(Capture.Configured);
    InitialiseAudioModule();   // the materials' collision sounds come from audio
    const auto Opened = Clock::now();
    StartAudio();
    ASSERT_TRUE(AudioStarted());
    UseSoundPackage(MakeSoundPackage({{"boxcol01", ToneMs(400, 330)}}));
    InitialisePhysics();

    // The material: density 4, impact sounds "box" + "col".
    TMaterialRecord Rec;
    Rec.Head.PPDenst = 4;
    std::memcpy(Rec.Head.SoundPrefix.data(), "box", 3);
    Crate.Name = StrToCStr("crate");
    ASSERT_TRUE(Crate.Compile(BuildMaterialRecord(Rec)));
    ASSERT_NE(Crate.ColSound, nullptr) << "the audio module gives materials their sound sets";
    ASSERT_EQ(Crate.ColSound->Count, 1);
    const std::vector<uint8_t> File = BoxContent(Crate);

    {
        TMesh* Floor = nullptr;
        {
            auto F = MakeSoupMesh(FloorSoup(4, 200));
            F->ObjFlag |= OF_CollisionMesh;
            F->Name = StrToCStr("floor");
            Floor = static_cast<TMesh*>(Scene.AddChild(std::move(F)));
            std::vector<P3DNode> Added{Floor};
            Scene.AppendContent(Added);
        }
        // The game's way: the simulation and its thread, on the game clock, running the per-frame
        // work (the audio update) after each pass.
        TSimulation& Sim = AddSceneSimulation(Scene);
        ASSERT_NE(SimulationThread(), nullptr);
        ASSERT_TRUE(SimulationThread()->Running());
        TLMCReader R;
        R.FileName = "box.lmc";
        R.GetMaterial = [&](const CStr& Name) -> TMaterial* { return CStrToPChar(Name) == "crate" ? &Crate : nullptr; };
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(File, Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        auto* Box = dynamic_cast<TTetraRBD*>(Top[0]->PhysObj.get());
        ASSERT_NE(Box, nullptr);
        // A body read from content joins the simulation at rest; it is let go (woken) on the
        // simulation thread once the sector has set it up, as game code does through its queue.
        SimulationThread()->QueueRequest([Box] {
            if (!(Box->PCState & PS_Initialised)) return true;
            Box->Wake(256);
            return false;
        });

        // The first sound the environment takes on is the impact: the box makes no other.
        TAudioEnvironment* Env = AudioEnvState().MainAudioEnv.load();
        Clock::time_point Heard{};
        for (int I = 0; I < 5000 && Heard == Clock::time_point{}; ++I) {
            if (Env->SourcesInUse() > 0) Heard = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(Heard, Clock::time_point{}) << "no impact sound within 5 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));

        // The program closes: the thread leaves its loop and shuts audio down as it ends.
        ShuttingDown = true;
        for (int I = 0; I < 2000 && AudioStarted(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(AudioStarted()) << "the thread's end stops audio";
        FinaliseSimulationThread();
        ShuttingDown = false;

        // What the sector made of the body: the material's mass, sound and levels.
        EXPECT_FLOAT_EQ(Box->Volume, 8);
        EXPECT_FLOAT_EQ(Box->IMass, 2) << "volume 8 over density 4";
        EXPECT_FLOAT_EQ(Box->RMass, 2);
        EXPECT_EQ(Box->ColSound, Crate.ColSound);
        EXPECT_NE(Box->PCFlags & PCF_ImpactSound, 0u);
        EXPECT_FLOAT_EQ(Box->ColGain, 0.25f) << "g = min(2 x 2, 1) + 1 = 2";
        EXPECT_LT(Box->OCnt[1], 40.0f) << "it landed";
        EXPECT_GT(Sim.CurSimStep.load(), 80);

        const std::vector<int16_t> S = CapturedSamples();
        const double HeardAt = std::chrono::duration<double>(Heard - Opened).count();
        ASSERT_GT(HeardAt, 1.0) << "the fall of 800 units takes over a second";
        size_t First = S.size();
        int Peak = 0;
        for (size_t I = 0; I < S.size(); ++I)
            if (std::abs(int(S[I])) > 64) {
                First = std::min(First, I);
                Peak = std::max(Peak, std::abs(int(S[I])));
            }
        ASSERT_LT(First, S.size()) << "the capture is silent";
        const double FirstAt = double(First) / Rate;
        // Silent while it fell, loud from about when it landed (the output mixes in real time, in
        // blocks; a loaded machine may lag).
        EXPECT_GT(FirstAt, HeardAt - 0.4) << "sound before the impact";
        EXPECT_LT(FirstAt, HeardAt + 0.5) << "no sound at the impact";
        EXPECT_GT(Peak, 1000);
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
