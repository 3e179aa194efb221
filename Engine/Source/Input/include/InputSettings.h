#pragma once
// Named actions and axes from Config/DefaultInput.ini in the engine's syntax:
//   [/Script/Engine.InputSettings]
//   +ActionMappings=(ActionName="Jump",Key=SpaceBar)
//   +AxisMappings=(AxisName="MoveForward",Key=W,Scale=1.0)
#include "CoreMinimal.h"

struct FInputActionKeyMapping
{
    FName ActionName;
    FName Key;
    bool bShift = false;
    bool bCtrl = false;
    bool bAlt = false;
    bool bCmd = false;
};

struct FInputAxisKeyMapping
{
    FName AxisName;
    FName Key;
    float Scale = 1.f;
};

struct FInputSettings
{
    TArray<FInputActionKeyMapping> ActionMappings;
    TArray<FInputAxisKeyMapping> AxisMappings;

    // False with "line N: cause" for a malformed line, an unknown key name or a bad number.
    static bool ParseIni(FStringView Text, FInputSettings& Out, FString& OutError);
    // The project's Config/DefaultInput.ini, read once; a missing or bad file is Fatal.
    static const FInputSettings& Get();
};
