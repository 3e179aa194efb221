/*
 * Exercises fonts, the canvas, projection, settings, screenshots, owner visibility and the null
 * device without opening a window. Many tests run a table of cases and stream the case into the
 * assertion, so a failure names its row. The tests share the process-wide screenshot slot and the
 * project's saved folder, so a test that files a request also has to take it.
 */
#include <gtest/gtest.h>

#include "Canvas.h"
#include "RenderDevice.h"
#include "Screenshot.h"
#include "WorldRenderer.h"

namespace
{
const FFontFace* Font()
{
    return GetSmallFontFace();
}
} // namespace

TEST(Font, SmallFontLineHeightFitsTheFixedSteps)
{
    // The line height at scale 1 must lie above 12 and at most at 16 pixels; a font change that
    // leaves this band fails here.
    EXPECT_LE(Font()->GetLineHeight(), 16.f);
    EXPECT_GT(Font()->GetLineHeight(), 12.f);
    float W = 0;
    float H = 0;
    Font()->MeasureText("Preparando escenario...", 1.f, W, H);
    // A single line measures exactly one line height, whichever letters it holds.
    EXPECT_FLOAT_EQ(H, Font()->GetLineHeight());
}

TEST(Font, TextSizeEqualsDrawnAdvanceAndScalesLinearly)
{
    // The samples mix runs of spaces, digits, accented letters and symbols, so characters of one,
    // two and three bytes all take part.
    const char* const Texts[] = {
        "VIDA  200 / 200     AGUANTE 100/100 | NIVEL1 | MOCHILA 0.0/80kg",
        "Guardar punto de recuperación             F5",
        "á é í ó ú ñ Á Ñ Ó · × › →",
        "ORIGEN: COFRE → MOCHILA",
        "› Hacha de piedra × 1 · 118 usos",
        "Manos vacías",
    };
    const float Scales[] = {0.85f, 0.9f, 0.95f, 1.f, 1.05f, 1.15f, 1.2f, 1.3f, 1.6f, 1.7f};
    for (const char* Text : Texts)
    {
        float Base = 0;
        float BaseH = 0;
        // The width at scale 1 is the reference for every scale below.
        Font()->MeasureText(Text, 1.f, Base, BaseH);
        for (float Scale : Scales)
        {
            SCOPED_TRACE(Printf("%s @ %.2f", Text, Scale));
            TArray<FLayoutGlyph> Glyphs;
            const float Drawn = Font()->LayoutText(Text, Scale, &Glyphs);
            // There is one glyph for each character and not for each byte: "á" is two bytes and
            // one glyph. The assertion also protects the call to back() below.
            ASSERT_EQ(Num(Glyphs), Utf8Len(Text));
            const FLayoutGlyph& Last = Glyphs.back();
            // The returned width is the pen position of the last glyph plus its scaled advance, so
            // it includes the space after the last letter.
            EXPECT_NEAR(Drawn, Last.PenX + Font()->GetAdvance(Last.GlyphIndex) * Scale, 1e-3);
            float W = 0;
            float H = 0;
            UCanvas Canvas;
            Canvas.TextSize(Font(), Text, W, H, Scale);
            // The canvas has to measure just what the layout draws, or text placed by its measured
            // width would drift.
            EXPECT_FLOAT_EQ(W, Drawn);
            EXPECT_NEAR(W, Base * Scale, 1e-3 * Base);
            EXPECT_NEAR(H, Font()->GetLineHeight() * Scale, 1e-4);
        }
    }
}

