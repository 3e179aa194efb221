// Registered checks of the strict codec of "LocalOptions.json".
#include "AutomationTest.h"
#include "Interface/KRVLocalOptions.h"

// Checks the local options codec from both sides: texts that must be refused, and supported values
// that must survive encoding and decoding. The refusal test decodes into a copy of settings in use
// and compares the whole copy afterwards, so one changed field is enough to fail it. The roundtrip
// test walks the supported grid of frame rates, inversion and sensitivity steps.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVLocalPreferencesValidation, "KRV.LocalOptions.ValidationAndAtomicDecode",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVLocalPreferencesValidation::RunTest(const FString&)
{
    FKRVLocalOptions InUse;
    // None of the refused texts carries 1.75, true or 120 as a value, so a field written before
    // the refusal would show up in the comparison.
    InUse.MouseSensitivity = 1.75;
    InUse.InvertY = true;
    InUse.MaxFPS = 120;
    // Several cases sit just past a limit: 2.01 exceeds the largest sensitivity of 2, and 61
    // misses the supported rate of 60. The 30.5 case matters because cutting it to an integer
    // would give 30, which is supported.
    const char* const Texts[] = {
        "{}",
        "not json",
        "{\"format\":2,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60}",
        "{\"format\":1,\"mouseSensitivity\":0,\"invertY\":false,\"maxFPS\":60}",
        "{\"format\":1,\"mouseSensitivity\":2.01,\"invertY\":false,\"maxFPS\":60}",
        "{\"format\":1,\"mouseSensitivity\":1,\"invertY\":\"false\",\"maxFPS\":60}",
        "{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":61}",
        "{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":30.5}",
        "{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60,\"worldSlot\":\"Local\"}",
    };
    for (const char* Text : Texts)
    {
        // A new copy for each text keeps one case from influencing the next.
        FKRVLocalOptions Copy = InUse;
        FString Message;
        TestFalse("Malformed/out-of-bounds options refused", DecodeLocalOptions(Text, Copy, Message));
        TestTrue("Rejected decode never partially overwrites session settings", Copy == InUse);
        TestFalse("Failure has feedback", Message.empty());
    }
    FKRVLocalOptions Copy = InUse;
    FString Message;
    TestFalse("Oversized JSON refused", DecodeLocalOptions(FString(8193, ' '), Copy, Message));
    TestTrue("Oversized input is atomic", Copy == InUse);
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVLocalPreferencesRoundtrip, "KRV.LocalOptions.AllSupportedValuesRoundtrip",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVLocalPreferencesRoundtrip::RunTest(const FString&)
{
    // Three rates, two inversion states and eight sensitivities give 48 combinations.
    for (const int32 Fps : {30, 60, 120})
        for (const bool bInvert : {false, true})
            for (int32 K = 1; K <= 8; ++K)
            {
                FKRVLocalOptions Encoded;
                // K runs from 1 to 8, giving 0.25 up to 2.0. Multiples of a quarter are exact in
                // binary, which lets the comparison below do without a tolerance.
                Encoded.MouseSensitivity = K * 0.25;
                Encoded.InvertY = bInvert;
                Encoded.MaxFPS = Fps;
                FKRVLocalOptions Decoded;
                FString Message;
                TestTrue("Supported combination decodes", DecodeLocalOptions(EncodeLocalOptions(Encoded), Decoded, Message));
                TestTrue("Exact preference roundtrip", Decoded == Encoded);
            }
    return true;
}
