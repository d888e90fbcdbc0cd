/*
 * Wraps POSIX file calls so that callers can pass paths with either slash and in any letter case.
 * Functions that locate an existing file convert the slashes first and then resolve the spelling
 * against the disk through PlatFindPath; folder creation and deletion stop after the slash
 * conversion. The atomic writer and the sweep of its leftovers share TargetPath and the temporary
 * name's layout, so a change to either must be made on both sides. Open files are plain
 * descriptors owned by the caller, and no state is kept between calls.
 */
#include "platform/LP_Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Uses stat, which follows symbolic links, so a link whose target is gone counts as missing, as
// does a path that may not be searched.
bool Exists(const std::string& Path) {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0;
}

// Splits a native path into its folder (with trailing "/", "" for relative names without one)
// and the rest.
void SplitLast(const std::string& Path, std::string& Folder, std::string& Name) {
    // "a/b.txt" gives "a/" and "b.txt"; "a/" gives "a/" and an empty Name. Folder + Name always
    // rebuilds Path.
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos) {
        Folder.clear();
        Name = Path;
    } else {
        Folder = Path.substr(0, Slash + 1);
        Name = Path.substr(Slash + 1);
    }
}

// The entry of Folder whose name equals Name ignoring ASCII case; "" when none.
std::string MatchInFolder(const std::string& Folder, const std::string& Name) {
    DIR* Dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
    if (!Dir) return {};
    std::string Found;
    while (const dirent* Ent = ::readdir(Dir)) {
        if (::strcasecmp(Ent->d_name, Name.c_str()) == 0) {
            // The first hit in readdir order wins, and that order is unsorted: with both "A.txt"
            // and "a.txt" present, a lookup of "A.TXT" may return either one.
            Found = Ent->d_name;
            break;
        }
    }
    ::closedir(Dir);
    return Found;
}

}  // namespace

// -- Paths --------------------------------------------------------------------------------------

std::string PlatNativePath(std::string_view Path) {
    std::string Out(Path);
    for (char& C : Out)
        if (C == '\\') C = '/';
    return Out;
}

std::string PlatFindPath(std::string_view Path) {
    const std::string Native = PlatNativePath(Path);
    if (Native.empty()) return {};
    if (Exists(Native)) return Native;
    // Walk part by part, keeping each part as spelled when it exists and matching it ignoring
    // case otherwise. "." and ".." are kept as they are.
    std::string Done = Native[0] == '/' ? "/" : "";
    // For an absolute path Done already holds the leading "/", so the walk begins at index 1.
    size_t Start = Done.size();
    while (Start <= Native.size()) {
        size_t End = Native.find('/', Start);
        if (End == std::string::npos) End = Native.size();
        const std::string Part = Native.substr(Start, End - Start);
        const bool Last = End == Native.size();
        if (!Part.empty()) {
            // With "data/resource.lpk" on disk, "Data/Resource.lpk" first turns "Data" into "data"
            // and Done into "data/"; "Resource.lpk" is then looked up inside that folder, giving
            // "data/resource.lpk". Done is a real prefix at each step, which MatchInFolder needs
            // to open it.
            std::string Next = Done + Part;
            if (Part != "." && Part != ".." && !Exists(Next)) {
                const std::string Match = MatchInFolder(Done, Part);
                // There is no going back: if an earlier part matched one of two folders differing
                // only in case, the other is not tried.
                if (Match.empty()) return {};
                Next = Done + Match;
            }
            Done = Last ? Next : Next + "/";
        }
        if (Last) break;
        Start = End + 1;
    }
    // Checked once more because "." and ".." were appended untested and a matched entry may be a
    // dangling link.
    return Exists(Done) ? Done : std::string();
}