TEST(Font, SpanishGlyphsExistAndMissingOrInvalidTextTakesTheReplacementGlyph)
{
    const uint32 Replacement = Font()->GlyphForCodePoint(0xFFFD);
    // Index 0 is the font's missing-glyph box, so the face must have a real glyph for U+FFFD.
    ASSERT_NE(Replacement, 0u);
    for (const char* Character : {"á", "é", "í", "ó", "ú", "ñ", "Á", "Ñ", "Ó", "·", "×", "›", "→"})
    {
        size_t Offset = 0;
        const uint32 CodePoint = DecodeUtf8CodePoint(Character, Offset);
        // Decoding has to move past the whole character, two bytes for "á" and three for "›".
        EXPECT_EQ(Offset, FString(Character).size()) << Character;
        EXPECT_NE(Font()->GlyphForCodePoint(CodePoint), Replacement) << Character;
    }
    struct FCase
    {
        FString Text;
        int32 Glyphs;
    };
    // Malformed input takes one replacement glyph per bad byte, so the three surrogate bytes give
    // 3. A well-formed character that the face lacks takes a single one, and the cut sequence
    // after "a" gives 1 + 1 = 2.
    const FCase Cases[] = {
        {"\xff", 1},             // not UTF-8 at all
        {"a\xc3", 2},            // cut sequence
        {"\xe2\x82", 2},         // cut three-byte sequence: each byte alone
        {"\xed\xa0\x80", 3},     // surrogate
        {"\xc0\xaf", 2},         // overlong
        {"\xe4\xb8\xad", 1},     // a character the face lacks
    };
    for (const FCase& Case : Cases)
    {
        TArray<FLayoutGlyph> Glyphs;
        Font()->LayoutText(Case.Text, 1.f, &Glyphs);
        ASSERT_EQ(Num(Glyphs), Case.Glyphs) << Case.Text;
        // The last glyph is checked because each sample ends in its bad part, while the "a" of the
        // second one is drawn as normal.
        EXPECT_EQ(Glyphs.back().GlyphIndex, Replacement) << Case.Text;
    }
}

TEST(Font, MissingFontFileIsAnError)
{
    FString Error;
    EXPECT_EQ(FFontFace::Load("/nonexistent/DejaVuSans.ttf", 13.f, Error), nullptr);
    // The message has to name the path, so a user can tell which file is missing.
    EXPECT_NE(Error.find("/nonexistent/DejaVuSans.ttf"), FString::npos);
    const FString NotAFont = FPaths::Combine(FPaths::ProjectSavedDir(), "notafont.ttf");
    // A file that exists but holds plain text takes the other failure path, past opening and into
    // reading the font.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("plain text", NotAFont));
    EXPECT_EQ(FFontFace::Load(NotAFont, 13.f, Error), nullptr);
    EXPECT_NE(Error.find("unreadable"), FString::npos);
}

TEST(Canvas, RecordsTheDrawListInOrderAndStartsEachFrameEmpty)
{
    UCanvas Canvas;
    Canvas.BeginFrame(1280, 800);
    Canvas.DrawRect(FLinearColor(0, 0, 0, 0.9f), 22, 622, 840, 156);
    Canvas.DrawText(Font(), "Manos vacías", 40, 734, FLinearColor::Green, 1.15f);
    Canvas.DrawLine(1, 2, 3, 4, FLinearColor::Red, 0.f);
    // DrawOrder keeps one entry per call across the three item lists, which is how a rectangle
    // drawn first stays beneath the text drawn after it.
    ASSERT_EQ(Num(Canvas.DrawOrder), 3);
    EXPECT_EQ(Canvas.DrawOrder[0].Kind, ECanvasItem::Rect);
    EXPECT_EQ(Canvas.DrawOrder[1].Kind, ECanvasItem::Text);
    EXPECT_EQ(Canvas.DrawOrder[2].Kind, ECanvasItem::Line);
    EXPECT_EQ(Canvas.Texts[0].Text, "Manos vacías");
    EXPECT_EQ(Canvas.Texts[0].Position, FVector2D(40, 734));
    EXPECT_FLOAT_EQ(Canvas.Texts[0].Scale, 1.15f);
    EXPECT_EQ(Canvas.Texts[0].Font, Font());
    EXPECT_FLOAT_EQ(Canvas.Rects[0].Color.A, 0.9f);
    // A thickness of zero is recorded as given and not raised to a minimum.
    EXPECT_FLOAT_EQ(Canvas.Lines[0].Thickness, 0.f);
    // A new frame must empty all four lists and also take over the new size, clip limits included.
    Canvas.BeginFrame(640, 480);
    EXPECT_TRUE(Canvas.DrawOrder.empty() && Canvas.Texts.empty() && Canvas.Rects.empty() && Canvas.Lines.empty());
    EXPECT_EQ(Canvas.SizeX, 640);
    EXPECT_FLOAT_EQ(Canvas.ClipY, 480.f);
}

