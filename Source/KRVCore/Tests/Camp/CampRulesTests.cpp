// Piece geometry, placement and camp record validation.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "Camp/KRVCampValidation.h"
#include "Checks/KRVWorldFixtures.h"

using namespace KRVWorldFixtures;

namespace
{
// Builds a finished piece of "camp-owner" with no support, because the zero FGuid() fills the
// support argument. Rotation counts quarter turns and an offset of 1 shifts the piece by 100 cm.
// Tests that need another owner, stage or support change the returned copy.
FKRVBuildRecord Piece(const char* Definition, int32 CellX, int32 CellY, int32 Rotation = 0, int32 OffsetX = 0, int32 OffsetY = 0)
{
    return MakeCompletePiece(Definition, Profile("camp-owner"), CellX, CellY, Rotation, FGuid(), OffsetX, OffsetY);
}

// A bound in world centimetres. The field order matters, because the tests fill it by position:
// both minimums first, then both maximums.
struct FBox2
{
    double MinX, MinY, MaxX, MaxY;
};

// Grows one bound over the corners of the given prisms and ignores their heights. It starts
// inverted, so the first corner replaces all four sides. With no prisms the infinities come back,
// and ExpectBox then fails instead of matching zeros.
FBox2 BoxOf(const TArray<FKRVPiecePrism>& Prisms)
{
    FBox2 B{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const FKRVPiecePrism& P : Prisms)
        for (const FVector2D& C : P.Corners)
            B = {std::min(B.MinX, C.X), std::min(B.MinY, C.Y), std::max(B.MaxX, C.X), std::max(B.MaxY, C.Y)};
    return B;
}

// Compares the outline of the whole piece to within 0.001 cm. For a piece of several boxes a gap
// between them does not show here, which is why the box counts are tested separately.
void ExpectBox(const FKRVBuildRecord& Record, FBox2 Expected, const char* Label)
{
    const FBox2 B = BoxOf(GetPieceBoxes(Record));
    EXPECT_NEAR(B.MinX, Expected.MinX, 1e-3) << Label;
    EXPECT_NEAR(B.MinY, Expected.MinY, 1e-3) << Label;
    EXPECT_NEAR(B.MaxX, Expected.MaxX, 1e-3) << Label;
    EXPECT_NEAR(B.MaxY, Expected.MaxY, 1e-3) << Label;
}

// The corners run from (X0, Y0) along x first, the same winding that MakeCenteredRectangle
// returns. The footprint is given as corner and size, but the height as two absolute limits.
FKRVPiecePrism Square(double X0, double Y0, double Size, float ZMin, float ZMax)
{
    return FKRVPiecePrism{{{X0, Y0}, {X0 + Size, Y0}, {X0 + Size, Y0 + Size}, {X0, Y0 + Size}}, ZMin, ZMax};
}
} // namespace

// Pins the numbers the placement rows rest on. A cell's centre is its index times 400, so (-5, 5)
// lies at (-2000, 2000) with its edges 200 cm away, and pieces stand on the slab's top at z 40. A
// quarter turn takes local (x, y) to (-y, x): the wall at (0, 185) moves to (-185, 0), and the
// habitat's post at (-180, -180) to (180, -180).
TEST(PieceGeometry, CentresBoxesAndSwings)
{
    struct FCentre
    {
        const char* Label;
        FKRVBuildRecord Record;
        FVector Centre;
    };
    FKRVBuildRecord Door = Piece("B_DOOR_WOOD", -5, 5);
    FKRVBuildRecord Unknown = Piece("B_FOUNDATION_WOOD", -5, 5);
    // The name is swapped on an otherwise complete record, so the definition is the one thing
    // wrong with it.
    Unknown.Definition = FName("B_NOTHING");
    // For a piece of several boxes the expected centre is that of one box and not of the whole:
    // the frame answers with its lintel, and the habitat with a post 180 cm from the cell's centre
    // on both axes.
    const FCentre Centres[] = {
        {"foundation", Piece("B_FOUNDATION_WOOD", -5, 5), {-2000, 2000, 15}},
        {"wall R0", Piece("B_WALL_WOOD", -5, 5, 0), {-2000, 2185, 190}},
        {"wall R1", Piece("B_WALL_WOOD", -5, 5, 1), {-2185, 2000, 190}},
        {"frame: its lintel", Piece("B_DOOR_FRAME_WOOD", -5, 5, 0), {-2000, 2185, 311}},
        {"chest", Piece("B_CHEST_SMALL", -5, 5), {-2000, 2000, 90}},
        {"habitat R0: its first post", Piece("B_HABITAT", -5, 5, 0), {-2180, 1820, 190}},
        {"habitat R1", Piece("B_HABITAT", -5, 5, 1), {-1820, 1820, 190}},
        {"unknown definition", Unknown, {0, 0, 0}},
    };
    for (const FCentre& C : Centres)
    {
        const FVector Got = GetPieceCenter(C.Record);
        EXPECT_NEAR(Got.X, C.Centre.X, 1e-6) << C.Label;
        EXPECT_NEAR(Got.Y, C.Centre.Y, 1e-6) << C.Label;
        EXPECT_NEAR(Got.Z, C.Centre.Z, 1e-6) << C.Label;
    }
    // An unknown definition gives an empty array and a zero centre. Code that reads box [0]
    // therefore has to know that the definition exists.
    EXPECT_TRUE(GetPieceBoxes(Unknown).empty());
    // The origin belongs to the cell and not to the piece: the wall's 185 cm shift towards its
    // edge does not appear in it.
    EXPECT_EQ(GetBuildCellOrigin(Piece("B_WALL_WOOD", -5, 5)), FVector(-2000, 2000, 40));

    // Closed, the leaf is 120 cm wide and 20 cm thick and ends at y 2195, still inside its own
    // cell, whose edge is at 2200.
    ExpectBox(Door, {-2060, 2175, -1940, 2195}, "closed door");
    Door.DoorAlpha = 1.f;
    // Alpha 1 is a quarter turn about the hinge at (-2060, 2195). The leaf's width now runs along
    // y from 2195 to 2315, which is 115 cm into the next cell.
    ExpectBox(Door, {-2060, 2195, -2040, 2315}, "open door");
    // An eighth of the swing is 11.25 degrees, so the leaf's end reaches 2195 + 120 * sin(11.25) =
    // 2218.4. A door that is barely open is already 18 cm into the neighbouring cell, so pieces
    // there matter to it.
    Door.DoorAlpha = 0.125f;
    EXPECT_GT(BoxOf(GetPieceBoxes(Door)).MaxY, 2218.0) << "the leaf reaches past the next cell's edge at 0.125";
    Door.DoorAlpha = 0.5f;
    // Half open: the leaf's far edge is 45 degrees about the hinge (-60, 195).
    const FKRVPiecePrism Leaf = GetPieceBoxes(Door)[0];
    // Both sine and cosine give 84.85 cm here, so the corner stands at about (-1975.15, 2279.85).
    // Corners[2] is the far corner on the hinge's side of the leaf, so this check also depends on
    // the corner order.
    EXPECT_NEAR(Leaf.Corners[2].X, -2060 + 120 * std::cos(M_PI / 4), 1e-3);
    EXPECT_NEAR(Leaf.Corners[2].Y, 2195 + 120 * std::sin(M_PI / 4), 1e-3);
    // Turned once, the chest measures 100 x 200 cm. Cell (-5, 3) is centred on (-2000, 1200), and
    // the shift moves the centre to x -1900. The offset is not turned with the piece: if it were,
    // this chest would move along y.
    ExpectBox(Piece("B_CHEST_SMALL", -5, 3, 1, 1, 0), {-1950, 1100, -1850, 1300}, "chest turned, shifted along world x");
    ExpectBox(Piece("B_CHEST_SMALL", -5, 3, 1, 0, -1), {-2050, 1000, -1950, 1200}, "chest shifted along world y");

    // The tannery, 300 x 240 x 100 cm.
    const FKRVBuildDefinition& Tannery = FindBuildDefinitionChecked(FName("B_STATION_S_TANNERY"));
    const TArray<FKRVPiecePrism> Station = GetPieceBoxes(Piece("B_STATION_S_TANNERY", -5, 5));
    // Fatal on purpose, because the next lines read Station[0].
    ASSERT_EQ(Station.size(), 1u);
    EXPECT_FLOAT_EQ(Station[0].ZMin, 40.f);
    EXPECT_FLOAT_EQ(Station[0].ZMax, static_cast<float>(Tannery.Dimensions.Z + 40.0));
    // With the 300 x 240 footprint this is x -2150 to -1850 and y 1880 to 2120. Reading the size
    // from the definition keeps the check right when the station's dimensions change.
    ExpectBox(Piece("B_STATION_S_TANNERY", -5, 5), {-2000 - Tannery.Dimensions.X / 2, 2000 - Tannery.Dimensions.Y / 2,
                                                    -2000 + Tannery.Dimensions.X / 2, 2000 + Tannery.Dimensions.Y / 2},
              "station");
    // The counts guard the openings. One box around the whole frame would have the same outline,
    // but would fill the doorway in which the leaf stands.
    EXPECT_EQ(GetPieceBoxes(Piece("B_HABITAT", -5, 5)).size(), 5u);
    EXPECT_EQ(GetPieceBoxes(Piece("B_DOOR_FRAME_WOOD", -5, 5)).size(), 3u);
    // The arguments are half extents: 2 and 1 give a rectangle of 4 by 2.
    EXPECT_EQ(MakeCenteredRectangle(2.f, 1.f), (TArray<FVector2D>{{-2, -1}, {2, -1}, {2, 1}, {-2, 1}}));
}

