/*
 * Keeps the one pending screenshot request and moves RGBA images to and from PNG files.
 * RequestScreenshot fills the slot, and TakeRequest empties it and turns the name into a path; a
 * second request made before that replaces the first. Each accessor locks the shared mutex for
 * itself. WritePngFile encodes the whole image in memory before it touches the target file.
 */
#include "Screenshot.h"

#include <png.h>

#include "PlatformFile.h"

#include <cstdio>
#include <mutex>

namespace
{
struct FPendingScreenshot
{
    bool bRequested = false;
    FString Name;
    bool bShowUI = true;
    bool bAddSuffix = false;
};

std::mutex& RequestMutex()
{
    // A function-local static is built on first use, so the slot and its lock exist however early
    // a request is made.
    static std::mutex Mutex;
    return Mutex;
}

FPendingScreenshot& Pending()
{
    static FPendingScreenshot Request;
    return Request;
}

void AppendPngBytes(png_structp Png, png_bytep Data, png_size_t Length)
{
    // libpng calls this once for each piece of output; the io pointer is the array given to
    // png_set_write_fn.
    TArray<uint8>* Out = static_cast<TArray<uint8>*>(png_get_io_ptr(Png));
    Out->insert(Out->end(), Data, Data + Length);
}

// The explicit no-op keeps libpng from using its default flush, which would treat the io pointer
// as a FILE.
void FlushNothing(png_structp) {}

// Kept apart so that nothing the libpng error jump could skip lives in the caller's frame.
bool EncodePng(TArray<uint8>* Out, int32 Width, int32 Height, const uint8* Rgba)
{
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!Png)
        return false;
    png_infop Info = png_create_info_struct(Png);
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero. It must
    // therefore stand before the calls below, and this branch frees what they were using.
    if (!Info || setjmp(png_jmpbuf(Png)) != 0)
    {
        png_destroy_write_struct(&Png, Info ? &Info : nullptr);
        return false;
    }
    png_set_write_fn(Png, Out, AppendPngBytes, FlushNothing);
    png_set_IHDR(Png, Info, static_cast<png_uint_32>(Width), static_cast<png_uint_32>(Height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(Png, Info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(Png, Info);
    for (int32 Row = 0; Row < Height; ++Row)
        png_write_row(Png, Rgba + static_cast<size_t>(Row) * static_cast<size_t>(Width) * 4);
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return true;
}
} // namespace

void FScreenshotRequest::RequestScreenshot(const FString& Name, bool bShowUI, bool bAddFilenameSuffix)
{
    std::lock_guard<std::mutex> Lock(RequestMutex());
    Pending() = FPendingScreenshot{true, Name, bShowUI, bAddFilenameSuffix};
}

bool FScreenshotRequest::IsScreenshotRequested()
{
    std::lock_guard<std::mutex> Lock(RequestMutex());
    return Pending().bRequested;
}

bool FScreenshotRequest::ShouldShowUI()
{
    std::lock_guard<std::mutex> Lock(RequestMutex());
    // With no request pending this gives the default, true.
    return Pending().bShowUI;
}

FString FScreenshotRequest::TakeRequest(uint64 FrameNumber)
{
    std::lock_guard<std::mutex> Lock(RequestMutex());
    // Copying and clearing under one lock hands a request to a single taker. An empty result means
    // that nothing was pending.
    FPendingScreenshot Request = Pending();
    Pending() = FPendingScreenshot{};
    return Request.bRequested ? ResolveFilename(Request.Name, Request.bAddSuffix, FrameNumber) : FString();
}

void FScreenshotRequest::Reset()
{
    std::lock_guard<std::mutex> Lock(RequestMutex());
    Pending() = FPendingScreenshot{};
}

FString FScreenshotRequest::ResolveFilename(const FString& Name, bool bAddFilenameSuffix, uint64 FrameNumber)
{
    const FString Folder = FPaths::Combine(FPaths::ProjectSavedDir(), "Screenshots");
    // An unnamed shot already carries the frame number, so the suffix flag has no effect on it.
    if (Name.empty())
        return FPaths::Combine(Folder, Printf("Screenshot_%llu.png", static_cast<unsigned long long>(FrameNumber)));
    FString Path = FPaths::IsRelative(Name) ? FPaths::Combine(Folder, Name) : Name;
    if (bAddFilenameSuffix)
    {
        const FString Extension = FPaths::GetExtension(Path, true);
        const size_t Slash = Path.rfind('/');
        // The extension counts only if it starts after the first character of the file name; a dot
        // in a folder name does not. In "/tmp/krv/shot.png" the slash is at 8 and 17 - 4 = 13 is
        // above 9, so frame 42 gives shot_00042.png. Without a slash, npos + 1 wraps to 0 and the
        // test still works.
        const bool bExtensionInName = !Extension.empty() && Path.size() - Extension.size() > Slash + 1;
        const FString Suffix = Printf("_%05llu", static_cast<unsigned long long>(FrameNumber));
        Path = bExtensionInName ? Path.substr(0, Path.size() - Extension.size()) + Suffix + Extension : Path + Suffix;
    }
    return Path;
}

bool WritePngFile(const FString& Path, int32 Width, int32 Height, const TArray<uint8>& Rgba, FString& OutError)
{
    // EncodePng walks the pixels by width and height alone, so this check is what keeps it inside
    // the array.
    if (Width <= 0 || Height <= 0 || Rgba.size() != static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4)
    {
        OutError = "image size does not match its pixels";
        return false;
    }
    const FString Folder = FPaths::GetPath(Path);
    if (!Folder.empty() && !IFileManager::Get().DirectoryExists(Folder) && !IFileManager::Get().MakeDirectory(Folder, true))
    {
        OutError = Printf("cannot create folder %s", Folder.c_str());
        return false;
    }
    TArray<uint8> Bytes;
    // A screenshot is replaced whole and not flushed: a lost one is taken again.
    FDurableFileOptions Options;
    Options.Flush = EFileFlush::None;
    Options.Publish = EFilePublish::Replace;
    Options.bFlushFolder = false;
    if (!EncodePng(&Bytes, Width, Height, Rgba.data()) ||
        FPlatformFileManager::Get().GetPlatformFile().WriteFileDurably(Path, Bytes.data(), int64(Bytes.size()), Options) !=
            EDurableFileResult::Written)
    {
        OutError = Printf("cannot write %s", Path.c_str());
        return false;
    }
    return true;
}

bool ReadPngFile(const FString& Path, int32& OutWidth, int32& OutHeight, TArray<uint8>& OutRgba, FString& OutError)
{
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path.c_str()))
    {
        OutError = Printf("cannot read %s: %s", Path.c_str(), Image.message);
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE, which computes the byte count from it.
    Image.format = PNG_FORMAT_RGBA;
    OutRgba.assign(PNG_IMAGE_SIZE(Image), 0);
    if (!png_image_finish_read(&Image, nullptr, OutRgba.data(), 0, nullptr))
    {
        // By now OutRgba has been resized, while the width and height still hold the caller's
        // values.
        OutError = Printf("cannot decode %s: %s", Path.c_str(), Image.message);
        png_image_free(&Image);
        return false;
    }
    OutWidth = static_cast<int32>(Image.width);
    OutHeight = static_cast<int32>(Image.height);
    return true;
}
