// The menu's command-file driver on the survival HUD's fixture world (null renderer, 1280 x 800,
// test wall clock, the recording game mode standing in for the host): which commands run, where
// the hit probes press, and the report's fields.
#include <gtest/gtest.h>

#include <map>

#include "Interface/KRVHudFixture.h"
#include "Practice/KRVPracticeCharacter.h"
#include "JsonSerializer.h"
#include "Probes/KRVCommandFile.h"

namespace
{
// Small boxes at chosen points; records the boxes clicked.
class AProbeBoxHUD : public AKRVHUD
{
    DECLARE_CLASS(AProbeBoxHUD, AKRVHUD)
    AProbeBoxHUD() = default;
    // Static because Open takes only the HUD class, so a test reaches the HUD it made through
    // these lists. They outlive that HUD, which is why SetUp clears both.
    static inline std::map<FString, FVector2D> Points;
    static inline TArray<FString> Clicked;
    void DrawHUD() override
    {
        // Each box reaches one pixel to either side of its point: {640, 323} covers 639 to 641 by
        // 322 to 324. A recorded click therefore pins the press to within a pixel of the expected
        // centre.
        for (const auto& [Name, At] : Points)
            AddHitBox(At - FVector2D(1.f, 1.f), FVector2D(2.f, 2.f), FName(Name), true, 100);
    }
    // The base class is not called, so a click is only recorded and the menu does not act on it.
    // One case cannot change the state the next one runs in.
    void NotifyHitBoxClick(FName BoxName) override { Clicked.push_back(BoxName.ToString()); }
};
} // namespace
IMPLEMENT_CLASS(AProbeBoxHUD)

namespace
{
// Each test writes a command file, moves the clock, runs the driver once by hand, then looks at
// the menu, the recorded clicks or calls, or the report file.
class MenuQaDriver : public testing::Test, protected FKRVHudFixture
{
protected:
    // Saved is the command line as it was before this test's switches. The command line belongs to
    // the whole process, so TearDown has to put it back.
    FString Folder, Saved;
    UKRVLocalMenu* Menu = nullptr;

    void SetUp() override
    {
        AProbeBoxHUD::Points.clear();
        AProbeBoxHUD::Clicked.clear();
        ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{}), AProbeBoxHUD::StaticClass()));
        // A new GUID for each test keeps a command or report left by another run from being read
        // here.
        Folder = FPaths::ProjectSavedDir() + "MenuQaDriver_" + FGuid::NewGuid().ToString() + "/";
        IFileManager::Get().MakeDirectory(Folder, true);
        Menu = Pawn->LocalMenu;
        Menu->SettingsFolder = Folder + "Settings";
        Saved = FCommandLine::Get();
        // Command writes the first of these files and Report reads the second, so both names must
        // match the ones used there.
        FCommandLine::Set(Saved + " -KRVMenuControl=" + Folder + "cmd.json -KRVMenuReport=" + Folder + "st.json");
    }
    void TearDown() override
    {
        FCommandLine::Set(Saved);
        Close();
        IFileManager::Get().DeleteDirectory(Folder, false, true);
    }
    // A failed ASSERT_TRUE leaves only this helper. The test itself goes on, with the previous
    // command still in the file.
    void Command(const FString& Json) { ASSERT_TRUE(FFileHelper::SaveStringToFile(Json, Folder + "cmd.json")); }
    // One poll: the wall clock moves past the next poll time.
    void Poll()
    {
        Now += 0.1;
        Menu->RunMenuQaDriver();
    }
    // Gives null both for a missing file and for text that does not parse, so callers check the
    // pointer before they read fields.
    TSharedPtr<FJsonObject> Report() const
    {
        FString Text;
        TSharedPtr<FJsonObject> Object;
        if (!FFileHelper::LoadFileToString(Text, Folder + "st.json") || !FJsonSerializer::Deserialize(Text, Object))
            return nullptr;
        return Object;
    }
    int64 Step() const
    {
        const TSharedPtr<FJsonObject> R = Report();
        // No report gives -100, which differs from the -1 a report carries before any command has
        // run. Expecting -1 thus also checks that a report can be read.
        return R ? static_cast<int64>(R->GetNumberField("step")) : -100;
    }
};

