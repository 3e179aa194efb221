/*
 * Holds the class registry and the object table, and makes, names and frees objects through them.
 * StaticConstructObject puts an initializer in a global, UObject's constructor claims it and takes
 * a table slot, and a construction stack lets subobject creation find class overrides. A handle is
 * a slot index plus a generation; marking an object raises the slot's generation, so handles fail
 * at once, while Collect frees the memory later. These globals have no lock, so calls must not
 * overlap between threads.
 */
#include "UObject.h"

#include <cctype>

namespace
{
// A local static is built on first use, so registrars in other source files can run during static
// initialization in whatever order.
TMap<FString, UClass*>& ClassRegistry()
{
    static TMap<FString, UClass*> Registry;
    return Registry;
}

struct FSlot
{
    UObject* Object = nullptr;
    uint32 Generation = 1;
};

// One naming counter per class per process.
TMap<FString, int64>& NameCounters()
{
    static TMap<FString, int64> Counters;
    return Counters;
}

// The constructors running now, innermost last; CreateDefaultSubobject reads the innermost.
struct FConstructionFrame
{
    const FObjectInitializer* Init;
    UObject* Object;
};
TArray<FConstructionFrame>& ConstructionStack()
{
    static TArray<FConstructionFrame> Stack;
    return Stack;
}
// The initializer of the object about to be made: UObject's constructor claims it.
const FObjectInitializer* GPendingInit = nullptr;
EObjectFlags GPendingFlags = EObjectFlags::None;

FName SanitizeName(FName In)
{
    // Replacing "." keeps it free as the separator in GetPathName. "Bot 1.a" becomes "Bot_1_a".
    FString Text = In.GetPlainText();
    for (char& C : Text)
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_')
            C = '_';
    return FName(Text);
}
} // namespace

class FObjectTable
{
public:
    // Never destroyed: objects still alive at process exit stay reachable through it, and no
    // static destructor can free the table under a late caller.
    static TArray<FSlot>& Slots()
    {
        static TArray<FSlot>* S = new TArray<FSlot>();
        return *S;
    }
    static TArray<uint32>& FreeSlots()
    {
        static TArray<uint32>* F = new TArray<uint32>();
        return *F;
    }
    static void Add(UObject* Object)
    {
        uint32 Index;
        // The slot freed last is reused first and keeps its raised generation, so handles to its
        // former object do not match the new one.
        if (!FreeSlots().empty())
        {
            Index = FreeSlots().back();
            FreeSlots().pop_back();
        }
        else
        {
            Index = static_cast<uint32>(Slots().size());
            Slots().push_back(FSlot{});
        }
        Slots()[Index].Object = Object;
        Object->Index = Index;
        Object->Generation = Slots()[Index].Generation;
    }
    static void Release(UObject* Object)
    {
        // A collected object comes here twice, from Collect and from its destructor. Collect sets
        // Index to UINT32_MAX in between, so the second call ends here.
        if (Object->Index >= Slots().size())
            return;
        FSlot& Slot = Slots()[Object->Index];
        if (Slot.Object != Object)
            return;
        Slot.Object = nullptr;
        ++Slot.Generation;
        FreeSlots().push_back(Object->Index);
    }
    // Frees the marked objects: an object goes when it or anything up its outer chain is marked.
    static void Collect(bool bAll)
    {
        TArray<UObject*> Doomed;
        for (FSlot& Slot : Slots())
        {
            UObject* O = Slot.Object;
            if (!O)
                continue;
            bool bGo = bAll;
            // The walk reads outers, so the whole list is built before anything is deleted. With A
            // marked, B inside A and C inside B go too.
            for (UObject* Up = O; Up && !bGo; Up = Up->Outer)
                bGo = Up->IsGarbage();
            if (bGo)
                Doomed.push_back(O);
        }
        for (UObject* O : Doomed)
        {
            // Objects doomed through their outer were not marked yet. The flag makes their handles
            // resolve to null although their slot's generation has not moved.
            O->Flags = O->Flags | EObjectFlags::Garbage;
            O->BeginDestroy();
        }
        // All slots are emptied before the first delete, so a destructor that looks up another
        // doomed object gets null, not freed memory.
        for (UObject* O : Doomed)
            Release(O);
        for (UObject* O : Doomed)
        {
            O->Index = UINT32_MAX;
            delete O;
        }
    }
};

