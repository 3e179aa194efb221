// The basic survival requests on the host: gather (by hand or with the tool), hand craft, equip,
// recovery checkpoint and exit checkpoint.
#include "Authority/KRVAuthority.h"

#include "Pawn/KRVCharacter.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSurvivalRules.h"

namespace
{
const FName NameWater("I_WATER");
const FName NameFillWater("FILL_WATER");
const FName NameStoneAxe("I_STONE_AXE");
const FName NameStonePick("I_STONE_PICK");
constexpr const char* UnavailableText = "No se pudo guardar: el perfil o la partida no estan disponibles.";
constexpr const char* NotConfirmedText = "No se pudo confirmar el guardado. Se conservan los registros anteriores.";
constexpr const char* SavedText = "Punto de recuperacion guardado.";
// Counted on the record's simulation clock, so the wait advances with host frames and not with
// wall time.
constexpr double CheckpointSpacingSeconds = 5.0;
} // namespace

// Checks the request against the live record, then applies it to a copy and commits the copy. A
// refusal before the commit therefore leaves the live record as it was.
void AKRVGameMode::HandleGather(AKRVCharacter* Pawn, bool bWithTool)
{
    // The budget is spent first, so a request from a body that cannot act still costs a token.
    // CanAct also establishes that Store exists, which the next lines dereference.
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVPlayerRecord* Record = FindPlayerRecord(Store->Record, Pawn->ProfileId);
    // Two kinds of timer meet here: GatherCooldown is a remainder that the frame tick counts down
    // to zero, while ReadyAt is an absolute time compared with the simulation clock.
    if (!Record || Record->GatherCooldown > 0.0 || Pawn->Fighter.ReadyAt > GetSimulationSeconds())
        return;
    const AKRVResource* Node = Pawn->FindGatherTarget();
    if (!Node || Node->Remaining <= 0)
    {
        Pawn->Feedback = "Acercate y apunta a un recurso (3 m).";
        return;
    }
    if (!Record->CraftingItem.IsNone() || !Record->Slice.Research.IsNone())
    {
        Pawn->Feedback = "Espera a que termine la tarea manual.";
        return;
    }
    if (SegmentCrossesRefuge(Pawn->GetActorLocation(), Node->GetActorLocation()))
    {
        Pawn->Feedback = "No se recolecta a traves del limite del refugio.";
        return;
    }
    // Water goes through the slice action instead, so bWithTool has no effect and ApplyGather,
    // with its stock, cooldown and experience changes, is not reached.
    if (Node->ItemId == NameWater)
    {
        RunSliceAction(Pawn, NameFillWater, FGuid(), FName(), FGuid(), 1, 0, Pawn->SliceAck + 1, Pawn->Life);
        return;
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    FString Message;
    if (!ApplyGather(Candidate, Pawn->ProfileId, Node->NodeId, Node->ItemId, bWithTool, Message))
    {
        Pawn->Feedback = Message;
        return;
    }
    // Node is read for the last time here, before CommitWorld syncs the resource actors. An item
    // without a definition is shown by its id.
    const FKRVItemDefinition* Def = FindItemDefinition(Node->ItemId);
    const FString Name = Def ? Def->Name : Node->ItemId.ToString();
    // A failed commit has gone through AnnounceFreeze, so this leaves without writing Feedback and
    // its sentence stays on screen.
    if (!CommitWorld(std::move(Candidate)))
        return;
    Pawn->Feedback = Printf("+1 %s%s", Name.c_str(), bWithTool ? "; durabilidad -1." : "");
    if (bWithTool)
        Pawn->ClientToolSwing();
    Pawn->ForceNetUpdate();
}

// Starts a craft but delivers nothing: the materials leave the inventory in this commit, and
// DeliverFinishedCrafts adds the product once the frame tick has run the timer down.
void AKRVGameMode::HandleCraft(AKRVCharacter* Pawn, FName ItemId)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVPlayerRecord* Record = FindPlayerRecord(Store->Record, Pawn->ProfileId);
    if (!Record || Record->CraftCooldown > 0.0)
        return;
    if (!Record->CraftingItem.IsNone())
    {
        Pawn->Feedback = "Ya estas fabricando.";
        return;
    }
    // Covers level, research, knowledge and station tasks. Materials and space are tested later by
    // ApplyCraft, which is why the two refusals carry different sentences.
    if (!IsHandCraftAvailable(Store->Record, Pawn->ProfileId, ItemId))
    {
        Pawn->Feedback = "Receta no disponible: nivel, estudio, estacion o tarea pendiente.";
        return;
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    FString Message;
    if (!ApplyCraft(Candidate, Pawn->ProfileId, ItemId, Message))
    {
        Pawn->Feedback = Message;
        return;
    }
    if (!CommitWorld(std::move(Candidate)))
        return;
    Pawn->Feedback = "Fabricando: materiales reservados y guardados.";
    Pawn->ForceNetUpdate();
}

// An ItemId of None is a valid request and means empty hands: Instance then stays unset and
// ApplyEquip clears the equipment.
void AKRVGameMode::HandleEquip(AKRVCharacter* Pawn, FName ItemId)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVPlayerRecord* Record = FindPlayerRecord(Store->Record, Pawn->ProfileId);
    const double Now = GetSimulationSeconds();
    // Hands cannot change while an attack is active or a dodge is running; both ends are absolute
    // simulation times.
    if (!Record || Record->EquipCooldown > 0.0 || Pawn->Fighter.ActiveEnd > Now || Pawn->DodgeUntil > Now)
        return;
    FGuid Instance;
    if (!ItemId.IsNone())
    {
        if (ItemId != NameStoneAxe && ItemId != NameStonePick)
            return;
        // The request names a kind of tool, but the record equips one particular instance, so a
        // usable one is looked up in the inventory.
        Instance = FindUsableTool(Record->Inventory, ItemId);
        if (!Instance.IsValid())
        {
            Pawn->Feedback = "No tienes esa herramienta utilizable.";
            return;
        }
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    ApplyEquip(Candidate, Pawn->ProfileId, Instance);
    if (!CommitWorld(std::move(Candidate)))
        return;
    Pawn->Feedback = Instance.IsValid() ? "Herramienta equipada. Clic izquierdo: usar; E: recoger a mano." : "Manos vacias.";
    Pawn->ForceNetUpdate();
}

namespace
{
// Checkpoint and exit step 1: an active world with an open store and the pawn as its profile's joined body.
bool IsCheckpointAvailable(const AKRVGameMode& Mode, const AKRVCharacter* Pawn)
{
    if (!Mode.AuthorityActive || !Mode.Store || !Mode.Store->bOpen || !Pawn || !Pawn->ProfileReady)
        return false;
    // Finding the profile is not enough: the entry must still point at this very pawn, so a
    // destroyed body or another body of the same profile is refused.
    const TWeakObjectPtr<AKRVCharacter>* Entry = Mode.JoinedBodies.Find(Pawn->ProfileId);
    return Entry && Entry->Get() == Pawn;
}
} // namespace

// Commits first and publishes the snapshot second, so that the snapshot contains the bodies as
// they are now. Callers must have passed IsCheckpointAvailable, because Store is used without a
// test.
bool AKRVGameMode::SaveRecoveryPoint(AKRVCharacter* Pawn)
{
    // Set before the save is tried, so a failed attempt starts the wait too. A save at 100.0 s
    // sets 105.0: a request at 103 is refused and one at exactly 105.0 passes.
    NextCheckpointAt = Store->Record.SimulationSeconds + CheckpointSpacingSeconds;
    // A failed commit leaves the frozen sentence it gave; a failed snapshot announces the freeze,
    // then tells the requester that nothing new was confirmed.
    if (!CommitWorld(CopyWorldWithBodies()))
    {
        Pawn->ForceNetUpdate();
        return false;
    }
    if (!PublishSnapshotOrFreeze())
    {
        Pawn->Feedback = NotConfirmedText;
        Pawn->ForceNetUpdate();
        return false;
    }
    // Restarts the interval of the automatic snapshot in Tick, which would otherwise publish again
    // soon after this one.
    LastSnapshotSeconds = Store->Record.SimulationSeconds;
    Pawn->Feedback = SavedText;
    Pawn->ForceNetUpdate();
    return true;
}

// bForced skips the spacing only; the availability test applies either way.
bool AKRVGameMode::HandleCheckpoint(AKRVCharacter* Pawn, bool bForced)
{
    if (!IsCheckpointAvailable(*this, Pawn))
    {
        if (Pawn)
            Pawn->Feedback = UnavailableText;
        return false;
    }
    if (!bForced && NextCheckpointAt > Store->Record.SimulationSeconds)
    {
        Pawn->Feedback = "Espera cinco segundos entre puntos de recuperacion.";
        return false;
    }
    return SaveRecoveryPoint(Pawn);
}

// Returns true only when a recovery point is confirmed, now or by an earlier call, so the caller
// can let the player leave on that answer.
bool AKRVGameMode::HandlePrepareExit(AKRVCharacter* Pawn)
{
    if (!Pawn)
        return false;
    // A repeated request gets the same answer without saving a second time.
    if (Pawn->ExitPending)
        return true;
    if (!IsCheckpointAvailable(*this, Pawn))
    {
        Pawn->Feedback = UnavailableText;
        return false;
    }
    // Called directly and not through HandleCheckpoint, so a checkpoint made a moment ago cannot
    // hold up the exit with its five seconds.
    if (!SaveRecoveryPoint(Pawn))
        return false;
    // Set after both commit and snapshot succeeded. From here CanAct refuses the pawn, and
    // PullBodiesIntoRecord stops copying its position and rotation.
    Pawn->ExitPending = true;
    UE_LOG(LogTemp, Display, "KRV_EXIT_CHECKPOINT_CONFIRMED lsn=%lld", static_cast<long long>(Store->Record.LastCommittedLsn));
    return true;
}
