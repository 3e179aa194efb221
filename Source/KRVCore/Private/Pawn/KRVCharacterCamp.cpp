// The pawn's camp side on the owning client: build mode, the placement preview and the storage keys.
#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "DrawDebugHelpers.h"
#include "Pawn/KRVCharacter.h"

namespace
{
// The shift a station may take along a world axis of extent E.
int32 StationShiftLimit(double E) { return std::floor(2.0 - E / 200.0 + 0.0001) >= 1.0 ? 1 : 0; }
} // namespace

// Binds the camp keys to this pawn's handlers. A null input component binds nothing. The handlers
// check CanAcceptGameplayInput when a key is pressed, so the bindings can stay in place while
// input is blocked.
void AKRVCharacter::BindCampInput(UInputComponent* PlayerInputComponent)
{
    if (!PlayerInputComponent)
        return;
    UInputComponent& In = *PlayerInputComponent;
    In.BindAction("BuildMode", IE_Pressed, this, &AKRVCharacter::ToggleBuildMode);
    // The five piece keys share one handler, each with its kind.
    const TWeakObjectPtr<AKRVCharacter> Weak(this);
    // BindAction needs a member handler, so ToggleBuildMode is passed first and the returned
    // binding's Handler is then replaced; a piece key therefore selects and never toggles. The
    // inner lambda copies the weak pointer and the kind because it outlives this call, and it does
    // nothing once the pawn is gone.
    const auto BindPiece = [&](const char* Action, const char* Kind)
    {
        In.BindAction(Action, IE_Pressed, this, &AKRVCharacter::ToggleBuildMode).Handler = [Weak, Kind = FName(Kind)]()
        {
            if (AKRVCharacter* Pawn = Weak.Get())
                Pawn->SelectBuildPiece(Kind);
        };
    };
    BindPiece("BuildFoundation", "B_FOUNDATION_WOOD");
    BindPiece("BuildWall", "B_WALL_WOOD");
    BindPiece("BuildFrame", "B_DOOR_FRAME_WOOD");
    BindPiece("BuildDoor", "B_DOOR_WOOD");
    BindPiece("BuildChest", "B_CHEST_SMALL");
    In.BindAction("BuildRotate", IE_Pressed, this, &AKRVCharacter::RotateBuild);
    In.BindAction("CancelBuild", IE_Pressed, this, &AKRVCharacter::CancelFocusedBuild);
    In.BindAction("StorageNext", IE_Pressed, this, &AKRVCharacter::StorageNext);
    In.BindAction("StorageSource", IE_Pressed, this, &AKRVCharacter::ToggleStorageSource);
    In.BindAction("TransferOne", IE_Pressed, this, &AKRVCharacter::TransferOne);
    In.BindAction("TransferStack", IE_Pressed, this, &AKRVCharacter::TransferStack);
}

void AKRVCharacter::ToggleBuildMode()
{
    if (CanAcceptGameplayInput())
        BuildMode = !BuildMode;
}

// Build mode is switched on rather than flipped, so pressing the same piece key twice keeps the
// preview up. BuildQuarter carries over from the piece chosen before.
void AKRVCharacter::SelectBuildPiece(FName Kind)
{
    if (!CanAcceptGameplayInput())
        return;
    SelectedBuild = Kind;
    BuildMode = true;
}

// BuildQuarter stays in 0 to 3 quarter turns; pressing at 3 wraps to 0.
void AKRVCharacter::RotateBuild()
{
    if (CanAcceptGameplayInput())
        BuildQuarter = (BuildQuarter + 1) % 4;
}

void AKRVCharacter::CancelFocusedBuild()
{
    if (!CanAcceptGameplayInput())
        return;
    // The request names the build by id and by the revision this pawn currently sees.
    // ConstructionSequence is only read here, so two presses before it changes carry the same
    // number.
    if (const AKRVBuildActor* Build = FindFocusedBuild())
        ServerCancelBuild(Build->BuildId, Build->Revision, ConstructionSequence + 1);
}

