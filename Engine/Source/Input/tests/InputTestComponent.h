#pragma once
// The shape of an input component as DispatchInputFrame reads it, for tests without a world.
#include <functional>

#include "PlayerInput.h"

struct FTestAction
{
    FName ActionName;
    EInputEventKind KeyEvent = EInputEventKind::Pressed;
    bool bConsumeInput = true;
    bool bExecuteWhenPaused = false;
    std::function<void()> Handler;
};

struct FTestAxis
{
    FName AxisName;
    bool bExecuteWhenPaused = false;
    std::function<void(float)> Handler;
    float AxisValue = 0;
};

struct FTestComponent
{
    TArray<FTestAction> ActionBindings;
    TArray<FTestAxis> AxisBindings;
};