// Two prisms overlap when they sink into each other by more than 0.05 cm, both sideways and in
// height. The slack lets pieces that touch by design survive rounding, and the pairs at 0.05 and
// 0.06 hold the limit from both sides.
TEST(PieceGeometry, OverlapNeedsMoreThanTheTolerance)
{
    struct FCase
    {
        const char* Label;
        FKRVPiecePrism A, B;
        bool bOverlap;
    };
    // A NaN corner or an empty polygon must answer false. Comparisons with NaN are false whichever
    // way they are written, so a rewritten test can easily flip that row.
    const FCase Cases[] = {
        {"0.05 deep sideways", Square(0, 0, 100, 0, 100), Square(99.95, 0, 100, 0, 100), false},
        {"0.06 deep sideways", Square(0, 0, 100, 0, 100), Square(99.94, 0, 100, 0, 100), true},
        {"0.05 deep in height", Square(0, 0, 100, 0, 40), Square(50, 50, 100, 39.95f, 200), false},
        {"0.06 deep in height", Square(0, 0, 100, 0, 40), Square(50, 50, 100, 39.94f, 200), true},
        {"apart", Square(0, 0, 100, 0, 100), Square(300, 0, 100, 0, 100), false},
        {"NaN corner", Square(0, 0, 100, 0, 100), Square(NAN, 0, 100, 0, 100), false},
        {"empty polygon", Square(0, 0, 100, 0, 100), FKRVPiecePrism{{}, 0, 100}, false},
    };
    for (const FCase& C : Cases)
    {
        EXPECT_EQ(DoPrismsOverlap(C.A, C.B), C.bOverlap) << C.Label;
        // The answer must not depend on which piece is the new one and which already stands.
        EXPECT_EQ(DoPrismsOverlap(C.B, C.A), C.bOverlap) << C.Label << " (swapped)";
    }
    // Neighbouring slabs share an edge; a wall stands on its slab; mitred walls meet at the corner.
    const TArray<FKRVPiecePrism> Slab = GetPieceBoxes(Piece("B_FOUNDATION_WOOD", -5, 5));
    // Cells -5 and -4 meet at x -1800, and the wall's foot rests on the slab's top at z 40. Both
    // contacts have zero depth and must not count.
    EXPECT_FALSE(DoPrismsOverlap(Slab[0], GetPieceBoxes(Piece("B_FOUNDATION_WOOD", -4, 5))[0]));
    EXPECT_FALSE(DoPrismsOverlap(Slab[0], GetPieceBoxes(Piece("B_WALL_WOOD", -5, 5))[0]));
    // Rotation 0 is the +y edge and rotation 3 the +x edge, so both walls run to the same corner
    // of the cell. Without the mitre they would share a block there. The line below is the
    // control: a wall does overlap a second wall in its own place.
    EXPECT_FALSE(DoPrismsOverlap(GetPieceBoxes(Piece("B_WALL_WOOD", -5, 5, 0))[0], GetPieceBoxes(Piece("B_WALL_WOOD", -5, 5, 3))[0]));
    EXPECT_TRUE(DoPrismsOverlap(GetPieceBoxes(Piece("B_WALL_WOOD", -5, 5, 0))[0], GetPieceBoxes(Piece("B_WALL_WOOD", -5, 5, 0))[0]));
}

namespace
{
// A world with two players and the owner's complete foundation F in cell (-5, 5).
struct FCamp
{
    FKRVWorldRecord W = MakeCommittedNewWorld("Local");
    FString Owner = Profile("camp-owner");
    FString Other = Profile("camp-other");
    // A copy taken when the slab was added. Rows that edit W.Builds[0] do not change it, so F.Id
    // still names the slab while its stage in the world is another one.
    FKRVBuildRecord F;

