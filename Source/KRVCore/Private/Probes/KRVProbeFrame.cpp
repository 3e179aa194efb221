// The pawn's probe dispatch and what the probes share.
#include "Probes/KRVProbeFrame.h"

#include "CommandLine.h"
#include "GameFramework.h"
#include "JsonSerializer.h"
#include "Logging.h"
#include "Paths.h"
#include "PlatformMisc.h"
#include "Pawn/KRVCharacter.h"
#include "Screenshot.h"

bool HasProbeSwitch(FStringView Name) { return FParse::Param(FCommandLine::Get(), Name); }

bool ReadProbeValue(FStringView Match, FString& Out) { return FParse::Value(FCommandLine::Get(), Match, Out); }

EKRVProbeActivation ActivateProbe(const APawn& Pawn, bool bAnySwitch)
{
    if (!bAnySwitch || !Pawn.IsLocallyControlled())
        return EKRVProbeActivation::Inactive;
    if (!Cast<APlayerController>(Pawn.GetController()))
        return EKRVProbeActivation::Held;
    return EKRVProbeActivation::Active;
}

FString ProbeReportText(const TSharedPtr<FJsonObject>& Report)
{
    FString Text;
    if (!Report || !FJsonSerializer::Serialize(Report, Text, EJsonPrint::Pretty))
        return FString();
    return Text;
}

void SaveProbeReportText(const FString& Text, const FString& Path)
{
    if (Path.empty())
        return;
    // Reports are evidence for the harness, which re-reads a torn file; no pending file.
    (void)FFileHelper::SaveStringToFile(Text, Path);
}

FString ProbeReportPath(FStringView PathSwitch)
{
    FString Path;
    return ReadProbeValue(PathSwitch, Path) ? Path : FString();
}

void EndProbeProcess(bool& bFinalWritten, bool bPass)
{
    bFinalWritten = true;
    FPlatformMisc::RequestExitWithStatus(false, bPass ? 0 : 1);
}

bool WriteProbeVerdict(bool& bFinalWritten, const TSharedPtr<FJsonObject>& Report, const FString& Line, bool bPass,
                       bool bFinal, FStringView PathSwitch)
{
    // The first final verdict stands: a later frame of the same run never replaces it.
    if (bFinalWritten)
        return false;
    // A value the writer refuses (a non-finite number from a replicated member) leaves no file
    // rather than an empty one; the verdict still goes out.
    if (const FString Text = ProbeReportText(Report); !Text.empty())
        SaveProbeReportText(Text, ProbeReportPath(PathSwitch));
    else
        UE_LOG(LogTemp, Warning, "probe report not written: it holds a value JSON cannot carry");
    UE_LOG(LogTemp, Display, "%s", Line.c_str());
    if (bFinal)
        EndProbeProcess(bFinalWritten, bPass);
    return true;
}

void RequestProbeScreenshot(const FString& Name) { FScreenshotRequest::RequestScreenshot(Name, true, false); }

FString ProbeVectorText(const FVector& V) { return Printf("X=%3.3f Y=%3.3f Z=%3.3f", V.X, V.Y, V.Z); }

TArray<TSharedPtr<FJsonValue>> ProbeNamesToJson(const TSet<FName>& Names)
{
    TArray<TSharedPtr<FJsonValue>> Out;
    Out.reserve(size_t(Names.Num()));
    for (const FName& Name : Names)
        Out.push_back(MakeShared<FJsonValueString>(Name.ToString()));
    return Out;
}

bool FeedbackContains(FStringView Feedback, FStringView Part) { return ContainsIgnoreCase(Feedback, Part); }

void AKRVCharacter::TickProbes()
{
    // The first probe that takes the frame ends the chain; the network probe runs only when none did.
    if (RunRepairProbe() || TickCreatureProbe() || TickCampProbe() || RunRecoveryProbe())
        return;
    TickNetworkProbe();
}
