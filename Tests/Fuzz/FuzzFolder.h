#pragma once
// A fresh folder under the system's temporary root for one fuzzing process, removed when the
// process exits normally: a world opened there prepares 1 MiB files, and thousands of runs
// must not fill the disk.
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* Folder = [] {
        auto* Pattern = new std::string((std::filesystem::temp_directory_path() / "krv-fuzz-XXXXXX").string());
        if (!mkdtemp(Pattern->data()))
            std::abort();
        std::atexit([] {
            std::error_code Ignored;
            std::filesystem::remove_all(*Folder, Ignored);
        });
        return Pattern;
    }();
    return *Folder;
}
