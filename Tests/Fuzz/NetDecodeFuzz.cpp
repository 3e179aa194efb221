// The wire decoders on outside bytes: packet framing, the join handshake and every value codec.
// A value that decodes is written again and must decode to the same value (by value, not by
// bytes: the quantised normal reads -32768 as -1.0 and writes -32767 back).
#include <cstdint>
#include <cstdlib>

#include "NetProtocol.h"
#include "NetWorld.h"

namespace
{
// Aborting makes the fuzzer record the input as a crash, and unlike assert it still fires in
// builds that define NDEBUG.
void Check(bool bOk)
{
    if (!bOk)
        std::abort();
}

struct FFuzzRecord
{
    int32 Count = 0;
    FName Kind;
    TArray<FVector> Points;
    bool operator==(const FFuzzRecord&) const = default;
};
// Boost.Describe knows only the members listed here, so a field added to the struct must be added
// to this list as well.
BOOST_DESCRIBE_STRUCT(FFuzzRecord, (), (Count, Kind, Points))

enum class EFuzzKind : uint8
{
    A,
    B,
    Max,
};

template <class T>
void RoundTrip(const uint8* Data, size_t Size)
{
    T Value{};
    const char* Fault = nullptr;
    // Rejected input is a normal outcome and ends the run; only a value that decoded owes a round
    // trip.
    if (!NetDecodeExact(Data, Size, [&](FNetReader& R) { return NetRead(R, Value); }, Fault))
        return;
    FNetWriter W;
    NetWrite(W, Value);
    T Again{};
    Check(NetDecodeExact(W.GetBuffer().data(), W.Num(), [&](FNetReader& R) { return NetRead(R, Again); }, Fault));
    Check(NetIdentical(Value, Again));
}

// The handshake messages carry their own Read and Write members, and the caller supplies the
// equality. T must be named at the call, because it cannot be deduced from a lambda.
template <class T>
void HandshakeRoundTrip(const FNetFrame& F, bool (*Same)(const T&, const T&))
{
    T Value;
    const char* Fault = nullptr;
    if (!NetDecodeExact(F.Body, F.Size, [&](FNetReader& R) { return Value.Read(R); }, Fault))
        return;
    FNetWriter W;
    Value.Write(W);
    T Again;
    Check(NetDecodeExact(W.GetBuffer().data(), W.Num(), [&](FNetReader& R) { return Again.Read(R); }, Fault));
    Check(Same(Value, Again));
}

void Framing(const uint8* Data, size_t Size)
{
    TArray<FNetFrame> Frames;
    const char* Fault = nullptr;
    if (!NetFraming::SplitPacket(Data, Size, Frames, Fault))
        return;
    TArray<uint8> Rebuilt;
    for (const FNetFrame& F : Frames)
    {
        // Every frame is rebuilt, whatever its kind, so that the counts can match at the end; only
        // Hello and Welcome bodies are also decoded.
        NetFraming::AppendFrame(Rebuilt, F.Kind, F.Body, F.Size);
        if (F.Kind == ENetMessage::Hello)
            HandshakeRoundTrip<FNetHello>(F, [](const FNetHello& A, const FNetHello& B) {
                return A.Options == B.Options && A.UniqueId == B.UniqueId;
            });
        else if (F.Kind == ENetMessage::Welcome)
            HandshakeRoundTrip<FNetWelcome>(F, [](const FNetWelcome& A, const FNetWelcome& B) {
                return NetIdentical(A.Map, B.Map) && A.PlayerId == B.PlayerId && A.ControllerNetId == B.ControllerNetId;
            });
    }
    TArray<FNetFrame> Again;
    Check(NetFraming::SplitPacket(Rebuilt.data(), Rebuilt.size(), Again, Fault));
    Check(Again.size() == Frames.size());
}
} // namespace

// The first byte picks the decoder; the rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Guards both the read of Data[0] and Size - 1, which would wrap to a huge length. A single
    // byte passes and gives its decoder an empty body.
    if (Size == 0)
        return 0;
    const uint8* Body = Data + 1;
    const size_t N = Size - 1;
    // The modulus equals the number of decoders, so a first byte of 50 picks case 2 and 255 picks
    // case 15. A new decoder needs a larger modulus, which also remaps saved inputs: under 25,
    // byte 24 would no longer reach case 0.
    switch (Data[0] % 24)
    {
    case 0: Framing(Body, N); break;
    case 1: RoundTrip<int8>(Body, N); break;
    case 2: RoundTrip<uint8>(Body, N); break;
    case 3: RoundTrip<int16>(Body, N); break;
    case 4: RoundTrip<uint16>(Body, N); break;
    case 5: RoundTrip<int32>(Body, N); break;
    case 6: RoundTrip<uint32>(Body, N); break;
    case 7: RoundTrip<int64>(Body, N); break;
    case 8: RoundTrip<uint64>(Body, N); break;
    case 9: RoundTrip<bool>(Body, N); break;
    case 10: RoundTrip<float>(Body, N); break;
    case 11: RoundTrip<double>(Body, N); break;
    case 12: RoundTrip<FString>(Body, N); break;
    case 13: RoundTrip<FName>(Body, N); break;
    case 14: RoundTrip<FGuid>(Body, N); break;
    case 15: RoundTrip<FVector>(Body, N); break;
    case 16: RoundTrip<FVector2D>(Body, N); break;
    case 17: RoundTrip<FRotator>(Body, N); break;
    case 18: RoundTrip<FVector_NetQuantizeNormal>(Body, N); break;
    case 19: RoundTrip<TArray<FString>>(Body, N); break;
    case 20: RoundTrip<TArray<int32>>(Body, N); break;
    case 21: RoundTrip<EFuzzKind>(Body, N); break;
    case 22: RoundTrip<FFuzzRecord>(Body, N); break;
    // Only remainder 23 lands here.
    default: RoundTrip<FNetReplicatedMovement>(Body, N); break;
    }
    return 0;
}
