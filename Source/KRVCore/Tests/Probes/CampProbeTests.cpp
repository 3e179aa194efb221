// The camp probe's lookups: funding left, withdrawal sizes, build actors by cell and the supply
// chest choice.
#include <gtest/gtest.h>

#include <limits>

#include "Authority/KRVSliceActors.h"
#include "Probes/KRVCampProbe.h"
#include "Records/KRVNames.h"
#include "Engine.h"
#include "World.h"

namespace
{
// Spawns build actors into a throwaway game world and passes them straight to the probe's lookup
// functions, without ticking anything. The fixture brings up the engine and a uniquely named world
// before the test; afterwards it destroys the world first, then the remaining objects, and clears
// the global engine pointer last. The test shares one world from top to bottom, so pieces spawned
// for one group of checks are still there for later lookups, and a new piece must not match a cell
// that is queried further down.
class CampProbe : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        World = UWorld::CreateWorld(EWorldType::Game, false, FName("CampProbe_" + FGuid::NewGuid().ToString()));
    }
    void TearDown() override
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
        GEngine = nullptr;
    }
    // The actor is spawned at the origin and the requested place goes only into its Position
    // field, so the cell lookups have to work from the record fields. Each piece gets a fresh
    // BuildId, which is what tells the two chests apart in the supply check.
    AKRVBuildActor* Piece(FName Definition, FVector Position, int32 Quarter = 0, int32 OffsetX = 0, int32 OffsetY = 0,
                          FName Stage = KRVNames::Complete)
    {
        auto* Actor = World->SpawnActor<AKRVBuildActor>(FVector::ZeroVector, FRotator());
        Actor->BuildId = FGuid::NewGuid();
        Actor->Definition = Definition;
        Actor->Position = Position;
        Actor->Quarter = Quarter;
        Actor->OffsetX = OffsetX;
        Actor->OffsetY = OffsetY;
        Actor->Stage = Stage;
        return Actor;
    }
    UWorld* World = nullptr;
};
} // namespace

