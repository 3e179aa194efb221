// The two local preference files: the strict codecs, and the load and save rules on a folder of
// the test's own, with injected disk failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Interface/KRVLocalOptions.h"
#include "Paths.h"
#include "PlatformFile.h"

namespace
{
// Tests compare the whole sentence, so a changed letter in the codec's message fails them.
const FString OptionsInvalid = "Opciones invalidas; se usan valores de sesion. Inicio restaura conservando el archivo.";
const FString GuideInvalid =
    "Ayuda local invalida conservada. Guia y texto usan valores de sesion; guardar la partida sigue disponible.";

// Binary mode keeps CRLF and odd bytes as they are, so equal strings mean identical files. A path
// that cannot be opened gives an empty string, not an error.
FString ReadBytes(const FString& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// The old content is dropped first, and the stream closes on return, so the next load sees the
// full bytes. It writes through the standard stream, outside the platform file layer that
// SaveFailures replaces.
void WriteBytes(const FString& Path, const FString& Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Bytes;
}

// Each test works in a folder of its own, made in SetUp and removed in TearDown, so no preference
// file of the project is touched and tests cannot see each other's files.
class LocalOptions : public testing::Test
{
protected:
    FString Root, Folder;
    void SetUp() override
    {
        // The new guid keeps runs apart that share the same saved directory.
        Root = FPaths::ProjectSavedDir() + "LocalOptionsTest_" + FGuid::NewGuid().ToString();
        Folder = Root + "/Settings";
        ASSERT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Folder));
    }
    // It removes Root and not just Folder, because Save also puts a file beside the settings
    // folder. The quotes keep a path with spaces in one piece.
    void TearDown() override { std::system(("rm -rf '" + Root + "'").c_str()); }
    FString OptionsPath() const { return Folder + "/LocalOptions.json"; }
    FString GuidePath() const { return Folder + "/FirstSessionOptions_0_15.json"; }
    // The folder's names containing Part.
    int32 CountNamed(const FString& Part) const
    {
        TArray<FPlatformDirectoryEntry> Entries;
        FPlatformFileManager::GetDefault().ListDirectory(Folder, Entries);
        int32 N = 0;
        for (const FPlatformDirectoryEntry& E : Entries)
            N += E.Name.find(Part) != FString::npos ? 1 : 0;
        return N;
    }
    static FKRVLocalOptions Opt(double Sensitivity, bool bInvert, int32 Fps)
    {
        FKRVLocalOptions O;
        O.MouseSensitivity = Sensitivity;
        O.InvertY = bInvert;
        O.MaxFPS = Fps;
        return O;
    }
};