TEST(SceneView, ProjectionAt1280x800)
{
    // The expected values rest on the view's defaults: 1280 by 800 pixels and 90 degrees, so a
    // focal length of 640. A point 62.5 up at depth 100 lands 62.5 / 100 * 640 = 400 pixels above
    // the centre, on the top edge.
    FSceneView View;
    View.Location = FVector(0, 0, 0);
    View.Rotation = FRotator(0, 0, 0);
    struct FCase
    {
        FVector World;
        // True means in front of the camera, not inside the picture.
        bool bOnScreenSide;
        FVector2D Screen;
    };
    // Horizontal field of view 90: a point 100 ahead and 100 right lies on the right edge.
    const FCase Cases[] = {
        {FVector(100, 0, 0), true, FVector2D(640, 400)},
        {FVector(100, 100, 0), true, FVector2D(1280, 400)},
        {FVector(100, -100, 0), true, FVector2D(0, 400)},
        {FVector(100, 0, 62.5), true, FVector2D(640, 0)},
        {FVector(100, 0, -62.5), true, FVector2D(640, 800)},
        {FVector(100, 300, 0), true, FVector2D(640 + 3 * 640, 400)},   // off screen, still true
        {FVector(-100, 0, 0), false, FVector2D()},                      // behind
        {FVector(0, 100, 0), false, FVector2D()},                       // on the camera plane
    };
    for (const FCase& Case : Cases)
    {
        FVector2D Screen;
        ASSERT_EQ(View.ProjectWorldToScreen(Case.World, Screen), Case.bOnScreenSide) << Case.World.ToString();
        // A rejected point leaves Screen unwritten, so there is nothing to compare.
        if (Case.bOnScreenSide)
        {
            EXPECT_NEAR(Screen.X, Case.Screen.X, 1e-6) << Case.World.ToString();
            EXPECT_NEAR(Screen.Y, Case.Screen.Y, 1e-6) << Case.World.ToString();
        }
    }
    // Turned 90 degrees to the right (facing +Y, so -X is on the right) and raised.
    View.Location = FVector(10, 20, 30);
    View.Rotation = FRotator(0, 90, 0);
    FVector2D Screen;
    // Seen from the camera the point is at depth 100 and 100 to the right, which is the right edge
    // again. This shows that location and yaw are both applied.
    ASSERT_TRUE(View.ProjectWorldToScreen(FVector(10 - 100, 20 + 100, 30), Screen));
    EXPECT_NEAR(Screen.X, 1280, 1e-6);
    EXPECT_NEAR(Screen.Y, 400, 1e-6);
}

