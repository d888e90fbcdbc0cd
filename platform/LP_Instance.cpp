/*
 * Keeps one process per name and folder in charge and lets later starts signal it. A start calls
 * Acquire, and when that returns false it can call AskHolderToShow to reach the holder. Acquire
 * takes the file lock before it touches the socket path, then starts a thread that runs Listen.
 * That thread waits on the socket and on StopPipe, and turns a valid request into a count and a
 * posted message. The destructor wakes and joins the thread before it closes the descriptors the
 * thread polls.
 */
#include "platform/LP_Instance.h"

#include "platform/LP_Messages.h"
#include "platform/LP_System.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char ShowRequest[] = "show\n";

// The folder must be ours and closed to others, or another user could plant a socket there.
bool FolderIsPrivate(const std::string& Dir) {
    struct stat St;
    if (stat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return false;
    // No permission bit for group or others may be set: 0700 passes, while 0750 leaves 050 after
    // the mask and fails.
    return St.st_uid == getuid() && (St.st_mode & 0077) == 0;
}

bool FillAddress(const std::string& Path, sockaddr_un& Addr) {
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused as well, because the zero byte after it must
    // fit.
    if (Path.size() >= sizeof(Addr.sun_path)) return false;
    std::memcpy(Addr.sun_path, Path.c_str(), Path.size());
    return true;
}

}  // namespace

TPlatInstance::TPlatInstance(std::string Name, std::string Folder) {
    if (Folder.empty()) Folder = PlatRuntimeDir();
    LockPath = Folder + "/" + Name + ".lock";
    SockPath = Folder + "/" + Name + ".sock";
}

TPlatInstance::~TPlatInstance() {
    if (Listener.joinable()) {
        char C = 'q';
        if (write(StopPipe[1], &C, 1) < 0) { /* the listener also ends when the pipe closes */ }
        Listener.join();
    }
    for (int Fd : {StopPipe[0], StopPipe[1]})
        if (Fd >= 0) close(Fd);
    if (ListenFd >= 0) {
        close(ListenFd);
        unlink(SockPath.c_str());
    }
    if (LockFd >= 0) close(LockFd);  // closing drops the lock
}

bool TPlatInstance::Acquire() {
    std::string Dir = LockPath.substr(0, LockPath.rfind('/'));
    // Leaving before the lock is taken keeps LockFd at -1, so HoldsLock tells this skipped check
    // from a real win.
    if (!PlatFileExists(Dir) && !PlatMakeDirs(Dir)) return true;
    if (!FolderIsPrivate(Dir)) return true;

    LockFd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockFd < 0) return true;
    if (flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
        close(LockFd);
        LockFd = -1;
        return false;  // held by a running instance
    }
    // We hold the lock, so any socket file left behind belongs to a dead process.
    unlink(SockPath.c_str());
    sockaddr_un Addr;
    // From here on a failure costs just the listener. The lock is kept, so a second start is still
    // turned away but cannot get its request through.
    if (!FillAddress(SockPath, Addr)) return true;
    ListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd < 0) return true;
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 || listen(ListenFd, 4) != 0 ||
        pipe2(StopPipe, O_CLOEXEC) != 0) {
        close(ListenFd);
        ListenFd = -1;
        return true;
    }
    Listener = std::thread([this] { Listen(); });
    return true;
}

bool TPlatInstance::AskHolderToShow() {
    sockaddr_un Addr;
    if (!FillAddress(SockPath, Addr)) return false;
    int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) return false;
    bool Sent = connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0 &&
                write(Fd, ShowRequest, sizeof(ShowRequest) - 1) == ssize_t(sizeof(ShowRequest) - 1);
    close(Fd);
    return Sent;
}

void TPlatInstance::Listen() {
    for (;;) {
        pollfd Fds[2] = {{ListenFd, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        if (poll(Fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is looked at before the socket, so waiting requests do not delay the
        // shutdown.
        if (Fds[1].revents) return;
        if (!(Fds[0].revents & POLLIN)) continue;
        int Peer = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (Peer < 0) continue;
        // Only our own user may ask; anything else is dropped unread.
        ucred Cred{};
        socklen_t Len = sizeof(Cred);
        bool Ours = getsockopt(Peer, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) == 0 && Cred.uid == getuid();
        char Buf[16] = {};
        pollfd In{Peer, POLLIN, 0};
        // The wait is limited to one second, so a peer that connects and sends nothing cannot hold
        // up the thread, or the join in the destructor, for good.
        if (Ours && poll(&In, 1, 1000) > 0) {
            // One byte of the zeroed buffer stays unread, which keeps the text terminated for
            // strncmp.
            ssize_t N = read(Peer, Buf, sizeof(Buf) - 1);
            if (N > 0 && std::strncmp(Buf, ShowRequest, sizeof(ShowRequest) - 1) == 0) {
                ++Requests;
                PlatPostMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
            }
        }
        close(Peer);
    }
}