    FCamp()
    {
        // Both owners must be players of the world before any piece is judged, since a piece of an
        // unknown owner is refused as invalid.
        AddPlayer(W, Owner);
        AddPlayer(W, Other);
        F = Add(Piece("B_FOUNDATION_WOOD", -5, 5));
    }
    // Returns a reference to the element just pushed. The next push may move the array's storage,
    // so rows that need the record later keep it by value.
    const FKRVBuildRecord& Add(const FKRVBuildRecord& Record)
    {
        W.Builds.push_back(Record);
        return W.Builds.back();
    }
    // Plans a piece in its support's cell and links the two by id. The owner is still
    // "camp-owner", and nothing is added to the world until the caller does so.
    FKRVBuildRecord On(const char* Definition, const FKRVBuildRecord& Support, int32 Rotation = 0, int32 OffsetX = 0, int32 OffsetY = 0) const
    {
        FKRVBuildRecord R = Piece(Definition, Support.CellX, Support.CellY, Rotation, OffsetX, OffsetY);
        R.Support = Support.Id;
        return R;
    }
    // The owner's frame on F's +y edge, complete.
    FKRVBuildRecord Frame() { return Add(On("B_DOOR_FRAME_WOOD", F, 0)); }
};

// One placement case. Setup prepares the world and returns the piece to judge, without adding it.
// A null Expected means acceptance. bExisting asks for the rules of a piece that already stands
// instead of those for a new one.
struct FPlacementRow
{
    const char* Label;
    std::function<FKRVBuildRecord(FCamp&)> Setup;
    const char* Expected;
    bool bExisting = false;
};

// Runs each row in a camp of its own, so nothing leaks from one row to the next, and asks twice:
// by the plain walk and through the index.
void RunPlacementRows(const TArray<FPlacementRow>& Rows)
{
    for (const FPlacementRow& Row : Rows)
    {
        FCamp Camp;
        const FKRVBuildRecord Record = Row.Setup(Camp);
        // The marker shows that an accepted piece leaves Reason alone. An empty start could not
        // tell "not written" from "cleared".
        FString Reason = "untouched";
        const bool bOk = ValidatePlacement(Camp.W, Record, Reason, Row.bExisting);
        EXPECT_EQ(bOk, Row.Expected == nullptr) << Row.Label << ": " << Reason;
        EXPECT_EQ(Reason, Row.Expected ? FString(Row.Expected) : FString("untouched")) << Row.Label;
        // The index gives the same answer as the plain walk.
        const FKRVPlacementIndex Index(Camp.W);
        // The index was built after Setup had finished, so it describes the same builds that the
        // plain walk has just seen.
        FString IndexedReason = "untouched";
        EXPECT_EQ(ValidatePlacementIn(Camp.W, Record, IndexedReason, Row.bExisting, FKRVPlacementContext{false, &Index}), bOk) << Row.Label;
        EXPECT_EQ(IndexedReason, Reason) << Row.Label;
    }
}

// Many pieces of one owner outside the parcel, where they meet nothing.
void AddFarPieces(FCamp& C, const FString& Owner, int32 Count, const char* Stage = "Complete")
{
    for (int32 I = 0; I < Count; ++I)
    {
        // These cells would be refused for a new piece. That does no harm here, because
        // ValidatePlacement judges the piece it is given and not the ones already standing. Each
        // goes into a cell of its own, and they serve purely as numbers for the piece limits.
        FKRVBuildRecord R = Piece("B_WALL_WOOD", 100 + I, 100);
        R.Owner = Owner;
        R.Stage = FName(Stage);
        C.W.Builds.push_back(R);
    }
}
} // namespace

