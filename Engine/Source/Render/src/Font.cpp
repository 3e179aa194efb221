/*
 * Turns UTF-8 text into positioned glyphs, widths and coverage bitmaps through one FreeType face.
 * Layout decodes a code point, maps it to a glyph and adds that glyph's advance to the pen;
 * measuring runs the same layout without output. Lookups are cached under CacheMutex, while glyph
 * lookups, loads and size changes on a loaded face go under FaceMutex. The two locks are never
 * held together, so they cannot deadlock.
 */
#include "Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

struct FFontFace::FImpl
{
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    // FreeType faces are not safe for concurrent use.
    mutable std::mutex FaceMutex;
};

FFontFace::~FFontFace()
{
    // Also runs for a face whose loading stopped halfway, hence the null checks. The face goes
    // first because closing the library frees its remaining faces too.
    if (Impl)
    {
        if (Impl->Face)
            FT_Done_Face(Impl->Face);
        if (Impl->Library)
            FT_Done_FreeType(Impl->Library);
    }
}

std::unique_ptr<FFontFace> FFontFace::Load(const FString& InPath, float InPixelSize, FString& OutError)
{
    std::unique_ptr<FFontFace> Font(new FFontFace());
    Font->Impl = std::make_unique<FImpl>();
    Font->Path = InPath;
    Font->PixelSize = InPixelSize;
    if (FT_Init_FreeType(&Font->Impl->Library) != 0)
    {
        OutError = "FreeType could not start";
        return nullptr;
    }
    if (!FPaths::FileExists(InPath))
    {
        OutError = Printf("Font file missing: %s", InPath.c_str());
        return nullptr;
    }
    // Bitmap-only fonts are refused as well: the scaling below divides by units_per_EM, which only
    // scalable faces define.
    if (FT_New_Face(Font->Impl->Library, InPath.c_str(), 0, &Font->Impl->Face) != 0 ||
        !FT_IS_SCALABLE(Font->Impl->Face))
    {
        OutError = Printf("Font file unreadable: %s", InPath.c_str());
        return nullptr;
    }
    FT_Face Face = Font->Impl->Face;
    // 26.6 fixed point; hinting stays off so that advances are the outline's own.
    FT_Set_Char_Size(Face, 0, static_cast<FT_F26Dot6>(InPixelSize * 64.f), 72, 72);
    // Line metrics come from design units, since FreeType rounds its own scaled ones to whole
    // pixels. With 2048 units per em and a height of 2384, size 13 gives 13 * 2384 / 2048 = 15.13
    // px.
    const float UnitsToPx = InPixelSize / static_cast<float>(Face->units_per_EM);
    Font->LineHeight = static_cast<float>(Face->height) * UnitsToPx;
    Font->Ascender = static_cast<float>(Face->ascender) * UnitsToPx;
    Font->ReplacementGlyph = FT_Get_Char_Index(Face, 0xFFFD);
    return Font;
}

