#pragma once
// The HUD canvas: each frame records a draw list in canvas pixels from the top left, which the
// GL back end draws and tests read. (Hit boxes belong to the HUD: AHUD::AddHitBox.)
#include "Color.h"
#include "CoreMinimal.h"
#include "Font.h"

enum class ECanvasItem : uint8
{
    Text,
    Rect,
    Line,
};

struct FCanvasTextItem
{
    FString Text;
    FVector2D Position;
    FLinearColor Color;
    float Scale = 1.f;
    const FFontFace* Font = nullptr;
};

struct FCanvasRectItem
{
    FVector2D Position;
    FVector2D Size;
    FLinearColor Color;
};

struct FCanvasLineItem
{
    FVector2D Start;
    FVector2D End;
    FLinearColor Color;
    // 0 draws a one-pixel hairline.
    float Thickness = 0.f;
};

struct FCanvasDrawItem
{
    ECanvasItem Kind = ECanvasItem::Rect;
    // Index into the list of its kind.
    int32 Index = 0;
};

class UCanvas
{
public:
    // Starts a frame of the given size with an empty draw list.
    void BeginFrame(int32 InSizeX, int32 InSizeY);

    void DrawText(const FFontFace* Font, const FString& Text, float X, float Y, const FLinearColor& Color,
                  float Scale = 1.f);
    void DrawRect(const FLinearColor& Color, float X, float Y, float W, float H);
    void DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness = 0.f);
    void TextSize(const FFontFace* Font, const FString& Text, float& OutWidth, float& OutHeight, float Scale = 1.f) const;

    int32 SizeX = 0;
    int32 SizeY = 0;
    float ClipX = 0;
    float ClipY = 0;

    TArray<FCanvasDrawItem> DrawOrder;
    TArray<FCanvasTextItem> Texts;
    TArray<FCanvasRectItem> Rects;
    TArray<FCanvasLineItem> Lines;
};