// The first failing step decides the sentence, so many rows check the order as well as the rule. A
// row should break one thing, or break several on purpose to show which answers first.
TEST(Placement, SentencesInStepOrder)
{
    const char* Invalid = "Pieza o colocacion no valida.";
    const char* Parcel = "Construye en la parcela al noroeste del camino.";
    const char* Swing = "La pieza invade otra pieza o el giro de una puerta.";
    const char* Overlap = "Las piezas no pueden superponerse.";
    const char* Limit = "Limite de piezas del escenario alcanzado.";
    const char* Unconnected = "El cimiento necesita conexion a tu campamento terminado.";
    const char* NoSupport = "Falta un apoyo propio terminado.";
    const char* Foundation = "La pieza necesita un cimiento propio terminado.";
    RunPlacementRows({
        {"wall on its foundation", [](FCamp& C) { return C.On("B_WALL_WOOD", C.F, 2); }, nullptr},
        {"unknown definition", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             R.Definition = FName("B_TOWER");
             return R;
         }, Invalid},
        {"owner not a player", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             R.Owner = Profile("stranger");
             return R;
         }, Invalid},
        {"owner in other case", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             // Owner names are matched without regard to case, both against the players and
             // against the support's owner.
             R.Owner = ToLower(R.Owner);
             return R;
         }, nullptr},
        {"zero id", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             R.Id = FGuid();
             return R;
         }, Invalid},
        {"rotation 4", [](FCamp& C) { return C.On("B_WALL_WOOD", C.F, 4); }, Invalid},
        {"rotation INT32_MIN", [](FCamp& C) { return C.On("B_WALL_WOOD", C.F, INT32_MIN); }, Invalid},
        {"shift 2", [](FCamp& C) { return C.On("B_CHEST_SMALL", C.F, 0, 2); }, Invalid},
        {"cell and shift INT32_MIN", [](FCamp& C) {
             // Cell and shift are both out of range and the answer is "no valida", so the shift is
             // checked before the parcel. The smallest int32 also catches cell arithmetic done
             // before the range check, where it would overflow.
             FKRVBuildRecord R = C.On("B_FOUNDATION_WOOD", C.F);
             R.Support = FGuid();
             R.CellX = R.OffsetX = INT32_MIN;
             return R;
         }, Invalid},
        {"cell INT32_MIN", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_FOUNDATION_WOOD", C.F);
             // The plan still carries F as its support, which a foundation may not have, but the
             // parcel answers before that rule is reached.
             R.CellX = INT32_MIN;
             return R;
         }, Parcel},
        {"cell x 0, the lanes", [](FCamp&) { return Piece("B_FOUNDATION_WOOD", 0, 5); }, Parcel},
        {"cell y 8", [](FCamp&) { return Piece("B_FOUNDATION_WOOD", -5, 8); }, Parcel},
        {"owner's parcel locked", [](FCamp& C) {
             // The lock is stored under the owner's name. It stops a wall that would otherwise be
             // accepted, while the same lock under the other player's name does not.
             C.W.BuildLocks.Add(C.Owner, 1800.0);
             return C.On("B_WALL_WOOD", C.F);
         }, "Parcela bloqueada para construir."},
        {"expired lock", [](FCamp& C) {
             // An entry with 0 left is no lock, even though it is still in the map.
             C.W.BuildLocks.Add(C.Owner, 0.0);
             return C.On("B_WALL_WOOD", C.F);
         }, nullptr},
        {"another's lock", [](FCamp& C) {
             C.W.BuildLocks.Add(C.Other, 1800.0);
             return C.On("B_WALL_WOOD", C.F);
         }, nullptr},
        {"wall shifted", [](FCamp& C) { return C.On("B_WALL_WOOD", C.F, 0, 1); }, "Encaje no valido."},
        {"chest shifted", [](FCamp& C) { return C.On("B_CHEST_SMALL", C.F, 0, 1); }, nullptr},
        {"workbench shifted on x", [](FCamp& C) { return C.On("B_STATION_S_WORKBENCH", C.F, 0, 1); }, nullptr},
        {"tannery shifted: corners 250 cm out", [](FCamp& C) { return C.On("B_STATION_S_TANNERY", C.F, 0, 1); },
         "La estacion debe caber entera sobre su cimiento."},
        {"chest inside a habitat's zone", [](FCamp& C) {
             // The zone works in both orders but with different sentences: a chest put into a
             // habitat is told about the reserved space, and a habitat put over a chest is told
             // that space is missing.
             C.Add(C.On("B_HABITAT", C.F));
             return C.On("B_CHEST_SMALL", C.F);
         }, "El habitat reserva9m2 fisicos libres."},
        // A wall on the habitat's own cell is outside the zone, but its mitred end meets a corner post.
        {"wall on a habitat's cell", [](FCamp& C) {
             C.Add(C.On("B_HABITAT", C.F));
             return C.On("B_WALL_WOOD", C.F, 1);
         }, Overlap},
        {"wall and frame on the next cells' facing edges", [](FCamp& C) {
             C.Add(C.On("B_HABITAT", C.F));
             // The inner Add's reference is read by On before the outer Add pushes, so it is still
             // valid there. The wall's centre lies at x -1600 - 185 = -1785 and the frame's at y
             // 2400 - 185 = 2215. Both stand just outside the habitat's cell and must stay legal.
             C.Add(C.On("B_WALL_WOOD", C.Add(Piece("B_FOUNDATION_WOOD", -4, 5)), 1));
             return C.On("B_DOOR_FRAME_WOOD", C.Add(Piece("B_FOUNDATION_WOOD", -5, 6)), 2);
         }, nullptr},
        {"habitat over a chest", [](FCamp& C) {
             C.Add(C.On("B_CHEST_SMALL", C.F));
             return C.On("B_HABITAT", C.F);
         }, "Faltan9m2 libres para el habitat."},
        {"piece in a door's half-open swing", [](FCamp& C) {
             // The chest is centred on (-2000, 2300) and covers y 2250 to 2350. The closed door
             // ends at 2195 and does not touch it, but the open leaf reaches 2315. Only the swing
             // can refuse this plan.
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             const FKRVBuildRecord Frame = C.Frame();
             C.Add(C.On("B_DOOR_WOOD", Frame));
             return C.On("B_CHEST_SMALL", Next, 0, 0, -1);
         }, Swing},
        {"stacked walls", [](FCamp& C) {
             C.Add(C.On("B_WALL_WOOD", C.F));
             return C.On("B_WALL_WOOD", C.F);
         }, Overlap},
        {"mitred corner", [](FCamp& C) {
             // The corner from the geometry test, now through the whole placement check: edges +y
             // and +x of one cell.
             C.Add(C.On("B_WALL_WOOD", C.F, 0));
             return C.On("B_WALL_WOOD", C.F, 3);
         }, nullptr},
        {"a cancelled piece neither blocks nor supports", [](FCamp& C) {
             // The cancelled wall stands exactly where the new one goes. In any active stage it
             // would give the overlap sentence, as in the stacked walls row.
             FKRVBuildRecord Gone = C.On("B_WALL_WOOD", C.F);
             Gone.Stage = FName("Cancelled");
             C.Add(Gone);
             return C.On("B_WALL_WOOD", C.F);
         }, nullptr},
        {"2400 others", [](FCamp& C) {
             // The foundation counts too: 2399 + 1 = 2400 pieces stand already, and the next is
             // refused. With 2398 the new wall becomes the 2400th and passes.
             AddFarPieces(C, C.Other, 2399);
             return C.On("B_WALL_WOOD", C.F);
         }, Limit},
        {"2399 others", [](FCamp& C) {
             AddFarPieces(C, C.Other, 2398);
             return C.On("B_WALL_WOOD", C.F);
         }, nullptr},
        {"1200 of the owner's", [](FCamp& C) {
             // The limit per owner is half the one for the world: 1199 walls and the foundation
             // make 1200.
             AddFarPieces(C, C.Owner, 1199);
             return C.On("B_WALL_WOOD", C.F);
         }, Limit},
        {"2400 cancelled", [](FCamp& C) {
             // Twice the owner's limit, yet cancelled pieces count towards neither limit.
             AddFarPieces(C, C.Owner, 2400, "Cancelled");
             return C.On("B_WALL_WOOD", C.F);
         }, nullptr},
        {"first foundation anywhere", [](FCamp& C) {
             // The other player has no foundation yet, so there is nothing to connect to. The slab
             // of "camp-owner" does not count for them.
             FKRVBuildRecord R = Piece("B_FOUNDATION_WOOD", -7, 3);
             R.Owner = C.Other;
             return R;
         }, nullptr},
        {"second foundation diagonal", [](FCamp&) { return Piece("B_FOUNDATION_WOOD", -4, 6); }, Unconnected},
        {"second foundation beside", [](FCamp&) { return Piece("B_FOUNDATION_WOOD", -4, 5); }, nullptr},
        {"second foundation beside an unfinished one", [](FCamp& C) {
             // Same cell as the accepted row above. The neighbour's stage alone makes the
             // difference.
             C.W.Builds[0].Stage = FName("Building");
             return Piece("B_FOUNDATION_WOOD", -4, 5);
         }, Unconnected},
        {"foundation turned", [](FCamp& C) {
             // Same cell and owner as the accepted first foundation, so the rotation is what gets
             // refused.
             FKRVBuildRecord R = Piece("B_FOUNDATION_WOOD", -7, 3, 1);
             R.Owner = C.Other;
             return R;
         }, Unconnected},
        {"foundation on a support", [](FCamp& C) {
             // The cell is beside F and would connect. The filled support field alone makes the
             // plan invalid.
             FKRVBuildRecord R = Piece("B_FOUNDATION_WOOD", -4, 5);
             R.Support = C.F.Id;
             return R;
         }, Unconnected},
        {"existing root beside an unfinished foundation", [](FCamp& C) {
             // The judged record also stands in the world and is still accepted, so a piece must
             // not collide with itself. As a complete root it needs no finished neighbour.
             FKRVBuildRecord Next = Piece("B_FOUNDATION_WOOD", -4, 5);
             Next.Stage = FName("Funding");
             C.Add(Next);
             return C.F;
         }, nullptr, true},
        {"existing root that is not complete", [](FCamp& C) {
             // The other slab, at (-3, 7), does not touch F. Being the root excuses an existing
             // foundation from a neighbour only while it is complete.
             C.Add(Piece("B_FOUNDATION_WOOD", -3, 7));
             FKRVBuildRecord Root = C.F;
             Root.Stage = FName("Building");
             return Root;
         }, Unconnected, true},
        {"existing lone complete foundation beside none", [](FCamp& C) {
             FKRVBuildRecord Far = Piece("B_FOUNDATION_WOOD", -7, 7);
             Far.Stage = FName("Building");
             C.Add(Far);
             return C.F;
         }, nullptr, true},
        {"new lone foundation beside none", [](FCamp& C) {
             // The same layout as the row above, judged as a new piece. The unfinished slab is
             // enough to end the "first foundation" freedom, but not enough to connect to.
             FKRVBuildRecord Far = Piece("B_FOUNDATION_WOOD", -7, 7);
             Far.Stage = FName("Building");
             C.Add(Far);
             FKRVBuildRecord Again = C.F;
             // F leaves the world and the plan gets a new id, so neither an overlap nor the old
             // record can influence the answer. Erasing is harmless to F itself, which is a copy.
             Again.Id = FGuid::NewGuid();
             C.W.Builds.erase(C.W.Builds.begin());
             return Again;
         }, Unconnected},
        {"wall without support", [](FCamp&) { return Piece("B_WALL_WOOD", -5, 5); }, NoSupport},
        {"wall on a foundation still building", [](FCamp& C) {
             C.W.Builds[0].Stage = FName("Building");
             return C.On("B_WALL_WOOD", C.F);
         }, NoSupport},
        {"wall on another's foundation", [](FCamp& C) {
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             R.Owner = C.Other;
             return R;
         }, NoSupport},
        {"wall supported from another cell", [](FCamp& C) {
             // The support is real, finished and the owner's own, but a piece must stand in the
             // same cell as its support.
             FKRVBuildRecord R = C.On("B_WALL_WOOD", C.F);
             R.CellX = -4;
             return R;
         }, NoSupport},
        {"door in its frame", [](FCamp& C) { return C.On("B_DOOR_WOOD", C.Frame()); }, nullptr},
        {"door in a frame of another rotation", [](FCamp& C) { return C.On("B_DOOR_WOOD", C.Frame(), 2); }, "La puerta necesita un marco propio terminado."},
        {"door on a foundation", [](FCamp& C) { return C.On("B_DOOR_WOOD", C.F); }, "La puerta necesita un marco propio terminado."},
        {"chest on a wall", [](FCamp& C) { return C.On("B_CHEST_SMALL", C.Add(C.On("B_WALL_WOOD", C.F, 2))); }, Foundation},
    });
}

