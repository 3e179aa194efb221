#pragma once
// Messages between host and client. A packet is a run of frames: [kind u8][length varuint][body].
// Framing that does not add up drops the whole packet; a frame whose body does not decode
// exactly (every byte used, every bound kept) is dropped on its own, and counts as a fault.
#include "NetSerialization.h"

enum class ENetMessage : uint8
{
    Hello = 1,      // client -> host: join options and unique id
    Refuse = 2,     // host -> client: refusal text (then the disconnect notice)
    Welcome = 3,    // host -> client: map, player id, the client's controller
    Spawn = 4,      // host -> client: a replicated object appears
    Update = 5,     // host -> client: changed members of an object
    Destroy = 6,    // host -> client
    Call = 7,       // both ways: a remote call on an object
    ServerTime = 8, // host -> client: the host's world time
    Unreliable = 9, // both ways, unreliable channel only: an object's own message (client moves, their answers)
    Max,
};

struct FNetFrame
{
    ENetMessage Kind = ENetMessage::Hello;
    const uint8* Body = nullptr;
    uint32 Size = 0;
};

namespace NetFraming
{
void AppendFrame(TArray<uint8>& Packet, ENetMessage Kind, const uint8* Body, size_t Size);
// Splits a packet into frames; false (and nothing in Out) when the framing is broken.
bool SplitPacket(const uint8* Data, size_t Size, TArray<FNetFrame>& Out, const char*& OutFault);
} // namespace NetFraming

struct FNetHello
{
    FString Options;
    FString UniqueId;
    void Write(FNetWriter& W) const;
    bool Read(FNetReader& R);
};

struct FNetWelcome
{
    FName Map;
    int32 PlayerId = 0;
    uint32 ControllerNetId = 0;
    void Write(FNetWriter& W) const;
    bool Read(FNetReader& R);
};

// Decodes Body exactly with Fn(Reader); false when it faults or leaves bytes unread.
template <class F>
bool NetDecodeExact(const uint8* Body, size_t Size, F&& Fn, const char*& OutFault)
{
    FNetReader R(Body, Size);
    const bool bOk = Fn(R);
    if (!bOk || R.IsError())
    {
        OutFault = R.IsError() ? R.GetFault() : "bad value";
        return false;
    }
    if (!R.AtEnd())
    {
        OutFault = "trailing bytes";
        return false;
    }
    return true;
}
