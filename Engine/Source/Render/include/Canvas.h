#pragma once
// The HUD canvas: each frame records a draw list in canvas pixels from the top left, which the
// GL back end draws and tests read, and the hit boxes the HUD registers anew every frame.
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
    const UFont* Font = nullptr;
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

struct FHUDHitBox
{
    FVector2D Position;
    FVector2D Size;
    FName Name;
    bool bConsumesInput = false;
    int32 Priority = 0;
    // Edges count as inside.
    bool Contains(const FVector2D& Point) const
    {
        return Point.X >= Position.X && Point.X <= Position.X + Size.X && Point.Y >= Position.Y &&
               Point.Y <= Position.Y + Size.Y;
    }
};

// The boxes a click at Point reaches, in dispatch order: highest priority first, equal ones in
// the order added, up to and including the first that consumes input.
TArray<const FHUDHitBox*> FindHitBoxesAt(const TArray<FHUDHitBox>& Boxes, const FVector2D& Point);

class UCanvas
{
public:
    // Starts a frame of the given size: the draw list and this frame's hit boxes start empty.
    void BeginFrame(int32 InSizeX, int32 InSizeY);
    // Ends the frame: its hit boxes become the ones clicks are dispatched against.
    void EndFrame();

    void DrawText(const UFont* Font, const FString& Text, float X, float Y, const FLinearColor& Color,
                  float Scale = 1.f);
    void DrawRect(const FLinearColor& Color, float X, float Y, float W, float H);
    void DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness = 0.f);
    void TextSize(const UFont* Font, const FString& Text, float& OutWidth, float& OutHeight, float Scale = 1.f) const;
    void AddHitBox(const FVector2D& Position, const FVector2D& Size, FName Name, bool bConsumesInput,
                   int32 Priority = 0);

    int32 SizeX = 0;
    int32 SizeY = 0;
    float ClipX = 0;
    float ClipY = 0;

    TArray<FCanvasDrawItem> DrawOrder;
    TArray<FCanvasTextItem> Texts;
    TArray<FCanvasRectItem> Rects;
    TArray<FCanvasLineItem> Lines;
    // Registered while the current frame draws.
    TArray<FHUDHitBox> HitBoxes;
    // Those of the last finished frame.
    TArray<FHUDHitBox> LastFrameHitBoxes;
};