// With a chest open the key moves a row cursor through the side being shown. Otherwise, with the
// inventory view open, it moves the selection, which is held as an instance id and not as a row.
void AKRVCharacter::StorageNext()
{
    if (!CanAcceptGameplayInput())
        return;
    if (OpenChest.IsValid())
    {
        const int32 Length = Num(StorageFromChest ? ChestContents : Inventory);
        // The length check prevents a modulo by zero. The modulo also brings back a cursor left
        // beyond a shortened list: cursor 5 with 3 rows becomes 0.
        if (Length > 0)
            StorageCursor = (StorageCursor + 1) % Length;
        return;
    }
    if (!InventoryViewOpen || Inventory.empty())
        return;
    const FKRVStack* Current = GetSelectedInventoryStack();
    // The pointer difference is the row only because the selected stack points into Inventory
    // itself. With nothing selected the row counts as 0, so the step lands on row 1, or on row 0
    // if it is the sole row.
    const int32 Index = Current ? static_cast<int32>(Current - Inventory.data()) : 0;
    SelectedInstance = Inventory[(Index + 1) % Num(Inventory)].InstanceId;
}

void AKRVCharacter::ToggleStorageSource()
{
    if (!CanAcceptGameplayInput() || !OpenChest.IsValid())
        return;
    // The cursor indexes whichever list is shown, so it restarts when the side changes.
    StorageCursor = 0;
    StorageFromChest = !StorageFromChest;
}

void AKRVCharacter::TransferOne()
{
    if (!CanAcceptGameplayInput())
        return;
    if (OpenChest.IsValid())
    {
        const TArray<FKRVStack>& List = StorageFromChest ? ChestContents : Inventory;
        if (List.empty())
            return;
        // The list may have shrunk since the cursor moved, so cursor 4 with 3 rows reads row 2.
        // The empty check must come first, because the clamp would otherwise have an upper bound
        // of -1.
        const FKRVStack& Row = List[std::clamp(StorageCursor, 0, Num(List) - 1)];
        // The last argument is true when the row moves from the inventory into the chest.
        ServerStorageTransfer(OpenChest, ChestRevision, StorageSequence + 1, Row.InstanceId, 1, !StorageFromChest);
        return;
    }
    // Without an open chest the same key asks for a repair of the selected stack, sending the
    // durability seen here. It draws on the same StorageSequence as the transfers.
    if (InventoryViewOpen && !BuildMode)
        if (const FKRVStack* Selected = GetSelectedInventoryStack())
            ServerRepair(Selected->InstanceId, Selected->Durability, StorageSequence + 1);
}

// Sends the row's whole count where TransferOne sends 1, and has no repair fallback when no chest
// is open.
void AKRVCharacter::TransferStack()
{
    if (!CanAcceptGameplayInput() || !OpenChest.IsValid())
        return;
    const TArray<FKRVStack>& List = StorageFromChest ? ChestContents : Inventory;
    if (List.empty())
        return;
    const FKRVStack& Row = List[std::clamp(StorageCursor, 0, Num(List) - 1)];
    ServerStorageTransfer(OpenChest, ChestRevision, StorageSequence + 1, Row.InstanceId, Row.Count, !StorageFromChest);
}

