// Registered checks of the first session: which guide card shows, the slice panel's row identities
// and layout, and the strict codec of "FirstSessionOptions_0_15.json".
#include "AutomationTest.h"
#include "Interface/KRVFirstSessionGuide.h"
#include "Interface/KRVLocalOptions.h"
#include "Interface/KRVSlicePanel.h"

// Feeds hand-made inputs to the guide selector, the slice panel helpers and the first-session
// options codec, and compares what comes back; no world or widget is created here. The guide test
// mutates one state object step by step, so each expected heading also depends on fields left over
// from earlier steps, and reordering the steps changes what they prove. The two codec tests
// complement each other: one feeds texts that must be refused without touching the caller's
// options, the other encodes supported combinations and decodes them again.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFirstSessionPrivacy, "KRV.FirstSession.OwnerViewAndLife",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFirstSessionPrivacy::RunTest(const FString&)
{
    FKRVFirstSessionState In;
    In.Ready = false;
    // The creature is already at hand while Ready is false, so the expected heading shows that
    // readiness outranks AtOwnCreature.
    In.AtOwnCreature = true;
    In.PlayerLevel = 1;
    In.LifeState = FName("Alive");
    In.ViewStatus = FName("Ready");
    In.ViewSeconds = 0.0;
    TestEqual("Unadmitted pawn cannot skip into a work guide", SelectFirstSessionGuide(In).Heading,
              FString("Preparando tu personaje"));
    In.Ready = true;
    In.AtOwnCreature = false;
    TestEqual("An enemy focused creature is not the player's work milestone", SelectFirstSessionGuide(In).Heading,
              FString("Tu primera herramienta"));
    // AtOwnCreature goes back on so that a creature card has a reason to show; the Down state must
    // still win over it.
    In.AtOwnCreature = true;
    In.LifeState = FName("Down");
    TestEqual("Defeat takes precedence over old work view", SelectFirstSessionGuide(In).Heading, FString("Estas incapacitado"));
    In.LifeState = FName("Alive");
    In.ViewStatus = FName("Adapting");
    // A large ViewSeconds must not outweigh ViewStatus: with Adapting and 100.0 the card still
    // speaks of the adaptation.
    In.ViewSeconds = 100.0;
    TestEqual("Adaptation does not announce ready work", SelectFirstSessionGuide(In).Heading,
              FString("Adaptacion del castor"));
    In.AtOwnCreature = false;
    In.AtCapture = true;
    // ViewStatus is still Adapting from the step above, so this also shows that standing at a
    // capture that is not owned replaces the adaptation card.
    In.ViewOwned = false;
    TestEqual("LAN is not ownership", SelectFirstSessionGuide(In).Heading, FString("Captura disputable"));
    // With AtCapture off again, HasFollowers alone must lead to the card for consulting a capture,
    // not to a capture or ready-work card.
    In.AtCapture = false;
    In.HasFollowers = true;
    TestEqual("A lease is not presented as ready work or a fresh capture", SelectFirstSessionGuide(In).Heading,
              FString("Consultar captura y cuidados"));
    return true;
}

// Covers two rules of the panel: a click identity must stop matching once the row stands for
// something else, and the computed layout must fit at each tested viewport and text scale.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFirstSessionRows, "KRV.FirstSession.StableRowsAndLayout",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFirstSessionRows::RunTest(const FString&)
{
    const FGuid A = FGuid::NewGuid(), B = FGuid::NewGuid();
    // Kind, name and number are equal in both calls, so only the instance GUID can tell the rows
    // apart.
    TestNotEqual("Two item instances cannot share click identity", MakeSliceRowIdentity(FName("LOOT"), FName(), A, 1),
                 MakeSliceRowIdentity(FName("LOOT"), FName(), B, 1));
    // Here the GUID is the same and only the last argument moves from 2 to 1, so a click made
    // against the old amount cannot match the refreshed row.
    TestNotEqual("Changing quantity invalidates an old click identity", MakeSliceRowIdentity(FName("STORE"), FName(), A, 2),
                 MakeSliceRowIdentity(FName("STORE"), FName(), A, 1));
    const float Viewports[][2] = {{1280.f, 800.f}, {1920.f, 1080.f}};
    // Two viewports times three scales give six layouts; 1280 by 800 at scale 1.5 is the tightest
    // of them.
    for (const auto& V : Viewports)
        for (const float Scale : {1.f, 1.25f, 1.5f})
        {
            const FKRVSlicePanelLayout L = ComputeSlicePanelLayout(V[0], V[1], Scale);
            TestTrue("At least one row remains reachable", L.VisibleRows >= 1);
            // The bottom of the list is its top plus the visible rows times the row height, and
            // the details may start there at the earliest. Touching is allowed, overlapping is
            // not.
            TestTrue("Rows never enter details", L.DetailTop >= L.ListTop + L.VisibleRows * L.RowHeight);
            TestTrue("Panel remains within viewport", L.Left + L.Width <= V[0] && L.Bottom < V[1]);
        }
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFirstSessionPreferencesValidation, "KRV.FirstSession.LocalHelpInvalidInput",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFirstSessionPreferencesValidation::RunTest(const FString&)
{
    // The cases cover missing keys, text that is not JSON, an unknown format number, a string
    // where a boolean belongs, a boolean where a number belongs, scales outside 1, 1.25 and 1.5,
    // an extra key, and a text one character longer than 8192.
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
        // These starting values make a partial write visible: the format 2 text carries true for
        // visibility, and the texts with scale 1 differ from 1.5.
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
    // The scales are the supported set, so together with the refusal of 1.1 above they show that
    // the codec takes listed values, not a range.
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
            // A mismatch is recorded without leaving the loop, so the remaining combinations are
            // still checked.
            if (Decoded.GuideVisible != Encoded.GuideVisible)
                AddError(Printf("%s: The two values are not equal.", "Visibility is retained"));
            TestEqual("Text scale is retained", Decoded.TextScale, Encoded.TextScale, 1e-4);
        }
    return true;
}
