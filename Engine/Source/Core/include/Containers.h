#pragma once
// TArray is std::vector. TMap and TSet keep insertion order and look keys up through a hash
// index; string and name keys compare ignoring case, as the engine's maps did.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CoreString.h"
#include "Name.h"

template <typename T>
using TArray = std::vector<T>;

template <typename K>
struct TKeyFuncs
{
    static size_t Hash(const K& Key) { return std::hash<K>{}(Key); }
    static bool Equal(const K& A, const K& B) { return A == B; }
};

template <>
struct TKeyFuncs<FString>
{
    static size_t Hash(const FString& Key) { return static_cast<size_t>(HashIgnoreCase(Key)); }
    static bool Equal(const FString& A, const FString& B) { return EqualsIgnoreCase(A, B); }
};

template <typename K, typename V>
struct TPair
{
    K Key;
    V Value;
    friend bool operator==(const TPair&, const TPair&) = default;
};

namespace KRVContainerDetail
{
template <typename K>
struct FHasher
{
    size_t operator()(const K& Key) const { return TKeyFuncs<K>::Hash(Key); }
};
template <typename K>
struct FEqual
{
    bool operator()(const K& A, const K& B) const { return TKeyFuncs<K>::Equal(A, B); }
};
template <typename K>
using TIndex = std::unordered_map<K, size_t, FHasher<K>, FEqual<K>>;

// Drops Key's slot from the index and from Items, keeping the others' order; 1 when it was there.
template <typename K, typename TItems>
int32 EraseOrdered(TIndex<K>& Index, TItems& Items, const K& Key)
{
    auto It = Index.find(Key);
    if (It == Index.end())
        return 0;
    const size_t Slot = It->second;
    Index.erase(It);
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(Slot));
    for (auto& Entry : Index)
        if (Entry.second > Slot)
            --Entry.second;
    return 1;
}
} // namespace KRVContainerDetail

template <typename K, typename V>
class TMap
{
public:
    using ElementType = TPair<K, V>;

    TMap() = default;
    TMap(std::initializer_list<ElementType> Init)
    {
        for (const ElementType& E : Init)
            Add(E.Key, E.Value);
    }

    // Re-adding a key replaces its value in place; the first key text is kept.
    V& Add(const K& Key, V Value)
    {
        if (V* Existing = Find(Key))
        {
            *Existing = std::move(Value);
            return *Existing;
        }
        Index.emplace(Key, Pairs.size());
        Pairs.push_back(ElementType{Key, std::move(Value)});
        return Pairs.back().Value;
    }
    V& Emplace(const K& Key, V Value) { return Add(Key, std::move(Value)); }
    V& FindOrAdd(const K& Key)
    {
        if (V* Existing = Find(Key))
            return *Existing;
        return Add(Key, V{});
    }
    V* Find(const K& Key)
    {
        auto It = Index.find(Key);
        return It == Index.end() ? nullptr : &Pairs[It->second].Value;
    }
    const V* Find(const K& Key) const
    {
        auto It = Index.find(Key);
        return It == Index.end() ? nullptr : &Pairs[It->second].Value;
    }
    // The stored key/value pair, for callers that need the key as stored.
    const ElementType* FindPair(const K& Key) const
    {
        auto It = Index.find(Key);
        return It == Index.end() ? nullptr : &Pairs[It->second];
    }
    V FindRef(const K& Key) const
    {
        const V* Found = Find(Key);
        return Found ? *Found : V{};
    }
    bool Contains(const K& Key) const { return Index.find(Key) != Index.end(); }
    // Removes the key and keeps the order of the others; returns how many were removed.
    int32 Remove(const K& Key) { return KRVContainerDetail::EraseOrdered(Index, Pairs, Key); }
    int32 Num() const { return static_cast<int32>(Pairs.size()); }
    bool IsEmpty() const { return Pairs.empty(); }
    void Empty()
    {
        Pairs.clear();
        Index.clear();
    }
    TArray<K> GetKeys() const
    {
        TArray<K> Keys;
        Keys.reserve(Pairs.size());
        for (const ElementType& E : Pairs)
            Keys.push_back(E.Key);
        return Keys;
    }

    auto begin() { return Pairs.begin(); }
    auto end() { return Pairs.end(); }
    auto begin() const { return Pairs.begin(); }
    auto end() const { return Pairs.end(); }

    // Equal when both hold the same keys with equal values, in any order.
    friend bool operator==(const TMap& L, const TMap& R)
    {
        if (L.Num() != R.Num())
            return false;
        for (const ElementType& E : L.Pairs)
        {
            const V* Other = R.Find(E.Key);
            if (!Other || !(*Other == E.Value))
                return false;
        }
        return true;
    }

private:
    TArray<ElementType> Pairs;
    KRVContainerDetail::TIndex<K> Index;
};

template <typename K>
class TSet
{
public:
    TSet() = default;
    TSet(std::initializer_list<K> Init)
    {
        for (const K& E : Init)
            Add(E);
    }
    // Returns false when the element was already present. One lookup: the index is tried first.
    bool Add(const K& Key)
    {
        if (!Index.try_emplace(Key, Items.size()).second)
            return false;
        Items.push_back(Key);
        return true;
    }
    // Room for Count elements in all, so adding up to that many never rehashes.
    void Reserve(int32 Count)
    {
        if (Count <= 0)
            return;
        Items.reserve(size_t(Count));
        Index.reserve(size_t(Count));
    }
    bool Contains(const K& Key) const { return Index.find(Key) != Index.end(); }
    int32 Remove(const K& Key) { return KRVContainerDetail::EraseOrdered(Index, Items, Key); }
    int32 Num() const { return static_cast<int32>(Items.size()); }
    bool IsEmpty() const { return Items.empty(); }
    void Empty()
    {
        Items.clear();
        Index.clear();
    }
    const TArray<K>& Array() const { return Items; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

    friend bool operator==(const TSet& L, const TSet& R)
    {
        if (L.Num() != R.Num())
            return false;
        for (const K& E : L.Items)
            if (!R.Contains(E))
                return false;
        return true;
    }

private:
    TArray<K> Items;
    KRVContainerDetail::TIndex<K> Index;
};

// Array helpers in the engine's words.
template <typename T>
int32 Num(const TArray<T>& A)
{
    return static_cast<int32>(A.size());
}
template <typename T>
bool ArrayContains(const TArray<T>& A, const T& V)
{
    return std::find(A.begin(), A.end(), V) != A.end();
}
