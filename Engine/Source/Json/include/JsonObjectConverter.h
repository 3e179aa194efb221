/*
 * Turns records into JSON and back through two recursive dispatchers, one per direction, that
 * choose a branch at compile time from the member's type. Nested records go back through the
 * record-level functions, and arrays and maps call the dispatcher again for each item. The text
 * functions only put FJsonSerializer before or after that work. The strict flag travels down
 * through every nested read and decides whether a member that fails ends the read or is skipped.
 * No state is kept between calls.
 */
#pragma once
// Conversion between described records and JSON objects, member by member through the record's
// Boost.Describe description (StructReflection.h). Numbers read leniently (numeric strings and
// booleans pass) but an integer member takes only a whole number inside its type's range, and a
// float member only a value inside the float range: nothing is truncated or wrapped.
#include <cfloat>
#include <cmath>
#include <limits>

#include "JsonSerializer.h"
#include "StructReflection.h"

class FJsonObjectConverter
{
public:
    template <typename T>
    static TSharedPtr<FJsonObject> UStructToJsonObject(const T& In)
    {
        static_assert(KRVReflection::IsDescribed<T>, "a described struct");
        TSharedPtr<FJsonObject> Object = MakeShared<FJsonObject>();
        const auto& Names = KRVReflection::JsonMemberNames<T>();
        // Names[I] must belong to the member visited as I, so both lists have to follow the same
        // order. The visitor never returns false, so the result of the walk can be ignored.
        KRVReflection::ForEachMember(In, [&](size_t I, const auto& Member) {
            Object->SetField(Names[I], ToJsonValue(Member));
            return true;
        });
        return Object;
    }

    // False (Out untouched) when a number is not finite or a string is not valid UTF-8.
    template <typename T>
    static bool UStructToJsonObjectString(const T& In, FString& Out, EJsonPrint Print = EJsonPrint::Condensed)
    {
        return FJsonSerializer::Serialize(UStructToJsonObject(In), Out, Print);
    }

    // Strict: every member must be present and convert, else false and Out untouched.
    // Not strict: a missing or unconvertible member keeps its value; always true for an object.
    template <typename T>
    static bool JsonObjectToUStruct(const TSharedPtr<FJsonObject>& Object, T* Out, bool bStrictMode = false)
    {
        static_assert(KRVReflection::IsDescribed<T>, "a described struct");
        if (!Object || !Out)
            return false;
        // The lenient read works directly on the caller's record, which is how members without a
        // usable field keep the values they had.
        if (!bStrictMode)
            return ObjectToStruct(*Object, *Out, false);
        // The strict read fills a fresh record and moves it over only when every member converted,
        // so a failure halfway through leaves the caller's record as it was. T must therefore be
        // default-constructible and movable.
        T Converted{};
        if (!ObjectToStruct(*Object, Converted, true))
            return false;
        *Out = std::move(Converted);
        return true;
    }

    // Text that does not parse gives false in both modes, before Out is touched; after that the
    // result is the one JsonObjectToUStruct gives.
    template <typename T>
    static bool JsonObjectStringToUStruct(FStringView Text, T* Out, bool bStrictMode = false)
    {
        TSharedPtr<FJsonObject> Object;
        if (!FJsonSerializer::Deserialize(Text, Object))
            return false;
        return JsonObjectToUStruct(Object, Out, bStrictMode);
    }

    // The order of the branches matters: bool is tested before the integers, so it is written as a
    // JSON boolean whatever the integer test says of it. Signed and unsigned integers take
    // separate 64-bit paths, so large unsigned values are not forced through a signed type. A type
    // that matches no branch stops the build.
    template <typename T>
    static TSharedPtr<FJsonValue> ToJsonValue(const T& V)
    {
        if constexpr (std::is_same_v<T, bool>)
            return MakeShared<FJsonValueBoolean>(V);
        else if constexpr (KRVReflection::IsInteger<T> && std::is_signed_v<T>)
            return MakeShared<FJsonValueNumber>(static_cast<int64>(V));
        else if constexpr (KRVReflection::IsInteger<T>)
            return MakeShared<FJsonValueNumber>(static_cast<uint64>(V));
        else if constexpr (std::is_floating_point_v<T>)
            return MakeShared<FJsonValueNumber>(static_cast<double>(V));
        else if constexpr (std::is_same_v<T, FString>)
            return MakeShared<FJsonValueString>(V);
        else if constexpr (std::is_same_v<T, FName>)
            return MakeShared<FJsonValueString>(V.ToString());
        else if constexpr (std::is_same_v<T, FGuid>)
            return MakeShared<FJsonValueString>(V.ToString());
        else if constexpr (KRVReflection::IsDescribed<T>)
            return MakeShared<FJsonValueObject>(UStructToJsonObject(V));
        else if constexpr (KRVReflection::IsArray<T>)
        {
            TArray<TSharedPtr<FJsonValue>> Items;
            Items.reserve(V.size());
            for (const auto& E : V)
                Items.push_back(ToJsonValue(E));
            return MakeShared<FJsonValueArray>(std::move(Items));
        }
        else if constexpr (KRVReflection::IsMap<T>)
        {
            // SetField ignores letter case, so the map keys "A" and "a" would share one member: it
            // keeps the name that came first and the value that came last.
            TSharedPtr<FJsonObject> Object = MakeShared<FJsonObject>();
            for (const auto& Pair : V)
                Object->SetField(KRVReflection::MapKeyText(Pair.Key), ToJsonValue(Pair.Value));
            return MakeShared<FJsonValueObject>(std::move(Object));
        }
        else
            static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }

