/*
 * Two recursive walkers over reflected records, used to prove that comparison and JSON conversion
 * cover each member. Both pick their branch from the member's type at compile time and descend
 * through described structs, arrays and maps until they reach a scalar. The filler gives the
 * scalars new values from a running number, so the same type always fills the same way. The
 * mutator counts scalars down and changes a single one.
 */
#pragma once
// Fills every described member with a value different from its default, so a round trip
// exercises each member and each kind. Arrays get Count elements; maps get keys in an order that
// is not sorted. Strings carry characters that need escaping.
#include "Records/KRVPrototype.h"

struct FKRVRecordFiller
{
    int32 Count = 2;
    // Advances on each Fill call, for structs and containers too, so values depend on the order of
    // the walk.
    int64 Serial = 0;

    template <typename T>
    void Fill(T& V)
    {
        const int64 N = ++Serial;
        if constexpr (std::is_same_v<T, bool>)
            V = !V;
        else if constexpr (KRVReflection::IsInteger<T>)
            V = static_cast<T>(V + 1 + N % 100);
        else if constexpr (std::is_same_v<T, float>)
            V = static_cast<float>(V + 1.1 + static_cast<double>(N % 1000));
        else if constexpr (std::is_floating_point_v<T>)
            V = V + 0.1 + static_cast<double>(N);
        else if constexpr (std::is_same_v<T, FString>)
            V = Printf("s%lld \"q\"\\ \xC3\xB1\n", static_cast<long long>(N));
        else if constexpr (std::is_same_v<T, FName>)
            V = FName(Printf("N_%lld", static_cast<long long>(N)));
        else if constexpr (std::is_same_v<T, FGuid>)
            V = FGuid(static_cast<uint32>(N), 0xA5A5A5A5u, static_cast<uint32>(N * 7919), 0xC3u);
        else if constexpr (KRVReflection::IsDescribed<T>)
            KRVReflection::ForEachMember(V, [&](size_t, auto& Member) {
                Fill(Member);
                // Returning true keeps the member walk going.
                return true;
            });
        else if constexpr (KRVReflection::IsArray<T>)
        {
            // Replaces entries the default record already has, so the length is exactly Count.
            V.assign(static_cast<size_t>(Count), typename KRVReflection::TArrayTraits<T>::Element{});
            for (auto& E : V)
                Fill(E);
        }
        else if constexpr (KRVReflection::IsMap<T>)
        {
            using FKey = typename KRVReflection::TMapTraits<T>::Key;
            V.Empty();
            static const char* const Prefixes[] = {"zeta", "Alpha", "mid", "beta"};
            for (int32 I = 0; I < Count; ++I)
            {
                typename KRVReflection::TMapTraits<T>::Value Item{};
                // Filling the value first advances Serial, which keeps the key suffix unique even
                // when the prefixes repeat after four entries.
                Fill(Item);
                V.Add(FKey(Printf("%s_%lld", Prefixes[I % 4], static_cast<long long>(Serial))), std::move(Item));
            }
        }
    }
};

// Changes the Index-th scalar member of the tree (depth first, declaration order); false when
// the tree has fewer scalars.
struct FKRVRecordMutator
{
    // Used up by Mutate, so each change needs a new mutator.
    int64 Index = 0;

    template <typename T>
    bool Mutate(T& V)
    {
        // The member walk stops when the callback returns false. The callback therefore returns
        // the opposite of "changed", and a walk that was cut short means a scalar was changed.
        if constexpr (KRVReflection::IsDescribed<T>)
            return !KRVReflection::ForEachMember(V, [&](size_t, auto& Member) { return !Mutate(Member); });
        else if constexpr (KRVReflection::IsArray<T>)
        {
            for (auto& E : V)
                if (Mutate(E))
                    return true;
            return false;
        }
        else if constexpr (KRVReflection::IsMap<T>)
        {
            // Only values are changed; keys are not counted as scalars.
            for (auto& Pair : V)
                if (Mutate(Pair.Value))
                    return true;
            return false;
        }
        else
        {
            // With Index 2 the first two scalars are passed over and the third is changed.
            if (Index-- != 0)
                return false;
            // The steps are as small as the type allows, such as one bit of a guid or the next
            // representable float, so a loss of precision on the round trip would be noticed.
            if constexpr (std::is_same_v<T, bool>)
                V = !V;
            else if constexpr (std::is_same_v<T, FGuid>)
                V.D ^= 1u;
            else if constexpr (std::is_same_v<T, FName>)
                V = FName(V.ToString() + "x");
            else if constexpr (std::is_same_v<T, FString>)
                V += "x";
            else if constexpr (std::is_floating_point_v<T>)
                V = std::nextafter(V, std::numeric_limits<T>::max());
            else
                V = static_cast<T>(V + 1);
            return true;
        }
    }
};