TEST(SceneView, GLMatrixAgreesWithProjection)
{
    FSceneView View;
    View.Location = FVector(-300, 120, 180);
    // Pitch and yaw are both non-zero, so a swapped axis or a transposed matrix cannot pass by
    // symmetry.
    View.Rotation = FRotator(-15, 30, 0);
    float M[16];
    View.GetViewProjection(M);
    for (const FVector& P : {FVector(200, 300, 0), FVector(50, 50, 100), FVector(400, -100, -20)})
    {
        // Multiplies by hand in column order: elements 12 to 15 are the translation, and Clip[3]
        // is the depth to divide by.
        const double Clip[4] = {
            M[0] * P.X + M[4] * P.Y + M[8] * P.Z + M[12], M[1] * P.X + M[5] * P.Y + M[9] * P.Z + M[13],
            M[2] * P.X + M[6] * P.Y + M[10] * P.Z + M[14], M[3] * P.X + M[7] * P.Y + M[11] * P.Z + M[15]};
        FVector2D Screen;
        ASSERT_TRUE(View.ProjectWorldToScreen(P, Screen));
        // Clip x from -1 to 1 maps to 0 to 1280. Clip y points up while screen y points down,
        // hence the 1 - y below. The matrix holds floats, so the match is within 0.05 pixels and
        // not exact.
        EXPECT_NEAR((Clip[0] / Clip[3] + 1) * 0.5 * 1280, Screen.X, 0.05);
        EXPECT_NEAR((1 - Clip[1] / Clip[3]) * 0.5 * 800, Screen.Y, 0.05);
        // All three points lie between the near and far planes, so their depth must stay inside
        // the clip range.
        EXPECT_GT(Clip[2] / Clip[3], -1.0);
        EXPECT_LT(Clip[2] / Clip[3], 1.0);
    }
}

TEST(RenderSettings, ModesResolutionsAndBadValues)
{
    struct FCase
    {
        const char* Line;
        bool bDisplay;
        bool bOk;
        ERenderMode Mode;
        int32 X;
        int32 Y;
        // The "no display, no window" notice is due.
        bool bNotice;
    };
    // The sizes 64 and 8192 are the accepted limits, with 63 and 8193 just outside. The notice is
    // expected only in the row with no display, no headless switch and no explicit mode. For rows
    // that must fail, the mode and sizes are fillers that are not compared.
    const FCase Cases[] = {
        {"Survival", true, true, ERenderMode::Window, 1280, 800, false},
        {"Survival", false, true, ERenderMode::Null, 1280, 800, true},
        {"Survival?listen -Port=7777 -KRVHeadlessHost", true, true, ERenderMode::Null, 1280, 800, false},
        {"Survival?listen -Port=7777", true, true, ERenderMode::Window, 1280, 800, false},
        {"Survival?listen -Port=7777 -KRVHeadlessHost", false, true, ERenderMode::Null, 1280, 800, false},
        {"Survival -Render=null", false, true, ERenderMode::Null, 1280, 800, false},
        {"-Render=offscreen -ResX=640 -ResY=480", false, true, ERenderMode::Offscreen, 640, 480, false},
        {"-Render=NULL -ResX=64 -ResY=8192", true, true, ERenderMode::Null, 64, 8192, false},
        {"-render=window", true, true, ERenderMode::Window, 1280, 800, false},
        {"-Render=window", false, false, ERenderMode::Null, 0, 0, false},
        {"-Render=vulkan", true, false, ERenderMode::Null, 0, 0, false},
        {"-Render=", true, false, ERenderMode::Null, 0, 0, false},
        {"-ResX=63", true, false, ERenderMode::Null, 0, 0, false},
        {"-ResY=8193", true, false, ERenderMode::Null, 0, 0, false},
        {"-ResX=12ab", true, false, ERenderMode::Null, 0, 0, false},
        {"-ResX=-800", true, false, ERenderMode::Null, 0, 0, false},
        {"-ResX=99999999999", true, false, ERenderMode::Null, 0, 0, false},
    };
    for (const FCase& Case : Cases)
    {
        // Fresh settings for each row keep one case's values from passing for the next one's.
        FRenderSettings Settings;
        FString Error;
        ASSERT_EQ(ParseRenderSettings(Case.Line, Case.bDisplay, Settings, Error), Case.bOk) << Case.Line << " " << Error;
        if (Case.bOk)
        {
            EXPECT_EQ(Settings.Mode, Case.Mode) << Case.Line;
            EXPECT_EQ(Settings.ResX, Case.X) << Case.Line;
            EXPECT_EQ(Settings.ResY, Case.Y) << Case.Line;
            EXPECT_EQ(Settings.bNoWindowForLackOfDisplay, Case.bNotice) << Case.Line;
        }
        else
            EXPECT_FALSE(Error.empty()) << Case.Line;
    }
}