bool PlatIsFile(std::string_view Path) {
    const std::string Found = PlatFindPath(Path);
    struct stat St;
    return !Found.empty() && ::stat(Found.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// -- Reading ------------------------------------------------------------------------------------

int PlatOpenRead(std::string_view Path) {
    std::string Found = PlatFindPath(Path);
    if (Found.empty()) {
        // Set by hand, since the folder lookups may leave an unrelated errno behind.
        errno = ENOENT;
        return -1;
    }
    const int Fd = ::open(Found.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return -1;
    struct stat St;
    // The check is made on the open descriptor, so it holds for the very file that will be read
    // even if the path was replaced after the lookup.
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        ::close(Fd);
        // Assigned after close, which may itself change errno.
        errno = EISDIR;
        return -1;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return Fd;
}

void PlatClose(int Fd) {
    if (Fd >= 0) ::close(Fd);
}

bool PlatFileSize(int Fd, uint64_t& Size) {
    struct stat St;
    if (::fstat(Fd, &St) != 0) return false;
    Size = uint64_t(St.st_size);
    return true;
}

bool PlatReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) {
    auto* P = static_cast<uint8_t*>(Buf);
    while (Count > 0) {
        // pread leaves the descriptor's file position alone. If 100 bytes are wanted at offset 0
        // and 60 arrive, the next turn asks for 40 at offset 60.
        const ssize_t Got = ::pread(Fd, P, Count, off_t(Offset));
        if (Got < 0 && errno == EINTR) continue;
        // Zero means the end of the file came before Count bytes; what was read so far stays in
        // Buf.
        if (Got <= 0) return false;
        P += Got;
        Count -= size_t(Got);
        Offset += uint64_t(Got);
    }
    return true;
}

// -- Writing ------------------------------------------------------------------------------------

namespace {

bool WriteAll(int Fd, const uint8_t* P, size_t Count) {
    while (Count > 0) {
        const ssize_t Done = ::write(Fd, P, Count);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        P += Done;
        Count -= size_t(Done);
    }
    return true;
}

// The path to replace: an existing file under another letter case, else the path as given with
// its folder found ignoring case when it exists that way.
std::string TargetPath(const std::string& Native) {
    // For a new file "Save/New.dat" beside an existing folder "save", both whole-path lookups
    // fail, the folder resolves to "save/", and the result is "save/New.dat" with the new name's
    // case kept.
    if (Exists(Native)) return Native;
    const std::string Found = PlatFindPath(Native);
    if (!Found.empty()) return Found;
    std::string Folder, Name;
    SplitLast(Native, Folder, Name);
    if (Folder.empty()) return Native;
    const std::string FoundFolder = PlatFindPath(Folder);
    if (FoundFolder.empty()) return Native;
    return (FoundFolder.back() == '/' ? FoundFolder : FoundFolder + "/") + Name;
}

}  // namespace

bool PlatWriteFileAtomic(std::string_view Path, const void* Data, size_t Size) {
    const std::string Target = TargetPath(PlatNativePath(Path));
    // A path ending in "/" has no file name to write.
    if (Target.empty() || Target.back() == '/') return false;
    std::string Folder, Name;
    SplitLast(Target, Folder, Name);
    // mkstemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer. Keeping Folder as the prefix puts the temporary file beside the target, as rename
    // cannot cross file systems.
    std::vector<char> Temp(Folder.begin(), Folder.end());
    const std::string Pattern = "." + Name + ".tmpXXXXXX";
    Temp.insert(Temp.end(), Pattern.begin(), Pattern.end());
    Temp.push_back('\0');

    const int Fd = ::mkstemp(Temp.data());
    if (Fd < 0) return false;
    bool Ok = WriteAll(Fd, static_cast<const uint8_t*>(Data), Size);
    // mkstemp creates the file readable by its owner only; fchmod sets the final mode regardless
    // of the umask.
    Ok = Ok && ::fchmod(Fd, 0644) == 0;
    // Must come before the rename, otherwise a crash could leave the target's name on data that
    // never reached the disk.
    Ok = Ok && ::fsync(Fd) == 0;
    // close stands first in the expression so that it runs even when an earlier step failed.
    Ok = ::close(Fd) == 0 && Ok;
    Ok = Ok && ::rename(Temp.data(), Target.c_str()) == 0;
    if (!Ok) {
        const int Saved = errno;
        ::unlink(Temp.data());
        errno = Saved;
        return false;
    }
    // Make the rename itself durable; a failure here does not undo the write.
    const int DirFd = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DirFd >= 0) {
        ::fsync(DirFd);
        ::close(DirFd);
    }
    return true;
}

int PlatRemoveStaleAtomicTempsIf(std::string_view Folder, const std::function<bool(std::string_view)>& IsTarget) {
    // Built, not assigned: GCC 12 at -O3 takes assigning "." over the native path for an overlapping
    // copy (-Wrestrict).
    const std::string Native = PlatNativePath(Folder);
    const std::string Found = Native.empty() ? std::string() : PlatFindPath(Native);
    // A folder that cannot be resolved is tried as spelled; opendir then fails and the sweep
    // returns 0.
    const std::string Dir = Native.empty() ? std::string(".") : Found.empty() ? Native : Found;
    DIR* D = ::opendir(Dir.c_str());
    if (!D) return 0;
    constexpr std::string_view Mark = ".tmp";
    constexpr size_t Random = 6;   // mkstemp's six characters exactly
    int Removed = 0;
    while (const dirent* E = ::readdir(D)) {
        const std::string_view Entry = E->d_name;
        // The shortest possible name has 12 characters: the dot, one character of file name,
        // ".tmp" and the random six.
        if (Entry.size() < 2 + Mark.size() + Random || Entry[0] != '.') continue;
        if (Entry.substr(Entry.size() - Random - Mark.size(), Mark.size()) != Mark) continue;
        // ".slot1.tmpAb12Cd" has 16 characters: the mark sits at index 6, and the 5 characters
        // from index 1 give "slot1".
        if (!IsTarget(Entry.substr(1, Entry.size() - 1 - Mark.size() - Random))) continue;
        const std::string Full = (Dir.back() == '/' ? Dir : Dir + "/") + std::string(Entry);
        struct stat St;
        // lstat does not follow links, so a symbolic link with a matching name is left in place.
        // Only successful deletions are counted.
        if (::lstat(Full.c_str(), &St) == 0 && S_ISREG(St.st_mode) && ::unlink(Full.c_str()) == 0) ++Removed;
    }
    ::closedir(D);
    return Removed;
}

int PlatRemoveStaleAtomicTemps(std::string_view Path) {
    // Resolved as PlatWriteFileAtomic resolves it, because the temporary name carries the target's
    // case on disk and the comparison below is exact.
    const std::string Target = TargetPath(PlatNativePath(Path));
    if (Target.empty() || Target.back() == '/') return 0;
    std::string Folder, Name;
    SplitLast(Target, Folder, Name);
    return PlatRemoveStaleAtomicTempsIf(Folder, [&Name](std::string_view Of) { return Of == Name; });
}

// -- Folders ------------------------------------------------------------------------------------

bool PlatCreateDir(std::string_view Path) {
    const std::string Native = PlatNativePath(Path);
    if (Native.empty()) return false;
    if (::mkdir(Native.c_str(), 0755) == 0) return true;
    struct stat St;
    // EEXIST is also reported when a plain file has that name, hence the folder test. errno is
    // read before stat can change it.
    return errno == EEXIST && ::stat(Native.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

TPlatReadResult PlatReadWholeFile(std::string_view Path, std::vector<uint8_t>& Bytes) {
    // Folders and other non-regular files also count as Missing.
    if (!PlatIsFile(Path)) return TPlatReadResult::Missing;
    const int Fd = PlatOpenRead(Path);
    if (Fd < 0) return TPlatReadResult::Failed;
    uint64_t Size = 0;
    bool Ok = PlatFileSize(Fd, Size) && Size < uint64_t(INT32_MAX);
    if (Ok) {
        // Bytes keeps its old content if opening or sizing fails, but is already resized when the
        // read itself fails, so use it only after Ok.
        Bytes.resize(size_t(Size));
        Ok = Size == 0 || PlatReadAt(Fd, Bytes.data(), Bytes.size(), 0);
    }
    PlatClose(Fd);
    return Ok ? TPlatReadResult::Ok : TPlatReadResult::Failed;
}

// -- Files kept open for writing -----------------------------------------------------------------

int PlatOpenReadWrite(std::string_view Path, bool Create) {
    std::string Native = PlatNativePath(Path);
    std::string Found = PlatFindPath(Native);
    if (Found.empty() && !Create) return -1;
    const std::string& Name = Found.empty() ? Native : Found;
    int Fd;
    do {
        // Without O_TRUNC an existing file keeps its content. The mode applies only to a newly
        // created file and is reduced by the umask.
        Fd = ::open(Name.c_str(), O_RDWR | O_CLOEXEC | (Create ? O_CREAT : 0), 0644);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) return -1;
    struct stat St;
    if (::fstat(Fd, &St) != 0) {
        const int Saved = errno;
        ::close(Fd);
        errno = Saved;
        return -1;
    }
    if (!S_ISREG(St.st_mode)) {
        ::close(Fd);
        errno = EISDIR;
        return -1;
    }
    return Fd;
}

bool PlatWriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) {
    const uint8_t* P = static_cast<const uint8_t*>(Buf);
    while (Count > 0) {
        // Writing past the end extends the file, and any gap reads back as zeros. A failure
        // partway leaves the earlier pieces written.
        const ssize_t Done = ::pwrite(Fd, P, Count, off_t(Offset));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        P += Done;
        Count -= size_t(Done);
        Offset += uint64_t(Done);
    }
    return true;
}

bool PlatSyncFile(int Fd) { return ::fsync(Fd) == 0; }

bool PlatRemoveFile(std::string_view Path) {
    const std::string Native = PlatNativePath(Path);
    // The name is taken as spelled, so a file differing only in case is not deleted and the call
    // still returns true.
    return ::unlink(Native.c_str()) == 0 || errno == ENOENT;
}