UClass::UClass(const char* InName, UClass* InSuper, FObjectFactory InFactory) : Name(InName), Super(InSuper), Factory(InFactory) {}

bool UClass::IsChildOf(const UClass* Other) const
{
    for (const UClass* C = this; C; C = C->Super)
        if (C == Other)
            return true;
    return false;
}

KRVObjectDetail::FClassRegistrar::FClassRegistrar(UClass* Class) { ClassRegistry().Add(Class->GetName(), Class); }

UClass* FindClassByName(FStringView Name)
{
    FStringView Short = Name;
    // "/Script/Engine.Pawn" is looked up as "Pawn". A dot without that prefix stays part of the
    // name.
    if (const size_t Dot = Short.rfind('.'); Dot != FStringView::npos && StartsWithIgnoreCase(Short, "/Script/"))
        Short = Short.substr(Dot + 1);
    if (UClass* const* Found = ClassRegistry().Find(FString(Short)))
        return *Found;
    return nullptr;
}

TArray<UClass*> GetAllRegisteredClasses()
{
    TArray<UClass*> Out;
    for (const auto& Pair : ClassRegistry())
        Out.push_back(Pair.Value);
    return Out;
}

UClass* UObject::StaticClass()
{
    static UClass Class("Object", nullptr, &KRVObjectDetail::Construct<UObject>);
    return &Class;
}
// Registered by hand, since IMPLEMENT_CLASS needs a Super and this is the root.
static KRVObjectDetail::FClassRegistrar KRVRegistrar_UObject(UObject::StaticClass());

const FObjectInitializer& FObjectInitializer::SetDefaultSubobjectClass(FName SubobjectName, UClass* InClass) const
{
    // Overrides is mutable, so a constructor can add to the const initializer it was given while
    // passing it on to its parent.
    Overrides.Add(SubobjectName, InClass);
    return *this;
}

UClass* FObjectInitializer::FindSubobjectOverride(FName SubobjectName) const { return Overrides.FindRef(SubobjectName); }

UObject::UObject()
{
    // Name, outer and handle are known before any subclass constructor body runs, so
    // subobjects and weak pointers made there see them.
    if (const FObjectInitializer* Init = GPendingInit)
    {
        // Cleared at once, so that another UObject built inside this constructor cannot claim the
        // same name and outer. With nothing pending, an object still gets a slot but no name or
        // outer.
        GPendingInit = nullptr;
        Name = Init->GetName();
        Outer = Init->GetOuter();
        Flags = GPendingFlags;
        ConstructionStack().push_back(FConstructionFrame{Init, this});
    }
    FObjectTable::Add(this);
}

UObject::~UObject() { FObjectTable::Release(this); }

FString UObject::GetPathName() const
{
    if (Outer)
        return Outer->GetPathName() + "." + GetName();
    return GetName();
}

UWorld* UObject::GetWorld() const { return Outer ? Outer->GetWorld() : nullptr; }

void UObject::MarkAsGarbage()
{
    if (IsGarbage())
        return;
    Flags = Flags | EObjectFlags::Garbage;
    // A new generation in the slot turns every weak pointer null now; the slot stays taken
    // until the memory goes.
    if (Index < FObjectTable::Slots().size() && FObjectTable::Slots()[Index].Object == this)
        ++FObjectTable::Slots()[Index].Generation;
}