TEST(Screenshot, NamingTable)
{
    const FString Saved = FPaths::ProjectSavedDir();
    struct FCase
    {
        FString Name;
        bool bSuffix;
        FString Expected;
    };
    // An unnamed shot uses the plain number 42, while the suffix is padded to 00042. The folder
    // "krv.d" checks that a dot in a folder name is not taken for the start of an extension.
    const FCase Cases[] = {
        {"/tmp/krv/shot.png", false, "/tmp/krv/shot.png"},
        {"/tmp/krv/shot", false, "/tmp/krv/shot"},
        {"camp/evidence.png", false, FPaths::Combine(Saved, "Screenshots/camp/evidence.png")},
        {"", false, FPaths::Combine(Saved, "Screenshots/Screenshot_42.png")},
        {"", true, FPaths::Combine(Saved, "Screenshots/Screenshot_42.png")},
        {"/tmp/krv/shot.png", true, "/tmp/krv/shot_00042.png"},
        {"/tmp/krv.d/shot", true, "/tmp/krv.d/shot_00042"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(FScreenshotRequest::ResolveFilename(Case.Name, Case.bSuffix, 42), Case.Expected) << Case.Name;

    FScreenshotRequest::RequestScreenshot("a.png", false, false);
    EXPECT_TRUE(FScreenshotRequest::IsScreenshotRequested());
    // The flag is read while the request is still pending; taking it would bring back the default,
    // true.
    EXPECT_FALSE(FScreenshotRequest::ShouldShowUI());
    // The request asked for no suffix, so the frame number 7 does not appear in the name.
    EXPECT_EQ(FScreenshotRequest::TakeRequest(7), FPaths::Combine(Saved, "Screenshots/a.png"));
    EXPECT_FALSE(FScreenshotRequest::IsScreenshotRequested());
    // A second take finds the slot empty, which also leaves no request behind for later tests.
    EXPECT_EQ(FScreenshotRequest::TakeRequest(8), "");
}

TEST(Screenshot, PngRoundTripCreatesFoldersAndLeavesNoTemporaryFile)
{
    const FString Dir = FPaths::Combine(FPaths::ProjectSavedDir(), "png/deep/er");
    const FString Path = FPaths::Combine(Dir, "image.png");
    TArray<uint8> Pixels;
    // Six pixels of four bytes. The first channel runs from 0 to 200 in steps of 40 and the second
    // from 255 down to 250, so swapped rows, columns or channels would show up in the comparison.
    for (int32 I = 0; I < 3 * 2; ++I)
        for (uint8 C : {static_cast<uint8>(I * 40), static_cast<uint8>(255 - I), uint8(7), uint8(255)})
            Pixels.push_back(C);
    FString Error;
    ASSERT_TRUE(WritePngFile(Path, 3, 2, Pixels, Error)) << Error;
    TArray<FString> Files;
    // The empty pattern is used to list the folder, and the exact comparison below would expose a
    // leftover temporary file.
    IFileManager::Get().FindFiles(Files, Dir, "");
    EXPECT_EQ(Files, TArray<FString>{"image.png"});
    int32 W = 0;
    int32 H = 0;
    TArray<uint8> Read;
    ASSERT_TRUE(ReadPngFile(Path, W, H, Read, Error)) << Error;
    EXPECT_EQ(W, 3);
    EXPECT_EQ(H, 2);
    // PNG is lossless, so every byte must come back unchanged.
    EXPECT_EQ(Read, Pixels);

    // A folder that cannot be made is an error, not a crash; nothing is left behind.
    const FString Blocker = FPaths::Combine(FPaths::ProjectSavedDir(), "blocker");
    // A plain file stands where the path needs a folder, so creating "sub" beneath it has to fail.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Blocker));
    EXPECT_FALSE(WritePngFile(FPaths::Combine(Blocker, "sub/image.png"), 3, 2, Pixels, Error));
    EXPECT_FALSE(Error.empty());
    // Six pixels passed off as 4 by 2 would need 32 bytes, not 24, and are refused before the file
    // is touched.
    EXPECT_FALSE(WritePngFile(Path, 4, 2, Pixels, Error));
}

TEST(Scene, OwnerVisibilityPerView)
{
    // Owners are compared by address alone, so two local integers can stand for two pawns.
    int Owner = 0;
    int Other = 0;
    FSceneView OwnersView;
    OwnersView.ViewOwner = &Owner;
    FSceneView OthersView;
    OthersView.ViewOwner = &Other;
    // Body is hidden from its owner and Arms are seen by nobody else, so each view must show
    // exactly one of the two.
    FRenderPrimitive Body;
    Body.Owner = &Owner;
    Body.bOwnerNoSee = true;
    FRenderPrimitive Arms;
    Arms.Owner = &Owner;
    Arms.bOnlyOwnerSee = true;
    EXPECT_FALSE(IsPrimitiveVisibleToView(Body, OwnersView));
    EXPECT_TRUE(IsPrimitiveVisibleToView(Body, OthersView));
    EXPECT_TRUE(IsPrimitiveVisibleToView(Arms, OwnersView));
    EXPECT_FALSE(IsPrimitiveVisibleToView(Arms, OthersView));
    // A primitive with no owner and no restriction is visible to any view.
    EXPECT_TRUE(IsPrimitiveVisibleToView(FRenderPrimitive{}, OthersView));
}

TEST(NullRenderer, ProxyExistsOneFrameAfterAPrimitiveAppearsAndGoesWithIt)
{
    FString Error;
    // Default settings select null mode, so the test needs neither a display nor a GL context.
    FRenderSettings Settings;
    auto Device = FRenderDevice::Create(Settings, Error);
    ASSERT_TRUE(Device);
    EXPECT_EQ(Device->GetMode(), ERenderMode::Null);
    int Component = 0;
    FRenderScene Scene;
    FRenderPrimitive Primitive;
    Primitive.Id = &Component;
    // A real mesh is needed, since FinishFrame gives no proxy to a primitive without one.
    Primitive.Mesh = GetRenderMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Sphere.Sphere"));
    Scene.Primitives.push_back(Primitive);
    // Adding a primitive to the scene is not enough; the proxy appears once a frame has been
    // rendered with it.
    EXPECT_FALSE(Device->HasRenderProxy(&Component));
    EXPECT_TRUE(Device->RenderFrame(Scene, nullptr, ECaptureMode::None, nullptr));
    EXPECT_TRUE(Device->HasRenderProxy(&Component));
    EXPECT_FALSE(Device->IsPipelinePrecompilePending(&Component));
    EXPECT_EQ(Device->GetOutstandingShaderJobs(), 0u);
    EXPECT_EQ(Device->GetPipelineCacheRemaining(), 0u);
    // Null mode never has an image to capture.
    FRenderedImage Image;
    // The refused capture still counts as a frame and keeps the proxy.
    EXPECT_FALSE(Device->RenderFrame(Scene, nullptr, ECaptureMode::SceneAndCanvas, &Image));
    EXPECT_TRUE(Image.Rgba.empty());
    Scene.Primitives.clear();
    Device->RenderFrame(Scene, nullptr, ECaptureMode::None, nullptr);
    // The frame with an empty scene drops the proxy at once, with no delay.
    EXPECT_FALSE(Device->HasRenderProxy(&Component));
    // Three calls to RenderFrame were made, including the one that returned false.
    EXPECT_EQ(Device->GetFrameNumber(), 3u);
    DestroyAllObjects();
}
