// The world record's JSON text and its strict save shape, both driven by the record description.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Async.h"
#include "JsonWriter.h"
#include "Records/KRVPrototype.h"

// Null when the profile has no record.
FKRVPlayerRecord* FindPlayerRecord(FKRVWorldRecord& World, const FString& ProfileId)
{
    return World.Players.Find(ProfileId);
}

const FKRVPlayerRecord* FindPlayerRecord(const FKRVWorldRecord& World, const FString& ProfileId)
{
    return World.Players.Find(ProfileId);
}

// For callers that already know the record exists: a missing one fails the check instead of
// returning null.
FKRVPlayerRecord& FindPlayerRecordChecked(FKRVWorldRecord& World, const FString& ProfileId)
{
    FKRVPlayerRecord* Found = World.Players.Find(ProfileId);
    checkf(Found, "No player record for profile %s", ProfileId.c_str());
    return *Found;
}

const FKRVPlayerRecord& FindPlayerRecordChecked(const FKRVWorldRecord& World, const FString& ProfileId)
{
    const FKRVPlayerRecord* Found = World.Players.Find(ProfileId);
    checkf(Found, "No player record for profile %s", ProfileId.c_str());
    return *Found;
}

namespace
{
// "{\"name\":" for the first member and ",\"name\":" for the others, once per type.
template <typename T>
const std::array<FString, KRVReflection::MemberCount<T>>& QuotedKeys()
{
    // Filled once, on first use, under the language's guard for static locals; writers on several
    // threads can share it because it is only read afterwards.
    static const std::array<FString, KRVReflection::MemberCount<T>> Keys = [] {
        std::array<FString, KRVReflection::MemberCount<T>> Out;
        const auto& Names = KRVReflection::JsonMemberNames<T>();
        for (size_t I = 0; I < Names.size(); ++I)
        {
            Out[I] = I == 0 ? "{" : ",";
            JsonText::AppendString(Out[I], Names[I]);
            Out[I] += ":";
        }
        return Out;
    }();
    return Keys;
}

// Writes 32 digits without dashes, most significant first, so a word of 10 becomes 0000000A. The
// buffer is exactly the digits and two quotes, with no terminator, hence the explicit length.
void AppendGuid(FString& Out, const FGuid& G)
{
    static const char Hex[] = "0123456789ABCDEF";
    char Buffer[34];
    Buffer[0] = '"';
    const uint32 Words[4] = {G.A, G.B, G.C, G.D};
    for (int W = 0; W < 4; ++W)
        for (int N = 0; N < 8; ++N)
            Buffer[1 + W * 8 + N] = Hex[(Words[W] >> (28 - 4 * N)) & 15];
    Buffer[33] = '"';
    Out.append(Buffer, sizeof(Buffer));
}

using FPlayerMap = TMap<FString, FKRVPlayerRecord>;

// Declared early because the writer below calls it for the players map, and its definition in turn
// uses the writer.
bool WritePlayers(FString& Out, const FPlayerMap& Players);

// Writes the same text as the converter's DOM path, without building a DOM.
class FRecordStreamWriter
{
public:
    explicit FRecordStreamWriter(FString& InOut) : Out(InOut) {}

