#pragma once
// Record reflection over Boost.Describe: a described struct lists its members in declaration
// order; kinds, widths and signedness come from the member types. JSON writing, strict reading,
// shape checks and comparisons all walk the same description.
#include <array>
#include <type_traits>

// Boost uses "check" as an identifier; keep the assertion macro out of its headers.
#pragma push_macro("check")
#undef check
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#pragma pop_macro("check")

#include "Containers.h"
#include "Guid.h"
#include "MathTypes.h"
#include "Name.h"

BOOST_DESCRIBE_STRUCT(FVector, (), (X, Y, Z))
BOOST_DESCRIBE_STRUCT(FRotator, (), (Pitch, Yaw, Roll))

namespace KRVReflection
{
template <typename T>
inline constexpr bool IsDescribed = boost::describe::has_describe_members<T>::value;

template <typename T>
using TMembers = boost::describe::describe_members<T, boost::describe::mod_public>;

template <typename T>
inline constexpr size_t MemberCount = boost::mp11::mp_size<TMembers<T>>::value;

template <typename T>
struct TArrayTraits : std::false_type
{
};
template <typename E>
struct TArrayTraits<TArray<E>> : std::true_type
{
    using Element = E;
};

template <typename T>
struct TMapTraits : std::false_type
{
};
template <typename K, typename V>
struct TMapTraits<TMap<K, V>> : std::true_type
{
    using Key = K;
    using Value = V;
};

template <typename T>
inline constexpr bool IsArray = TArrayTraits<T>::value;
template <typename T>
inline constexpr bool IsMap = TMapTraits<T>::value;
// Whole numbers of every width; bool is its own kind.
template <typename T>
inline constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The member's JSON name: first character lower-cased when it is "A" to "Z", then every "ID"
// becomes "Id" (case-sensitive).
inline FString JsonNameOfMember(FStringView Name)
{
    FString Out(Name);
    if (!Out.empty() && Out[0] >= 'A' && Out[0] <= 'Z')
        Out[0] = static_cast<char>(Out[0] - 'A' + 'a');
    for (size_t I = 0; I + 1 < Out.size(); ++I)
        if (Out[I] == 'I' && Out[I + 1] == 'D')
            Out[I + 1] = 'd';
    return Out;
}

// The member names in declaration order, once per type.
template <typename T>
const std::array<FString, MemberCount<T>>& MemberNames()
{
    static const std::array<FString, MemberCount<T>> Names = [] {
        std::array<FString, MemberCount<T>> Out;
        size_t I = 0;
        boost::mp11::mp_for_each<TMembers<T>>([&](auto D) { Out[I++] = D.name; });
        return Out;
    }();
    return Names;
}

template <typename T>
const std::array<FString, MemberCount<T>>& JsonMemberNames()
{
    static const std::array<FString, MemberCount<T>> Names = [] {
        std::array<FString, MemberCount<T>> Out;
        size_t I = 0;
        boost::mp11::mp_for_each<TMembers<T>>([&](auto D) { Out[I++] = JsonNameOfMember(D.name); });
        return Out;
    }();
    return Names;
}

// Calls Fn(index, member) for each member in declaration order; stops when Fn returns false.
// Returns false when stopped.
template <typename T, typename FnType>
bool ForEachMember(T& Object, FnType&& Fn)
{
    bool bGoOn = true;
    size_t I = 0;
    boost::mp11::mp_for_each<TMembers<std::remove_const_t<T>>>([&](auto D) {
        if (bGoOn)
            bGoOn = Fn(I, Object.*D.pointer);
        ++I;
    });
    return bGoOn;
}

// Calls Fn(index, a.member, b.member) for each member of two objects of one type.
template <typename T, typename FnType>
bool ForEachMemberPair(const T& A, const T& B, FnType&& Fn)
{
    bool bGoOn = true;
    size_t I = 0;
    boost::mp11::mp_for_each<TMembers<T>>([&](auto D) {
        if (bGoOn)
            bGoOn = Fn(I, A.*D.pointer, B.*D.pointer);
        ++I;
    });
    return bGoOn;
}

template <typename C, typename M>
M MemberTypeOf(M C::*);

// Calls Fn(index, (Member*)nullptr) for each member type in declaration order; stops when Fn
// returns false. For walks that need the description but no object.
template <typename T, typename FnType>
bool ForEachMemberType(FnType&& Fn)
{
    bool bGoOn = true;
    size_t I = 0;
    boost::mp11::mp_for_each<TMembers<T>>([&](auto D) {
        using FMember = decltype(MemberTypeOf(D.pointer));
        if (bGoOn)
            bGoOn = Fn(I, static_cast<const FMember*>(nullptr));
        ++I;
    });
    return bGoOn;
}

// The text of a map key as JSON writes it: a name's text ("None" when empty), a string as is.
inline FString MapKeyText(const FString& Key)
{
    return Key;
}
inline FString MapKeyText(const FName& Key)
{
    return Key.ToString();
}
} // namespace KRVReflection
