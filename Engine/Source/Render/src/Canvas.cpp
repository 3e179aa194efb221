#include "Canvas.h"

#include <algorithm>

TArray<const FHUDHitBox*> FindHitBoxesAt(const TArray<FHUDHitBox>& Boxes, const FVector2D& Point)
{
    TArray<const FHUDHitBox*> Under;
    for (const FHUDHitBox& Box : Boxes)
        if (Box.Contains(Point))
            Under.push_back(&Box);
    std::stable_sort(Under.begin(), Under.end(),
                     [](const FHUDHitBox* A, const FHUDHitBox* B) { return A->Priority > B->Priority; });
    for (size_t I = 0; I < Under.size(); ++I)
        if (Under[I]->bConsumesInput)
        {
            Under.resize(I + 1);
            break;
        }
    return Under;
}

void UCanvas::BeginFrame(int32 InSizeX, int32 InSizeY)
{
    SizeX = InSizeX;
    SizeY = InSizeY;
    ClipX = static_cast<float>(InSizeX);
    ClipY = static_cast<float>(InSizeY);
    DrawOrder.clear();
    Texts.clear();
    Rects.clear();
    Lines.clear();
    HitBoxes.clear();
}

void UCanvas::EndFrame()
{
    LastFrameHitBoxes = HitBoxes;
}

void UCanvas::DrawText(const UFont* Font, const FString& Text, float X, float Y, const FLinearColor& Color, float Scale)
{
    DrawOrder.push_back({ECanvasItem::Text, Num(Texts)});
    Texts.push_back(FCanvasTextItem{Text, FVector2D(X, Y), Color, Scale, Font ? Font : GetSmallFont()});
}

void UCanvas::DrawRect(const FLinearColor& Color, float X, float Y, float W, float H)
{
    DrawOrder.push_back({ECanvasItem::Rect, Num(Rects)});
    Rects.push_back(FCanvasRectItem{FVector2D(X, Y), FVector2D(W, H), Color});
}

void UCanvas::DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness)
{
    DrawOrder.push_back({ECanvasItem::Line, Num(Lines)});
    Lines.push_back(FCanvasLineItem{FVector2D(X0, Y0), FVector2D(X1, Y1), Color, Thickness});
}

void UCanvas::TextSize(const UFont* Font, const FString& Text, float& OutWidth, float& OutHeight, float Scale) const
{
    (Font ? Font : GetSmallFont())->MeasureText(Text, Scale, OutWidth, OutHeight);
}

void UCanvas::AddHitBox(const FVector2D& Position, const FVector2D& Size, FName Name, bool bConsumesInput,
                        int32 Priority)
{
    HitBoxes.push_back(FHUDHitBox{Position, Size, Name, bConsumesInput, Priority});
}
