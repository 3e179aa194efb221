// Join addresses as a player types them, against a real headless host: names and letter case that
// reach it, and addresses that cannot, each a connection failure that says why without the address.
#include <gtest/gtest.h>

#include <regex>

#include "ScenarioHarness.h"

TEST(NetScenario, JoinAddresses)
{
    FScenarioDir D("JoinAddresses");
    FHeadlessHost H(D / "h/");
    ASSERT_TRUE(H.Start({}));
    ASSERT_TRUE(H.Process->WaitForLine("KRV_WORLD_READY")) << H.Process->Output();
    const FString P = std::to_string(H.Port);
    // A name only the test program's resolver knows: nothing of the machine's is changed.
    const char* const TestName = "camp-host.emberhold.test";
    struct FCase
    {
        FString Address;
        const char* Status;
        const char* Detail; // null: not checked (a ready receipt has its own)
        bool bOwnResolver = false;
    };
    const FCase Cases[] = {
        {"localhost:" + P, "NATIVE_PROFILE_READY", nullptr},
        {"127.0.0.1:" + P, "NATIVE_PROFILE_READY", nullptr},
        {"LOCALHOST:" + P, "NATIVE_PROFILE_READY", nullptr},
        {FString(TestName) + ":" + P, "NATIVE_PROFILE_READY", nullptr, true},
        {"no-such-host.invalid:" + P, "CONNECTIVITY", "the host name did not resolve"},
        {"127.0.0.1:99999", "CONNECTIVITY", "the address has no valid port"},
        {"[::1]:" + P, "CONNECTIVITY", "IPv6 addresses are not supported; use an IPv4 address or a host name"},
    };
    std::vector<std::unique_ptr<FScenarioClient>> Clients;
    for (size_t I = 0; I < std::size(Cases); ++I)
    {
        Clients.push_back(std::make_unique<FScenarioClient>(D / Printf("c%d/", int32(I))));
        TArray<FString> Extra;
        if (Cases[I].bOwnResolver)
        {
            Clients.back()->Program = KRV_WALKING_CLIENT;
            Extra.push_back(FString("-KRVTestHostName=") + TestName);
        }
        ASSERT_TRUE(Clients.back()->JoinAddress(Cases[I].Address, Extra));
    }
    const std::regex ReceiptName("Connection_[0-9A-F]{32}\\.json");
    for (size_t I = 0; I < std::size(Cases); ++I)
    {
        const FCase& Case = Cases[I];
        FScenarioClient& X = *Clients[I];
        SCOPED_TRACE(Case.Address);
        ASSERT_TRUE(X.Process->WaitForLine(FString("LogTemp: Display: KRV_NATIVE_CONNECTION_RECEIPT status=") + Case.Status + "\n"))
            << X.Process->Output();
        TArray<FString> Written;
        for (const FString& Name : FilesIn(X.Diagnostics()))
            if (std::regex_match(Name, ReceiptName))
                Written.push_back(X.Diagnostics() + "/" + Name);
        ASSERT_EQ(Written.size(), 1u);
        const FString Text = ReadText(Written[0]);
        const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Written[0]);
        ASSERT_TRUE(Receipt) << Text;
        if (Case.Detail)
        {
            FString Detail;
            Receipt->TryGetStringField("detail", Detail);
            EXPECT_EQ(Detail, Case.Detail);
            // A refused address falls back to no world, and the client says so.
            EXPECT_TRUE(X.Process->WaitForLine("KRV_JOIN_FAILED_LOCAL_WORLD_BLOCKED")) << X.Process->Output();
        }
        // The receipt never holds the address, nor any part of it the player typed.
        const FString Host = Case.Address.substr(0, Case.Address.rfind(':'));
        EXPECT_EQ(Text.find(Host), FString::npos) << Text;
        EXPECT_EQ(X.Process->TerminateAndWait(), 0) << X.Process->Output();
    }
    EXPECT_EQ(H.Stop(), 0) << H.Process->Output();
}