TEST_F(CampProbe, Helpers)
{
    AKRVBuildActor* Floor = Piece(FName("B_FOUNDATION_WOOD"), FVector(-2000, 2400, 0));
    struct FFunding
    {
        const char* Text;
        int32 Expected;
    };
    // The count is the required amount minus the number before the slash, so 12/20 leaves 8. Text
    // that does not give a readable amount for the item leaves the full 20. The result is clamped
    // at both ends: 25/20 gives 0 instead of -5, and 20 + 2147483648 stops at INT32_MAX.
    for (const FFunding& Case : {FFunding{"Madera 12/20", 8}, FFunding{"madera 3/20", 17}, FFunding{"Fibra 2/6", 20},
                                 FFunding{"Madera 12 de 20", 20}, FFunding{"Madera x/20", 20}, FFunding{"Madera 25/20", 0},
                                 FFunding{"Fibra 1/6 Madera 7/20", 13}, FFunding{"Madera -2147483648/20", INT32_MAX},
                                 FFunding{"", 20}})
    {
        Floor->FundingText = Case.Text;
        EXPECT_EQ(RemainingFundingCount(*Floor, KRVNames::Wood, 20), Case.Expected) << Case.Text;
    }
    EXPECT_EQ(RemainingFundingCount(*Floor, FName("I_UNKNOWN"), 20), 20) << "an unknown item is not named";

    struct FWithdrawal
    {
        int32 Wanted, Stack;
        double CarriedKg, ItemKg;
        int32 Expected; // below 1: no request
    };
    constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
    // The expected values fit the smallest of wanted, stack and what a 40 kg load still allows:
    // (40 - 30) / 2.5 = 4, and (40 - 45) / 2.5 = -2. A weight of zero or less drops the load
    // limit. With 1e-300 kg the quotient is far beyond int32, so it has to be limited before it
    // becomes an integer.
    for (const FWithdrawal& Case : {FWithdrawal{35, 100, 30, 2.5, 4}, FWithdrawal{35, 100, 30, 0, 35},
                                    FWithdrawal{35, 100, 30, -1, 35}, FWithdrawal{35, 12, 0, 0.5, 12},
                                    FWithdrawal{5, 100, 0, 0.5, 5}, FWithdrawal{35, 100, 45, 2.5, -2},
                                    FWithdrawal{35, 100, Nan, 2.5, 0}, FWithdrawal{35, 100, 0, 1e-300, 35}})
        EXPECT_EQ(CampWithdrawalCount(Case.Wanted, Case.Stack, Case.CarriedKg, Case.ItemKg), Case.Expected)
            << Case.CarriedKg << " kg carried, " << Case.ItemKg << " kg each";

    // Cells by rounding (halves up), the X offset not compared, cancelled pieces and non-finite
    // positions skipped.
    const FName Wall("B_WALL_WOOD");
    // -1800 / 400 is exactly -4.5, which rounds up to -4; rounding away from zero would put this
    // piece in cell -5.
    AKRVBuildActor* Half = Piece(Wall, FVector(-1800, 2400, 40), 1);
    // -2199.9 / 400 is about -5.49975, so the piece still belongs to cell -5.
    AKRVBuildActor* Near = Piece(Wall, FVector(-2199.9, 2400, 40), 2, 37);
    // Same cell and quarter as the live piece below, so a lookup that ignored the stage would have
    // two candidates.
    Piece(Wall, FVector(-2000, 2400, 40), 3, 0, 0, KRVNames::Cancelled);
    AKRVBuildActor* Live = Piece(Wall, FVector(-2000, 2400, 40), 3);
    Piece(Wall, FVector(std::numeric_limits<double>::quiet_NaN(), 0, 40), 0);
    EXPECT_EQ(FindCampBuildActor(World, Wall, -4, 6, 1, 0), Half);
    EXPECT_EQ(FindCampBuildActor(World, Wall, -5, 6, 1, 0), nullptr);
    EXPECT_EQ(FindCampBuildActor(World, Wall, -5, 6, 2, 0), Near);
    EXPECT_EQ(FindCampBuildActor(World, Wall, -5, 6, 3, 0), Live);
    // Cell 0, 0 with quarter 0 is what the NaN piece would match if its X were turned into zero.
    EXPECT_EQ(FindCampBuildActor(World, Wall, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(FindCampBuildActor(World, FName("b_wall_wood"), -5, 6, 3, 0), Live) << "names ignore case";
    EXPECT_EQ(FindCampBuildActor(World, Wall, -5, 6, 3, 1), nullptr);

    // The supply chest: A first, B once A lacked the item, back to A once B lacked it; without B
    // the missing B is chosen and nothing is supplied.
    AKRVBuildActor* A = Piece(FName("B_CHEST_SMALL"), FVector(-2400, 2380, 40), 0, 0, -1);
    AKRVBuildActor* B = Piece(FName("B_CHEST_SMALL"), FVector(-2400, 2420, 40), 0, 0, 1);
    TMap<FName, FGuid> Remembered;
    EXPECT_EQ(ChooseSupplyChest(A, B, Remembered, KRVNames::Wood), A);
    Remembered.Add(KRVNames::Wood, B->BuildId);
    EXPECT_EQ(ChooseSupplyChest(A, B, Remembered, KRVNames::Wood), B);
    EXPECT_EQ(ChooseSupplyChest(A, B, Remembered, FName("I_FIBER")), A) << "per item";
    Remembered.Add(KRVNames::Wood, A->BuildId);
    EXPECT_EQ(ChooseSupplyChest(A, B, Remembered, KRVNames::Wood), A);
    EXPECT_EQ(ChooseSupplyChest(A, nullptr, {}, KRVNames::Wood), nullptr);
    // Remembered still holds A's id for wood from the step above, so A is chosen although B is
    // missing.
    EXPECT_EQ(ChooseSupplyChest(A, nullptr, Remembered, KRVNames::Wood), A);
}
