// Research and station crafting on a world copy, and the per-step advance of station tasks.
#include <algorithm>
#include <cmath>

#include "Camp/KRVCamp.h"
#include "Records/KRVContentFiles.h"
#include "Records/KRVMassLimits.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::Alive;
using KRVNames::Complete;
// Marks work done without a bench: such research is stored on the player, and StartStationCraft
// turns such items away.
const FName Hand("HAND");
using KRVNames::Wood;

// Caps the tasks on one bench and, for crafting, the tasks and stored stacks taken together.
constexpr int32 MaxStationJobs = 24;
constexpr double StationReachSquared = 300.0 * 300.0;
// The most progress one call may credit to a task, however long ago it was last advanced.
constexpr double MaxStepSeconds = 0.25;
constexpr size_t MaxKnowledge = 32;
// Validation's bounds on what a task or a player's study may hold.
constexpr double MaxStationTaskSeconds = 60.0;
constexpr double MaxReservedKg = 200.0;
constexpr int32 MaxPaidUnits = 1000;
constexpr double MaxPersonalResearchSeconds = 86400.0;
constexpr double MaxFuelSeconds = 86400.0;

bool Refuse(FString& OutMessage, const char* Text)
{
    OutMessage = Text;
    return false;
}

bool Knows(const FKRVPlayerRecord& Player, FName Research)
{
    return std::find(Player.Slice.Knowledge.begin(), Player.Slice.Knowledge.end(), Research) != Player.Slice.Knowledge.end();
}

// The pointer leads into World.Builds and is good until that array changes size.
FKRVBuildRecord* FindBuild(FKRVWorldRecord& World, const FGuid& Id)
{
    auto It = std::find_if(World.Builds.begin(), World.Builds.end(), [&](const FKRVBuildRecord& Build) { return Build.Id == Id; });
    return It == World.Builds.end() ? nullptr : &*It;
}

// A cost or recipe that a station task may carry in its PaidInputs.
bool IsPayableLedger(const TMap<FName, int32>& Units)
{
    // An empty ledger passes, so research without a cost is allowed.
    for (const auto& Entry : Units)
        if (!FindItemDefinition(Entry.Key) || Entry.Value < 1 || Entry.Value > MaxPaidUnits)
            return false;
    return true;
}

// Writes straight to the world and cannot be undone, so callers use it only after their last
// refusal.
void AddConsumed(FKRVWorldRecord& World, const TMap<FName, int32>& Units)
{
    for (const auto& Entry : Units)
        World.ConsumedUnits.FindOrAdd(Entry.Key) += Entry.Value;
}

// The "research" entry as the rules read it: missing keys as 0 or empty, numbers and strings leniently.
struct FResearchEntry
{
    double UnlockLevel = 0.0;
    TArray<FName> Prerequisites;
    bool bObservation = false;
    bool bObservationReadable = true;
    FName ObservationSpecies;
    double ObservationSeconds = 0.0;
    FName Station;
    TMap<FName, int32> Cost;
    bool bCostReadable = true;
    double Seconds = 0.0;
};

double ReadNumber(const FJsonObject& Object, FStringView Key)
{
    double Value = 0.0;
    return Object.TryGetNumberField(Key, Value) ? Value : 0.0;
}

FName ReadName(const FJsonObject& Object, FStringView Key)
{
    FString Text;
    return Object.TryGetStringField(Key, Text) ? FName(Text) : FName();
}

