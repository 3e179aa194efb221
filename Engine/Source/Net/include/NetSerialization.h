#pragma once
// The wire form of every replicated value and call argument. Integers are little-endian and fixed
// width, lengths and counts are unsigned LEB128 (at most 5 bytes), floats travel as their bit
// patterns. FNetReader never reads past its end and never allocates before checking a count
// against both its limit and the bytes that remain; any fault sets a sticky error.
#include <bit>
// Boost uses the name "check" itself; keep our assertion macro out of its headers.
#pragma push_macro("check")
#undef check
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#pragma pop_macro("check")
#include <cstring>
#include <type_traits>

#include "Containers.h"
#include "Guid.h"
#include "MathTypes.h"
#include "Name.h"
#include "NetLimits.h"

// A unit vector sent as three signed 16-bit fractions of one.
struct FVector_NetQuantizeNormal : FVector
{
    using FVector::FVector;
    FVector_NetQuantizeNormal() = default;
    FVector_NetQuantizeNormal(const FVector& V) : FVector(V) {}
};

namespace NetQuantize
{
int16 EncodeUnit(double Value);
double DecodeUnit(int16 Value);
} // namespace NetQuantize

class FNetWriter
{
public:
    void WriteBytes(const void* Data, size_t Count)
    {
        const uint8* P = static_cast<const uint8*>(Data);
        Buffer.insert(Buffer.end(), P, P + Count);
    }
    void WriteU8(uint8 V) { Buffer.push_back(V); }
    template <class T>
    void WriteFixed(T V)
    {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        U Bits = static_cast<U>(V);
        for (size_t I = 0; I < sizeof(T); ++I)
            Buffer.push_back(static_cast<uint8>(Bits >> (8 * I)));
    }
    void WriteVarUint(uint32 V)
    {
        while (V >= 0x80)
        {
            Buffer.push_back(static_cast<uint8>(V | 0x80));
            V >>= 7;
        }
        Buffer.push_back(static_cast<uint8>(V));
    }

    const TArray<uint8>& GetBuffer() const { return Buffer; }
    TArray<uint8>& GetMutableBuffer() { return Buffer; }
    size_t Num() const { return Buffer.size(); }
    void Reset() { Buffer.clear(); }

private:
    TArray<uint8> Buffer;
};

class FNetReader
{
public:
    FNetReader(const uint8* InData, size_t InSize) : Data(InData), Size(InSize) {}
    explicit FNetReader(const TArray<uint8>& In) : Data(In.data()), Size(In.size()) {}

    bool IsError() const { return bError; }
    const char* GetFault() const { return Fault; }
    // Marks the reader broken; the first fault is kept for the log line.
    bool Fail(const char* Why)
    {
        if (!bError)
            Fault = Why;
        bError = true;
        Pos = Size;
        return false;
    }
    size_t Remaining() const { return Size - Pos; }
    size_t Tell() const { return Pos; }
    bool AtEnd() const { return Pos == Size; }
    const uint8* Cursor() const { return Data + Pos; }

    bool ReadBytes(void* Out, size_t Count)
    {
        if (bError || Count > Remaining())
            return Fail("past the end");
        if (Count)
            std::memcpy(Out, Data + Pos, Count);
        Pos += Count;
        return true;
    }
    bool Skip(size_t Count)
    {
        if (bError || Count > Remaining())
            return Fail("past the end");
        Pos += Count;
        return true;
    }
    bool ReadU8(uint8& Out) { return ReadBytes(&Out, 1); }
    template <class T>
    bool ReadFixed(T& Out)
    {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        uint8 Raw[sizeof(T)];
        if (!ReadBytes(Raw, sizeof(T)))
            return false;
        U Bits = 0;
        for (size_t I = 0; I < sizeof(T); ++I)
            Bits |= static_cast<U>(static_cast<U>(Raw[I]) << (8 * I));
        Out = static_cast<T>(Bits);
        return true;
    }
    // Canonical LEB128 only: at most 5 bytes, no value above 32 bits, no padding bytes.
    bool ReadVarUint(uint32& Out)
    {
        uint64 Value = 0;
        for (int I = 0; I < 5; ++I)
        {
            uint8 B = 0;
            if (!ReadU8(B))
                return false;
            Value |= static_cast<uint64>(B & 0x7F) << (7 * I);
            if (!(B & 0x80))
            {
                if ((I > 0 && B == 0) || Value > 0xFFFFFFFFull)
                    return Fail("bad length");
                Out = static_cast<uint32>(Value);
                return true;
            }
        }
        return Fail("bad length");
    }
    // A count that must not exceed Limit and whose elements (at least MinElementBytes each) fit.
    bool ReadCount(uint32& Out, uint32 Limit, size_t MinElementBytes)
    {
        if (!ReadVarUint(Out))
            return false;
        if (Out > Limit)
            return Fail("over-limit count");
        if (MinElementBytes && static_cast<uint64>(Out) * MinElementBytes > Remaining())
            return Fail("past the end");
        return true;
    }