// The swing has to be checked from both sides: when a piece enters a door's swing, and when a door
// arrives whose swing is already occupied. Otherwise the order of building would decide whether a
// layout is legal.
TEST(Placement, ADoorsOwnSwingIsChecked)
{
    const char* Swing = "La pieza invade otra pieza o el giro de una puerta.";
    RunPlacementRows({
        {"wall on the facing edge, then the door", [](FCamp& C) {
             // The facing wall's centre is at y 2400 - 185 = 2215, clear of the closed leaf at
             // 2195 but within the reach of the opening one.
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             C.Add(C.On("B_WALL_WOOD", Next, 2));
             return C.On("B_DOOR_WOOD", C.Frame());
         }, Swing},
        {"door, then the wall on the facing edge", [](FCamp& C) {
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             C.Add(C.On("B_DOOR_WOOD", C.Frame()));
             return C.On("B_WALL_WOOD", Next, 2);
         }, Swing},
        {"chest in the swing, then the door", [](FCamp& C) {
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             C.Add(C.On("B_CHEST_SMALL", Next, 0, 0, -1));
             return C.On("B_DOOR_WOOD", C.Frame());
         }, Swing},
        {"door facing an empty frame", [](FCamp& C) {
             // The leaf passes through the opposite doorway, between the frame's boxes. This works
             // only because a frame is tested as three boxes.
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             C.Add(C.On("B_DOOR_FRAME_WOOD", Next, 2));
             return C.On("B_DOOR_WOOD", C.Frame());
         }, nullptr},
        {"two doors swinging into each other", [](FCamp& C) {
             // The second door hinges at (-1940, 2205). Closed, the leaves lie at y 2175-2195 and
             // 2205-2225; fully open, at x -2060 to -2040 and -1960 to -1940. They meet neither
             // way, but one open leaf crosses the other closed one, so comparing equal alphas is
             // not enough.
             const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
             C.Add(C.On("B_DOOR_WOOD", C.Add(C.On("B_DOOR_FRAME_WOOD", Next, 2)), 2));
             return C.On("B_DOOR_WOOD", C.Frame());
         }, Swing},
    });

    // The fixture end to end: with the door refused, the world the wall lives in stays valid.
    FCamp C;
    const FKRVBuildRecord Next = C.Add(Piece("B_FOUNDATION_WOOD", -5, 6));
    C.Add(C.On("B_WALL_WOOD", Next, 2));
    // C.Frame() adds the frame to the world, while the door is merely planned. The first Validate
    // therefore sees wall and frame without the leaf.
    const FKRVBuildRecord Door = C.On("B_DOOR_WOOD", C.Frame());
    FString Error;
    ASSERT_TRUE(FKRVWorldRecord::Validate(C.W, "Local", HashItemDefinitions(), Error)) << Error;
    // Had the door been accepted, the commit's validation would refuse the wall.
    C.Add(Door);
    // The record check applies the placement rules to standing pieces too and hands on their
    // sentence unchanged.
    EXPECT_FALSE(FKRVWorldRecord::Validate(C.W, "Local", HashItemDefinitions(), Error));
    EXPECT_EQ(Error, Swing);
}

