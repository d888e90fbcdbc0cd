// The single-instance check. The running game holds an advisory lock on "<Name>.lock" in the
// run-time folder and listens on the local socket "<Name>.sock" beside it. A second start finds the
// lock held, sends "show" through the socket, and ends. The system drops the lock when a process
// dies, so a crashed game never blocks the next start. Main thread creates and destroys; the
// listener thread only posts WM_SYSCOMMAND / SC_RESTORE to the main thread's queue.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class TPlatInstance {
public:
    // Folder "" means the platform's run-time folder (PlatRuntimeDir).
    explicit TPlatInstance(std::string Name, std::string Folder = "");
    ~TPlatInstance();
    TPlatInstance(const TPlatInstance&) = delete;
    TPlatInstance& operator=(const TPlatInstance&) = delete;

    // True when this process now holds the lock and listens for requests. False when another
    // process holds it. When the folder cannot be used safely the check is skipped (true).
    bool Acquire();
    // Asks the holder to restore and raise its window; true when the request was delivered.
    bool AskHolderToShow();
    // Requests received so far (tests).
    int RequestsReceived() const { return Requests; }
    // True while this process holds the lock: no other instance can be running. False when
    // Acquire skipped the check (the folder could not be used safely) or lost.
    bool HoldsLock() const { return LockFd >= 0; }

private:
    void Listen();

    std::string LockPath, SockPath;
    int LockFd = -1, ListenFd = -1, StopPipe[2] = {-1, -1};
    std::thread Listener;
    std::atomic<int> Requests{0};
};