    int32 Depth = 0;

private:
    const uint8* Data = nullptr;
    size_t Size = 0;
    size_t Pos = 0;
    bool bError = false;
    const char* Fault = "";
};

// TNetCodec<T>: Write(Writer, Value), Read(Reader, Value) -> bool, and MinBytes (the smallest encoding,
// used to bound counts before allocating).
template <class T, class Enable = void>
struct TNetCodec;

template <class T>
struct TNetCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static constexpr size_t MinBytes = sizeof(T);
    static void Write(FNetWriter& W, T V) { W.WriteFixed(V); }
    static bool Read(FNetReader& R, T& V) { return R.ReadFixed(V); }
};

template <>
struct TNetCodec<bool>
{
    static constexpr size_t MinBytes = 1;
    static void Write(FNetWriter& W, bool V) { W.WriteU8(V ? 1 : 0); }
    static bool Read(FNetReader& R, bool& V)
    {
        uint8 B = 0;
        if (!R.ReadU8(B))
            return false;
        if (B > 1)
            return R.Fail("bad bool");
        V = B == 1;
        return true;
    }
};

// Every enum that travels declares its valid values, Min to Max without gaps (NET_ENUM_RANGE beside
// the enum); an enum without one does not compile as an argument or member. A value outside is malformed.
template <class T>
struct TNetEnumRange;
#define NET_ENUM_RANGE(Enum, First, Last)                                                                              \
    template <>                                                                                                        \
    struct TNetEnumRange<Enum>                                                                                         \
    {                                                                                                                  \
        static constexpr Enum Min = First;                                                                             \
        static constexpr Enum Max = Last;                                                                              \
    }

template <class T>
struct TNetCodec<T, std::enable_if_t<std::is_enum_v<T>>>
{
    using U = std::underlying_type_t<T>;
    static constexpr size_t MinBytes = sizeof(U);
    static void Write(FNetWriter& W, T V) { W.WriteFixed(static_cast<U>(V)); }
    static bool Read(FNetReader& R, T& V)
    {
        U Raw{};
        if (!R.ReadFixed(Raw))
            return false;
        if (Raw < static_cast<U>(TNetEnumRange<T>::Min) || Raw > static_cast<U>(TNetEnumRange<T>::Max))
            return R.Fail("enum value out of range");
        V = static_cast<T>(Raw);
        return true;
    }
};

// Floats keep their exact bits: -0.0 and every NaN payload survive.
template <class T>
struct TNetCodec<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    using U = std::conditional_t<sizeof(T) == 8, uint64, uint32>;
    static constexpr size_t MinBytes = sizeof(T);
    static void Write(FNetWriter& W, T V) { W.WriteFixed(std::bit_cast<U>(V)); }
    static bool Read(FNetReader& R, T& V)
    {
        U Bits = 0;
        if (!R.ReadFixed(Bits))
            return false;
        V = std::bit_cast<T>(Bits);
        return true;
    }
};

namespace NetText
{
void Write(FNetWriter& W, FStringView Text);
// Reads UTF-8 text of at most MaxChars code points (4 bytes each at most); invalid UTF-8 fails.
bool Read(FNetReader& R, FString& Out, int32 MaxChars);
} // namespace NetText