    // Appends the JSON form of V, chosen at compile time from its type. The order of the branches
    // matters: the players map must be caught before the general map branch, and bool before the
    // integers. On false, Out may hold partial text, which the caller has to discard.
    template <typename T>
    bool Value(const T& V)
    {
        if constexpr (std::is_same_v<T, FPlayerMap>)
            return WritePlayers(Out, V);
        else if constexpr (std::is_same_v<T, bool>)
        {
            Out += V ? "true" : "false";
            return true;
        }
        else if constexpr (KRVReflection::IsInteger<T> && std::is_signed_v<T>)
        {
            JsonText::AppendInt(Out, static_cast<int64>(V));
            return true;
        }
        else if constexpr (KRVReflection::IsInteger<T>)
        {
            // Values above INT64_MAX are written as doubles and may lose their last digits.
            if (static_cast<uint64>(V) > static_cast<uint64>(INT64_MAX))
                return JsonText::AppendDouble(Out, static_cast<double>(V));
            JsonText::AppendUInt(Out, static_cast<uint64>(V));
            return true;
        }
        else if constexpr (std::is_floating_point_v<T>)
            return JsonText::AppendDouble(Out, static_cast<double>(V));
        else if constexpr (std::is_same_v<T, FString>)
            return JsonText::AppendString(Out, V);
        else if constexpr (std::is_same_v<T, FName>)
            return V.IsNone() ? (Out += "\"None\"", true) : JsonText::AppendString(Out, V.GetPlainText());
        else if constexpr (std::is_same_v<T, FGuid>)
        {
            AppendGuid(Out, V);
            return true;
        }
        else if constexpr (KRVReflection::IsDescribed<T>)
        {
            const auto& Keys = QuotedKeys<T>();
            const bool bOk = KRVReflection::ForEachMember(V, [&](size_t I, const auto& Member) {
                // The key text already brings the opening brace or the comma, so only the closing
                // brace is added after the members.
                Out += Keys[I];
                return Value(Member);
            });
            Out.push_back('}');
            return bOk;
        }
        else if constexpr (KRVReflection::IsArray<T>)
        {
            Out.push_back('[');
            for (size_t I = 0; I < V.size(); ++I)
            {
                if (I != 0)
                    Out.push_back(',');
                if (!Value(V[I]))
                    return false;
            }
            Out.push_back(']');
            return true;
        }
        else if constexpr (KRVReflection::IsMap<T>)
        {
            Out.push_back('{');
            bool bFirst = true;
            for (const auto& Pair : V)
            {
                if (!bFirst)
                    Out.push_back(',');
                bFirst = false;
                // The key goes through the same writer, so a map's key type must be one written as
                // a quoted string, such as FString, FName or FGuid; a number here would not be
                // valid JSON.
                if (!Value(Pair.Key))
                    return false;
                Out.push_back(':');
                if (!Value(Pair.Value))
                    return false;
            }
            Out.push_back('}');
            return true;
        }
        else
            static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }

private:
    FString& Out;
};

// Below this many stacks in all the players the record text is one piece: workers would cost more
// than they save.
constexpr size_t PlayersApartStacks = 8192;

// Players [Begin, End) as map entries, comma-separated, appended to Out.
bool WritePlayerRange(FString& Out, const FPlayerMap& Players, int32 Begin, int32 End)
{
    FRecordStreamWriter Writer(Out);
    for (int32 I = Begin; I < End; ++I)
    {
        // Ranges are positions in the map's own order. They join up correctly only if the map
        // stays unchanged until every range is written.
        const auto& Player = *(Players.begin() + I);
        // Commas go only between players of this range; the one before a later range is added by
        // WriteWorldRecordJsonPiece.
        if (I != Begin)
            Out.push_back(',');
        if (!Writer.Value(Player.Key))
            return false;
        Out.push_back(':');
        if (!Writer.Value(Player.Value))
            return false;
    }
    return true;
}

bool WritePlayers(FString& Out, const FPlayerMap& Players)
{
    Out.push_back('{');
    if (!WritePlayerRange(Out, Players, 0, Players.Num()))
        return false;
    Out.push_back('}');
    return true;
}

// The record's members before the players map with its key and opening brace (bHead), or its
// closing brace and the members after it with the record's own.
bool WriteAroundPlayers(FString& Out, const FKRVWorldRecord& Record, bool bHead)
{
    // Walks all the members for both halves and skips those on the wrong side of the players map,
    // so the two calls together write each other member once.
    const auto& Keys = QuotedKeys<FKRVWorldRecord>();
    FRecordStreamWriter Writer(Out);
    bool bAfter = false;
    const bool bOk = KRVReflection::ForEachMember(Record, [&](size_t I, const auto& Member) {
        if constexpr (std::is_same_v<std::decay_t<decltype(Member)>, FPlayerMap>)
        {
            bAfter = true;
            // Keys[I] carries its own leading brace or comma, so the head is right wherever the
            // map stands among the members.
            Out += bHead ? Keys[I] + "{" : FString("}");
            return true;
        }
        else
        {
            // bAfter turns true at the map. The head skips members once it is true, the tail skips
            // them while it is false.
            if (bAfter == bHead)
                return true;
            Out += Keys[I];
            return Writer.Value(Member);
        }
    });
    if (!bHead)
        Out.push_back('}');
    return bOk;
}
// Counts nested checks, not braces: a nested object uses two levels, one for the value and one for
// its member list, while an array or map uses one.
constexpr int32 MaxShapeDepth = 16;
// Applies to each array or map by itself, not to the document's total.
constexpr size_t MaxShapeElements = 10000;
// The largest whole number every 64-bit counter may hold in a document.
constexpr int64 MaxShapeInt64 = 9007199254740000LL;

template <typename T>
bool CheckObjectShape(const FJsonObject* Object, int32 Depth);

template <typename T>
bool CheckIntegerShape(const FJsonValue& Value)
{
    int64 Whole = 0;
    if (!Value.TryGetNumber(Whole))
        return false;
    // 64-bit types get the narrower limit, just below 2^53, up to which a double holds every whole
    // number exactly. Smaller types use their own range, so a uint8 takes 0 to 255.
    if constexpr (sizeof(T) == 8)
        return Whole >= (std::is_signed_v<T> ? -MaxShapeInt64 : 0) && Whole <= MaxShapeInt64;
    else
        return Whole >= static_cast<int64>(std::numeric_limits<T>::min()) && Whole <= static_cast<int64>(std::numeric_limits<T>::max());
}

template <typename T>
bool CheckValueShape(const FJsonValue* Value, int32 Depth)
{
    // A missing member arrives here as null, so this test is also what makes every field required.
    if (!Value || Depth > MaxShapeDepth)
        return false;
    if constexpr (std::is_same_v<T, bool>)
        return Value->Type == EJson::Boolean;
    else if constexpr (KRVReflection::IsInteger<T>)
        return CheckIntegerShape<T>(*Value);
    else if constexpr (std::is_floating_point_v<T>)
    {
        double D = 0.0;
        // The number must also fit the member's own type: 1e39 passes for a double but is refused
        // for a float, whose largest value is about 3.4e38.
        if (!Value->TryGetNumber(D) || !std::isfinite(D))
            return false;
        if constexpr (std::is_same_v<T, float>)
            return std::fabs(D) <= static_cast<double>(FLT_MAX);
        return true;
    }
    else if constexpr (std::is_same_v<T, FString> || std::is_same_v<T, FName>)
        return Value->Type == EJson::String;
    else if constexpr (std::is_same_v<T, FGuid>)
    {
        FGuid G;
        return Value->Type == EJson::String && FGuid::Parse(Value->GetStringRef(), G);
    }
    else if constexpr (KRVReflection::IsDescribed<T>)
    {
        const TSharedPtr<FJsonObject>* Object = nullptr;
        return Value->TryGetObject(Object) && CheckObjectShape<T>(Object->get(), Depth + 1);
    }
    else if constexpr (KRVReflection::IsArray<T>)
    {
        const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
        if (!Value->TryGetArray(Items) || Items->size() > MaxShapeElements)
            return false;
        for (const TSharedPtr<FJsonValue>& Item : *Items)
            if (!CheckValueShape<typename KRVReflection::TArrayTraits<T>::Element>(Item.get(), Depth + 1))
                return false;
        return true;
    }
    else if constexpr (KRVReflection::IsMap<T>)
    {
        const TSharedPtr<FJsonObject>* Object = nullptr;
        if (!Value->TryGetObject(Object) || static_cast<size_t>((*Object)->Num()) > MaxShapeElements)
            return false;
        // Map keys are data rather than member names, so only the values are checked against a
        // type.
        for (const auto& Pair : (*Object)->Values)
            if (!CheckValueShape<typename KRVReflection::TMapTraits<T>::Value>(Pair.Value.get(), Depth + 1))
                return false;
        return true;
    }
    else
        return false;
}

template <typename T>
bool CheckObjectShape(const FJsonObject* Object, int32 Depth)
{
    if (!Object || Depth > MaxShapeDepth)
        return false;
    const auto& Names = KRVReflection::JsonMemberNames<T>();
    // The Member pointer only carries the type to check; it is not dereferenced.
    const bool bMembers = KRVReflection::ForEachMemberType<T>([&](size_t I, const auto* Member) {
        using FMember = std::remove_cv_t<std::remove_pointer_t<decltype(Member)>>;
        return CheckValueShape<FMember>(Object->FindFieldNear(Names[I], I), Depth + 1);
    });
    // All the names were found, so an equal field count leaves no room for an unknown one: with 10
    // members, an 11th field fails here.
    return bMembers && static_cast<size_t>(Object->Num()) == KRVReflection::MemberCount<T>;
}
} // namespace

