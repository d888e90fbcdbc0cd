// Procedural object textures. Characters and items ship no finished maps: the character factory and
// the item material generator describe each as a job (base maps, a tint, an overlay, a beard,
// additive normal maps and item layers painted through masks with tiled material detail), and this
// unit composites the job on the GPU into three outputs: a diffuse map, a specular map and a
// two-channel normal map.
//
// Threads: any thread queues jobs (QueueCharTexItem); the main thread drains the queue in the
// frame step's pre-frame hook and renders each job through an off-screen frame buffer, with the
// programs of LM_ProcTexPrograms.h. A producer on another thread waits while CharTexQueueSize jobs
// are pending rather than overwrite one; the main thread never waits (nothing would drain the
// queue while it did), so its jobs are always taken, beyond that bound if need be. The queue owns
// a job once it is queued; drained jobs are freed, and with them the references to their inputs.
#pragma once

#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "gui/controls/LM_GUI_Host.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// -- Jobs --------------------------------------------------------------------------------------------

// The material record an item layer paints with: detail textures 0 diffuse, 1 specular (0 is used
// when it has none), 2 normal, 3 and 4 auxiliary maps, and two factors.
struct TProcMaterialRec {
    std::array<TTextureRef, 5> Tex;
    float F9 = 0, F10 = 0;
};

struct TCharTexLayer {
    TTextureRef Mask;        // red = coverage
    TProcMaterialRec Material;
    int32_t Kind = 0;        // 0, 1 or 2
    TA4f Colour{};           // C
    float Value = 0;         // s
};

struct TCharTexItemRec {
    std::array<TTextureRef, 3> Tex;   // 0 the item's base map (red = shading b), 1 released with the job, 2 its normal map
    float U = 0, V = 0;
    std::vector<TCharTexLayer> Layer;
    uint32_t Seed = 0;                // the item's detail offset (ProcItemOffset)
};

struct TCharTexNrmAdd {
    float Weight = 0;                 // the list ends at the first weight <= 0
    TTextureRef Map;
};

inline constexpr int32_t CharTexNrmAddCount = 5;

struct TCharTexQueueItem {
    int32_t TexRes = 0;               // size of the three outputs (square)
    TTextureRef DifBas;               // none: start from black
    TTextureRef SpcBas;               // none: start from black
    TTextureRef DifOvr;               // optional overlay
    TA4f DifTint{1, 1, 1, 0};         // alpha = overlay strength
    TA4f SpcCol{};
    TTextureRef Beard, BeardN;        // optional, drawn over the face area (0 .. 0.25)^2
    TA4f BeardCol{};                  // its alpha is forced to 1 when used
    TTextureRef NrmBas;               // none: a flat normal
    std::array<TCharTexNrmAdd, CharTexNrmAddCount> NrmAdd;
    // The outputs, supplied with the job. A texture without a GL texture gets one here (kept for
    // later jobs on the same object); one of another size gets new storage.
    TTextureRef NrmMap, DifMap, SpcMap;
    uint32_t RndSeed = 0;
    TA2f TexOfs{};                    // offset of the overlay lookup
    std::vector<TCharTexItemRec> Item;
};
using OwnedCharTexJob = std::unique_ptr<TCharTexQueueItem>;

// -- The queue -------------------------------------------------------------------------------------

inline constexpr int32_t CharTexQueueSize = 127;

class TCharTexQueue {
public:
    // Takes Job (nothing for null). Another thread than the main one waits while CharTexQueueSize
    // jobs are pending; the main thread never waits. Once closed, the job is freed at once and the
    // result is false; a producer waiting when the queue closes returns so too.
    bool Push(OwnedCharTexJob Job);
    // The jobs pending now, oldest first; wakes the producers that wait for room. Main thread.
    std::vector<OwnedCharTexJob> TakeAll();
    void Open();
    // Frees the pending jobs and refuses new ones until the next Open.
    void Close();
    int32_t Pending() const;
    int64_t Waits() const;            // times a producer found the queue full and waited

private:
    mutable std::mutex JobsMtx;       // guards Jobs, Closed and WaitCount
    std::condition_variable Room;     // signalled when TakeAll empties the queue or Close runs
    std::deque<OwnedCharTexJob> Jobs;
    bool Closed = false;
    int64_t WaitCount = 0;
};

// The engine's queue, the one QueueCharTexItem fills and the pre-frame hook drains.
TCharTexQueue& CharTexQueue();

// -- The generator ---------------------------------------------------------------------------------

// Once, on the main thread (the renderer's start, before or after the context): the queue opened,
// the queue drained each frame from then on (the game's host calls ProcessCharTexQueue before
// pacing while CharTexQueueDrained()), and the generator's frame buffer when the context runs (else the first job makes it). The programs are
// made with the first job; they and the frame buffer go when the context shuts down.
void InitCharTexGenerator();
// Main thread: the queue closed (pending jobs freed), no more draining, the programs and frame
// buffer deleted (only forgotten when the context has gone).
void FinaliseCharTexGenerator();
bool CharTexQueueDrained();   // between the two

// Hands Job to the queue (see TCharTexQueue::Push). Any thread.
bool QueueCharTexItem(OwnedCharTexJob Job);

// The frame's drain: composites every job pending when it starts, in order, then frees it. A job
// that fails is reported (kind 4, caption "Procedural map generator", text "Error Processing
// procedural item queue." with the cause) and the next one goes on. Returns true.
bool ProcessCharTexQueue();

// The passes of one job (main thread, context current): diffuse and specular into their maps,
// then BuildNormalMap. Throws std::runtime_error when the job cannot be drawn (a size outside
// 1 .. the driver's limit, no frame buffers, an incomplete target); the GL state is restored.
void ProcessCharTexJob(TCharTexQueueItem& Job);
void BuildNormalMap(TCharTexQueueItem& Job);

// A private texture to hand to a job as an output (a 1 x 1 placeholder until the first job sizes
// it). Main thread.
TTextureRef NewCharTexOutput();

// Whether the generator's outputs are mip-mapped under the current settings (not with NoProcMips,
// and only where the texture quality filters with mip-maps).
bool CharTexOutputsMipMapped();

// -- The renderer's share of the host ------------------------------------------------------------

// On top of the GUI's share: each frame, before pacing, the jobs queued since the last one, while
// the generator runs (CharTexQueueDrained). A program that draws with the renderer derives from it
// or installs it (the game's host, the content viewer).
class TRenderHost : public TGUIHost {
public:
    void PreFrame() override;
};