// Reading does not fail. Malformed parts are noted in the readable flags, and StartResearch then
// refuses the entry instead of treating it as free or open.
FResearchEntry ReadResearchEntry(const FJsonObject& Object)
{
    FResearchEntry Entry;
    Entry.UnlockLevel = ReadNumber(Object, "unlockLevel");
    const TArray<TSharedPtr<FJsonValue>>* List = nullptr;
    if (Object.TryGetArrayField("prerequisites", List))
        for (const TSharedPtr<FJsonValue>& Value : *List)
        {
            FString Text;
            // An element that names nothing can never be known.
            Entry.Prerequisites.push_back(Value && Value->TryGetString(Text) ? FName(Text) : FName("?"));
        }
    // The field is tested for presence before its type. When absent, no observation is needed;
    // when present but not an object, the research is blocked.
    if (Object.HasField("requiresObservation"))
    {
        Entry.bObservation = true;
        const TSharedPtr<FJsonObject>* Observation = nullptr;
        if (Object.TryGetObjectField("requiresObservation", Observation) && *Observation)
        {
            Entry.ObservationSpecies = ReadName(**Observation, "speciesId");
            Entry.ObservationSeconds = ReadNumber(**Observation, "seconds");
        }
        else
            Entry.bObservationReadable = false;
    }
    Entry.Station = ReadName(Object, "stationId");
    if (Object.TryGetArrayField("cost", List))
        for (const TSharedPtr<FJsonValue>& Value : *List)
        {
            const TSharedPtr<FJsonObject>* Cost = nullptr;
            if (!Value || !Value->TryGetObject(Cost) || !*Cost)
                continue;
            const double Count = ReadNumber(**Cost, "count");
            // Rejects negative, fractional, NaN and oversized counts before the cast: 2.5 marks
            // the whole cost unreadable. A missing count reads as 0, which IsPayableLedger later
            // refuses for a bench task.
            if (!(Count >= 0.0 && Count <= static_cast<double>(INT32_MAX)) || Count != std::floor(Count))
                Entry.bCostReadable = false;
            else
                Entry.Cost.Add(ReadName(**Cost, "itemId"), static_cast<int32>(Count));
        }
    Entry.Seconds = ReadNumber(Object, "seconds");
    return Entry;
}

// Content that would put a task or a study outside validation's bounds.
bool IsWithinBounds(const FResearchEntry& Entry)
{
    if (!Entry.bCostReadable || !std::isfinite(Entry.Seconds) || Entry.Seconds < 0.0)
        return false;
    // Hand research has the longer limit and returns before the ledger check, because its cost is
    // not stored in a station task.
    if (Entry.Station == Hand)
        return Entry.Seconds <= MaxPersonalResearchSeconds;
    return Entry.Seconds <= MaxStationTaskSeconds && IsPayableLedger(Entry.Cost);
}

// The mass test covers the whole output: 4 pieces of 2.5 kg reserve 10 kg.
bool IsRecipeWithinBounds(const FKRVItemDefinition& Item)
{
    const float ReservedKg = static_cast<float>(Item.OutputCount) * Item.MassKg;
    return std::isfinite(Item.CraftSeconds) && Item.CraftSeconds >= 0.f && Item.CraftSeconds <= MaxStationTaskSeconds &&
           Item.OutputCount >= 1 && std::isfinite(ReservedKg) && ReservedKg >= 0.f && ReservedKg <= MaxReservedKg &&
           IsPayableLedger(Item.Recipe);
}
} // namespace

// Returns the first entry with this id, or null if the file, the list or the entry cannot be read.
// The shared pointer keeps the entry alive after Root is gone.
TSharedPtr<FJsonObject> FindResearchDefinitionInFile(const FString& Path, FName ResearchId)
{
    TSharedPtr<FJsonObject> Root;
    const TArray<TSharedPtr<FJsonValue>>* Entries = nullptr;
    // An entry without an id reads as None, so a None request has to be stopped here or it would
    // match that entry.
    if (ResearchId.IsNone() || !KRVContentFiles::ReadJsonObject(Path, Root) || !Root->TryGetArrayField("research", Entries))
        return nullptr;
    for (const TSharedPtr<FJsonValue>& Value : *Entries)
    {
        const TSharedPtr<FJsonObject>* Entry = nullptr;
        if (Value && Value->TryGetObject(Entry) && *Entry && ReadName(**Entry, "id") == ResearchId)
            return *Entry;
    }
    return nullptr;
}

TSharedPtr<FJsonObject> FindResearchDefinition(FName ResearchId)
{
    return FindResearchDefinitionInFile(KRVContentFiles::DataPath("PrototypeSliceDependencies.json"), ResearchId);
}

// A player has one task at a time, counted over personal crafting, personal research and the jobs
// on all benches. An unknown player counts as busy, so callers refuse instead of starting work for
// nobody.
bool HasPendingTask(const FKRVWorldRecord& World, const FString& ProfileId)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player || !Player->CraftingItem.IsNone() || !Player->Slice.Research.IsNone())
        return true;
    for (const FKRVBuildRecord& Build : World.Builds)
        for (const FKRVStationTask& Task : Build.Jobs)
            if (EqualsIgnoreCase(Task.Owner, ProfileId))
                return true;
    return false;
}

