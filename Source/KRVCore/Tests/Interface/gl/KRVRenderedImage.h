#pragma once
// A rendered PNG read back for the offscreen render tests: pixels compared with a linear colour as the
// renderer encodes it. The fixtures' offscreen device and frame capture live here too.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Color.h"
#include "CoreMinimal.h"
#include "RenderDevice.h"
#include "Screenshot.h"
#include "SrgbBytes.h"

struct FKRVRenderedImage
{
    int32 W = 0, H = 0;
    TArray<uint8> Rgba;
    const uint8* At(int32 X, int32 Y) const { return &Rgba[(static_cast<size_t>(Y) * W + X) * 4]; }
    // Largest channel difference from the colour's encoded bytes.
    int32 Distance(int32 X, int32 Y, const FLinearColor& C) const
    {
        const uint8* P = At(X, Y);
        const int32 E[3] = {EncodeSrgb8(C.R), EncodeSrgb8(C.G), EncodeSrgb8(C.B)};
        int32 D = 0;
        for (int32 I = 0; I < 3; ++I)
            D = std::max(D, std::abs(P[I] - E[I]));
        return D;
    }
    // The pixel of the rectangle nearest to the colour (a text's fully covered glyph pixels).
    int32 BestDistance(int32 X0, int32 Y0, int32 X1, int32 Y1, const FLinearColor& C) const
    {
        int32 Best = 256;
        for (int32 Y = std::max(Y0, 0); Y < std::min(Y1, H); ++Y)
            for (int32 X = std::max(X0, 0); X < std::min(X1, W); ++X)
                Best = std::min(Best, Distance(X, Y, C));
        return Best;
    }
    // Pixels within Tolerance of the colour's bytes.
    int32 Count(const FColor& C, int32 Tolerance) const
    {
        int32 N = 0;
        for (int32 Y = 0; Y < H; ++Y)
            for (int32 X = 0; X < W; ++X)
            {
                const uint8* P = At(X, Y);
                N += std::abs(P[0] - C.R) <= Tolerance && std::abs(P[1] - C.G) <= Tolerance && std::abs(P[2] - C.B) <= Tolerance ? 1 : 0;
            }
        return N;
    }
};

// Opens the fixture (a HUD fixture's Open(Device)) on an offscreen render device.
template <class FFixture>
testing::AssertionResult OpenOffscreen(FFixture& Fixture)
{
    FRenderSettings Settings;
    Settings.Mode = ERenderMode::Offscreen;
    FString Error;
    auto Device = FRenderDevice::Create(Settings, Error);
    if (!Device)
        return testing::AssertionFailure() << Error;
    if (!Fixture.Open(std::move(Device)))
        return testing::AssertionFailure() << "the fixture did not open";
    return testing::AssertionSuccess();
}

// The fixture's next frame into the PNG at Path, read back from the file; a 1280 x 800 image.
template <class FFixture>
FKRVRenderedImage CaptureFixtureFrame(FFixture& Fixture, const FString& Path)
{
    FScreenshotRequest::RequestScreenshot(Path, true, false);
    Fixture.DrawFrame();
    FKRVRenderedImage Image;
    FString Error;
    EXPECT_TRUE(ReadPngFile(Path, Image.W, Image.H, Image.Rgba, Error)) << Path << ": " << Error;
    EXPECT_EQ(Image.W, 1280) << Path;
    EXPECT_EQ(Image.H, 800) << Path;
    return Image;
}
