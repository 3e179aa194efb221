/*
 * Computes SHA-256 digests as 64 uppercase hexadecimal digits over memory, text, files and
 * streamed pieces, and derives GUIDs from them. The one-shot functions end in Sha256Hex, while
 * FSha256Stream keeps an OpenSSL context that takes any number of Update calls and then one Final.
 * A digest that fails comes back as an empty string, so two failures compare equal unless the
 * caller tests for that first.
 */
#include <openssl/evp.h>

#include "Records/KRVPrototype.h"

namespace
{
FString DigestHex(const unsigned char* Digest)
{
    static const char Hex[] = "0123456789ABCDEF";
    FString Out(64, '0');
    for (unsigned int I = 0; I < 32; ++I)
    {
        // High half of the byte first: 0x3F at index 0 writes '3' and then 'F'.
        Out[2 * I] = Hex[Digest[I] >> 4];
        Out[2 * I + 1] = Hex[Digest[I] & 0xF];
    }
    return Out;
}
} // namespace

FString Sha256Hex(const void* Bytes, int32 Length)
{
    if (Length < 0 || (Length > 0 && !Bytes))
        return FString();
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    // Zero length is legal, even with null Bytes; this byte gives OpenSSL a valid pointer and is
    // not read.
    static const unsigned char Empty = 0;
    if (EVP_Digest(Length > 0 ? Bytes : &Empty, static_cast<size_t>(Length), Digest, &DigestLength, EVP_sha256(), nullptr) != 1 ||
        DigestLength != 32)
        return FString();
    return DigestHex(Digest);
}

FSha256Stream::FSha256Stream() : Context(EVP_MD_CTX_new())
{
    bOk = Context && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(Context), EVP_sha256(), nullptr) == 1;
}

FSha256Stream::~FSha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(Context)); }

// Failure is sticky: after one failed update the later ones do nothing and Final returns an empty
// string.
void FSha256Stream::Update(FStringView Bytes)
{
    if (bOk && !Bytes.empty())
        bOk = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(Context), Bytes.data(), Bytes.size()) == 1;
}

FString FSha256Stream::Final()
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    const bool bDone = bOk && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(Context), Digest, &DigestLength) == 1 && DigestLength == 32;
    // The context is spent now, so a second Final returns an empty string and later updates are
    // ignored.
    bOk = false;
    return bDone ? DigestHex(Digest) : FString();
}

FString Sha256HexOfString(FStringView Text)
{
    // FString already holds UTF-8: the bytes are hashed as they are.
    if (Text.size() > static_cast<size_t>(INT32_MAX))
        return FString();
    return Sha256Hex(Text.data(), static_cast<int32>(Text.size()));
}

FGuid DeriveGuid(FStringView Text)
{
    // The first 32 digits as four 32-bit words, most significant digit first.
    FGuid Out;
    // The temporary string lives until the end of this statement, so the view stays valid during
    // Parse.
    FGuid::Parse(FStringView(Sha256HexOfString(Text)).substr(0, 32), Out);
    return Out;
}

FString Sha256HexOfFile(const FString& Path)
{
    TArray<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, Path, INT32_MAX))
        return FString();
    return Sha256Hex(Bytes.data(), static_cast<int32>(Bytes.size()));
}

namespace
{
// Read again on every call: a definition file changed on disk changes every later digest.
FString HashContentFile(const char* Relative) { return Sha256HexOfFile(FPaths::ProjectContentDir() + Relative); }
} // namespace

FString HashItemDefinitions() { return HashContentFile("Data/PrototypeItems.json"); }
FString HashBuildDefinitions() { return HashContentFile("Data/PrototypeBuilds.json"); }
FString HashCreatureDefinitions() { return HashContentFile("Data/PrototypeCreatures.json"); }