// Gathers the tests shared by research and crafting: ownership, a finished and intact bench, a
// free task slot, reach, and the right station type. It gives no reason on failure; the caller
// picks the message.
FKRVBuildRecord* FindAccessibleStation(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& BuildId, FName StationId,
                                       const FKRVSliceActionContext& Context)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    FKRVBuildRecord* Build = FindBuild(World, BuildId);
    if (!Player || !Build || !EqualsIgnoreCase(Build->Owner, ProfileId) || Build->Stage != Complete || !(Build->Health > 0.f) ||
        Build->Jobs.size() >= static_cast<size_t>(MaxStationJobs))
        return nullptr;
    // Reach is measured to the centre of the piece, and the hook is asked only when the player is
    // near enough.
    const FVector Center = GetPieceCenter(*Build);
    if (FVector::DistSquared(Player->Position, Center) > StationReachSquared || !AskHook(Context.PhysicalAccess, Player->Position, Center))
        return nullptr;
    const FKRVBuildDefinition* Def = FindBuildDefinition(Build->Definition);
    // The level and research needed for the bench itself are tested here, apart from those of the
    // item or research being started.
    if (!Def || StationId.IsNone() || Def->StationId != StationId || Player->Slice.Level < Def->UnlockLevel ||
        (!Def->RequiresResearch.IsNone() && !Knows(*Player, Def->RequiresResearch)))
        return nullptr;
    return Build;
}

// Checks run before anything is changed, and payment is taken from a copy of the player. The world
// is written only once nothing can refuse any more.
bool StartResearch(FKRVWorldRecord& World, const FString& ProfileId, FName Research, const FGuid& Station,
                   const FKRVSliceActionContext& Context, FString& OutMessage)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    const TSharedPtr<FJsonObject> Json = FindResearchDefinition(Research);
    if (!Player || !(Player->Health > 0.f) || Player->Slice.LifeState != Alive || !Context.ConnectedProfiles.Contains(ProfileId) || !Json)
        return Refuse(OutMessage, KRVPlayerText::ResearchUnavailable);
    const FResearchEntry Entry = ReadResearchEntry(*Json);
    // A full Knowledge list could not take the grant, and content out of bounds could not commit.
    if (static_cast<double>(Player->Slice.Level) < Entry.UnlockLevel || Knows(*Player, Research) ||
        Player->Slice.Knowledge.size() >= MaxKnowledge || HasPendingTask(World, ProfileId) || !IsWithinBounds(Entry))
        return Refuse(OutMessage, KRVPlayerText::ResearchUnavailable);
    for (FName Prerequisite : Entry.Prerequisites)
        if (!Knows(*Player, Prerequisite))
            return Refuse(OutMessage, KRVPlayerText::ResearchPrerequisite);
    if (Entry.bObservation)
    {
        // A species never observed counts as 0 seconds. The negated comparison also refuses a NaN
        // on either side.
        const double* Seen = Player->Slice.ObservationSeconds.Find(Entry.ObservationSpecies);
        if (!Entry.bObservationReadable || !((Seen ? *Seen : 0.0) >= Entry.ObservationSeconds))
            return Refuse(OutMessage, KRVPlayerText::ResearchObservation);
    }
    // Stays null for hand research, and this decides below where the task is stored.
    FKRVBuildRecord* Bench = nullptr;
    if (Entry.Station != Hand)
    {
        Bench = FindAccessibleStation(World, ProfileId, Station, Entry.Station, Context);
        if (!Bench)
            return Refuse(OutMessage, KRVPlayerText::ResearchStation);
    }
    const double Now = World.SimulationSeconds;
    FKRVPlayerRecord Copy = *Player;
    // A cost may name an item the player has equipped; validation would refuse the emptied slot.
    if (Entry.Cost.Num() > 0 && (!ConsumeItems(Copy.Inventory, Entry.Cost, Now) || !HoldsEquipment(Copy)))
        return Refuse(OutMessage, KRVPlayerText::ResearchMaterials);

    if (Bench)
    {
        // Bench points into the world itself, so this is already a real change; it is fine here
        // because the payment has been accepted.
        FKRVStationTask Task;
        Task.Id = FGuid::NewGuid();
        Task.Owner = ProfileId;
        Task.Research = Research;
        Task.Remaining = Entry.Seconds;
        // Starting the cursor at Now keeps time from before the start out of the first step.
        Task.Cursor = Now;
        Task.PaidInputs = Entry.Cost;
        Bench->Jobs.push_back(std::move(Task));
        Bench->Revision += 1;
    }
    else
    {
        // AdvanceStationTasks walks only the jobs of builds, so it does not move this countdown.
        Copy.Slice.Research = Research;
        Copy.Slice.ResearchRemaining = Entry.Seconds;
        Copy.Slice.ResearchCursor = Now;
        Copy.Slice.ResearchOperation = FGuid::NewGuid();
    }
    AddConsumed(World, Entry.Cost);
    Copy.Slice.Revision += 1;
    FindPlayerRecordChecked(World, ProfileId) = std::move(Copy);
    return true;
}