// Fills Candidate from where the pawn looks and returns false when there is no usable aim point
// within 600 units. It only proposes a placement; whether the piece may stand there is not tested
// here.
bool AKRVCharacter::UpdateCampPreview(FKRVBuildRecord& Candidate)
{
    UWorld* World = GetWorld();
    if (!GetController() || !World)
        return false;
    FVector Eye;
    FRotator View;
    GetActorEyesViewPoint(Eye, View);
    const FVector D = View.Vector();
    FHitResult Hit;
    const FCollisionQueryParams Params(FName("CampPreview"), false, this);
    FVector P;
    if (World->LineTraceSingleByChannel(Hit, Eye, Eye + D * 600.0, ECC_Visibility, Params))
    {
        P = Hit.ImpactPoint;
    }
    else
    {
        // Aim at the slab's top.
        if (!(D.Z < -0.05))
            return false;
        // D has unit length, so T is a distance comparable to the trace's reach. With the eye at Z
        // 65 and D.Z at -0.5, T is -75 / -0.5 = 150. The slope check above keeps the divisor away
        // from zero, and an eye below the plane gives a negative T, which is refused.
        const double T = (-10.0 - Eye.Z) / D.Z;
        if (!(T >= 0.0 && T <= 600.0))
            return false;
        P = Eye + D * T;
    }
    Candidate.Definition = SelectedBuild;
    Candidate.CellX = NearestCellIndex(P.X);
    Candidate.CellY = NearestCellIndex(P.Y);
    Candidate.Rotation = SelectedBuild == FName("B_FOUNDATION_WOOD") ? 0 : BuildQuarter;
    if (const AKRVBuildActor* Looked = Cast<AKRVBuildActor>(Hit.GetActor()))
    {
        // Looking at a placed piece takes that piece's cell, so a hit on its edge cannot tip the
        // candidate into the neighbouring cell. After a missed trace there is no actor and the
        // cell from P stands.
        Candidate.CellX = NearestCellIndex(Looked->Position.X);
        Candidate.CellY = NearestCellIndex(Looked->Position.Y);
        if (SelectedBuild == FName("B_DOOR_WOOD") && Looked->Definition == FName("B_DOOR_FRAME_WOOD"))
            Candidate.Rotation = Looked->Quarter;
    }
    int32 LimitX = 0, LimitY = 0;
    if (SelectedBuild == FName("B_CHEST_SMALL"))
    {
        LimitX = LimitY = 1;
    }
    else if (const FKRVBuildDefinition* Def = FindBuildDefinition(SelectedBuild); Def && !Def->StationId.IsNone())
    {
        // An odd quarter turn lays the station's Y dimension along world X. Dimensions of 300 by
        // 100 at rotation 1 give LimitX 1 and LimitY 0.
        const bool bSwapped = Candidate.Rotation % 2 != 0;
        LimitX = StationShiftLimit(bSwapped ? Def->Dimensions.Y : Def->Dimensions.X);
        LimitY = StationShiftLimit(bSwapped ? Def->Dimensions.X : Def->Dimensions.Y);
    }
    else
    {
        // Other pieces sit on the cell centre, and their offsets keep whatever the caller put in
        // Candidate.
        return true;
    }
    // Cells are 400 units apart and offsets are steps of 100. P.X 530 in cell 1 gives 1.3, rounded
    // to 1; a limit of 0 pins the piece to the centre.
    Candidate.OffsetX = std::clamp(FMath::RoundToInt((P.X - Candidate.CellX * 400.0) / 100.0), -LimitX, LimitX);
    Candidate.OffsetY = std::clamp(FMath::RoundToInt((P.Y - Candidate.CellY * 400.0) / 100.0), -LimitY, LimitY);
    return true;
}

// The shapes are drawn with zero lifetime, so this has to run each frame to keep them visible. The
// fixed yellow box is drawn even when there is no candidate.
void AKRVCharacter::DrawCampOverlay()
{
    const UWorld* World = GetWorld();
    DrawDebugBox(World, FVector(-2000, 2000, -8), FVector(1200, 1200, 1), FColor::Yellow, false, 0.f, 0, 3.f);
    FKRVBuildRecord Candidate;
    if (!UpdateCampPreview(Candidate))
        return;
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Candidate))
    {
        const int32 Count = Num(Prism.Corners);
        for (int32 I = 0; I < Count; ++I)
        {
            const FVector2D& A = Prism.Corners[I];
            // The modulo joins the last corner to the first, closing the top outline.
            const FVector2D& B = Prism.Corners[(I + 1) % Count];
            DrawDebugLine(World, FVector(A.X, A.Y, Prism.ZMax), FVector(B.X, B.Y, Prism.ZMax), FColor::Yellow, false, 0.f, 0, 3.f);
            DrawDebugLine(World, FVector(A.X, A.Y, Prism.ZMax), FVector(A.X, A.Y, Prism.ZMin), FColor::Yellow, false, 0.f, 0, 2.f);
        }
    }
}

// The id searched for comes from the pawn's CampProbeKeptInstance. The result points into Stacks,
// so it must not be kept across a change to that array; null means no match.
const FKRVStack* FindStackByInstance(const TArray<FKRVStack>& Stacks, const AKRVCharacter& Pawn)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.InstanceId == Pawn.CampProbeKeptInstance)
            return &Stack;
    return nullptr;
}

// Durability is compared exactly, so an axe at 119.9 does not match.
const FKRVStack* FindProbeStoneAxe(const TArray<FKRVStack>& Stacks)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.ItemId == FName("I_STONE_AXE") && Stack.Durability == 120.0f)
            return &Stack;
    return nullptr;
}
