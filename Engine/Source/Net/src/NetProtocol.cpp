/*
 * Turns numbers, text and messages into bytes for the wire and back. A packet is a run of frames,
 * each a kind byte, a varint length and that many body bytes; AppendFrame adds one and SplitPacket
 * finds them again. The handshake messages read their fields in the order they were written, so
 * both sides must change together.
 */
#include "NetProtocol.h"

#include <cmath>

int16 NetQuantize::EncodeUnit(double Value)
{
    // NaN would pass through the clamp below, because its comparisons are all false. Infinities
    // also become 0 here and are not clamped to 1 or -1.
    if (!std::isfinite(Value))
        return 0;
    const double Clamped = Value < -1.0 ? -1.0 : (Value > 1.0 ? 1.0 : Value);
    // 0.5 gives 16383.5, which rounds away from zero to 16384 and decodes to about 0.500015.
    return static_cast<int16>(std::lround(Clamped * 32767.0));
}

double NetQuantize::DecodeUnit(int16 Value)
{
    // -32768 is never written; read it as -1 like its neighbour.
    return Value <= -32767 ? -1.0 : Value / 32767.0;
}

void NetText::Write(FNetWriter& W, FStringView Text)
{
    W.WriteVarUint(static_cast<uint32>(Text.size()));
    W.WriteBytes(Text.data(), Text.size());
}

bool NetText::Read(FNetReader& R, FString& Out, int32 MaxChars)
{
    uint32 Bytes = 0;
    // A UTF-8 character takes at most four bytes, so a limit of 10 characters admits 40 bytes
    // here; 40 ASCII letters pass this bound but fail the character count below. Out stays
    // untouched until both checks have passed.
    if (!R.ReadCount(Bytes, static_cast<uint32>(MaxChars) * 4, 1))
        return false;
    FString Text(reinterpret_cast<const char*>(R.Cursor()), Bytes);
    R.Skip(Bytes);
    if (!IsValidUtf8(Text))
        return R.Fail("invalid UTF-8");
    if (Utf8Len(Text) > MaxChars)
        return R.Fail("over-limit text");
    Out = std::move(Text);
    return true;
}

void NetFraming::AppendFrame(TArray<uint8>& Packet, ENetMessage Kind, const uint8* Body, size_t Size)
{
    FNetWriter W;
    W.WriteU8(static_cast<uint8>(Kind));
    W.WriteVarUint(static_cast<uint32>(Size));
    Packet.insert(Packet.end(), W.GetBuffer().begin(), W.GetBuffer().end());
    Packet.insert(Packet.end(), Body, Body + Size);
}

bool NetFraming::SplitPacket(const uint8* Data, size_t Size, TArray<FNetFrame>& Out, const char*& OutFault)
{
    Out.clear();
    if (Size == 0)
    {
        OutFault = "empty packet";
        return false;
    }
    if (Size > static_cast<size_t>(NetLimits::MaxPacketBytes))
    {
        OutFault = "oversize packet";
        return false;
    }
    FNetReader R(Data, Size);
    while (!R.AtEnd())
    {
        uint8 Kind = 0;
        uint32 Length = 0;
        if (!R.ReadU8(Kind) || !R.ReadVarUint(Length))
            break;
        if (Kind == 0 || Kind >= static_cast<uint8>(ENetMessage::Max))
        {
            R.Fail("unknown message");
            break;
        }
        if (Length > static_cast<uint32>(NetLimits::MaxMessageBytes))
        {
            R.Fail("oversize message");
            break;
        }
        FNetFrame F;
        F.Kind = static_cast<ENetMessage>(Kind);
        // Points into Data without copying, so the packet buffer must outlive the frames.
        F.Body = R.Cursor();
        F.Size = Length;
        if (!R.Skip(Length))
            break;
        Out.push_back(F);
    }
    // The early breaks above count as failures only through the reader's error state. Frames
    // already split are dropped too, so a packet is accepted whole or not at all.
    if (R.IsError())
    {
        OutFault = R.GetFault();
        Out.clear();
        return false;
    }
    return true;
}

void FNetHello::Write(FNetWriter& W) const
{
    NetText::Write(W, Options);
    NetText::Write(W, UniqueId);
}

// A failure can leave Options already filled, so discard the message when this returns false.
bool FNetHello::Read(FNetReader& R)
{
    if (!NetText::Read(R, Options, NetLimits::MaxJoinOptionsBytes) || !NetText::Read(R, UniqueId, NetLimits::MaxUniqueIdBytes))
        return false;
    // The options bound is in bytes, not only in characters.
    if (Options.size() > static_cast<size_t>(NetLimits::MaxJoinOptionsBytes) || UniqueId.size() > static_cast<size_t>(NetLimits::MaxUniqueIdBytes))
        return R.Fail("over-limit join options");
    return true;
}

void FNetWelcome::Write(FNetWriter& W) const
{
    NetWrite(W, Map);
    NetWrite(W, PlayerId);
    W.WriteVarUint(ControllerNetId);
}

bool FNetWelcome::Read(FNetReader& R)
{
    return NetRead(R, Map) && NetRead(R, PlayerId) && R.ReadVarUint(ControllerNetId);
}