namespace
{
// One record case. Unlike a placement row, Mutate changes the world itself, and the whole world is
// then judged. A null Expected again means valid.
struct FCampRow
{
    const char* Label;
    std::function<void(FCamp&)> Mutate;
    const char* Expected;
};

// Camp rows run through the whole validation (camp is its first share after the players).
void RunCampRows(const TArray<FCampRow>& Rows)
{
    for (const FCampRow& Row : Rows)
    {
        FCamp Camp;
        Row.Mutate(Camp);
        FString Error = "untouched";
        const bool bOk = FKRVWorldRecord::Validate(Camp.W, "Local", HashItemDefinitions(), Error);
        EXPECT_EQ(bOk, Row.Expected == nullptr) << Row.Label << ": " << Error;
        EXPECT_EQ(Error, Row.Expected ? FString(Row.Expected) : FString("untouched")) << Row.Label;
        // The full validation gives one answer; here the camp step runs alone with and without the
        // index. Result and message must match for broken records too, so the index may not change
        // which error is found first.
        TSet<FGuid> Indexed, Plain;
        FString IndexedError, PlainError;
        EXPECT_EQ(ValidateCampRecordsIn(Camp.W, Indexed, IndexedError, true), ValidateCampRecordsIn(Camp.W, Plain, PlainError, false)) << Row.Label;
        EXPECT_EQ(IndexedError, PlainError) << Row.Label;
    }
}

// The reference holds until the next push into Builds.
FKRVBuildRecord& Last(FCamp& C) { return C.W.Builds.back(); }

// Cancelled plans on the owner's foundation: valid records that place nothing.
void AddCancelled(FCamp& C, int32 Count)
{
    // The stage and zero health go together, as in the other cancelled rows. Each copy needs a
    // fresh id, because a repeated one is refused as an invalid record.
    FKRVBuildRecord Plan = C.On("B_WALL_WOOD", C.F);
    Plan.Stage = FName("Cancelled");
    Plan.Health = 0.f;
    for (int32 I = 0; I < Count; ++I)
    {
        Plan.Id = FGuid::NewGuid();
        C.W.Builds.push_back(Plan);
    }
}

template <typename T>
void Append(TArray<T>& Items, int32 N, const T& Item)
{
    for (int32 I = 0; I < N; ++I)
        Items.push_back(Item);
}
} // namespace

