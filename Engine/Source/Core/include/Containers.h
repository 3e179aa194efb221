#pragma once
// TArray is std::vector. TMap and TSet keep insertion order and look keys up through a hash
// index; string and name keys compare ignoring case, as the engine's maps did.
#include <algorithm>
#include <functional>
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
// Spreads a key's hash over all bits, so that the table's low bits place keys well even when the
// key's own hash is weak in them (small integers, names hashed alike).
inline uint32 MixHash(size_t H)
{
    uint64 X = uint64(H);
    X ^= X >> 33;
    X *= 0xFF51AFD7ED558CCDull;
    X ^= X >> 33;
    return uint32(X);
}

// The index of an ordered map or set: open addressing with linear probing over the positions of
// the owner's array, each bucket holding the key's mixed hash and its position. No node an entry,
// so adding a key allocates nothing once the table has room, and a lookup reads one or two cache
// lines. KeyAt(Position) gives the key stored at a position of the owner's array.
template <typename K>
class TFlatIndex
{
public:
    static constexpr size_t None = ~size_t(0);

    template <typename FKeyAt>
    size_t Find(const K& Key, const FKeyAt& KeyAt) const
    {
        const size_t B = FindBucket(Key, KeyAt);
        return B == None ? None : Buckets[B].Slot - 1;
    }

    // Records Key at Position unless it is there already; returns where it is in either case
    // (Position when added).
    template <typename FKeyAt>
    size_t FindOrAdd(const K& Key, size_t Position, const FKeyAt& KeyAt)
    {
        if (Count + 1 > Capacity() / 2)
            Grow(Count + 1);
        const uint32 Hash = MixHash(TKeyFuncs<K>::Hash(Key));
        for (size_t B = Hash & Mask();; B = (B + 1) & Mask())
        {
            FBucket& Bucket = Buckets[B];
            if (Bucket.Slot == 0)
            {
                Bucket = FBucket{Hash, uint32(Position + 1)};
                ++Count;
                return Position;
            }
            if (Bucket.Hash == Hash && TKeyFuncs<K>::Equal(KeyAt(Bucket.Slot - 1), Key))
                return Bucket.Slot - 1;
        }
    }

    // Drops the key's bucket and renumbers the positions after it, as the owner's array closes
    // the gap. Returns the position it had, or None.
    template <typename FKeyAt>
    size_t Remove(const K& Key, const FKeyAt& KeyAt)
    {
        size_t Hole = FindBucket(Key, KeyAt);
        if (Hole == None)
            return None;
        const size_t Position = Buckets[Hole].Slot - 1;
        // Backward shift: every bucket of the run after the hole that may move into it does, so
        // that no lookup stops early at an empty bucket.
        for (size_t Next = (Hole + 1) & Mask(); Buckets[Next].Slot != 0; Next = (Next + 1) & Mask())
        {
            const size_t Home = Buckets[Next].Hash & Mask();
            if (((Next - Home) & Mask()) >= ((Next - Hole) & Mask()))
            {
                Buckets[Hole] = Buckets[Next];
                Hole = Next;
            }
        }
        Buckets[Hole] = FBucket{};
        --Count;
        for (FBucket& Bucket : Buckets)
            if (Bucket.Slot > Position + 1)
                --Bucket.Slot;
        return Position;
    }

    // Room for Total keys without growing.
    void Reserve(size_t Total)
    {
        if (Total > Capacity() / 2)
            Grow(Total);
    }
    void Clear()
    {
        Buckets.clear();
        Buckets.shrink_to_fit();
        Count = 0;
    }

private:
    struct FBucket
    {
        uint32 Hash = 0;
        uint32 Slot = 0; // position + 1; 0 is an empty bucket
    };