template <>
struct TNetCodec<FString>
{
    static constexpr size_t MinBytes = 1;
    static void Write(FNetWriter& W, const FString& V) { NetText::Write(W, V); }
    static bool Read(FNetReader& R, FString& V) { return NetText::Read(R, V, NetLimits::MaxStringChars); }
};

// Names are compared as they arrive; nothing decoded is ever added to a shared table.
template <>
struct TNetCodec<FName>
{
    static constexpr size_t MinBytes = 1;
    static void Write(FNetWriter& W, const FName& V) { NetText::Write(W, V.GetPlainText()); }
    static bool Read(FNetReader& R, FName& V)
    {
        FString Text;
        if (!NetText::Read(R, Text, NetLimits::MaxNameChars))
            return false;
        V = FName(Text);
        return true;
    }
};

template <>
struct TNetCodec<FGuid>
{
    static constexpr size_t MinBytes = 16;
    static void Write(FNetWriter& W, const FGuid& V)
    {
        W.WriteFixed(V.A);
        W.WriteFixed(V.B);
        W.WriteFixed(V.C);
        W.WriteFixed(V.D);
    }
    static bool Read(FNetReader& R, FGuid& V) { return R.ReadFixed(V.A) && R.ReadFixed(V.B) && R.ReadFixed(V.C) && R.ReadFixed(V.D); }
};

template <>
struct TNetCodec<FVector>
{
    static constexpr size_t MinBytes = 24;
    static void Write(FNetWriter& W, const FVector& V)
    {
        TNetCodec<double>::Write(W, V.X);
        TNetCodec<double>::Write(W, V.Y);
        TNetCodec<double>::Write(W, V.Z);
    }
    static bool Read(FNetReader& R, FVector& V)
    {
        return TNetCodec<double>::Read(R, V.X) && TNetCodec<double>::Read(R, V.Y) && TNetCodec<double>::Read(R, V.Z);
    }
};

template <>
struct TNetCodec<FVector2D>
{
    static constexpr size_t MinBytes = 16;
    static void Write(FNetWriter& W, const FVector2D& V)
    {
        TNetCodec<double>::Write(W, V.X);
        TNetCodec<double>::Write(W, V.Y);
    }
    static bool Read(FNetReader& R, FVector2D& V) { return TNetCodec<double>::Read(R, V.X) && TNetCodec<double>::Read(R, V.Y); }
};

template <>
struct TNetCodec<FRotator>
{
    static constexpr size_t MinBytes = 24;
    static void Write(FNetWriter& W, const FRotator& V)
    {
        TNetCodec<double>::Write(W, V.Pitch);
        TNetCodec<double>::Write(W, V.Yaw);
        TNetCodec<double>::Write(W, V.Roll);
    }
    static bool Read(FNetReader& R, FRotator& V)
    {
        return TNetCodec<double>::Read(R, V.Pitch) && TNetCodec<double>::Read(R, V.Yaw) && TNetCodec<double>::Read(R, V.Roll);
    }
};

template <>
struct TNetCodec<FVector_NetQuantizeNormal>
{
    static constexpr size_t MinBytes = 6;
    static void Write(FNetWriter& W, const FVector_NetQuantizeNormal& V)
    {
        W.WriteFixed(NetQuantize::EncodeUnit(V.X));
        W.WriteFixed(NetQuantize::EncodeUnit(V.Y));
        W.WriteFixed(NetQuantize::EncodeUnit(V.Z));
    }
    static bool Read(FNetReader& R, FVector_NetQuantizeNormal& V)
    {
        int16 Q[3] = {};
        if (!R.ReadFixed(Q[0]) || !R.ReadFixed(Q[1]) || !R.ReadFixed(Q[2]))
            return false;
        V = FVector_NetQuantizeNormal(NetQuantize::DecodeUnit(Q[0]), NetQuantize::DecodeUnit(Q[1]), NetQuantize::DecodeUnit(Q[2]));
        return true;
    }
};

// Nesting of records and arrays is bounded so that a peer cannot recurse the decoder deeply.
struct FNetDepthGuard
{
    FNetReader& R;
    bool bOk;
    explicit FNetDepthGuard(FNetReader& InR) : R(InR), bOk(++R.Depth <= NetLimits::MaxRecordDepth)
    {
        if (!bOk)
            R.Fail("record too deep");
    }
    ~FNetDepthGuard() { --R.Depth; }
};