// InOutOffset must be below Text.size(). The lead byte gives the length and top bits, then each
// following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
uint32 DecodeUtf8CodePoint(FStringView Text, size_t& InOutOffset)
{
    const auto Byte = [&](size_t I) { return static_cast<uint8>(Text[I]); };
    const size_t Start = InOutOffset;
    const uint8 Lead = Byte(Start);
    // Moved before any check, so every failing return below resumes at the very next byte and a
    // caller's loop always progresses.
    InOutOffset = Start + 1;
    if (Lead < 0x80)
        return Lead;
    int32 Extra = 0;
    uint32 CodePoint = 0;
    uint32 Min = 0;
    if ((Lead & 0xE0) == 0xC0)
    {
        Extra = 1;
        CodePoint = Lead & 0x1F;
        Min = 0x80;
    }
    else if ((Lead & 0xF0) == 0xE0)
    {
        Extra = 2;
        CodePoint = Lead & 0x0F;
        Min = 0x800;
    }
    else if ((Lead & 0xF8) == 0xF0)
    {
        Extra = 3;
        CodePoint = Lead & 0x07;
        Min = 0x10000;
    }
    else
        return 0xFFFD;
    if (Start + static_cast<size_t>(Extra) >= Text.size())
        return 0xFFFD;
    for (int32 I = 1; I <= Extra; ++I)
    {
        const uint8 Next = Byte(Start + static_cast<size_t>(I));
        if ((Next & 0xC0) != 0x80)
            return 0xFFFD;
        CodePoint = (CodePoint << 6) | (Next & 0x3F);
    }
    // Min rejects overlong forms: C0 AF would decode to 0x2F, below 0x80. Surrogates and values
    // past U+10FFFF are refused too.
    if (CodePoint < Min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
        return 0xFFFD;
    InOutOffset = Start + 1 + static_cast<size_t>(Extra);
    return CodePoint;
}

uint32 FFontFace::GlyphForCodePoint(uint32 CodePoint) const
{
    {
        std::lock_guard<std::mutex> Lock(CacheMutex);
        auto It = GlyphByCodePoint.find(CodePoint);
        if (It != GlyphByCodePoint.end())
            return It->second;
    }
    // Control characters skip the face and end up with the replacement glyph. If the face has no
    // U+FFFD either, that is glyph 0, the font's own missing-glyph shape.
    uint32 Glyph = 0;
    if (CodePoint >= 0x20 && CodePoint != 0x7F)
    {
        std::lock_guard<std::mutex> FaceLock(Impl->FaceMutex);
        Glyph = FT_Get_Char_Index(Impl->Face, CodePoint);
    }
    if (Glyph == 0)
        Glyph = ReplacementGlyph;
    // Two threads may both miss and look up the same code point; emplace keeps the first entry,
    // and both hold the same value.
    std::lock_guard<std::mutex> Lock(CacheMutex);
    GlyphByCodePoint.emplace(CodePoint, Glyph);
    return Glyph;
}

float FFontFace::GetAdvance(uint32 GlyphIndex) const
{
    {
        std::lock_guard<std::mutex> Lock(CacheMutex);
        auto It = AdvanceByGlyph.find(GlyphIndex);
        if (It != AdvanceByGlyph.end())
            return It->second;
    }
    float Advance = 0;
    {
        std::lock_guard<std::mutex> FaceLock(Impl->FaceMutex);
        // linearHoriAdvance is 16.16 fixed point, so 524288 means 8 px. It depends on the face's
        // current size, which must be PixelSize whenever FaceMutex is free. A glyph that fails to
        // load is cached with advance 0.
        if (FT_Load_Glyph(Impl->Face, GlyphIndex, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
            Advance = static_cast<float>(Impl->Face->glyph->linearHoriAdvance) / 65536.f;
    }
    std::lock_guard<std::mutex> Lock(CacheMutex);
    AdvanceByGlyph.emplace(GlyphIndex, Advance);
    return Advance;
}

// The first baseline lies one ascender below the top, so glyphs hang from the run's corner. No
// kerning is applied.
float FFontFace::LayoutText(FStringView Text, float Scale, TArray<FLayoutGlyph>* OutGlyphs) const
{
    float PenX = 0;
    float Widest = 0;
    float Baseline = Ascender * Scale;
    size_t Offset = 0;
    while (Offset < Text.size())
    {
        const uint32 CodePoint = DecodeUtf8CodePoint(Text, Offset);
        if (CodePoint == '\n')
        {
            Widest = FMath::Max(Widest, PenX);
            PenX = 0;
            Baseline += LineHeight * Scale;
            continue;
        }
        const uint32 Glyph = GlyphForCodePoint(CodePoint);
        if (OutGlyphs)
            OutGlyphs->push_back(FLayoutGlyph{Glyph, PenX, Baseline});
        PenX += GetAdvance(Glyph) * Scale;
    }
    // The last line has no newline to record its width, so it is compared here.
    return FMath::Max(Widest, PenX);
}

// A trailing newline counts as a further line: "a\n" at scale 2 with a 15.13 px line height is
// 60.52 px high. Empty text has no height.
void FFontFace::MeasureText(FStringView Text, float Scale, float& OutWidth, float& OutHeight) const
{
    int32 Lines = 1;
    for (char C : Text)
        Lines += C == '\n' ? 1 : 0;
    OutWidth = LayoutText(Text, Scale, nullptr);
    OutHeight = Text.empty() ? 0.f : LineHeight * Scale * static_cast<float>(Lines);
}

bool FFontFace::RasterizeGlyph(uint32 GlyphIndex, int32 Oversample, FGlyphBitmap& Out) const
{
    std::lock_guard<std::mutex> FaceLock(Impl->FaceMutex);
    FT_Face Face = Impl->Face;
    // The shared face is resized for this bitmap and set back below before the lock is released;
    // otherwise advances cached later would be Oversample times too wide.
    FT_Set_Char_Size(Face, 0, static_cast<FT_F26Dot6>(PixelSize * static_cast<float>(Oversample) * 64.f), 72, 72);
    const bool bOk = FT_Load_Glyph(Face, GlyphIndex, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0 &&
                     Face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    if (bOk)
    {
        const FT_Bitmap& Bitmap = Face->glyph->bitmap;
        Out.Width = static_cast<int32>(Bitmap.width);
        Out.Height = static_cast<int32>(Bitmap.rows);
        Out.Left = Face->glyph->bitmap_left;
        Out.Top = Face->glyph->bitmap_top;
        Out.Coverage.assign(static_cast<size_t>(Out.Width) * static_cast<size_t>(Out.Height), 0);
        // Bitmap rows are pitch bytes apart, which can exceed the width, so they are copied into
        // tightly packed rows.
        for (int32 Row = 0; Row < Out.Height; ++Row)
            for (int32 Col = 0; Col < Out.Width; ++Col)
                Out.Coverage[static_cast<size_t>(Row * Out.Width + Col)] = Bitmap.buffer[Row * Bitmap.pitch + Col];
    }
    FT_Set_Char_Size(Face, 0, static_cast<FT_F26Dot6>(PixelSize * 64.f), 72, 72);
    return bOk;
}

FString GetSmallFontPath()
{
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

const FFontFace* GetSmallFontFace()
{
    static std::once_flag Once;
    static std::unique_ptr<FFontFace> Font;
    // Concurrent first callers wait here until the one load has finished.
    std::call_once(Once,
                   []
                   {
                       FString Error;
                       Font = FFontFace::Load(GetSmallFontPath(), FFontFace::SmallFontPixelSize, Error);
                       if (!Font)
                           UE_LOG(LogTemp, Fatal, "Small font unavailable (install fonts-dejavu-core): %s",
                                  Error.c_str());
                   });
    return Font.get();
}
