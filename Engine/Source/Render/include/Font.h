#pragma once
// Fonts through FreeType, unhinted so that widths scale linearly: a run's width at scale S is its
// width at scale 1 times S, and measuring and drawing walk the same advances.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "CoreMinimal.h"

// One glyph of a laid-out run, in pixels relative to the run's top-left corner.
struct FLayoutGlyph
{
    uint32 GlyphIndex = 0;
    float PenX = 0;
    float BaselineY = 0;
};

struct FGlyphBitmap
{
    int32 Width = 0;
    int32 Height = 0;
    // Offset of the bitmap's top-left corner from the pen position on the baseline, in bitmap pixels.
    int32 Left = 0;
    int32 Top = 0;
    TArray<uint8> Coverage;
};

class FFontFace
{
public:
    // DejaVu Sans at this pixel size has a line height of 15.13 px.
    static constexpr float SmallFontPixelSize = 13.f;

    ~FFontFace();
    FFontFace(const FFontFace&) = delete;
    FFontFace& operator=(const FFontFace&) = delete;

    // Null with the cause in OutError when the file cannot be read as a font.
    static std::unique_ptr<FFontFace> Load(const FString& Path, float PixelSize, FString& OutError);

    const FString& GetPath() const { return Path; }
    float GetPixelSize() const { return PixelSize; }
    float GetLineHeight() const { return LineHeight; }
    float GetAscender() const { return Ascender; }

    // Text is read as UTF-8 by code point: an invalid byte or a character the face lacks takes
    // the replacement glyph; "\n" starts a new line. Returns the widest line's advance.
    float LayoutText(FStringView Text, float Scale, TArray<FLayoutGlyph>* OutGlyphs) const;
    void MeasureText(FStringView Text, float Scale, float& OutWidth, float& OutHeight) const;
    // Glyph index the face uses for the code point (the replacement glyph when it has none).
    uint32 GlyphForCodePoint(uint32 CodePoint) const;
    // Unhinted advance at scale 1.
    float GetAdvance(uint32 GlyphIndex) const;
    // Coverage bitmap rendered at PixelSize x Oversample.
    bool RasterizeGlyph(uint32 GlyphIndex, int32 Oversample, FGlyphBitmap& Out) const;

private:
    FFontFace() = default;
    struct FImpl;
    std::unique_ptr<FImpl> Impl;
    FString Path;
    float PixelSize = 0;
    float LineHeight = 0;
    float Ascender = 0;
    uint32 ReplacementGlyph = 0;
    mutable std::mutex CacheMutex;
    mutable std::unordered_map<uint32, uint32> GlyphByCodePoint;
    mutable std::unordered_map<uint32, float> AdvanceByGlyph;
};

// Reads one code point from Text at InOutOffset; an invalid or cut sequence gives U+FFFD and
// advances one byte.
uint32 DecodeUtf8CodePoint(FStringView Text, size_t& InOutOffset);

// The engine's small font (DejaVu Sans), loaded on first use; a missing font file is Fatal.
const FFontFace* GetSmallFontFace();
FString GetSmallFontPath();