int32 WorldRecordJsonPieceCount(const FKRVWorldRecord& Record, int32 MaxPieces)
{
    size_t Stacks = 0;
    for (const auto& Player : Record.Players)
        Stacks += Player.Value.Inventory.size();
    // Splitting needs at least two player ranges and a closing piece, so fewer than three pieces
    // or two players means one pass.
    if (MaxPieces < 3 || Record.Players.Num() < 2 || Stacks < PlayersApartStacks)
        return 1;
    // One piece per range plus the closing one: a limit of 5 gives 5 pieces for 10 players, but 3
    // for 2 players.
    return std::min(MaxPieces - 1, Record.Players.Num()) + 1;
}

// Pieces 0 to Count - 1, joined in order, give the full record text. Use the same Count,
// bSmallFirst and unchanged record for all of them, or the ranges will not meet.
bool WriteWorldRecordJsonPiece(const FKRVWorldRecord& Record, int32 Piece, int32 Count, FString& Out, bool bSmallFirst)
{
    Out.clear();
    if (Count < 2)
        return Piece == 0 && WriteWorldRecordJson(Record, Out);
    // Count - 1 ranges of players; the last piece closes the map and the record.
    const int32 Ranges = Count - 1, Players = Record.Players.Num();
    // More ranges than players would leave a range empty, and its leading comma would break the
    // JSON.
    if (Piece < 0 || Piece >= Count || Ranges > Players)
        return false;
    if (Piece == Ranges)
        return WriteAroundPlayers(Out, Record, false);
    const auto Bound = [&](int32 K) {
        // Each range ends where the next begins: 10 players in 4 ranges give the bounds 0, 2, 5,
        // 7, 10. The product is taken in 64 bits so that it cannot overflow.
        if (!bSmallFirst || Ranges == 1)
            return int32(int64(Players) * K / Ranges);
        // A quarter of an even range (at least one player), the rest even.
        const int32 First = std::max(1, Players / (4 * Ranges));
        // With 100 players in 4 ranges, First is 100 / 16 = 6 and the bounds are 0, 6, 37, 68,
        // 100.
        return K == 0 ? 0 : First + int32(int64(Players - First) * (K - 1) / (Ranges - 1));
    };
    const int32 Begin = Bound(Piece), End = Bound(Piece + 1);
    if (Piece == 0 && !WriteAroundPlayers(Out, Record, true))
        return false;
    if (Piece > 0)
        Out.push_back(',');
    return WritePlayerRange(Out, Record.Players, Begin, End);
}

