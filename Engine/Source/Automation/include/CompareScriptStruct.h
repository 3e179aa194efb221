/*
 * The type of each value picks one branch at compile time: described structs recurse by member,
 * arrays by index, maps by key, and the rest use ==. The path grows on the way down and is written
 * to OutPath only where a mismatch is found.
 */
#pragma once
// Exact member-by-member comparison of described records that names the first differing member
// path ("Players[ABC].Slice.Fighter.Health", "Builds[2].Contents"), for check diagnostics.
#include "StructReflection.h"

namespace KRVCompareDetail
{
template <typename T>
bool CompareValue(const T& Expected, const T& Actual, const FString& Path, FString& OutPath)
{
    if constexpr (KRVReflection::IsDescribed<T>)
    {
        const auto& Names = KRVReflection::MemberNames<T>();
        return KRVReflection::ForEachMemberPair(Expected, Actual, [&](size_t I, const auto& E, const auto& A) {
            // The path is empty at the top level, so the first name gets no leading dot.
            return CompareValue(E, A, Path.empty() ? Names[I] : Path + "." + Names[I], OutPath);
        });
    }
    else if constexpr (KRVReflection::IsArray<T>)
    {
        // Sizes come first so that the loop can index both arrays; a difference names the array,
        // not an element.
        if (Expected.size() != Actual.size())
        {
            OutPath = Path;
            return false;
        }
        for (size_t I = 0; I < Expected.size(); ++I)
            if (!CompareValue(Expected[I], Actual[I], Printf("%s[%zu]", Path.c_str(), I), OutPath))
                return false;
        return true;
    }
    else if constexpr (KRVReflection::IsMap<T>)
    {
        for (const auto& Pair : Expected)
        {
            const FString ItemPath = Path + "[" + KRVReflection::MapKeyText(Pair.Key) + "]";
            const auto* Other = Actual.Find(Pair.Key);
            if (!Other)
            {
                OutPath = ItemPath;
                return false;
            }
            if (!CompareValue(Pair.Value, *Other, ItemPath, OutPath))
                return false;
        }
        // Every expected key has matched by now, so a different count means extra keys in Actual:
        // {A} against {A, B} reports the map itself.
        if (Expected.Num() != Actual.Num())
        {
            OutPath = Path;
            return false;
        }
        return true;
    }
    else
    {
        // No tolerance applies, even to floating-point members.
        if (Expected == Actual)
            return true;
        OutPath = Path;
        return false;
    }
}
} // namespace KRVCompareDetail

// True when equal; otherwise false with OutPath naming the first differing member.
template <typename T>
bool CompareScriptStruct(const T& Expected, const T& Actual, FString& OutPath)
{
    static_assert(KRVReflection::IsDescribed<T>, "a described struct");
    OutPath.clear();
    return KRVCompareDetail::CompareValue(Expected, Actual, FString(), OutPath);
}