TEST_F(MenuQaDriver, Commands)
{
    // Ids: 0 first, then only higher whole numbers below ten million, given as JSON numbers.
    const struct
    {
        const char* Id;
        // The last id applied once this row has been polled, not the row's own id. The rows build
        // on each other: "2.5" leaves 0 from the first row, "3" raises it to 3, and the later "2"
        // leaves it at 3.
        int64 Step;
    } Ids[] = {{"0", 0},    {"2.5", 0},      {"-1", 0},    {"10000000", 0}, {"0", 0},      {"1e300", 0},
               {"\"7\"", 0}, {"true", 0},     {"3", 3},     {"3", 3},        {"2", 3},      {"9999999", 9999999}};
    for (const auto& C : Ids)
    {
        // Id is pasted in without added quotes, so the row with quotes arrives as a JSON string
        // and true as a JSON boolean.
        Command(FString("{\"id\": ") + C.Id + ", \"action\": \"save\"}");
        Poll();
        EXPECT_EQ(Step(), C.Step) << C.Id;
    }
    // Bad files apply nothing, and the report still goes out at every poll.
    Menu->QaLastCommandId = -1;
    // With the last id back at -1, an id of 0 would be accepted. The files that carry one are thus
    // refused for their form: an array at the top, text after the object, or a byte that is not
    // valid UTF-8.
    for (const char* Bad : {"not json", "[{\"id\": 0}]", "{\"action\": \"open\"}", "{\"id\": 0, \"action\": \"open\"} x",
                            "{\"id\": 0, \"action\": \"\xff\"}"})
    {
        Command(Bad);
        // The report of the poll before also says -1. Without the delete, a poll that wrote
        // nothing would go unnoticed; now it reads as -100.
        IFileManager::Get().Delete(Folder + "st.json");
        Poll();
        EXPECT_EQ(Step(), -1) << Bad;
        EXPECT_FALSE(Menu->MenuOpen) << Bad;
    }
    FString Deep = "{\"id\": 0, \"a\": ";
    for (int32 I = 0; I < 600; ++I)
        Deep += "[";
    Command(Deep);
    Poll();
    EXPECT_EQ(Step(), -1);

    // One file seen by two polls runs once; names in any case run the same action.
    for (const auto& [Id, Name, bOpen] : {std::tuple{0, "OPEN", true}, {1, "resume", false}, {2, "oPeN", true}})
    {
        // None of the bad files moved the last id from -1, so 0, 1 and 2 are each accepted once,
        // and the second poll meets an id already used.
        Command(Printf("{\"id\": %d, \"action\": \"%s\"}", Id, Name));
        Poll();
        Poll();
        EXPECT_EQ(Menu->MenuOpen, bOpen) << Name;
    }
}

TEST_F(MenuQaDriver, HitProbesPressAtTheirPoints)
{
    // 1280 x 800: the centre is (640, 400).
    AProbeBoxHUD::Points = {{"Resume", {640, 323}}, {"Centre92", {640, 492}}, {"Up", {828, 323}}};
    // Hit boxes are registered while the HUD draws, so Points must be filled before this frame and
    // the frame drawn before the first press.
    DrawFrame();
    const struct
    {
        const char* Action;
        // Null means no click is expected. "hitOption" and "hitOptionX" press the same point, 92
        // below the centre, while the "Up" form presses 188 to the right and 77 above it.
        const char* Box;
        const char* Status;
    } Cases[] = {{"hitResume", "Resume", ""},
                 {"hitOption", "Centre92", ""},
                 {"hitOptionX", "Centre92", ""},
                 {"HITOPTIONUP", "Up", ""},
                 {"hitSave", nullptr, "QA hitbox missing at expected button center"},
                 {"hitOptionBack", nullptr, "QA options hitbox missing at expected center"}};
    // The id rises with each case, because the driver ignores an id that is not higher than the
    // last one.
    int32 Id = 0;
    for (const auto& C : Cases)
    {
        AProbeBoxHUD::Clicked.clear();
        // Cleared for each case, so an empty status means this press reported nothing and a
        // message cannot come from the case before.
        Menu->StatusText.clear();
        Command(Printf("{\"id\": %d, \"action\": \"%s\"}", Id++, C.Action));
        Poll();
        EXPECT_EQ(AProbeBoxHUD::Clicked, C.Box ? TArray<FString>{C.Box} : TArray<FString>{}) << C.Action;
        EXPECT_EQ(Menu->StatusText, C.Status) << C.Action;
    }
}