    // Reads one value into Out; Out is written only on success (containers as a whole).
    template <typename T>
    static bool FromJsonValue(const FJsonValue& V, T& Out, bool bStrictMode)
    {
        if constexpr (std::is_same_v<T, bool>)
            return V.TryGetBool(Out);
        else if constexpr (KRVReflection::IsInteger<T>)
        {
            using FWide = std::conditional_t<std::is_signed_v<T>, int64, uint64>;
            // The number is read at 64 bits and compared with T's limits before it is narrowed.
            // For an 8-bit unsigned member, 300 is read whole, found to be above 255 and refused;
            // a direct cast would have stored 44.
            FWide Wide = 0;
            if (!V.TryGetNumber(Wide))
                return false;
            // Only signed types need the lower check, because an unsigned Wide cannot be below
            // zero.
            if constexpr (std::is_signed_v<T>)
            {
                if (Wide < static_cast<FWide>(std::numeric_limits<T>::min()))
                    return false;
            }
            if (Wide > static_cast<FWide>(std::numeric_limits<T>::max()))
                return false;
            Out = static_cast<T>(Wide);
            return true;
        }
        else if constexpr (std::is_floating_point_v<T>)
        {
            double D = 0.0;
            if (!V.TryGetNumber(D) || !std::isfinite(D))
                return false;
            // The range is tested before the cast, since converting a double outside float's range
            // is undefined. 1e39 is refused, while 0.1 passes and is rounded to the nearest float:
            // the check covers range, not precision.
            if constexpr (std::is_same_v<T, float>)
                if (std::fabs(D) > static_cast<double>(FLT_MAX))
                    return false;
            Out = static_cast<T>(D);
            return true;
        }
        else if constexpr (std::is_same_v<T, FString>)
            return V.TryGetString(Out);
        else if constexpr (std::is_same_v<T, FName>)
        {
            FString S;
            if (!V.TryGetString(S))
                return false;
            Out = FName(S);
            return true;
        }
        else if constexpr (std::is_same_v<T, FGuid>)
        {
            FString S;
            FGuid G;
            // TryGetString also accepts numbers and booleans, so the type is checked first to let
            // only real strings through. Parsing goes into G, which keeps a failed parse away from
            // Out.
            if (V.Type != EJson::String || !V.TryGetString(S) || !FGuid::Parse(S, G))
                return false;
            Out = G;
            return true;
        }
        else if constexpr (KRVReflection::IsDescribed<T>)
        {
            // A nested record is read in place, so in lenient mode its own members missing from
            // the JSON keep their values too.
            const TSharedPtr<FJsonObject>* Object = nullptr;
            return V.TryGetObject(Object) && ObjectToStruct(**Object, Out, bStrictMode);
        }
        else if constexpr (KRVReflection::IsArray<T>)
        {
            const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
            if (!V.TryGetArray(Items))
                return false;
            // One element that fails refuses the whole array, even in lenient mode: [1, "x", 3]
            // read into integers returns false, and a lenient record keeps its old array. Elements
            // start from new values, so a record inside the array takes nothing from the element
            // that was there before.
            T Converted;
            Converted.resize(Items->size());
            for (size_t I = 0; I < Items->size(); ++I)
                if (!(*Items)[I] || !FromJsonValue(*(*Items)[I], Converted[I], bStrictMode))
                    return false;
            Out = std::move(Converted);
            return true;
        }
        else if constexpr (KRVReflection::IsMap<T>)
        {
            using FKey = typename KRVReflection::TMapTraits<T>::Key;
            using FValue = typename KRVReflection::TMapTraits<T>::Value;
            const TSharedPtr<FJsonObject>* Object = nullptr;
            if (!V.TryGetObject(Object))
                return false;
            T Converted;
            for (const auto& Pair : (*Object)->Values)
            {
                // Each item starts from an empty value, and the map replaces Out only when every
                // item converted; old entries are not merged with the new ones.
                FValue Item{};
                if (!Pair.Value || !FromJsonValue(*Pair.Value, Item, bStrictMode))
                    return false;
                Converted.Add(FKey(Pair.Key), std::move(Item));
            }
            Out = std::move(Converted);
            return true;
        }
        else
            static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }

private:
    template <typename T>
    static bool ObjectToStruct(const FJsonObject& Object, T& Out, bool bStrictMode)
    {
        const auto& Names = KRVReflection::JsonMemberNames<T>();
        return KRVReflection::ForEachMember(Out, [&](size_t I, auto& Member) {
            // The member's index serves as a guess for the slot: JSON written in declaration order
            // matches at once, and any other order falls back to a search by name. A slot holding
            // a null pointer counts as missing.
            const FJsonValue* Field = Object.FindFieldNear(Names[I], I);
            const bool bConverted = Field && FromJsonValue(*Field, Member, bStrictMode);
            // A missing field and a failed conversion are treated alike: false in strict mode,
            // true in lenient mode so that the remaining members are still read.
            return bConverted || !bStrictMode;
        });
    }
};
