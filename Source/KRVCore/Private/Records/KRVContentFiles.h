#pragma once
// Reading the definition files under the project's content folder.
#include <atomic>
#include <mutex>

#include "JsonSerializer.h"

namespace KRVContentFiles
{
// Absolute path of Content/Data/<Name>.
FString DataPath(const char* Name);

// Reads the file as text (a byte-order mark is honoured) and parses it as one JSON value; false when the
// file is missing, unreadable or not JSON.
bool ReadJsonValue(const FString& Path, TSharedPtr<FJsonValue>& Out);
bool ReadJsonObject(const FString& Path, TSharedPtr<FJsonObject>& Out);

// The value when it is a JSON number (no numeric strings, no booleans), else Fallback.
double NumberOr(const FJsonObject& Object, FStringView Key, double Fallback = 0.0);

// A catalog filled on first use and then read by any thread (validation runs on the worker pool).
// The first caller loads it under a lock while the others wait; a load that gives no entry is not
// kept, so the next call reads the file again. A kept catalog never changes.
template <typename TCatalog>
class TLoadedCatalog
{
public:
    using FLoad = void (*)(TCatalog&);
    explicit TLoadedCatalog(FLoad InLoad) : Load(InLoad) {}

    const TCatalog& Get()
    {
        if (const TCatalog* Done = Loaded.load(std::memory_order_acquire))
            return *Done;
        std::lock_guard Guard(Mutex);
        if (const TCatalog* Done = Loaded.load(std::memory_order_relaxed))
            return *Done;
        TCatalog Fresh;
        Load(Fresh);
        if (Fresh.Num() == 0)
            return Empty;
        Catalog = std::move(Fresh);
        Loaded.store(&Catalog, std::memory_order_release);
        return Catalog;
    }
    bool IsLoaded() const { return Loaded.load(std::memory_order_acquire) != nullptr; }

private:
    FLoad Load;
    std::mutex Mutex;
    TCatalog Catalog;
    const TCatalog Empty;
    std::atomic<const TCatalog*> Loaded = nullptr;
};
} // namespace KRVContentFiles

// Whether the item catalog is filled, for work that must not be the first to read its file.
bool IsItemCatalogLoaded();
