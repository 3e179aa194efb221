/*
 * Checks the SHA-256 helpers, starting from known vectors and the form of the output. The one-shot
 * digest of a string then serves as the reference for the streamed digest, the digest of a file on
 * disk and the digest of the item definitions. Failure has one form throughout, an empty string,
 * so the tests compare against "" for bad lengths, absent files and a stream already finished. The
 * last test redirects the process-wide project paths and has to put them back.
 */
#include <gtest/gtest.h>

#include "Records/KRVPrototype.h"

TEST(Digests, KnownVectorsAndForm)
{
    const FString Empty = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    EXPECT_EQ(Sha256HexOfString(""), Empty);
    // A null pointer is accepted when the length is 0 and gives the digest of empty input, unlike
    // the negative length below, which gives no digest.
    EXPECT_EQ(Sha256Hex(nullptr, 0), Empty);
    EXPECT_EQ(Sha256HexOfString("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // Non-ASCII text hashes its UTF-8 bytes.
    const unsigned char Utf8[] = {'a', 0xC3, 0xB3};
    EXPECT_EQ(Sha256HexOfString("a\xC3\xB3"), Sha256Hex(Utf8, 3));
    EXPECT_EQ(Sha256Hex("x", -1), "");
    for (const FString& D : {Empty, Sha256HexOfString("a\xC3\xB3")})
    {
        // 32 bytes at two hex digits each.
        EXPECT_EQ(D.size(), 64u);
        EXPECT_EQ(D.find_first_not_of("0123456789ABCDEF"), FString::npos);
    }
}

// A digest taken over pieces equals the one of the joined bytes, wherever the cuts fall (inside a
// UTF-8 sequence, at a block of the hash, empty pieces); it is taken once.
TEST(Digests, StreamOverPiecesEqualsOneShot)
{
    FString Text;
    for (int32 I = 0; I < 5000; ++I)
        Text += Printf("%d\xC3\xA9\"", I * 7919);
    const FString Whole = Sha256HexOfString(Text);
    // Each row holds ascending absolute offsets. {0} makes the first piece empty, the repeated 128
    // an empty piece in the middle, and Text.size() an empty last one.
    const std::vector<std::vector<size_t>> Cuts = {{}, {0}, {1}, {63, 64, 65}, {64, 128, 128, 4096}, {Text.size() / 2 + 1}, {Text.size()}};
    for (const auto& Row : Cuts)
    {
        FSha256Stream Stream;
        size_t At = 0;
        for (const size_t Cut : Row)
        {
            // Row {63, 64, 65} feeds bytes 0-62, then 63, then 64; the rest follows after the
            // loop.
            Stream.Update(FStringView(Text).substr(At, Cut - At));
            At = Cut;
        }
        Stream.Update(FStringView(Text).substr(At));
        EXPECT_EQ(Stream.Final(), Whole) << Row.size();
        EXPECT_EQ(Stream.Final(), "") << "a digest is taken once";
    }
    FSha256Stream Empty;
    EXPECT_EQ(Empty.Final(), Sha256HexOfString(""));
}

TEST(Digests, FilesAreHashedAsStoredAndNeverCached)
{
    const FString Dir = FPaths::ProjectSavedDir();
    const FString Plain = Dir + "plain.json", WithBom = Dir + "bom.json";
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{}", Plain));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("\xEF\xBB\xBF{}", WithBom));
    EXPECT_EQ(Sha256HexOfFile(Plain), Sha256HexOfString("{}"));
    // The three BOM bytes count towards the digest.
    EXPECT_NE(Sha256HexOfFile(WithBom), Sha256HexOfFile(Plain));
    EXPECT_EQ(Sha256HexOfFile(Dir + "missing.json"), "");
    EXPECT_EQ(Sha256HexOfFile(Dir), "");
    // Same path, new content: a digest remembered by path would still be the one of "{}".
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"a\":1}", Plain));
    EXPECT_EQ(Sha256HexOfFile(Plain), Sha256HexOfString("{\"a\":1}"));
}

TEST(Digests, DefinitionFileDigestFollowsTheFile)
{
    // Work on a project copy of our own so the real content stays untouched.
    const FString Project = FPaths::ProjectSavedDir() + "Project/";
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Project + "Content/Data", true));
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Project + "Config", true));
    // Read before the paths are redirected, so it can be set again after each reset.
    const FString Saved = FPaths::ProjectSavedDir();
    const FString Items = Project + "Content/Data/PrototypeItems.json";
    FCommandLine::Set("-ProjectDir=" + Project);
    FPaths::ResetForTests();
    FPaths::SetProjectSavedDir(Saved);
    EXPECT_EQ(HashItemDefinitions(), "");
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"items\":[]}", Items));
    EXPECT_EQ(HashItemDefinitions(), Sha256HexOfString("{\"items\":[]}"));
    ASSERT_TRUE(IFileManager::Get().Delete(Items));
    EXPECT_EQ(HashItemDefinitions(), "");
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"items\":[1]}", Items));
    EXPECT_EQ(HashItemDefinitions(), Sha256HexOfString("{\"items\":[1]}"));
    // No build definitions were written to this project, so there is nothing to hash.
    EXPECT_EQ(HashBuildDefinitions(), "");
    // Later tests in this process share the command line and paths.
    FCommandLine::Set(FString());
    FPaths::ResetForTests();
    FPaths::SetProjectSavedDir(Saved);
}