// A camp with one complete foundation is damaged in one respect per row. Where a later check is
// meant, the row also sets stage, time or health so that the earlier ones stay quiet.
TEST(CampRecords, MessagesInStepOrder)
{
    const char* Limit = "Invalid camp definitions or entity limit";
    const char* Lock = "Invalid parcel lock";
    const char* Record = "Invalid build record";
    const char* Maturity = "Invalid construction maturity";
    const char* Ledger = "Invalid material ledger";
    const char* Storage = "Invalid chest storage";
    const char* Stored = "Invalid or duplicated stored instance";
    // Adds a finished chest and returns the stored record, so rows can fill it in place. Rows that
    // use it capture it by reference, which is fine because they run before this test returns.
    auto WithChest = [](FCamp& C) -> FKRVBuildRecord& {
        C.Add(C.On("B_CHEST_SMALL", C.F));
        return Last(C);
    };
    RunCampRows({
        {"the camp", [](FCamp&) {}, nullptr},
        {"5001 records", [](FCamp& C) { AddCancelled(C, 5000); }, Limit},
        {"5000 records", [](FCamp& C) { AddCancelled(C, 4999); }, nullptr},
        {"other building definitions", [](FCamp& C) { C.W.BuildDefinitionsHash = Sha256HexOfString("builds"); }, Limit},
        {"no building digest", [](FCamp& C) { C.W.BuildDefinitionsHash.clear(); }, Limit},
        {"lower-case building digest", [](FCamp& C) { C.W.BuildDefinitionsHash = ToLower(C.W.BuildDefinitionsHash); }, nullptr},
        {"lock of 1800 keeps the pieces valid", [](FCamp& C) { C.W.BuildLocks.Add(C.Owner, 1800.0); }, nullptr},
        {"lock of 1800.5", [](FCamp& C) { C.W.BuildLocks.Add(C.Owner, 1800.5); }, Lock},
        {"lock NaN", [](FCamp& C) { C.W.BuildLocks.Add(C.Owner, NAN); }, Lock},
        {"lock of a stranger", [](FCamp& C) { C.W.BuildLocks.Add(Profile("stranger"), 10.0); }, Lock},
        {"unknown definition", [](FCamp& C) { C.W.Builds[0].Definition = FName("B_TOWER"); }, Record},
        {"zero id", [](FCamp& C) { C.W.Builds[0].Id = FGuid(); }, Record},
        {"id twice", [](FCamp& C) {
             // The copy moves to the neighbouring cell, where a complete slab is legal. The
             // repeated id is then its one error.
             FKRVBuildRecord Twin = C.F;
             Twin.CellX = -4;
             C.Add(Twin);
         }, Record},
        {"owner a stranger", [](FCamp& C) { C.W.Builds[0].Owner = Profile("stranger"); }, Record},
        {"cell outside", [](FCamp& C) { C.W.Builds[0].CellY = 8; }, Record},
        {"cell INT32_MIN", [](FCamp& C) { C.W.Builds[0].CellX = INT32_MIN; }, Record},
        {"rotation 4", [](FCamp& C) { C.W.Builds[0].Rotation = 4; }, Record},
        {"shift -2", [](FCamp& C) { C.W.Builds[0].OffsetY = -2; }, Record},
        {"revision 0", [](FCamp& C) { C.W.Builds[0].Revision = 0; }, Record},
        {"health above Hp", [](FCamp& C) { C.W.Builds[0].Health = 4200.5f; }, Record},
        {"health NaN", [](FCamp& C) { C.W.Builds[0].Health = NAN; }, Record},
        {"remaining 61", [](FCamp& C) { C.W.Builds[0].Remaining = 61.0; }, Record},
        {"stalled -1", [](FCamp& C) { C.W.Builds[0].Stalled = -1.0; }, Record},
        {"door alpha 1.5", [](FCamp& C) { C.W.Builds[0].DoorAlpha = 1.5f; }, Record},
        {"a later record's garbage answers at its own row", [](FCamp& C) {
             // A door's boxes are computed from its alpha, so this record's geometry is unusable.
             // Judging the sound pieces before it must not trip over that, and the answer must
             // come from the record's own range check.
             C.Add(C.On("B_WALL_WOOD", C.F));
             Last(C).DoorAlpha = NAN;
             Last(C).Definition = FName("B_DOOR_WOOD");
         }, Record},
        {"unknown stage", [](FCamp& C) { C.W.Builds[0].Stage = FName("Broken"); }, "Unknown construction stage"},
        {"building unpaid", [](FCamp& C) {
             C.W.Builds[0].Stage = FName("Building");
             C.W.Builds[0].Paid.Empty();
         }, "Unpaid competitive construction"},
        {"complete with time left", [](FCamp& C) { C.W.Builds[0].Remaining = 1.0; }, Maturity},
        {"funding with 50 s", [](FCamp& C) {
             // Funding without payment and at 420 of 4200 health, so the 50 seconds are what is
             // wrong. The next row uses the full 60.
             C.W.Builds[0].Stage = FName("Funding");
             C.W.Builds[0].Paid.Empty();
             C.W.Builds[0].Remaining = 50.0;
             C.W.Builds[0].Health = 420.f;
         }, Maturity},
        {"funding fully paid", [](FCamp& C) {
             // Time and health fit the funding stage here. The complete payment does not, since a
             // fully paid piece belongs to a later stage.
             C.W.Builds[0].Stage = FName("Funding");
             C.W.Builds[0].Remaining = 60.0;
             C.W.Builds[0].Health = 420.f;
         }, Maturity},
        {"building at full health", [](FCamp& C) {
             // Half of the 60 seconds remain, but the health is still that of the finished slab.
             C.W.Builds[0].Stage = FName("Building");
             C.W.Builds[0].Remaining = 30.0;
         }, Maturity},
        {"building at a tenth", [](FCamp& C) {
             // The legal counterpart of the row above: with 30 seconds left, a tenth of 4200,
             // which is 420, is accepted.
             C.W.Builds[0].Stage = FName("Building");
             C.W.Builds[0].Remaining = 30.0;
             C.W.Builds[0].Health = 420.f;
         }, nullptr},
        {"paid outside the recipe", [](FCamp& C) { C.W.Builds[0].Paid.Add(FName("I_STONE"), 1); }, Ledger},
        {"paid above the recipe", [](FCamp& C) {
             // Cancelled at zero health, so that stage and health raise no complaint and the
             // amount in the ledger decides.
             C.W.Builds[0].Stage = FName("Cancelled");
             C.W.Builds[0].Health = 0.f;
             C.W.Builds[0].Paid.Add(FName("I_WOOD"), 66);
         }, Ledger},
        {"negative payment", [](FCamp& C) {
             C.W.Builds[0].Stage = FName("Cancelled");
             C.W.Builds[0].Health = 0.f;
             C.W.Builds[0].Paid.Add(FName("I_WOOD"), -1);
         }, Ledger},
        {"placement refused: its sentence", [](FCamp& C) { C.Add(Piece("B_WALL_WOOD", -5, 5)); }, "Falta un apoyo propio terminado."},
        {"cancelled: exempt from placement", [](FCamp& C) {
             // Two walls in one place, as in the stacked walls row. Cancelling the second is all
             // that makes the world valid.
             C.Add(C.On("B_WALL_WOOD", C.F));
             C.Add(C.On("B_WALL_WOOD", C.F));
             Last(C).Stage = FName("Cancelled");
             Last(C).Health = 0.f;
         }, nullptr},
        {"cancelled: not from the ledger", [](FCamp& C) {
             // The same pair with clay booked on the cancelled wall. Its ledger is still checked,
             // although its place is not.
             C.Add(C.On("B_WALL_WOOD", C.F));
             C.Add(C.On("B_WALL_WOOD", C.F));
             Last(C).Stage = FName("Cancelled");
             Last(C).Health = 0.f;
             Last(C).Paid.Add(FName("I_CLAY"), 1);
         }, Ledger},
        {"chest contents", [&](FCamp& C) { WithChest(C).Contents = {MakeStack("I_WOOD", 100, 0.0), MakeStack("I_WOOD", 60, 0.0)}; }, nullptr},
        {"chest over 160 kg", [&](FCamp& C) { WithChest(C).Contents = {MakeStack("I_WOOD", 100, 0.0), MakeStack("I_WOOD", 61, 0.0)}; }, Storage},
        {"contents in a chest still building", [&](FCamp& C) {
             // Time and health are those of a chest under construction, so the single stack inside
             // it is what gets refused.
             FKRVBuildRecord& Chest = WithChest(C);
             Chest.Stage = FName("Building");
             Chest.Remaining = 10.0;
             Chest.Health = 150.f;
             Chest.Contents = {MakeStack("I_WOOD", 1, 0.0)};
         }, Storage},
        {"contents in a foundation", [](FCamp& C) { C.W.Builds[0].Contents = {MakeStack("I_WOOD", 1, 0.0)}; }, Storage},
        {"1001 stacks", [&](FCamp& C) { Append(WithChest(C).Contents, 1001, MakeStack("I_HERB", 1, 0.0)); }, Storage},
        {"unknown stored item", [&](FCamp& C) {
             FKRVStack Stack = MakeStack("I_WOOD", 1, 0.0);
             Stack.ItemId = FName("I_NOPE");
             WithChest(C).Contents = {Stack};
         }, Stored},
        {"stored count 0", [&](FCamp& C) {
             FKRVStack Stack = MakeStack("I_WOOD", 1, 0.0);
             Stack.Count = 0;
             WithChest(C).Contents = {Stack};
         }, Stored},
        {"stored instance twice", [&](FCamp& C) {
             // Both entries are copies of one stack and share its instance. The 1001 stacks above
             // are copies too, yet they give the storage message, so the chest's limits are
             // checked before duplicates.
             const FKRVStack Stack = MakeStack("I_WOOD", 1, 0.0);
             WithChest(C).Contents = {Stack, Stack};
         }, Stored},
    });
}

