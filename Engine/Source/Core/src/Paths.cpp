/*
 * Finds the project and saved folders, edits path strings, and reads, writes, lists and removes
 * files and folders through POSIX calls. Both folders are worked out on first request, cached in
 * two globals under one mutex, and returned as copies ending in a slash, so a name can be appended
 * directly. For the project folder a command-line switch beats the search upward from the
 * executable, which beats the build's source folder. The path editing functions work on text alone
 * and never look at the disk.
 */
#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "CommandLine.h"
#include "Logging.h"

namespace
{
// Built on first call and shared by the accessors of the two cached folders. It is not recursive,
// so code holding it must not call ProjectDir() or another function that locks it.
std::mutex& PathMutex()
{
    static std::mutex M;
    return M;
}
// Empty means not resolved yet; otherwise both values end in a slash. Read and write them only
// with PathMutex held.
FString GProjectDir;
FString GSavedDir;

// "/a" becomes "/a/" and "/a/" stays as it is. An empty string becomes "/", so callers for whom
// empty means "not set" test for that first.
FString WithSlash(FString S)
{
    if (S.empty() || S.back() != '/')
        S.push_back('/');
    return S;
}

// stat follows links, so a link to a folder counts. Any error, such as a missing path or a denied
// lookup, reads as false.
bool IsDirectory(const FString& Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsProjectFolder(const FString& Dir) { return IsDirectory(Dir + "/Content") && IsDirectory(Dir + "/Config"); }

// Absolute override from a platform switch, or "" when the switch is absent. Relative is Fatal.
FString AbsoluteSwitch(const char* Match)
{
    FString Value;
    if (!FParse::Value(FCommandLine::Get(), Match, Value))
        return FString();
    // A relative value would change meaning with the working directory. An empty value that the
    // parser lets through is refused as well, instead of quietly falling back to the default.
    if (Value.empty() || Value[0] != '/')
        FLog::FatalLine(Printf("-%s must be an absolute path", Match));
    // Collapsed before it is cached, so "/a/b/../c" is stored as "/a/c/".
    FString Collapsed = Value;
    if (!FPaths::CollapseRelativeDirectories(Collapsed))
        FLog::FatalLine(Printf("-%s could not be normalized", Match));
    return WithSlash(Collapsed);
}

// The caller holds PathMutex, so everything called from here has to stay clear of the locking
// accessors.
FString ResolveProjectDirLocked()
{
    FString FromSwitch = AbsoluteSwitch("ProjectDir=");
    if (!FromSwitch.empty())
        return FromSwitch;
    // For /proj/Build/bin/app the candidates are /proj/Build/bin, /proj/Build, /proj and then /.
    // If the executable's path can't be read, Dir is empty and the loop is skipped.
    FString Dir = FPaths::GetPath(FPaths::ExecutablePath());
    while (!Dir.empty())
    {
        if (IsProjectFolder(Dir))
            return WithSlash(Dir);
        // The root has just been tested. Without this stop, the step below would yield "/" again
        // forever.
        if (Dir == "/")
            break;
        const size_t Slash = Dir.find_last_of('/');
        // For "/proj" the last slash is at 0 and substr would give an empty string, ending the
        // loop before the root was tried.
        Dir = Slash == 0 ? FString("/") : Dir.substr(0, Slash);
    }
    // A build folder may sit anywhere (IDEs and packagers put it outside the checkout), so the
    // checkout the build came from is the last resort.
    if (IsProjectFolder(KRV_BUILD_SOURCE_DIR))
        return WithSlash(KRV_BUILD_SOURCE_DIR);
    FLog::FatalLine("No project folder (holding Content/ and Config/) at or above the executable or at " KRV_BUILD_SOURCE_DIR
                    "; pass -ProjectDir=<abs>");
}
} // namespace

// readlink writes no terminator, so the string is built from the returned length. Failure gives an
// empty string.
FString FPaths::ExecutablePath()
{
    char Buffer[PATH_MAX];
    const ssize_t N = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
    return N > 0 ? FString(Buffer, static_cast<size_t>(N)) : FString();
}

// The lock is held through the whole search, so threads asking at the same time wait for one
// result rather than each probing the disk.
FString FPaths::ProjectDir()
{
    std::lock_guard<std::mutex> Lock(PathMutex());
    if (GProjectDir.empty())
        GProjectDir = ResolveProjectDirLocked();
    return GProjectDir;
}

FString FPaths::ProjectContentDir() { return ProjectDir() + "Content/"; }
FString FPaths::ProjectConfigDir() { return ProjectDir() + "Config/"; }

// Order of preference: a value already cached or set, the SavedDir switch, then Saved/ under the
// project folder.
FString FPaths::ProjectSavedDir()
{
    {
        std::lock_guard<std::mutex> Lock(PathMutex());
        if (!GSavedDir.empty())
            return GSavedDir;
        GSavedDir = AbsoluteSwitch("SavedDir=");
        if (!GSavedDir.empty())
            return GSavedDir;
    }
    // Runs with the lock released because ProjectDir() takes the same mutex; calling it from the
    // block above would deadlock.
    const FString Saved = ProjectDir() + "Saved/";
    std::lock_guard<std::mutex> Lock(PathMutex());
    // Tested again because another thread may have filled the value while the lock was free. That
    // value stays, including one from SetProjectSavedDir().
    if (GSavedDir.empty())
        GSavedDir = Saved;
    return GSavedDir;
}

FString FPaths::ProjectLogDir() { return ProjectSavedDir() + "Logs/"; }

// Overrides both the switch and the default, since ProjectSavedDir() returns a non-empty cached
// value before looking at either. The text is stored without a check that it is absolute and
// without collapsing it.
void FPaths::SetProjectSavedDir(const FString& AbsoluteDir)
{
    std::lock_guard<std::mutex> Lock(PathMutex());
    GSavedDir = WithSlash(AbsoluteDir);
}

// The next request for each folder resolves it again from the current command line.
void FPaths::ResetForTests()
{
    std::lock_guard<std::mutex> Lock(PathMutex());
    GProjectDir.clear();
    GSavedDir.clear();
}

// Joins with one slash: "a" and "b", "a/" and "b", or "a/" and "/b" all give "a/b". A leading
// slash on B does not make it replace A. If one side is empty the other is returned unchanged.
FString FPaths::Combine(FStringView A, FStringView B)
{
    if (A.empty())
        return FString(B);
    if (B.empty())
        return FString(A);
    FString Out(A);
    const bool bASlash = Out.back() == '/';
    const bool bBSlash = B.front() == '/';
    if (bASlash && bBSlash)
        Out.append(B.substr(1));
    else if (bASlash || bBSlash)
        Out.append(B);
    else
    {
        Out.push_back('/');
        Out.append(B);
    }
    return Out;
}

// Changes separators only; doubled slashes and dot segments stay.
void FPaths::NormalizeFilename(FString& Path)
{
    for (char& C : Path)
        if (C == '\\')
            C = '/';
}

// Drops a single trailing slash, so "a\\b\\" ends up as "a/b".
void FPaths::NormalizeDirectoryName(FString& Path)
{
    NormalizeFilename(Path);
    if (Path.size() <= 1 || Path.back() != '/')
        return;
    // "C:/" keeps its slash because "C:" alone would no longer name the drive's root. A path
    // ending in "//" is also left alone.
    if (Path.size() >= 2 && (Path.compare(Path.size() - 2, 2, "//") == 0 || Path.compare(Path.size() - 2, 2, ":/") == 0))
        return;
    Path.pop_back();
}

// Works on a copy and assigns InOut only on success, so a false return leaves the caller's path as
// it was. Links are not consulted: "/link/.." becomes "/" wherever the link points. Only forward
// slashes count as separators, so normalize backslashes beforehand.
bool FPaths::CollapseRelativeDirectories(FString& InOut)
{
    // "./" segments go first.
    FString Path;
    for (size_t I = 0; I < InOut.size();)
    {
        // Looks back in the input, not the output, so "/a/././b" loses both dots while a name
        // ending in a dot, as in "a./b", is kept.
        const bool bSegmentStart = I == 0 || InOut[I - 1] == '/';
        if (bSegmentStart && InOut.compare(I, 2, "./") == 0)
        {
            I += 2;
            continue;
        }
        Path.push_back(InOut[I++]);
    }
    // A trailing "/." has no slash after it, so the loop above misses it. Only the dot goes:
    // "/a/." becomes "/a/".
    if (Path.size() >= 2 && Path.compare(Path.size() - 2, 2, "/.") == 0)
        Path.erase(Path.size() - 1);
    // Each "/.." removes the segment before it.
    while (true)
    {
        size_t Dots = FString::npos;
        // Takes the leftmost match, and only a whole segment, so "/..b" is an ordinary name.
        // "/a/b/../../c" becomes "/a/../c" on one pass and "/c" on the next.
        for (size_t I = 0; I + 3 <= Path.size(); ++I)
        {
            if (Path.compare(I, 3, "/..") == 0 && (I + 3 == Path.size() || Path[I + 3] == '/'))
            {
                Dots = I;
                break;
            }
        }
        if (Dots == FString::npos)
            break;
        if (Dots == 0)
            return false; // climbs above the root
        // Dots is above 0 here, so Dots - 1 can't wrap. With no earlier slash the segment starts
        // the path, as in "a/../b".
        size_t SegStart = Path.rfind('/', Dots - 1);
        SegStart = SegStart == FString::npos ? 0 : SegStart + 1;
        const FString Segment = Path.substr(SegStart, Dots - SegStart);
        if (Segment.empty() || Segment == ".." || Segment.find(':') != FString::npos)
            return false; // would remove a drive letter or climb past the start
        // Remove "Segment/.." (keep the slash before Segment).
        Path.erase(SegStart, Dots + 3 - SegStart);
        // Drops the slash that followed ".." to avoid a doubled one. At the end of the path the
        // slash before the segment goes instead, so "/a/b/.." gives "/a", but a lone "/" is kept,
        // so "/a/.." gives "/".
        if (SegStart < Path.size() && Path[SegStart] == '/')
            Path.erase(SegStart, 1);
        else if (SegStart == Path.size() && Path.size() > 1 && Path.back() == '/')
            Path.pop_back();
        // A relative path that cancels itself out, such as "a/..", is refused instead of returned
        // empty.
        if (Path.empty())
            return false;
    }
    // A leading ".." has no slash before it, so the loop can't see it. "../a" is refused and "..a"
    // passes.
    if (Path.size() >= 2 && Path.compare(0, 2, "..") == 0 && (Path.size() == 2 || Path[2] == '/'))
        return false;
    InOut = Path;
    return true;
}

// Only a leading slash makes a path absolute here, so "C:/x" and the empty string both count as
// relative.
bool FPaths::IsRelative(FStringView Path) { return Path.empty() || Path[0] != '/'; }

// Either slash separates. A path ending in one gives an empty name.
FString FPaths::GetCleanFilename(FStringView Path)
{
    const size_t Slash = Path.find_last_of("/\\");
    return FString(Slash == FStringView::npos ? Path : Path.substr(Slash + 1));
}

// Cuts at the last dot of the name: "a.tar.gz" gives "a.tar", and ".profile" gives an empty
// string.
FString FPaths::GetBaseFilename(FStringView Path)
{
    FString Clean = GetCleanFilename(Path);
    const size_t Dot = Clean.find_last_of('.');
    return Dot == FString::npos ? Clean : Clean.substr(0, Dot);
}

// The folder part is stripped first so that a dot in a folder name, as in "v1.2/readme", is not
// taken for an extension.
FString FPaths::GetExtension(FStringView Path, bool bIncludeDot)
{
    FString Clean = GetCleanFilename(Path);
    const size_t Dot = Clean.find_last_of('.');
    if (Dot == FString::npos)
        return FString();
    return Clean.substr(bIncludeDot ? Dot : Dot + 1);
}

// The result has no trailing slash except for the root: "/a/b" gives "/a", "/a" gives "/". A bare
// name gives an empty string, which WriteWholeFile takes as "no parent to make".
FString FPaths::GetPath(FStringView Path)
{
    const size_t Slash = Path.find_last_of("/\\");
    if (Slash == FStringView::npos)
        return FString();
    if (Slash == 0)
        return FString("/");
    return FString(Path.substr(0, Slash));
}

bool FPaths::FileExists(const FString& Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool FPaths::DirectoryExists(const FString& Path) { return IsDirectory(Path); }

namespace
{
// Check the result before using Out: a failure before reading leaves its old content, and one
// during reading leaves the bytes read so far.
bool ReadWholeFile(const FString& Path, TArray<uint8>& Out, int64 MaxBytes)
{
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat St;
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size > MaxBytes)
    {
        ::close(Fd);
        return false;
    }
    Out.clear();
    // The reported size is only a hint. Reading goes on until read returns 0, so a file that
    // reports size 0 but has content, as under /proc, is still read.
    Out.reserve(static_cast<size_t>(St.st_size));
    uint8 Buffer[65536];
    while (true)
    {
        const ssize_t N = ::read(Fd, Buffer, sizeof(Buffer));
        if (N < 0)
        {
            if (errno == EINTR)
                continue;
            ::close(Fd);
            return false;
        }
        if (N == 0)
            break;
        // The file may have grown since fstat, so the limit is tested again before each append and
        // Out never exceeds it.
        if (static_cast<int64>(Out.size()) + N > MaxBytes)
        {
            ::close(Fd);
            return false;
        }
        Out.insert(Out.end(), Buffer, Buffer + N);
    }
    ::close(Fd);
    return true;
}

// Missing parent folders are made. Only a regular file is written: the open never waits for a FIFO's
// reader, and a FIFO or device found at the path is left alone (truncation follows the check).
bool WriteWholeFile(const FString& Path, const void* Data, size_t Size)
{
    // The result of making the parent is ignored because the open below fails if the folder is
    // still missing.
    const FString Parent = FPaths::GetPath(Path);
    if (!Parent.empty() && !IsDirectory(Parent))
        IFileManager::Get().MakeDirectory(Parent, true);
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (Fd < 0)
        return false;
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || ::ftruncate(Fd, 0) != 0)
    {
        ::close(Fd);
        return false;
    }
    const char* P = static_cast<const char*>(Data);
    // write may take fewer bytes than asked, so pointer and count advance by what it took. With
    // Size 0 the file is left empty.
    while (Size > 0)
    {
        const ssize_t N = ::write(Fd, P, Size);
        if (N < 0)
        {
            if (errno == EINTR)
                continue;
            ::close(Fd);
            return false;
        }
        P += N;
        Size -= static_cast<size_t>(N);
    }
    // Some file systems report a delayed write error only at close, so its result counts. Nothing
    // is flushed to disk here.
    return ::close(Fd) == 0;
}
} // namespace