// Decodes tables of texts, then tests the nesting and length limits and the exact encoded bytes.
// No file is involved, so a failure here lies in the codec and not in the load or save rules.
TEST_F(LocalOptions, Codec)
{
    struct FCase
    {
        const char* Text;
        bool bValid;
    };
    // The accepted rows show the tolerance: 1.0, 60.0 and 6e1 count as whole numbers, member names
    // may use any case, and a leading byte order mark is skipped. Among the refused ones, 1e999
    // overflows a double, MAXFPS repeats maxFPS in another case, and the doubled invertY stands in
    // place of maxFPS, so the member count is still four.
    const FCase OptionCases[] = {
        {"{\"format\":1,\"mouseSensitivity\":0.3,\"invertY\":false,\"maxFPS\":60}", true},
        {"{\"format\":1.0,\"mouseSensitivity\":2,\"invertY\":true,\"maxFPS\":60.0}", true},
        {"{\"FORMAT\":1,\"MouseSensitivity\":0.25,\"INVERTY\":false,\"maxfps\":6e1}", true},
        {"\xEF\xBB\xBF{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":120}", true},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60,\"extra\":0}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":90}", false},
        {"{\"format\":1,\"mouseSensitivity\":2.5,\"invertY\":false,\"maxFPS\":60}", false},
        {"{\"format\":2,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":0,\"maxFPS\":60}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":\"60\"}", false},
        {"{\"format\":1,\"mouseSensitivity\":1e999,\"invertY\":false,\"maxFPS\":60}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60,\"MAXFPS\":30}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"invertY\":true}", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false}", false},
        {"[1,2,3,4]", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60} x", false},
        {"{\"format\":1,\"mouseSensitivity\":1,\"invertY\":false,\"maxFPS\":60,\"k\":\"\xC3\x28\"}", false},
        {"", false},
    };
    for (const FCase& C : OptionCases)
    {
        SCOPED_TRACE(C.Text);
        // No row decodes to these values, so a partly written result would show.
        FKRVLocalOptions O = Opt(1.75, true, 30);
        // A successful decode has to clear this text, not merely leave it alone.
        FString Error = "stale";
        EXPECT_EQ(DecodeLocalOptions(C.Text, O, Error), C.bValid);
        EXPECT_EQ(Error, C.bValid ? FString() : OptionsInvalid);
        if (!C.bValid)
        {
            EXPECT_TRUE(O == Opt(1.75, true, 30)) << "a refused text changes nothing";
        }
    }
    // A scale of 1.25 passes while 1.2 is refused, so the scale is not just any number in a range.
    // The quoted "1.5" is refused although the text reads as a number.
    const FCase GuideCases[] = {
        {"{\"format\":1,\"guideVisible\":false,\"textScale\":1.25}", true},
        {"{\"format\":1,\"guideVisible\":true,\"textScale\":1.2}", false},
        {"{\"format\":2,\"guideVisible\":true,\"textScale\":1}", false},
        {"{\"format\":1,\"guideVisible\":0,\"textScale\":1}", false},
        {"{\"format\":1,\"guideVisible\":true,\"textScale\":1,\"GUIDEVISIBLE\":false}", false},
        {"{\"format\":1,\"guideVisible\":true,\"textScale\":\"1.5\"}", false},
    };
    for (const FCase& C : GuideCases)
    {
        SCOPED_TRACE(C.Text);
        FKRVFirstSessionOptions O;
        // The row with scale 1.2 says true here, so a decoder that stored the flag before checking
        // the scale would be caught.
        O.GuideVisible = false;
        O.TextScale = 1.5;
        FString Error = "stale";
        EXPECT_EQ(DecodeFirstSessionOptions(C.Text, O, Error), C.bValid);
        EXPECT_EQ(Error, C.bValid ? FString() : GuideInvalid);
        if (!C.bValid)
        {
            EXPECT_TRUE(!O.GuideVisible && O.TextScale == 1.5);
        }
    }

    // Deep nesting is refused, not followed.
    FKRVLocalOptions O;
    FString Error;
    // The text has 1,200 characters and its brackets balance, so neither the length limit nor a
    // missing bracket explains the refusal.
    EXPECT_FALSE(DecodeLocalOptions(FString(600, '[') + FString(600, ']'), O, Error));

    // The limit counts characters: valid JSON padded to 8,192 is accepted, to 8,193 refused.
    const FString Valid = EncodeLocalOptions(Opt(0.5, true, 30));
    const FString ValidGuide = EncodeFirstSessionOptions(FKRVFirstSessionOptions());
    // Trailing whitespace is legal JSON, so padding changes the length and nothing else. The
    // subtraction needs an encoded text shorter than 8,192, as sizes are unsigned and would wrap.
    EXPECT_TRUE(DecodeLocalOptions(Valid + FString(8192 - Valid.size(), ' '), O, Error));
    EXPECT_TRUE(O == Opt(0.5, true, 30));
    EXPECT_FALSE(DecodeLocalOptions(Valid + FString(8193 - Valid.size(), ' '), O, Error));
    FKRVFirstSessionOptions G;
    // The guide text is padded with line breaks instead of spaces, and the same limit holds.
    EXPECT_TRUE(DecodeFirstSessionOptions(ValidGuide + FString(8192 - ValidGuide.size(), '\n'), G, Error));
    EXPECT_FALSE(DecodeFirstSessionOptions(ValidGuide + FString(8193 - ValidGuide.size(), '\n'), G, Error));

    // Encode: "format" first, the members in order, tabs and CRLF, no byte order mark.
    EXPECT_EQ(Valid, "{\r\n\t\"format\": 1,\r\n\t\"mouseSensitivity\": 0.5,\r\n\t\"invertY\": true,\r\n\t\"maxFPS\": 30\r\n}");
    // A whole scale is written as 1 without a fraction, and no line break follows the closing
    // brace.
    EXPECT_EQ(ValidGuide, "{\r\n\t\"format\": 1,\r\n\t\"guideVisible\": true,\r\n\t\"textScale\": 1\r\n}");
}

