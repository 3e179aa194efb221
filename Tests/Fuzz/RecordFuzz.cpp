// ReadRecord on a record file: the envelope, the payload, the format 2-4 upgrades, the strict
// shape, the conversion and validation. When the first byte is odd the rest is the payload and
// is wrapped here in an envelope with its true digest, so the digest check does not stop every
// mutated payload before the readers behind it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzFolder.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

namespace
{
FKRVWorldStore& Store()
{
    static FKRVWorldStore* Opened = [] {
        auto* S = new FKRVWorldStore();
        if (!S->Open(FuzzFolder() + "/World", "Fuzz"))
        {
            std::fprintf(stderr, "RecordFuzz: cannot open a world: %s\n", S->LastError.c_str());
            std::abort();
        }
        // Stopped before the folder goes; handlers run in reverse order of registration.
        std::atexit([] { delete Opened; });
        return S;
    }();
    return *Opened;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FKRVWorldStore& S = Store();
    if (Size == 0)
        return 0;
    const FStringView Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
    FString Text(Rest);
    if (Data[0] & 1)
    {
        const FString Wrapped = KRVWorldFiles::MakeEnvelopeText(Rest, Sha256HexOfString(Rest), 1.0);
        if (!Wrapped.empty())
            Text = Wrapped;
    }
    const FString Path = FuzzFolder() + "/input.json";
    FILE* File = std::fopen(Path.c_str(), "wb");
    if (!File || std::fwrite(Text.data(), 1, Text.size(), File) != Text.size() || std::fclose(File) != 0)
        std::abort();
    FKRVWorldRecord Record;
    FString Error;
    int32 Format = 0;
    (void)S.ReadRecord(Path, Record, Error, &Format);
    return 0;
}