namespace
{
// The draws below use RandHelper(10), so a kind added here is not picked until that number grows
// in both places.
const char* const RandomKinds[] = {"B_FOUNDATION_WOOD", "B_WALL_WOOD",           "B_DOOR_FRAME_WOOD",     "B_DOOR_WOOD",
                                   "B_CHEST_SMALL",     "B_HABITAT",             "B_STATION_S_WORKBENCH", "B_STATION_S_TANNERY",
                                   "B_STATION_S_KITCHEN", "B_STATION_S_TROUGH"};

// A random plan of one of the owners, with a fitting support when the owner has one in that cell.
FKRVBuildRecord RandomPlan(const FKRVWorldRecord& W, const TArray<FString>& Owners, FRandomStream& Rng)
{
    // Draws a plan that has a fair chance of being legal but no guarantee: cell, edge, overlap and
    // limits are left to the validator.
    const FString& Owner = Owners[static_cast<size_t>(Rng.RandHelper(Num(Owners)))];
    const char* Kind = RandomKinds[Rng.RandHelper(10)];
    // Shifts go to chests and stations alone, about half of the time, because a shifted wall is
    // refused at once. Foundations likewise keep rotation 0.
    const bool bShift = Rng.RandHelper(2) == 0 && (FName(Kind) == FName("B_CHEST_SMALL") || FName(Kind).ToString().starts_with("B_STATION"));
    FKRVBuildRecord R = MakeCompletePiece(Kind, Owner, Rng.RandRange(-7, -3), Rng.RandRange(3, 7), FName(Kind) == FName("B_FOUNDATION_WOOD") ? 0 : Rng.RandHelper(4),
                                          FGuid(), bShift ? Rng.RandRange(-1, 1) : 0, bShift ? Rng.RandRange(-1, 1) : 0);
    const FName Wanted(FName(Kind) == FName("B_DOOR_WOOD") ? "B_DOOR_FRAME_WOOD" : "B_FOUNDATION_WOOD");
    // These pointers refer into W.Builds and hold only while it does not change. The plan takes
    // the support's id and rotation by value before it returns.
    TArray<const FKRVBuildRecord*> Supports;
    for (const FKRVBuildRecord& B : W.Builds)
        if (B.Definition == Wanted && B.CellX == R.CellX && B.CellY == R.CellY && EqualsIgnoreCase(B.Owner, Owner) && B.Stage == FName("Complete"))
            Supports.push_back(&B);
    // Without a fitting support the plan goes out with none, and the validator refuses it. A door
    // also takes over its frame's rotation, since any other is refused.
    if (R.Definition != FName("B_FOUNDATION_WOOD") && !Supports.empty())
    {
        const FKRVBuildRecord& Support = *Supports[static_cast<size_t>(Rng.RandHelper(Num(Supports)))];
        R.Support = Support.Id;
        if (R.Definition == FName("B_DOOR_WOOD"))
            R.Rotation = Support.Rotation;
    }
    return R;
}

// A world grown by random plans that ValidatePlacement accepts with Existing false.
FKRVWorldRecord GrowRandomCamp(int32 Seed, int32 Attempts, int32* OutAccepted = nullptr)
{
    // The seed fixes the whole run, so a failure can be repeated from the numbers in its message.
    FRandomStream Rng(Seed);
    FKRVWorldRecord W = MakeCommittedNewWorld("Local");
    TArray<FString> Owners;
    for (int32 I = 0; I < 3; ++I)
    {
        Owners.push_back(Profile(Printf("random-owner-%d", I).c_str()));
        AddPlayer(W, Owners.back());
    }
    int32 Accepted = 0;
    for (int32 I = 0; I < Attempts; ++I)
    {
        const FKRVBuildRecord Plan = RandomPlan(W, Owners, Rng);
        FString Reason;
        // Refusals are expected and skipped. They never reach the world, so later plans build on
        // accepted pieces alone.
        if (!ValidatePlacement(W, Plan, Reason, false))
            continue;
        W.Builds.push_back(Plan);
        ++Accepted;
        FString Error;
        // The whole world is checked after each acceptance, not at the end, because a new piece
        // can make an older one illegal. This way the message names the piece that did it.
        EXPECT_TRUE(FKRVWorldRecord::Validate(W, "Local", HashItemDefinitions(), Error))
            << "seed " << Seed << " after " << Plan.Definition.ToString() << " at " << Plan.CellX << "," << Plan.CellY << " r" << Plan.Rotation << ": "
            << Error;
    }
    if (OutAccepted)
        *OutAccepted = Accepted;
    return W;
}
} // namespace

// Ties the two validators together: what placement lets in, the record check must not refuse. The
// lower bound of 60 accepted pieces keeps the test from passing on nearly empty camps.
TEST(CampRecords, RandomLegalPlacementsKeepTheWorldValid)
{
    for (int32 Seed : {1, 2, 3})
    {
        int32 Accepted = 0;
        GrowRandomCamp(Seed, 1500, &Accepted);
        EXPECT_GT(Accepted, 60) << "seed " << Seed;
    }
}

// Compares the index with the plain loop on worlds that are mostly built legally and then damaged.
// Agreement on legal worlds alone would not show that both find the same first error.
TEST(CampRecords, NeighbourIndexAnswersAsThePlainLoop)
{
    FRandomStream Rng(77);
    int32 Refused = 0;
    for (int32 Round = 0; Round < 60; ++Round)
    {
        FKRVWorldRecord W = GrowRandomCamp(100 + Round, 300);
        // Then break it at random: moved, turned, shifted, restaged, swung, copied and garbage pieces.
        const int32 Edits = Rng.RandRange(1, 6);
        // The check for an empty world protects the random pick below, which needs at least one
        // piece.
        for (int32 E = 0; E < Edits && !W.Builds.empty(); ++E)
        {
            FKRVBuildRecord& B = W.Builds[static_cast<size_t>(Rng.RandHelper(Num(W.Builds)))];
            switch (Rng.RandHelper(8))
            {
            case 0: B.CellX += Rng.RandRange(-1, 1); break;
            case 1: B.Rotation = Rng.RandHelper(4); break;
            case 2: B.OffsetX = Rng.RandRange(-1, 1); break;
            case 3: B.Stage = FName(Rng.RandHelper(2) ? "Cancelled" : "Building"); break;
            case 4: B.DoorAlpha = Rng.FRand(); break;
            // The plan is complete before the push. The push may invalidate B, which is not used
            // again in this pass.
            case 5: W.Builds.push_back(RandomPlan(W, W.Players.GetKeys(), Rng)); break;
            case 6: B.Definition = FName(RandomKinds[Rng.RandHelper(10)]); break;
            // Extreme cells at both ends of int32: looking up the neighbour one cell further would
            // overflow unless the range is checked first.
            default: B.CellY = Rng.RandHelper(2) ? INT32_MIN : INT32_MAX; break;
            }
        }
        TSet<FGuid> Indexed, Plain;
        FString IndexedError, PlainError;
        const bool bIndexed = ValidateCampRecordsIn(W, Indexed, IndexedError, true);
        EXPECT_EQ(bIndexed, ValidateCampRecordsIn(W, Plain, PlainError, false)) << "round " << Round;
        EXPECT_EQ(IndexedError, PlainError) << "round " << Round;
        // The sets of ids that both modes hand back must match as well, for refused worlds as for
        // valid ones.
        EXPECT_TRUE(Indexed == Plain) << "round " << Round;
        Refused += bIndexed ? 0 : 1;
    }
    // Both outcomes were exercised.
    EXPECT_GT(Refused, 10);
    // 60 is the number of rounds, so at least one damaged world must still be valid. Change both
    // together.
    EXPECT_LT(Refused, 60);
}