    template <typename FKeyAt>
    size_t FindBucket(const K& Key, const FKeyAt& KeyAt) const
    {
        if (Count == 0)
            return None;
        const uint32 Hash = MixHash(TKeyFuncs<K>::Hash(Key));
        for (size_t B = Hash & Mask();; B = (B + 1) & Mask())
        {
            const FBucket& Bucket = Buckets[B];
            if (Bucket.Slot == 0)
                return None;
            if (Bucket.Hash == Hash && TKeyFuncs<K>::Equal(KeyAt(Bucket.Slot - 1), Key))
                return B;
        }
    }

    size_t Capacity() const { return Buckets.size(); }
    size_t Mask() const { return Buckets.size() - 1; }

    void Grow(size_t Total)
    {
        size_t NewCapacity = std::max<size_t>(Capacity() * 2, 8);
        while (Total > NewCapacity / 2)
            NewCapacity *= 2;
        std::vector<FBucket> Old(NewCapacity);
        Old.swap(Buckets);
        // The stored hash places each key again: no key is hashed twice.
        for (const FBucket& Bucket : Old)
        {
            if (Bucket.Slot == 0)
                continue;
            size_t B = Bucket.Hash & Mask();
            while (Buckets[B].Slot != 0)
                B = (B + 1) & Mask();
            Buckets[B] = Bucket;
        }
    }

    std::vector<FBucket> Buckets;
    size_t Count = 0;
};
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
        const size_t At = Index.FindOrAdd(Key, Pairs.size(), KeyAt());
        if (At != Pairs.size())
        {
            Pairs[At].Value = std::move(Value);
            return Pairs[At].Value;
        }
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
        const size_t At = Index.Find(Key, KeyAt());
        return At == FIndex::None ? nullptr : &Pairs[At].Value;
    }
    const V* Find(const K& Key) const
    {
        const size_t At = Index.Find(Key, KeyAt());
        return At == FIndex::None ? nullptr : &Pairs[At].Value;
    }
    // The stored key/value pair, for callers that need the key as stored.
    const ElementType* FindPair(const K& Key) const
    {
        const size_t At = Index.Find(Key, KeyAt());
        return At == FIndex::None ? nullptr : &Pairs[At];
    }
    V FindRef(const K& Key) const
    {
        const V* Found = Find(Key);
        return Found ? *Found : V{};
    }
    bool Contains(const K& Key) const { return Index.Find(Key, KeyAt()) != FIndex::None; }
    // Removes the key and keeps the order of the others; returns how many were removed.
    int32 Remove(const K& Key)
    {
        const size_t At = Index.Remove(Key, KeyAt());
        if (At == FIndex::None)
            return 0;
        Pairs.erase(Pairs.begin() + std::ptrdiff_t(At));
        return 1;
    }
    int32 Num() const { return static_cast<int32>(Pairs.size()); }
    bool IsEmpty() const { return Pairs.empty(); }
    void Empty()
    {
        Pairs.clear();
        Index.Clear();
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
    using FIndex = KRVContainerDetail::TFlatIndex<K>;
    auto KeyAt() const
    {
        return [this](size_t At) -> const K& { return Pairs[At].Key; };
    }

    TArray<ElementType> Pairs;
    FIndex Index;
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
    // Returns false when the element was already present. One lookup.
    bool Add(const K& Key)
    {
        if (Index.FindOrAdd(Key, Items.size(), KeyAt()) != Items.size())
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
        Index.Reserve(size_t(Count));
    }
    bool Contains(const K& Key) const { return Index.Find(Key, KeyAt()) != FIndex::None; }
    int32 Remove(const K& Key)
    {
        const size_t At = Index.Remove(Key, KeyAt());
        if (At == FIndex::None)
            return 0;
        Items.erase(Items.begin() + std::ptrdiff_t(At));
        return 1;
    }
    int32 Num() const { return static_cast<int32>(Items.size()); }
    bool IsEmpty() const { return Items.empty(); }
    void Empty()
    {
        Items.clear();
        Index.Clear();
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
    using FIndex = KRVContainerDetail::TFlatIndex<K>;
    auto KeyAt() const
    {
        return [this](size_t At) -> const K& { return Items[At]; };
    }

    TArray<K> Items;
    FIndex Index;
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
