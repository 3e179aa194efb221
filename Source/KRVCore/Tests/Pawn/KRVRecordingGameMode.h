/*
 * Turns each forwarded call into one line of text that a test can compare, and answers with preset
 * values instead of doing the game work. An override formats its arguments and hands them to Note,
 * which puts the pawn's name in front and appends the line to Calls. TakeRecordedCalls later
 * returns the lines without that name and empties the list. Calls and the two preset answers are
 * static, so they outlive a game mode and its world, and a test has to take or reset what an
 * earlier one left.
 */
#pragma once
// The survival game mode without its start-up, recording what the pawn's server calls forward:
// shared by the pawn's, the input's and the HUD's tests.
#include "Authority/KRVLoopbackFixture.h"
#include "Pawn/KRVCharacter.h"

// Hexadecimal floating point shows the exact value, so a test notices even one lost bit. The float
// 0.1 widened to double gives a different text from the double 0.1, where a rounded decimal could
// show both as 0.1.
inline FString Bits(double V) { return Printf("%a", V); }

// The game mode without its survival start-up, recording what the pawn's calls forward.
class ARecordingGameMode : public AKRVPlainLoginGameMode
{
    DECLARE_CLASS(ARecordingGameMode, AKRVPlainLoginGameMode)
    ARecordingGameMode() = default;
    static inline TArray<FString> Calls;
    static inline bool bCheckpointResult = false;
    static inline FString PrepareExitSentence;

    // Pawn is dereferenced, so it must not be null. Exactly one space follows the name, and
    // TakeRecordedCalls counts on it when it cuts.
    void Note(const AKRVCharacter* Pawn, const FString& Text) { Calls.push_back(Pawn->GetName() + " " + Text); }

    bool PayJumpStamina(AKRVCharacter* Pawn, double Cost) override
    {
        Note(Pawn, "PayJump " + Bits(Cost));
        // Accepts any cost without taking stamina, so the game mode never refuses a jump here.
        return true;
    }
    void AuthenticateProfile(AKRVCharacter* Pawn, const FString& Credential) override { Note(Pawn, "Authenticate " + Credential); }
    void HandleCraft(AKRVCharacter* Pawn, FName ItemId) override { Note(Pawn, "Craft " + ItemId.ToString()); }
    void HandleEquip(AKRVCharacter* Pawn, FName ItemId) override { Note(Pawn, "Equip " + ItemId.ToString()); }
    void HandleGather(AKRVCharacter* Pawn, bool bWithTool) override { Note(Pawn, Printf("Gather tool=%d", bWithTool)); }
    bool HandleCheckpoint(AKRVCharacter* Pawn, bool bForced) override
    {
        Note(Pawn, Printf("Checkpoint forced=%d", bForced));
        return bCheckpointResult;
    }
    bool HandlePrepareExit(AKRVCharacter* Pawn) override
    {
        Note(Pawn, "PrepareExit");
        // Overwrites the pawn's feedback before refusing, so a test can check that the preset
        // sentence got through.
        Pawn->Feedback = PrepareExitSentence;
        return false;
    }
    void HandleStorageTransfer(AKRVCharacter* Pawn, FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count,
                               bool bDeposit) override
    {
        // The casts match %lld on platforms where int64 is another type of the same width. The
        // bool prints as 0 or 1.
        Note(Pawn, Printf("Storage %s %lld %lld %s %d %d", Chest.ToString().c_str(), (long long)Revision, (long long)Sequence,
                          Item.ToString().c_str(), Count, bDeposit));
    }
    void HandleBuildInteract(AKRVCharacter* Pawn, FGuid Id, int64 Revision, int64 Sequence, bool bCancel) override
    {
        Note(Pawn, Printf("BuildInteract %s %lld %lld cancel=%d", Id.ToString().c_str(), (long long)Revision,
                          (long long)Sequence, bCancel));
    }
    void HandlePlaceBuild(AKRVCharacter* Pawn, FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY,
                          int64 Sequence) override
    {
        Note(Pawn, Printf("PlaceBuild %s %d %d %d %d %d %lld", Kind.ToString().c_str(), X, Y, Quarter, OffsetX, OffsetY,
                          (long long)Sequence));
    }
    void HandleSliceAction(AKRVCharacter* Pawn, FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                           int64 Revision, int64 Sequence, FGuid InLife) override
    {
        Note(Pawn, Printf("Slice %s %s %s %s %d %lld %lld %s", Action.ToString().c_str(), Target.ToString().c_str(),
                          Definition.ToString().c_str(), Item.ToString().c_str(), Count, (long long)Revision,
                          (long long)Sequence, InLife.ToString().c_str()));
    }
    void InspectSliceTarget(AKRVCharacter* Pawn, FGuid Target, FGuid InLife) override
    {
        Note(Pawn, "Inspect " + Target.ToString() + " " + InLife.ToString());
    }
    void HandleRepair(AKRVCharacter* Pawn, FGuid Tool, float ExpectedDurability, int64 Sequence) override
    {
        Note(Pawn, Printf("Repair %s %s %lld", Tool.ToString().c_str(), Bits(ExpectedDurability).c_str(), (long long)Sequence));
    }
    void HandleCombatAttack(AKRVCharacter* Pawn, bool bStrong, FGuid InLife, int64 Sequence, double ClientTime) override
    {
        Note(Pawn, Printf("Attack %d %s %lld %s", bStrong, InLife.ToString().c_str(), (long long)Sequence, Bits(ClientTime).c_str()));
    }
    void HandleCombatControl(AKRVCharacter* Pawn, uint8 Action, FGuid InLife, int64 Sequence) override
    {
        // %d shows Action as a number, not as a character.
        Note(Pawn, Printf("Control %d %s %lld", Action, InLife.ToString().c_str(), (long long)Sequence));
    }
    void HandleCombatDodge(AKRVCharacter* Pawn, FVector Direction, FGuid InLife, int64 Sequence) override
    {
        Note(Pawn, Printf("Dodge %s %s %s %s %lld", Bits(Direction.X).c_str(), Bits(Direction.Y).c_str(),
                          Bits(Direction.Z).c_str(), InLife.ToString().c_str(), (long long)Sequence));
    }
};

// The calls recorded for Pawn since the last look, without its name; forgets every recorded call.
inline TArray<FString> TakeRecordedCalls(const AActor* Pawn)
{
    TArray<FString> Out;
    // Cuts by length without comparing names, so the list should hold only Pawn's calls. With the
    // name Pawn_3, 6 + 1 = 7 characters go, and "Pawn_3 Craft I_CORD" becomes "Craft I_CORD".
    for (const FString& Call : ARecordingGameMode::Calls)
        Out.push_back(Call.substr(Pawn->GetName().size() + 1));
    ARecordingGameMode::Calls.clear();
    return Out;
}
