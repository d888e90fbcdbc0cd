// The job queue and the pre-frame hook's drain. The generator's life and the passes that draw a
// job are in LM_ProcObjTextures_Passes.cpp.
#include "render/effects/LM_ProcObjTextures.h"

#include "core/program/LM_Main.h"   // IsMainThread
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

#include <exception>
#include <utility>

// -- The queue -------------------------------------------------------------------------------------

bool TCharTexQueue::Push(OwnedCharTexJob Job) {
    if (!Job) return false;
    {
        std::unique_lock Lock(JobsMtx);
        // The main thread is the one that drains: were it to wait for room, nothing would make any.
        if (!Closed && !IsMainThread() && Jobs.size() >= size_t(CharTexQueueSize)) {
            ++WaitCount;
            Room.wait(Lock, [this] { return Closed || Jobs.size() < size_t(CharTexQueueSize); });
        }
        if (!Closed) {
            Jobs.push_back(std::move(Job));
            return true;
        }
    }
    Job.reset();   // outside the lock: its textures' release may take the texture manager's
    return false;
}

std::vector<OwnedCharTexJob> TCharTexQueue::TakeAll() {
    std::vector<OwnedCharTexJob> Taken;
    {
        std::scoped_lock Lock(JobsMtx);
        Taken.reserve(Jobs.size());
        for (OwnedCharTexJob& Job : Jobs) Taken.push_back(std::move(Job));
        Jobs.clear();
    }
    Room.notify_all();
    return Taken;
}

void TCharTexQueue::Open() {
    std::scoped_lock Lock(JobsMtx);
    Closed = false;
}

void TCharTexQueue::Close() {
    std::deque<OwnedCharTexJob> Dropped;
    {
        std::scoped_lock Lock(JobsMtx);
        Closed = true;
        Dropped.swap(Jobs);
    }
    Room.notify_all();
}

int32_t TCharTexQueue::Pending() const {
    std::scoped_lock Lock(JobsMtx);
    return int32_t(Jobs.size());
}

int64_t TCharTexQueue::Waits() const {
    std::scoped_lock Lock(JobsMtx);
    return WaitCount;
}

TCharTexQueue& CharTexQueue() {
    static TCharTexQueue Queue;
    return Queue;
}

bool QueueCharTexItem(OwnedCharTexJob Job) { return CharTexQueue().Push(std::move(Job)); }

// -- Draining ----------------------------------------------------------------------------------------

namespace {

constexpr const char* JobCaption = "Procedural map generator";
constexpr const char* JobError = "Error Processing procedural item queue.";

}  // namespace

bool ProcessCharTexQueue() {
    std::vector<OwnedCharTexJob> Jobs = CharTexQueue().TakeAll();
    for (OwnedCharTexJob& Job : Jobs) {
        try {
            ProcessCharTexJob(*Job);
        } catch (const std::exception& E) {
            ReportMessage(MK_Error, JobCaption, WithCause(JobError, E));
        } catch (...) {
            ReportMessage(MK_Error, JobCaption, WithUnknownCause(JobError));
        }
        Job.reset();   // the job's references to its inputs and outputs go with it
    }
    return true;
}
