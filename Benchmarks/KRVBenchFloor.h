#pragma once
// The physical floor of a durable record write: one pwrite of the same byte count into a
// preallocated file, then fdatasync.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "CoreMinimal.h"

inline double NowSeconds(clockid_t Clock)
{
    timespec T;
    ::clock_gettime(Clock, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

// The floor: pwrite of Size bytes at offset 0 of a preallocated file, then fdatasync.
class FFloorFile
{
public:
    FFloorFile(const FString& Journal, size_t Size) : Bytes(Size, 'f')
    {
        Path = Journal + "/floor.bin";
        Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Fd >= 0)
        {
            ::fallocate(Fd, 0, 0, off_t(Size + 1048576));
            ::fsync(Fd);
        }
    }
    ~FFloorFile()
    {
        if (Fd >= 0)
            ::close(Fd);
        ::unlink(Path.c_str());
    }
    bool IsValid() const { return Fd >= 0; }
    double Run()
    {
        const double Start = NowSeconds(CLOCK_MONOTONIC);
        size_t Done = 0;
        while (Done < Bytes.size())
        {
            const ssize_t N = ::pwrite(Fd, Bytes.data() + Done, Bytes.size() - Done, off_t(Done));
            if (N <= 0)
                return -1;
            Done += size_t(N);
        }
        if (::fdatasync(Fd) != 0)
            return -1;
        return NowSeconds(CLOCK_MONOTONIC) - Start;
    }

private:
    FString Path;
    FString Bytes;
    int Fd = -1;
};
