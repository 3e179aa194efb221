#pragma once
// The object model: classes registered by name, objects with stable names and handles, default
// subobjects with class overrides, casts and weak pointers.
#include <memory>
#include <type_traits>

#include "CoreMinimal.h"

class UObject;
class UClass;
class UWorld;
class FObjectInitializer;
struct FLifetimeProperty; // defined by the networking module

using FObjectFactory = UObject* (*)(const FObjectInitializer&);

// A reflected class: its registered name (without the A/U prefix), its parent and a factory.
class UClass
{
public:
    UClass(const char* InName, UClass* InSuper, FObjectFactory InFactory);

    const FString& GetName() const { return Name; }
    FName GetFName() const { return FName(Name); }
    UClass* GetSuperClass() const { return Super; }
    bool IsChildOf(const UClass* Other) const;
    template <typename T>
    bool IsChildOf() const;
    UObject* Construct(const FObjectInitializer& Init) const { return Factory ? Factory(Init) : nullptr; }
    bool IsAbstract() const { return Factory == nullptr; }

private:
    FString Name;
    UClass* Super;
    FObjectFactory Factory;
};

// Registered classes by name, ignoring case; "/Script/Module.Name" finds "Name" as well.
UClass* FindClassByName(FStringView Name);
TArray<UClass*> GetAllRegisteredClasses();

namespace KRVObjectDetail
{
struct FClassRegistrar
{
    explicit FClassRegistrar(UClass* Class);
};
template <typename T>
UObject* Construct(const FObjectInitializer& Init)
{
    if constexpr (std::is_abstract_v<T>)
        return nullptr;
    else if constexpr (std::is_constructible_v<T, const FObjectInitializer&>)
        return new T(Init);
    else
    {
        (void)Init;
        return new T();
    }
}
} // namespace KRVObjectDetail

// In the class body: the class's reflection entry points.
#define DECLARE_CLASS(ThisClass, SuperClass)                                                                           \
public:                                                                                                                \
    using Super = SuperClass;                                                                                          \
    using ThisClassType = ThisClass;                                                                                   \
    static UClass* StaticClass();                                                                                      \
    UClass* GetClass() const override { return ThisClass::StaticClass(); }                                             \
                                                                                                                       \
public:

// In one source file: registers the class under its name without the first letter.
#define IMPLEMENT_CLASS(ThisClass)                                                                                     \
    UClass* ThisClass::StaticClass()                                                                                   \
    {                                                                                                                  \
        static UClass Class(&(#ThisClass)[1], ThisClass::Super::StaticClass(),                                           \
                            std::is_abstract_v<ThisClass> ? nullptr : &::KRVObjectDetail::Construct<ThisClass>);       \
        return &Class;                                                                                                 \
    }                                                                                                                  \
    static ::KRVObjectDetail::FClassRegistrar KRVRegistrar_##ThisClass(ThisClass::StaticClass());

// Construction context: the class and name being made, the outer, and default-subobject class
// overrides a subclass passes to its parent's constructor.
class FObjectInitializer
{
public:
    FObjectInitializer() = default;
    FObjectInitializer(UObject* InOuter, const UClass* InClass, FName InName) : Outer(InOuter), Class(InClass), Name(InName) {}

    template <typename T>
    const FObjectInitializer& SetDefaultSubobjectClass(FName SubobjectName) const
    {
        return SetDefaultSubobjectClass(SubobjectName, T::StaticClass());
    }
    const FObjectInitializer& SetDefaultSubobjectClass(FName SubobjectName, UClass* Class) const;
    // The override for a subobject name, or null.
    UClass* FindSubobjectOverride(FName SubobjectName) const;

    UObject* GetOuter() const { return Outer; }
    const UClass* GetClass() const { return Class; }
    FName GetName() const { return Name; }

private:
    UObject* Outer = nullptr;
    const UClass* Class = nullptr;
    FName Name;
    mutable TMap<FName, UClass*> Overrides;
};

enum class EObjectFlags : uint32
{
    None = 0,
    Garbage = 1u << 0,
    DefaultSubobject = 1u << 1,
    Transient = 1u << 2,
};
constexpr EObjectFlags operator|(EObjectFlags A, EObjectFlags B) { return EObjectFlags(uint32(A) | uint32(B)); }
constexpr bool HasFlag(EObjectFlags Set, EObjectFlags Flag) { return (uint32(Set) & uint32(Flag)) != 0; }

class UObject
{
public:
    UObject();
    explicit UObject(const FObjectInitializer&) : UObject() {}
    virtual ~UObject();
    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    using ThisClassType = UObject;
    static UClass* StaticClass();
    virtual UClass* GetClass() const { return UObject::StaticClass(); }

    // Names are "<Class>_<n>" or a subobject's given name: letters, digits and "_" only.
    FString GetName() const { return Name.GetPlainText(); }
    FName GetFName() const { return Name; }
    // Outer chain joined with "." ("Outer.Name"); assets answer their full path.
    virtual FString GetPathName() const;
    UObject* GetOuter() const { return Outer; }
    template <typename T>
    T* GetTypedOuter() const;
    // The world this object lives in, through its outer chain.
    virtual UWorld* GetWorld() const;

    bool IsA(const UClass* Class) const { return GetClass()->IsChildOf(Class); }
    template <typename T>
    bool IsA() const
    {
        return IsA(T::StaticClass());
    }

    // Marks the object gone: weak pointers and iterators stop seeing it at once; its memory goes
    // at the next CollectGarbage together with every object it is the outer of.
    void MarkAsGarbage();
    bool IsGarbage() const { return HasFlag(Flags, EObjectFlags::Garbage); }
    EObjectFlags GetFlags() const { return Flags; }
    void SetFlags(EObjectFlags InFlags) { Flags = Flags | InFlags; }

    uint32 GetObjectIndex() const { return Index; }
    uint32 GetObjectGeneration() const { return Generation; }

    // Creates a subobject named Name whose outer is this object; a subclass may have replaced its
    // class through the initializer. Only valid inside a constructor.
    template <typename T>
    T* CreateDefaultSubobject(FName SubobjectName);

    // Replicated members (filled by the networking module's macros).
    virtual void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const { (void)OutLifetimeProps; }

    // Called once after construction and naming.
    virtual void PostInitProperties() {}
    // Called just before the memory is freed.
    virtual void BeginDestroy() {}

private:
    friend class FObjectTable;
    friend UObject* StaticConstructObject(const UClass*, UObject*, FName, EObjectFlags);
    UObject* CreateDefaultSubobjectOfClass(const UClass* BaseClass, FName SubobjectName);

    FName Name;
    UObject* Outer = nullptr;
    EObjectFlags Flags = EObjectFlags::None;
    uint32 Index = UINT32_MAX;
    uint32 Generation = 0;
};

template <typename T>
bool UClass::IsChildOf() const
{
    return IsChildOf(T::StaticClass());
}

// Makes an object of Class (or its registered subclass) under Outer. An empty name gives the
// next "<Class>_<n>"; a given name keeps its letters, digits and "_" (others become "_").
UObject* StaticConstructObject(const UClass* Class, UObject* Outer, FName Name = NAME_None,
                               EObjectFlags Flags = EObjectFlags::None);

template <typename T>
T* NewObject(UObject* Outer = nullptr, const UClass* Class = nullptr, FName Name = NAME_None)
{
    const UClass* Use = Class ? Class : T::StaticClass();
    checkf(Use->IsChildOf(T::StaticClass()), "NewObject: %s is not a %s", Use->GetName().c_str(),
           T::StaticClass()->GetName().c_str());
    return static_cast<T*>(StaticConstructObject(Use, Outer, Name));
}

// Frees every object marked as garbage, and every object whose outer chain reaches one.
void CollectGarbage();
// Marks every remaining object as garbage and frees it (end of process, test teardown).
void DestroyAllObjects();
// Live (non-garbage) objects in the table.
int32 GetNumLiveObjects();

// The object in a table slot if that slot still holds the same generation and is not garbage.
UObject* ResolveObjectHandle(uint32 Index, uint32 Generation);
// Slots for TObjectIterator: the raw object at Index (null when free); Num is the slot count.
UObject* GetObjectAtIndex(uint32 Index);
uint32 GetObjectTableSize();

inline bool IsValid(const UObject* Object) { return Object && !Object->IsGarbage(); }

template <typename T, typename U>
T* Cast(U* Object)
{
    return dynamic_cast<T*>(Object);
}
template <typename T, typename U>
const T* Cast(const U* Object)
{
    return dynamic_cast<const T*>(Object);
}

namespace KRVObjectDetail
{
[[noreturn]] void CastCheckedFailed(const UObject* Object, const UClass* To);
}

// A failed cast (or null) is a Fatal line.
template <typename T, typename U>
T* CastChecked(U* Object)
{
    T* Result = dynamic_cast<T*>(Object);
    if (!Result) [[unlikely]]
        KRVObjectDetail::CastCheckedFailed(Object, T::StaticClass());
    return Result;
}

template <typename T>
T* UObject::GetTypedOuter() const
{
    for (UObject* O = Outer; O; O = O->Outer)
        if (T* Typed = dynamic_cast<T*>(O))
            return Typed;
    return nullptr;
}

template <typename T>
T* UObject::CreateDefaultSubobject(FName SubobjectName)
{
    return static_cast<T*>(CreateDefaultSubobjectOfClass(T::StaticClass(), SubobjectName));
}

template <typename T>
using TObjectPtr = T*;

// A class reference limited to T and its subclasses.
template <typename T>
class TSubclassOf
{
public:
    TSubclassOf() = default;
    TSubclassOf(UClass* InClass) : Class(InClass && InClass->IsChildOf(T::StaticClass()) ? InClass : nullptr) {}
    UClass* Get() const { return Class; }
    operator UClass*() const { return Class; }
    UClass* operator->() const { return Class; }
    explicit operator bool() const { return Class != nullptr; }

private:
    UClass* Class = nullptr;
};

// Handle + generation: null from the moment its object is marked gone.
template <typename T>
class TWeakObjectPtr
{
public:
    TWeakObjectPtr() = default;
    TWeakObjectPtr(std::nullptr_t) {}
    TWeakObjectPtr(const T* Object) { Reset(Object); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TWeakObjectPtr(const TWeakObjectPtr<U>& Other) : Index(Other.GetIndex()), Generation(Other.GetGeneration()) {}
    TWeakObjectPtr& operator=(const T* Object)
    {
        Reset(Object);
        return *this;
    }

    T* Get() const { return static_cast<T*>(ResolveObjectHandle(Index, Generation)); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    bool IsValid() const { return Get() != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // True when this once pointed at an object that is now gone.
    bool IsStale() const { return Index != UINT32_MAX && !IsValid(); }
    void Reset() { Index = UINT32_MAX, Generation = 0; }
    uint32 GetIndex() const { return Index; }
    uint32 GetGeneration() const { return Generation; }
    friend bool operator==(const TWeakObjectPtr& A, const TWeakObjectPtr& B)
    {
        return A.Index == B.Index && A.Generation == B.Generation;
    }

private:
    void Reset(const T* Object)
    {
        if (Object)
            Index = Object->GetObjectIndex(), Generation = Object->GetObjectGeneration();
        else
            Reset();
    }
    uint32 Index = UINT32_MAX;
    uint32 Generation = 0;
};

// Live objects of T and its subclasses, in table order (freed slots are reused); objects made during the walk may or may
// not be visited, objects marked gone never are.
template <typename T>
class TObjectIterator
{
public:
    TObjectIterator() { Advance(); }
    explicit operator bool() const { return Current != nullptr; }
    T* operator*() const { return Current; }
    T* operator->() const { return Current; }
    TObjectIterator& operator++()
    {
        Advance();
        return *this;
    }

private:
    void Advance()
    {
        Current = nullptr;
        const uint32 Size = GetObjectTableSize();
        while (Next < Size)
        {
            UObject* O = GetObjectAtIndex(Next++);
            if (O && !O->IsGarbage())
                if (T* Typed = dynamic_cast<T*>(O))
                {
                    Current = Typed;
                    return;
                }
        }
    }
    uint32 Next = 0;
    T* Current = nullptr;
};