template <class T>
struct TNetCodec<TArray<T>>
{
    static constexpr size_t MinBytes = 1;
    static void Write(FNetWriter& W, const TArray<T>& V)
    {
        W.WriteVarUint(static_cast<uint32>(V.size()));
        for (const T& E : V)
            TNetCodec<T>::Write(W, E);
    }
    static bool Read(FNetReader& R, TArray<T>& V, uint32 Limit = NetLimits::MaxArrayElements)
    {
        FNetDepthGuard Guard(R);
        uint32 Count = 0;
        if (!Guard.bOk || !R.ReadCount(Count, Limit, TNetCodec<T>::MinBytes ? TNetCodec<T>::MinBytes : 1))
            return false;
        TArray<T> Out;
        Out.resize(Count);
        for (T& E : Out)
            if (!TNetCodec<T>::Read(R, E))
                return false;
        V = std::move(Out);
        return true;
    }
};

// Records described with BOOST_DESCRIBE_STRUCT travel member by member in declaration order.
template <class T>
struct TNetCodec<T, std::enable_if_t<boost::describe::has_describe_members<T>::value && !std::is_union_v<T>>>
{
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    // The sum of the members' smallest encodings, so an array of records is bounded exactly.
    static constexpr size_t SumMinBytes()
    {
        size_t Sum = 0;
        boost::mp11::mp_for_each<Members>([&](auto D) {
            using M = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
            Sum += TNetCodec<M>::MinBytes;
        });
        return Sum;
    }
    static constexpr size_t MinBytes = SumMinBytes();
    static void Write(FNetWriter& W, const T& V)
    {
        boost::mp11::mp_for_each<Members>([&](auto D) {
            using M = std::remove_cvref_t<decltype(V.*D.pointer)>;
            TNetCodec<M>::Write(W, V.*D.pointer);
        });
    }
    static bool Read(FNetReader& R, T& V)
    {
        FNetDepthGuard Guard(R);
        if (!Guard.bOk)
            return false;
        bool bOk = true;
        boost::mp11::mp_for_each<Members>([&](auto D) {
            using M = std::remove_cvref_t<decltype(V.*D.pointer)>;
            if (bOk)
                bOk = TNetCodec<M>::Read(R, V.*D.pointer);
        });
        return bOk;
    }
};

template <class T>
void NetWrite(FNetWriter& W, const T& V)
{
    TNetCodec<std::remove_cvref_t<T>>::Write(W, V);
}
template <class T>
bool NetRead(FNetReader& R, T& V)
{
    return TNetCodec<std::remove_cvref_t<T>>::Read(R, V);
}

// Whether a received value equals the local one for notifies: floats by their bits (so NaN
// equals the same NaN and -0.0 differs from 0.0), names ignoring case, records member by member.
template <class T>
bool NetIdentical(const TArray<T>& A, const TArray<T>& B);

template <class T>
bool NetIdentical(const T& A, const T& B)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::memcmp(&A, &B, sizeof(T)) == 0;
    else if constexpr (std::is_same_v<T, FVector_NetQuantizeNormal> || std::is_same_v<T, FVector>)
        return NetIdentical(A.X, B.X) && NetIdentical(A.Y, B.Y) && NetIdentical(A.Z, B.Z);
    else if constexpr (std::is_same_v<T, FVector2D>)
        return NetIdentical(A.X, B.X) && NetIdentical(A.Y, B.Y);
    else if constexpr (std::is_same_v<T, FRotator>)
        return NetIdentical(A.Pitch, B.Pitch) && NetIdentical(A.Yaw, B.Yaw) && NetIdentical(A.Roll, B.Roll);
    else if constexpr (boost::describe::has_describe_members<T>::value)
    {
        bool bSame = true;
        boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
            [&](auto D) { bSame = bSame && NetIdentical(A.*D.pointer, B.*D.pointer); });
        return bSame;
    }
    else
        return A == B;
}

template <class T>
bool NetIdentical(const TArray<T>& A, const TArray<T>& B)
{
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (!NetIdentical(A[I], B[I]))
            return false;
    return true;
}