UObject* UObject::CreateDefaultSubobjectOfClass(const UClass* BaseClass, FName SubobjectName)
{
    const UClass* Use = BaseClass;
    // Matched by object, because the innermost frame may belong to another object under
    // construction. The search ends at this object's own frame, with or without an override.
    for (auto It = ConstructionStack().rbegin(); It != ConstructionStack().rend(); ++It)
        if (It->Object == this)
        {
            if (UClass* Override = It->Init->FindSubobjectOverride(SubobjectName))
            {
                // CreateDefaultSubobject casts the result with static_cast, so an unrelated class
                // has to be stopped here.
                checkf(Override->IsChildOf(BaseClass), "Subobject %s: %s is not a %s", SubobjectName.ToString().c_str(),
                       Override->GetName().c_str(), BaseClass->GetName().c_str());
                Use = Override;
            }
            break;
        }
    checkf(!Use->IsAbstract(), "Subobject %s: class %s is abstract", SubobjectName.ToString().c_str(), Use->GetName().c_str());
    return StaticConstructObject(Use, this, SubobjectName, EObjectFlags::DefaultSubobject);
}

UObject* StaticConstructObject(const UClass* Class, UObject* Outer, FName Name, EObjectFlags Flags)
{
    check(Class);
    checkf(!Class->IsAbstract(), "Cannot construct abstract class %s", Class->GetName().c_str());
    FName UseName = SanitizeName(Name);
    if (UseName.IsNone())
    {
        // The counter is raised after use, so the first unnamed Pawn is "Pawn_0" and the next
        // "Pawn_1". Given names leave it alone.
        int64& Counter = NameCounters().FindOrAdd(Class->GetName());
        UseName = FName(Printf("%s_%lld", Class->GetName().c_str(), static_cast<long long>(Counter++)));
    }
    FObjectInitializer Init(Outer, Class, UseName);
    // Constructors make subobjects through this same function, so the outer call's pending values
    // are put back afterwards. Cutting the stack to Depth removes the frame this object pushed.
    const FObjectInitializer* SavedInit = GPendingInit;
    const EObjectFlags SavedFlags = GPendingFlags;
    GPendingInit = &Init;
    GPendingFlags = Flags;
    const size_t Depth = ConstructionStack().size();
    UObject* Object = Class->Construct(Init);
    GPendingInit = SavedInit;
    GPendingFlags = SavedFlags;
    ConstructionStack().resize(Depth);
    // A class without DECLARE_CLASS inherits its parent's GetClass and would pass for the parent;
    // the comparison catches that.
    checkf(Object && Object->GetClass() == Class, "Class %s does not construct itself (missing DECLARE_CLASS?)",
           Class->GetName().c_str());
    // Called after the constructors have finished, so the virtual call reaches the most derived
    // class.
    Object->PostInitProperties();
    return Object;
}

void CollectGarbage() { FObjectTable::Collect(false); }
void DestroyAllObjects() { FObjectTable::Collect(true); }

int32 GetNumLiveObjects()
{
    int32 N = 0;
    for (const FSlot& Slot : FObjectTable::Slots())
        if (Slot.Object && !Slot.Object->IsGarbage())
            ++N;
    return N;
}

UObject* ResolveObjectHandle(uint32 Index, uint32 Generation)
{
    const TArray<FSlot>& Slots = FObjectTable::Slots();
    if (Index >= Slots.size())
        return nullptr;
    const FSlot& Slot = Slots[Index];
    // The generation rules out reused slots and marked objects; the garbage test adds those that
    // Collect flagged through their outer.
    return Slot.Generation == Generation && Slot.Object && !Slot.Object->IsGarbage() ? Slot.Object : nullptr;
}

UObject* GetObjectAtIndex(uint32 Index)
{
    const TArray<FSlot>& Slots = FObjectTable::Slots();
    return Index < Slots.size() ? Slots[Index].Object : nullptr;
}

uint32 GetObjectTableSize() { return static_cast<uint32>(FObjectTable::Slots().size()); }

void KRVObjectDetail::CastCheckedFailed(const UObject* Object, const UClass* To)
{
    // Null is handled first because the second message reads Object. Both rely on Fatal not
    // returning.
    if (!Object)
        UE_LOG(LogTemp, Fatal, "CastChecked to %s failed: the object is null", To->GetName().c_str());
    UE_LOG(LogTemp, Fatal, "CastChecked failed: %s of class %s is not a %s", Object->GetName().c_str(),
           Object->GetClass()->GetName().c_str(), To->GetName().c_str());
}