TEST_F(MenuQaDriver, NumbersOutOfRangeLeaveRequestsSilent)
{
    MakeSceneReady();
    // Checked first so that a row with no call shows its number was refused, not that the pawn was
    // closed to input.
    ASSERT_TRUE(Pawn->CanAcceptGameplayInput());
    const struct
    {
        const char* Fields;
        // After the kind come x, y, quarter, offsetX and offsetY. An offset of 7.9 is cut to 7,
        // but an x of 2.5 stops the request, as does 3e9, which exceeds the int32 maximum of
        // 2147483647. An x given as text counts as absent and becomes 0.
        const char* Call; // null: nothing sent
    } Cases[] = {{"\"kind\": \"B_WALL\", \"x\": 2, \"y\": -3, \"quarter\": 1, \"offsetX\": 7.9", "PlaceBuild B_WALL 2 -3 1 7 0 1"},
                 {"\"kind\": \"B_WALL\", \"x\": 1e300", nullptr},
                 {"\"kind\": \"B_WALL\", \"x\": 2.5", nullptr},
                 {"\"kind\": \"B_WALL\", \"offsetY\": 3e9", nullptr},
                 {"\"kind\": \"B_WALL\", \"x\": \"5\"", "PlaceBuild B_WALL 0 0 0 0 0 1"}};
    int32 Id = 0;
    for (const auto& C : Cases)
    {
        ARecordingGameMode::Calls.clear();
        Command(Printf("{\"id\": %d, \"action\": \"place\", %s}", Id++, C.Fields));
        Poll();
        EXPECT_EQ(ARecordingGameMode::Calls,
                  C.Call ? TArray<FString>{Pawn->GetName() + " " + C.Call} : TArray<FString>{})
            << C.Fields;
    }
    // A malformed GUID: the transfer does nothing.
    ARecordingGameMode::Calls.clear();
    // The table used ids 0 to 4, so this one is 5 and is not skipped as a repeat.
    Command(Printf("{\"id\": %d, \"action\": \"transfer\", \"target\": \"not-a-guid\"}", Id++));
    Poll();
    EXPECT_TRUE(ARecordingGameMode::Calls.empty());
}