TEST_F(LocalOptions, LoadLimitCountsBytes)
{
    // 8,192 characters, but "ó" takes two bytes: the file is over the byte limit and not read.
    const FString Valid = EncodeLocalOptions(Opt(0.75, false, 120));
    // 8,191 characters plus one of two bytes make 8,192 characters in 8,193 bytes. The last
    // character is not JSON either, so the size sentence expected below also shows that the size
    // is checked before the content.
    FString Text = Valid + FString(8191 - Valid.size(), ' ') + "\xC3\xB3";
    // Guards the premise: if the text were longer than 8,192 characters, a limit on characters
    // would refuse it too and the test would prove nothing.
    ASSERT_EQ(Utf8Len(Text), 8192);
    WriteBytes(OptionsPath(), Text);
    FKRVLocalOptions O = Opt(1.5, true, 30);
    FString Error;
    EXPECT_FALSE(LoadLocalOptions(Folder, O, Error));
    EXPECT_EQ(Error, "Archivo de opciones demasiado grande; se conserva.");
    EXPECT_TRUE(O == Opt(1.5, true, 30));
    // Exactly 8192 bytes of a valid file load.
    WriteBytes(OptionsPath(), Valid + FString(8192 - Valid.size(), ' '));
    EXPECT_TRUE(LoadLocalOptions(Folder, O, Error));
    EXPECT_TRUE(O == Opt(0.75, false, 120));
}
// One long story in which each step starts from the files the previous one left, so steps cannot
// be moved freely. It goes from missing files through invalid and oversized ones to things that
// are not regular files.
TEST_F(LocalOptions, Save)
{
    FString Error, Copy;
    // Differs from the defaults in each member, so the load below must really write them.
    FKRVLocalOptions O = Opt(1.5, true, 30);
    // Starts as true so that the load has to store false.
    bool bExists = true;

    // Missing: the defaults, and the first save creates the file.
    EXPECT_TRUE(LoadLocalOptions(Folder, O, Error, &bExists));
    EXPECT_FALSE(bExists);
    EXPECT_TRUE(O == FKRVLocalOptions());
    EXPECT_TRUE(SaveLocalOptions(Folder, Opt(0.5, true, 120), false, Error, Copy)) << Error;
    EXPECT_TRUE(LoadLocalOptions(Folder, O, Error, &bExists));
    EXPECT_TRUE(bExists && O == Opt(0.5, true, 120));
    FKRVFirstSessionOptions G;
    G.GuideVisible = false;
    G.TextScale = 1.25;
    EXPECT_TRUE(SaveFirstSessionOptions(Folder, G, Error)) << Error;
    FKRVFirstSessionOptions GBack;
    EXPECT_TRUE(LoadFirstSessionOptions(Folder, GBack, Error));
    EXPECT_TRUE(!GBack.GuideVisible && GBack.TextScale == 1.25);
    // A save goes through a .pending_ file first, and a successful one leaves none behind.
    EXPECT_EQ(CountNamed(".pending_"), 0);

    // An invalid file survives a change; the reset keeps a byte-identical copy, then writes the defaults.
    const FString Garbage = "{\"format\":1,\"maxFPS\":60,\"maxFPS\":30}\x01\xFF";
    // The text repeats maxFPS and ends in bytes that are not valid UTF-8. A copy made by decoding
    // and encoding again would differ from it.
    WriteBytes(OptionsPath(), Garbage);
    // The fourth argument is false, an ordinary change, so the invalid file wins even over valid
    // new options.
    EXPECT_FALSE(SaveLocalOptions(Folder, Opt(0.75, false, 60), false, Error, Copy));
    EXPECT_EQ(Error, "Archivo invalido conservado. Inicio restaura con una copia.");
    EXPECT_EQ(ReadBytes(OptionsPath()), Garbage);
    EXPECT_TRUE(SaveLocalOptions(Folder, FKRVLocalOptions(), true, Error, Copy)) << Error;
    EXPECT_EQ(FPaths::GetPath(Copy), Folder);
    // Between "rejected_" and ".json" stand 32 characters, the length of a guid printed without
    // separators.
    EXPECT_EQ(FPaths::GetCleanFilename(Copy).size(), FString("LocalOptions.rejected_.json").size() + 32);
    EXPECT_EQ(ReadBytes(Copy), Garbage);
    EXPECT_TRUE(LoadLocalOptions(Folder, O, Error));
    EXPECT_TRUE(O == Opt(1.0, false, 60));

    // A 2 MiB invalid file: never copied, never replaced.
    const FString Big(2 * 1048576, 'x');
    WriteBytes(OptionsPath(), Big);
    // Even a reset is refused here, since replacing the file would lose content that was not
    // copied.
    EXPECT_FALSE(SaveLocalOptions(Folder, FKRVLocalOptions(), true, Error, Copy));
    EXPECT_EQ(Error, "Archivo invalido demasiado grande; se conserva para revision manual.");
    EXPECT_EQ(ReadBytes(OptionsPath()), Big);
    // The one copy is from the earlier reset; this attempt added none, not even a partial one.
    EXPECT_EQ(CountNamed(".rejected_"), 1);

    // A guide file of 8,193 bytes is too large and never rewritten.
    const FString BigGuide(8193, ' ');
    WriteBytes(GuidePath(), BigGuide);
    EXPECT_FALSE(SaveFirstSessionOptions(Folder, FKRVFirstSessionOptions(), Error));
    EXPECT_EQ(Error, "Ayuda local demasiado grande; se conserva. Se usan valores de sesion.");
    EXPECT_EQ(ReadBytes(GuidePath()), BigGuide);

    // A FIFO in place of a file is never opened (it would block): the read sentence.
    ASSERT_EQ(unlink(OptionsPath().c_str()), 0);
    // Opening a FIFO for reading waits for a writer, so code that opens before checking the file
    // type would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(OptionsPath().c_str(), 0644), 0);
    // O still holds the defaults from the reset above, which would hide a load that falls back to
    // them.
    O = Opt(1.5, true, 30);
    EXPECT_FALSE(LoadLocalOptions(Folder, O, Error));
    EXPECT_EQ(Error, "No se pudieron leer las opciones; se conserva el archivo.");
    EXPECT_TRUE(O == Opt(1.5, true, 30));
    // An ordinary save looks at the existing entry first and treats one it cannot read as an
    // invalid file to keep.
    EXPECT_FALSE(SaveLocalOptions(Folder, FKRVLocalOptions(), false, Error, Copy));
    EXPECT_EQ(Error, "Archivo invalido conservado. Inicio restaura con una copia.");
    ASSERT_EQ(unlink(GuidePath().c_str()), 0);
    ASSERT_EQ(mkfifo(GuidePath().c_str(), 0644), 0);
    EXPECT_FALSE(LoadFirstSessionOptions(Folder, G, Error));
    EXPECT_EQ(Error, "No se pudo leer la ayuda local; el archivo se conserva.");

    // A folder in place of the file.
    ASSERT_EQ(unlink(OptionsPath().c_str()), 0);
    ASSERT_EQ(mkdir(OptionsPath().c_str(), 0755), 0);
    EXPECT_FALSE(LoadLocalOptions(Folder, O, Error));
    EXPECT_EQ(Error, "La ruta de opciones es una carpeta; se usan ajustes de sesion.");
    // A reset does not help against a folder: the answer is the general save sentence, and no
    // rejected copy is mentioned.
    EXPECT_FALSE(SaveLocalOptions(Folder, FKRVLocalOptions(), true, Error, Copy));
    EXPECT_EQ(Error, "No se pudieron guardar las opciones. Solo se aplican a esta sesion.");
    ASSERT_EQ(unlink(GuidePath().c_str()), 0);
    ASSERT_EQ(mkdir(GuidePath().c_str(), 0755), 0);
    EXPECT_FALSE(LoadFirstSessionOptions(Folder, G, Error));
    EXPECT_EQ(Error, "La ruta de ayuda local es una carpeta. Se usan valores de sesion.");

    // A regular file in place of the settings folder: the defaults load, saving says why it cannot.
    const FString Blocked = Root + "/Blocked";
    WriteBytes(Blocked, "not a folder");
    // A path below a regular file cannot exist, so the load takes the options as missing, which is
    // a success with defaults.
    EXPECT_TRUE(LoadLocalOptions(Blocked, O, Error));
    EXPECT_TRUE(O == FKRVLocalOptions());
    EXPECT_FALSE(SaveLocalOptions(Blocked, Opt(0.5, false, 60), false, Error, Copy));
    EXPECT_EQ(Error, "No se pudieron guardar las opciones. Solo se aplican a esta sesion.");
    EXPECT_FALSE(SaveFirstSessionOptions(Blocked, FKRVFirstSessionOptions(), Error));
    EXPECT_EQ(Error, "No se pudo guardar la ayuda. Solo cambia esta sesion; guardar la partida sigue disponible.");
    EXPECT_EQ(ReadBytes(Blocked), "not a folder");
}