bool WriteWorldRecordJson(const FKRVWorldRecord& Record, FString& Out)
{
    // Records grow slowly between commits; the last size is a good first reservation.
    static thread_local size_t LastSize = 4096;
    Out.clear();
    Out.reserve(LastSize + LastSize / 8);
    constexpr int32 MaxPieces = 5;
    const int32 Count = WorldRecordJsonPieceCount(Record, MaxPieces);
    bool bOk = true;
    if (Count == 1)
        bOk = FRecordStreamWriter(Out).Value(Record);
    else
    {
        // The players' ranges side by side, the first (after the members before the map) straight
        // into Out, joined in order, then the members after the map, written here straight into Out:
        // the one pass's text. The record is only read, on every thread.
        std::array<FString, MaxPieces> Rest;
        std::array<bool, MaxPieces> bRest{};
        std::array<std::unique_ptr<FBesideTask>, MaxPieces> Tasks;
        // Starts at 1 because this thread writes piece 0 itself, and stops before the last piece,
        // which is written after the join. Slot 0 of the arrays stays unused.
        for (int32 I = 1; I + 1 < Count; ++I)
            Tasks[size_t(I)] = std::make_unique<FBesideTask>([&, I] {
                Rest[size_t(I)].reserve(LastSize / size_t(Count) + 4096);
                bRest[size_t(I)] = WriteWorldRecordJsonPiece(Record, I, Count, Rest[size_t(I)]);
            });
        FString First;
        // Hands the reserved buffer to First and back without copying the text.
        First.swap(Out);
        bOk = WriteWorldRecordJsonPiece(Record, 0, Count, First);
        First.swap(Out);
        for (int32 I = 1; I + 1 < Count; ++I)
        {
            // Every task is finished even after a failure, because the tasks write to local arrays
            // that must outlive them.
            Tasks[size_t(I)]->Finish();
            bOk = bOk && bRest[size_t(I)];
            if (bOk)
                Out += Rest[size_t(I)];
        }
        bOk = bOk && WriteAroundPlayers(Out, Record, false);
    }
    // Callers get the whole text or an empty string, never a part of it.
    if (!bOk)
    {
        Out.clear();
        return false;
    }
    LastSize = Out.size();
    return true;
}

FString WorldRecordToJson(const FKRVWorldRecord& Record)
{
    FString Out;
    // The result can be ignored here because a failed write leaves Out empty, so an empty string
    // means failure.
    WriteWorldRecordJson(Record, Out);
    return Out;
}

bool ValidateSaveShape(const TSharedPtr<FJsonObject>& Object, FString& OutError)
{
    // A null Object fails the check like any other mismatch. OutError is written only on failure,
    // with one message for all causes.
    if (CheckObjectShape<FKRVWorldRecord>(Object.get(), 0))
        return true;
    OutError = "Save shape/type mismatch: missing, unknown, fractional integer or out-of-range field";
    return false;
}