TEST_F(MenuQaDriver, Report)
{
    Poll();
    TSharedPtr<FJsonObject> R = Report();
    ASSERT_TRUE(R);
    // Compared with GetKeys as a list, so the order of the fields is checked as well as their
    // names.
    const TArray<FString> Common = {
        "step", "realSeconds", "worldSeconds", "open", "ownsPause", "worldPaused", "networkClient", "exitPending",
        "saveResults", "lastSaveSuccess", "status", "practice", "profileReady", "gameplayInputAllowed",
        "cursorVisible", "moveIgnored", "optionsOpen", "preferencesLoaded", "preferencesFileValid",
        "preferencesPersisted", "mouseSensitivity", "invertY", "maxFPS", "actualMaxFPS", "preferencesError",
        "preservedPreferencesPath", "frameCounter", "presentationReady", "listenHost", "effectiveFPS", "x", "y", "z",
        "yaw", "pitch"};
    // Ties this list to the bare 35 in the practice test below: a new common field has to be added
    // in both places.
    ASSERT_EQ(Common.size(), 35u);
    TArray<FString> Survival = Common;
    for (const char* Key :
         {"life", "lifeState", "health", "stamina", "level", "xp", "gatherCooldown", "combatAck", "sliceAck",
          "spearDurability", "shieldDurability", "hasSpear", "hasShield", "combatPhase", "feedback", "simulationTime",
          "slicePanelOpen", "slicePanelTab", "slicePanelSelection", "slicePanelSelectedIdentity", "slicePanelTarget",
          "slicePanelRows", "firstSessionGuide", "sliceTextScale", "sliceDataView", "survivalGameplayInputAllowed",
          "lookIgnored", "observedMadSeconds", "research", "researchRemaining", "inventory", "sliceView", "knowledge",
          "resources", "builds", "creatures", "captures", "corpses", "peers", "craftingItem", "craftingRemaining",
          "fiber", "cord", "buildMode", "inventoryVisible"})
        Survival.push_back(Key);
    EXPECT_EQ(R->Values.GetKeys(), Survival);
    // No command file has been written yet, and the report goes out all the same.
    EXPECT_EQ(R->GetNumberField("step"), -1);
    EXPECT_DOUBLE_EQ(R->GetNumberField("realSeconds"), Now);
    EXPECT_TRUE(R->GetArrayField("slicePanelRows").empty());
    EXPECT_EQ(R->GetStringField("life").size(), 32u);

    // A cord stack adds its instance as the last field.
    FKRVStack Cord;
    Cord.ItemId = FName("I_CORD");
    Cord.Count = 1;
    Cord.InstanceId = FGuid::NewGuid();
    // Put straight into the pawn's inventory, where the report finds it. "cordGuid" was absent
    // from the first report and appears only now that a cord is held.
    Pawn->Inventory.push_back(Cord);
    SpawnNode("I_FIBER", FVector(300, 0, 0));
    Poll();
    R = Report();
    ASSERT_TRUE(R);
    TArray<FString> WithCord = Survival;
    WithCord.push_back("cordGuid");
    EXPECT_EQ(R->Values.GetKeys(), WithCord);
    EXPECT_EQ(R->GetStringField("cordGuid"), Cord.InstanceId.ToString(EGuidFormats::Digits));
    EXPECT_EQ(R->GetIntegerField("cord"), 1);
    ASSERT_EQ(R->GetArrayField("inventory").size(), 1u);
    EXPECT_EQ(R->GetArrayField("inventory")[0]->AsObject()->GetStringField("itemId"), "I_CORD");
    EXPECT_EQ(R->GetArrayField("resources").size(), 1u);

    // The open panel lists its rows with their identities.
    Pawn->ProfileReady = true;
    Pawn->ToggleSlicePanel();
    ASSERT_TRUE(Pawn->SlicePanelOpen);
    Poll();
    R = Report();
    ASSERT_TRUE(R);
    // Built from the same pawn after the poll, with nothing changed in between, so the rows can be
    // compared by index.
    const TArray<FKRVSlicePanelRow> Rows = Pawn->BuildSlicePanelRows();
    const TArray<TSharedPtr<FJsonValue>>& Reported = R->GetArrayField("slicePanelRows");
    ASSERT_EQ(Reported.size(), Rows.size());
    // With no rows the loop below would compare nothing and still pass.
    ASSERT_FALSE(Rows.empty());
    for (size_t I = 0; I < Rows.size(); ++I)
    {
        const TSharedPtr<FJsonObject> Row = Reported[I]->AsObject();
        EXPECT_EQ(Row->Values.GetKeys(), (TArray<FString>{"identity", "action", "definition", "item", "count"}));
        // The target has no field of its own in a reported row; it enters only through the
        // identity, which is made from action, definition, target and count.
        EXPECT_EQ(Row->GetStringField("identity"),
                  MakeSliceRowIdentity(Rows[I].Action, Rows[I].Definition, Rows[I].Target, Rows[I].Count).ToString());
    }
}

TEST_F(MenuQaDriver, PracticeReportHasTheCommonFields)
{
    auto* Practice = World->SpawnActor<AKRVPracticeCharacter>(FVector(0, 0, 300), FRotator());
    PC->Possess(Practice);
    UKRVLocalMenu* PracticeMenu = Practice->LocalMenu;
    ASSERT_TRUE(PracticeMenu);
    for (const bool bLive : {false, true})
    {
        Practice->RoundLive = bLive;
        // Poll would run the survival pawn's menu, so the clock and the driver are moved by hand
        // for this one.
        Now += 0.1;
        PracticeMenu->RunMenuQaDriver();
        const TSharedPtr<FJsonObject> R = Report();
        ASSERT_TRUE(R);
        EXPECT_EQ(R->Values.Num(), 35);
        EXPECT_EQ(R->Values.GetKeys().back(), "pitch");
        EXPECT_TRUE(R->GetBoolField("practice"));
        // In practice the field follows RoundLive, hence the loop over both values.
        EXPECT_EQ(R->GetBoolField("profileReady"), bLive);
    }
}
} // namespace