// Output room, ingredients and fuel are tested in that order on copies of the bench and the
// crafter. A shortage of fuel at the end therefore gives back the ingredients simply by dropping
// the copies.
bool StartStationCraft(FKRVWorldRecord& World, const FString& ProfileId, FName Item, const FGuid& Station,
                       const FKRVSliceActionContext& Context, FString& OutMessage)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    const FKRVItemDefinition* Def = FindItemDefinition(Item);
    if (!Player || !(Player->Health > 0.f) || Player->Slice.LifeState != Alive || !Def || Def->Recipe.Num() == 0 || Def->Station == Hand ||
        Player->Slice.Level < Def->UnlockLevel || !Context.ConnectedProfiles.Contains(ProfileId) ||
        (!Def->RequiresResearch.IsNone() && !Knows(*Player, Def->RequiresResearch)) || HasPendingTask(World, ProfileId) ||
        !IsRecipeWithinBounds(*Def))
        return Refuse(OutMessage, KRVPlayerText::CraftUnavailable);
    FKRVBuildRecord* Bench = FindAccessibleStation(World, ProfileId, Station, Def->Station, Context);
    if (!Bench)
        return Refuse(OutMessage, KRVPlayerText::CraftStation);
    // The checked lookup holds because FindAccessibleStation has already found this definition.
    const FKRVBuildDefinition& BenchDef = FindBuildDefinitionChecked(Bench->Definition);

    const double Now = World.SimulationSeconds;
    FKRVPlayerRecord Crafter = *Player;
    FKRVBuildRecord Output = *Bench;
    FKRVStationTask Task;
    Task.Id = FGuid::NewGuid();
    Task.Owner = ProfileId;
    Task.Item = Item;
    Task.Remaining = Def->CraftSeconds;
    Task.Cursor = Now;
    Task.PaidInputs = Def->Recipe;
    // Reserves the mass of the finished items while the task runs, so later tasks cannot promise
    // the same room.
    Task.ReservedOutputKg = static_cast<float>(Def->OutputCount) * Def->MassKg;
    Output.Jobs.push_back(Task);
    // The reservation is summed exactly as validation sums it.
    if (Bench->Jobs.size() + Bench->Contents.size() >= static_cast<size_t>(MaxStationJobs) || !KRVMassLimits::StationOutputFits(Output))
        return Refuse(OutMessage, KRVPlayerText::CraftOutput);
    // The recipe is paid before the fuel, so a recipe that uses wood leaves only the rest for
    // burning.
    if (!ConsumeItems(Crafter.Inventory, Def->Recipe, Now) || !HoldsEquipment(Crafter))
        return Refuse(OutMessage, KRVPlayerText::CraftIngredients);

    int32 FuelUnits = 0;
    if (BenchDef.FuelSecondsPerUnit > 0.0)
    {
        // Only the shortfall is bought, in whole units. A 50 second craft with 20 seconds stored
        // and 12 seconds per unit needs ceil(30 / 12) = 3 units. With 80 seconds stored the result
        // is negative and no wood is taken.
        const double Units = std::ceil((static_cast<double>(Def->CraftSeconds) - Output.FuelSeconds) / BenchDef.FuelSecondsPerUnit);
        // Tested before the cast, so a NaN or a huge number does not reach int32.
        if (!(Units <= static_cast<double>(MaxPaidUnits)))
            return Refuse(OutMessage, KRVPlayerText::CraftFuel);
        FuelUnits = Units > 0.0 ? static_cast<int32>(Units) : 0;
        if (FuelUnits > 0 && (!ConsumeItems(Crafter.Inventory, {{Wood, FuelUnits}}, Now) || !HoldsEquipment(Crafter)))
            return Refuse(OutMessage, KRVPlayerText::CraftFuel);
        // Fuel for the whole craft is charged at the start and the surplus stays in the bench: 20
        // + 3 * 12 - 50 leaves 6 seconds.
        Output.FuelSeconds = Output.FuelSeconds + FuelUnits * BenchDef.FuelSecondsPerUnit - static_cast<double>(Def->CraftSeconds);
        if (!(Output.FuelSeconds >= 0.0 && Output.FuelSeconds <= MaxFuelSeconds))
            return Refuse(OutMessage, KRVPlayerText::CraftFuel);
    }
    Output.Revision += 1;
    Crafter.Slice.Revision += 1;
    // Recipe and fuel are recorded separately, and wood used for both adds up under one entry.
    AddConsumed(World, Def->Recipe);
    if (FuelUnits > 0)
        World.ConsumedUnits.FindOrAdd(Wood) += FuelUnits;
    *Bench = std::move(Output);
    FindPlayerRecordChecked(World, ProfileId) = std::move(Crafter);
    return true;
}