bool FFileHelper::LoadFileToArray(TArray<uint8>& Out, const FString& Path, int64 MaxBytes)
{
    return ReadWholeFile(Path, Out, MaxBytes);
}

bool FFileHelper::LoadFileToString(FString& Out, const FString& Path)
{
    TArray<uint8> Bytes;
    if (!ReadWholeFile(Path, Bytes, INT64_MAX))
        return false;
    const size_t N = Bytes.size();
    // A byte order mark picks the decoding and is dropped from the text: FF FE 41 00 and FE FF 00
    // 41 both stand for "A". Without a mark the bytes are taken as they are, with no check that
    // they are valid UTF-8.
    if (N >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
        Out.assign(reinterpret_cast<const char*>(Bytes.data()) + 3, N - 3);
    else if (N >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE)
        Out = Utf16ToUtf8(Bytes.data() + 2, N - 2, false);
    else if (N >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF)
        Out = Utf16ToUtf8(Bytes.data() + 2, N - 2, true);
    else
        Out.assign(reinterpret_cast<const char*>(Bytes.data()), N);
    return true;
}

// Writes the bytes unchanged and adds no byte order mark.
bool FFileHelper::SaveStringToFile(FStringView Text, const FString& Path) { return WriteWholeFile(Path, Text.data(), Text.size()); }

bool FFileHelper::SaveArrayToFile(const TArray<uint8>& Data, const FString& Path)
{
    return WriteWholeFile(Path, Data.data(), Data.size());
}

IFileManager& IFileManager::Get()
{
    static IFileManager Instance;
    return Instance;
}

bool IFileManager::MakeDirectory(const FString& Path, bool bTree)
{
    if (Path.empty())
        return false;
    if (IsDirectory(Path))
        return true;
    // The second test accepts a folder that someone else created between the check above and
    // mkdir.
    if (!bTree)
        return ::mkdir(Path.c_str(), 0755) == 0 || IsDirectory(Path);
    // Starts at 1 so the leading slash is not taken for an empty prefix. "/a/b" tries "/a", then
    // "/a/b".
    for (size_t I = 1; I <= Path.size(); ++I)
    {
        if (I == Path.size() || Path[I] == '/')
        {
            const FString Prefix = Path.substr(0, I);
            // EEXIST can mean another process just made the folder or that a file is in the way;
            // the check after the loop tells them apart.
            if (!IsDirectory(Prefix) && ::mkdir(Prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return IsDirectory(Path);
}

bool IFileManager::DirectoryExists(const FString& Path) { return IsDirectory(Path); }
bool IFileManager::FileExists(const FString& Path) { return FPaths::FileExists(Path); }
bool IFileManager::Delete(const FString& Path) { return ::unlink(Path.c_str()) == 0; }

// Note the argument order, target before source. Both ways need the two paths on one file system,
// and the non-replacing way can't move folders because Linux refuses hard links to them.
bool IFileManager::Move(const FString& To, const FString& From, bool bReplace)
{
    if (bReplace)
        return ::rename(From.c_str(), To.c_str()) == 0;
    // Never replaces: link then unlink fails with EEXIST when the target is there.
    if (::link(From.c_str(), To.c_str()) != 0)
        return false;
    // Until this succeeds the file has both names, so a false from here means the target was
    // already made.
    return ::unlink(From.c_str()) == 0;
}

// A missing folder counts as success unless bRequireExists is set. Failures on children are not
// reported one by one; whatever remains makes the final rmdir fail.
bool IFileManager::DeleteDirectory(const FString& Path, bool bRequireExists, bool bTree)
{
    if (!IsDirectory(Path))
        return !bRequireExists;
    if (bTree)
    {
        if (DIR* D = ::opendir(Path.c_str()))
        {
            while (dirent* E = ::readdir(D))
            {
                const FString Name = E->d_name;
                if (Name == "." || Name == "..")
                    continue;
                const FString Child = Path + "/" + Name;
                struct stat St;
                // lstat sees the link itself, so a link to a folder is unlinked and the contents
                // of its target are left alone.
                if (::lstat(Child.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
                    DeleteDirectory(Child, false, true);
                else
                    ::unlink(Child.c_str());
            }
            ::closedir(D);
        }
    }
    return ::rmdir(Path.c_str()) == 0;
}

// -1 marks a missing path or something other than a regular file, which keeps 0 free for an empty
// file.
int64 IFileManager::FileSize(const FString& Path)
{
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return -1;
    return St.st_size;
}

// Returns bare names from this one folder in the order readdir gives them, unsorted. A folder that
// can't be opened gives the same empty list as one without matches.
void IFileManager::FindFiles(TArray<FString>& Out, const FString& Directory, FStringView Suffix)
{
    Out.clear();
    DIR* D = ::opendir(Directory.c_str());
    if (!D)
        return;
    while (dirent* E = ::readdir(D))
    {
        const FString Name = E->d_name;
        if (Name == "." || Name == "..")
            continue;
        if (!FPaths::FileExists(Directory + "/" + Name))
            continue;
        if (EndsWithIgnoreCase(Name, Suffix))
            Out.push_back(Name);
    }
    ::closedir(D);
}

// Links to folders are listed too, since IsDirectory follows them.
void IFileManager::FindDirectories(TArray<FString>& Out, const FString& Directory)
{
    Out.clear();
    DIR* D = ::opendir(Directory.c_str());
    if (!D)
        return;
    while (dirent* E = ::readdir(D))
    {
        const FString Name = E->d_name;
        if (Name != "." && Name != ".." && IsDirectory(Directory + "/" + Name))
            Out.push_back(Name);
    }
    ::closedir(D);
}
