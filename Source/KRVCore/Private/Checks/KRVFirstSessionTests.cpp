// Registered checks of the first-session guide: the strict codec of "FirstSessionOptions_0_15.json".
#include "AutomationTest.h"
#include "Interface/KRVLocalOptions.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFirstSessionPreferencesValidation, "KRV.FirstSession.LocalHelpInvalidInput",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFirstSessionPreferencesValidation::RunTest(const FString&)
{
    const FString Texts[] = {
        "{}",
        "not json",
        "{\"format\":2,\"guideVisible\":true,\"textScale\":1}",
        "{\"format\":1,\"guideVisible\":\"false\",\"textScale\":1}",
        "{\"format\":1,\"guideVisible\":false,\"textScale\":true}",
        "{\"format\":1,\"guideVisible\":false,\"textScale\":1.1}",
        "{\"format\":1,\"guideVisible\":false,\"textScale\":99}",
        "{\"format\":1,\"guideVisible\":false,\"textScale\":1,\"world\":\"ignored\"}",
        FString(8193, 'x'),
    };
    for (const FString& Text : Texts)
    {
        FKRVFirstSessionOptions Options;
        Options.GuideVisible = false;
        Options.TextScale = 1.5;
        FString Message;
        TestFalse("Malformed, future and extra fields are refused", DecodeFirstSessionOptions(Text, Options, Message));
        TestFalse("Decode failure preserves existing visibility", Options.GuideVisible);
        TestEqual("Decode failure preserves existing scale", Options.TextScale, 1.5, 1e-4);
        TestFalse("Failure gives a useful message", Message.empty());
    }
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFirstSessionPreferencesRoundtrip, "KRV.FirstSession.LocalHelpSupportedOptions",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFirstSessionPreferencesRoundtrip::RunTest(const FString&)
{
    for (const bool bVisible : {false, true})
        for (const double Scale : {1.0, 1.25, 1.5})
        {
            FKRVFirstSessionOptions Encoded;
            Encoded.GuideVisible = bVisible;
            Encoded.TextScale = Scale;
            FKRVFirstSessionOptions Decoded;
            FString Message;
            TestTrue("Each guide/text combination roundtrips",
                     DecodeFirstSessionOptions(EncodeFirstSessionOptions(Encoded), Decoded, Message));
            if (Decoded.GuideVisible != Encoded.GuideVisible)
                AddError(Printf("%s: The two values are not equal.", "Visibility is retained"));
            TestEqual("Text scale is retained", Decoded.TextScale, Encoded.TextScale, 1e-4);
        }
    return true;
}