// All tasks on a bench run side by side, each with its own cursor. A task at zero is removed only
// once its result has been handed over; until then it stays in the list and is tried again on the
// next call.
void AdvanceStationTasks(FKRVWorldRecord& World)
{
    const double Now = World.SimulationSeconds;
    for (FKRVBuildRecord& Build : World.Builds)
    {
        const FKRVBuildDefinition* Def = FindBuildDefinition(Build.Definition);
        // A bench that is skipped keeps its old cursors. When it works again, the step limit
        // allows only 0.25 seconds for the whole pause.
        if (Build.Stage != Complete || !(Build.Health > 0.f) || !Def || Def->StationId.IsNone())
            continue;
        // Runs from the back so that erasing a task does not shift those still to be visited. The
        // test comes before the decrement, so three tasks are visited as 2, 1, 0 and an empty list
        // is skipped.
        for (size_t Index = Build.Jobs.size(); Index-- > 0;)
        {
            FKRVStationTask& Task = Build.Jobs[Index];
            // From a cursor of 10.0, Now at 10.1 gives 0.1 and Now at 40 gives 0.25. A clock that
            // went back gives 0 and not a longer task.
            const double Step = std::clamp(Now - Task.Cursor, 0.0, MaxStepSeconds);
            // The cursor moves to Now even when the step was cut, so the excess time is dropped
            // and not caught up later.
            Task.Cursor = Now;
            Task.Remaining = std::max(0.0, Task.Remaining - Step);
            if (Task.Remaining > 0.0)
                continue;
            if (!Task.Research.IsNone())
            {
                FKRVPlayerRecord* Owner = FindPlayerRecord(World, Task.Owner);
                // A full Knowledge list waits like a missing owner rather than break validation.
                if (!Owner || (!Knows(*Owner, Task.Research) && Owner->Slice.Knowledge.size() >= MaxKnowledge))
                    continue;
                // Research the owner has learned meanwhile is not added twice, but the task is
                // still finished and removed.
                if (!Knows(*Owner, Task.Research))
                    Owner->Slice.Knowledge.push_back(Task.Research);
                Owner->Slice.Revision += 1;
            }
            else
            {
                const FKRVItemDefinition* Item = FindItemDefinition(Task.Item);
                FKRVBuildRecord Delivered = Build;
                // The finished task leaves the copy first; otherwise its reservation and its
                // delivered items would both count against the bench's mass.
                Delivered.Jobs.erase(Delivered.Jobs.begin() + static_cast<std::ptrdiff_t>(Index));
                // Delivery is tried on the copy, so a bench without room keeps its contents and
                // the task waits.
                if (!Item || !AddItems(Delivered.Contents, Task.Item, Item->OutputCount, Now, Def->StorageKg) ||
                    !KRVMassLimits::StationOutputFits(Delivered))
                    continue;
                Build.Contents = std::move(Delivered.Contents);
            }
            // Reached for both kinds of task after a successful hand-over. Task refers to the
            // erased element, so it must not be used past this point.
            Build.Jobs.erase(Build.Jobs.begin() + static_cast<std::ptrdiff_t>(Index));
            Build.Revision += 1;
        }
    }
}
