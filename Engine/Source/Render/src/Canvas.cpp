/*
 * Records a frame's text, rectangles and lines into one list per kind, while DrawOrder remembers
 * the sequence across kinds so overlaps can be replayed. BeginFrame must come first, or the
 * previous frame's items stay in the lists.
 */
#include "Canvas.h"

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
}

void UCanvas::DrawText(const FFontFace* Font, const FString& Text, float X, float Y, const FLinearColor& Color, float Scale)
{
    // The index is taken before the push, so it is the slot the new item is about to fill: 0 for
    // the first text.
    DrawOrder.push_back({ECanvasItem::Text, Num(Texts)});
    Texts.push_back(FCanvasTextItem{Text, FVector2D(X, Y), Color, Scale, Font ? Font : GetSmallFontFace()});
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

void UCanvas::TextSize(const FFontFace* Font, const FString& Text, float& OutWidth, float& OutHeight, float Scale) const
{
    (Font ? Font : GetSmallFontFace())->MeasureText(Text, Scale, OutWidth, OutHeight);
}