// Each row lets one disk operation fail during one save and checks three things: the sentence, the
// .pending_ files left over, and whether the target still has its old bytes.
TEST_F(LocalOptions, SaveFailures)
{
    struct FCase
    {
        const char* What;
        bool bGuide;
        bool bInvalidFirst; // the options file holds garbage and the save is a reset
        EPlatformFileOp Op;
        const char* Pattern;
        // Which matching call fails: 1 is the first, 2 lets one pass before failing.
        int32 Nth;
        const char* Sentence;
        int32 PendingLeft;
        // False where the fault comes after the rename, when the new bytes are already in place.
        bool bTargetUnchanged;
    };
    // The rows follow the order of a save: write and flush the pending file, rename it, flush the
    // folder, read the result back. Opening the target fails at the second call because the first
    // is the look at the existing file. For a rejected copy the first open creates it and the
    // second reads it back. After a failed rename the options keep their pending file, while the
    // guide leaves none.
    const FCase Cases[] = {
        {"write", false, false, EPlatformFileOp::Write, "*.pending_*", 1,
         "No se pudieron confirmar las opciones. Solo se aplican a esta sesion.", 1, true},
        {"fdatasync", false, false, EPlatformFileOp::Fdatasync, "*.pending_*", 1,
         "No se pudieron confirmar las opciones. Solo se aplican a esta sesion.", 1, true},
        {"rename", false, false, EPlatformFileOp::RenameReplace, "*", 1,
         "No se pudieron sustituir las opciones; el archivo anterior se conserva.", 1, true},
        {"folder flush", false, false, EPlatformFileOp::SyncDirectory, "*", 1,
         "No se pudieron sustituir las opciones; el archivo anterior se conserva.", 0, false},
        {"verify read", false, false, EPlatformFileOp::Open, "*/LocalOptions.json", 2,
         "No se pudo verificar la copia de opciones guardada.", 0, false},
        {"invalid file read", false, true, EPlatformFileOp::Open, "*/LocalOptions.json", 2,
         "No se pudo leer el archivo invalido para conservarlo.", 0, true},
        {"copy write", false, true, EPlatformFileOp::Write, "*.rejected_*", 1,
         "No se pudo confirmar la copia del archivo invalido.", 0, true},
        {"copy flush", false, true, EPlatformFileOp::Fdatasync, "*.rejected_*", 1,
         "No se pudo confirmar la copia del archivo invalido.", 0, true},
        {"copy read-back", false, true, EPlatformFileOp::Open, "*.rejected_*", 2,
         "No se pudo conservar el archivo invalido; no se ha sustituido.", 0, true},
        {"copy read-back bytes", false, true, EPlatformFileOp::Read, "*.rejected_*", 1,
         "No se pudo conservar el archivo invalido; no se ha sustituido.", 0, true},
        {"guide write", true, false, EPlatformFileOp::Write, "*.pending_*", 1,
         "No se pudo confirmar la ayuda local. Solo cambia esta sesion.", 1, true},
        {"guide fdatasync", true, false, EPlatformFileOp::Fdatasync, "*.pending_*", 1,
         "No se pudo confirmar la ayuda local. Solo cambia esta sesion.", 1, true},
        {"guide rename", true, false, EPlatformFileOp::RenameReplace, "*", 1,
         "No se pudo sustituir la ayuda local; la copia anterior se conserva.", 0, true},
        {"guide folder flush", true, false, EPlatformFileOp::SyncDirectory, "*", 1,
         "No se pudo sustituir la ayuda local; la copia anterior se conserva.", 0, false},
        {"guide verify read", true, false, EPlatformFileOp::Open, "*/FirstSessionOptions_0_15.json", 2,
         "No se pudo verificar la ayuda guardada. Guardar la partida sigue disponible.", 0, false},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.What);
        // Starting from an empty folder keeps one row's leftovers out of the next row's count.
        std::system(("rm -rf '" + Folder + "' && mkdir -p '" + Folder + "'").c_str());
        FString Error, Copy;
        FKRVFirstSessionOptions G;
        // Both files exist before the fault, so each row has earlier content that could be lost.
        ASSERT_TRUE(SaveLocalOptions(Folder, Opt(0.5, true, 120), false, Error, Copy));
        ASSERT_TRUE(SaveFirstSessionOptions(Folder, G, Error));
        // Well-formed JSON, but invalid as options because members are missing.
        if (C.bInvalidFirst)
            WriteBytes(OptionsPath(), "{\"format\":1}");
        const FString Target = C.bGuide ? GuidePath() : OptionsPath();
        const FString Before = ReadBytes(Target);
        {
            // The block ends the injection before the checks, so CountNamed lists the folder
            // through the normal layer. Scope is declared after Faults and is therefore destroyed
            // first, while the object it refers to still exists.
            FFaultInjectingPlatformFile Faults;
            FScopedPlatformFile Scope(Faults);
            Faults.AddFault({C.Op, C.Pattern, C.Nth});
            // The new values must differ from those saved above, for options as well as guide.
            // Otherwise the old and new bytes would be equal and the last check could not tell
            // them apart.
            G.GuideVisible = false;
            const bool bSaved = C.bGuide ? SaveFirstSessionOptions(Folder, G, Error)
                                         : SaveLocalOptions(Folder, Opt(0.25, false, 30), C.bInvalidFirst, Error, Copy);
            EXPECT_FALSE(bSaved);
            // Proves that the fault was reached, so the failed save is not due to something else.
            EXPECT_EQ(Faults.GetInjectedCount(), 1);
        }
        EXPECT_EQ(Error, C.Sentence);
        EXPECT_EQ(CountNamed(".pending_"), C.PendingLeft);
        EXPECT_EQ(ReadBytes(Target) == Before, C.bTargetUnchanged);
    }
}
} // namespace
