/*
 * Turns JSON text into a tree of shared values and back. The reading side goes through the bytes
 * from front to back, keeps the containers still open on a stack of its own, and attaches a value
 * to its parent only once that value is finished; the first error stops it and is recorded with a
 * byte offset. The writing side recurses through the tree and appends to a string, compact or
 * indented. Both refuse nesting beyond FJsonSerializer::MaxDepth, and the public functions work on
 * locals first, so the caller's value, object or string changes only on success.
 */
#include "JsonSerializer.h"

#include <array>
#include <cstring>

#include "JsonUtf8.h"
#include "JsonWriter.h"

namespace
{
// Bytes that stand for themselves inside a string: printable ASCII but the quote and the backslash.
// One load a byte instead of four comparisons, in the loop every string's text goes through.
constexpr auto PlainStringBytes = [] {
    std::array<bool, 256> Plain{};
    // The loop includes 0x7F, so DEL counts as plain too. Bytes left false end a run and are then
    // handled case by case in ParseString.
    for (int C = 0x20; C < 0x80; ++C)
        Plain[size_t(C)] = C != '"' && C != '\\';
    return Plain;
}();
} // namespace

// Reads one JSON text with an explicit stack, so hostile nesting cannot exhaust the call stack.
class FJsonParser
{
public:
    FJsonParser(FStringView InText, FJsonParseOutcome& InOutcome)
        : Begin(reinterpret_cast<const uint8*>(InText.data())), P(Begin), End(Begin + InText.size()), Outcome(InOutcome)
    {
    }

    TSharedPtr<FJsonValue> Parse()
    {
        TSharedPtr<FJsonValue> Root;
        if (!ParseRoot(Root))
            return nullptr;
        SkipWhitespace();
        // A complete root followed by more text is an error: `1 2` fails at offset 2, although a
        // root was already built.
        if (P != End)
            return Fail("Unexpected text after the root value");
        return Root;
    }

private:
    // One container still open. Key is the name of the member being read; it stays here while
    // nested containers are pushed and popped above it, so Attach can file the finished child
    // under it. Arrays leave it empty.
    struct FFrame
    {
        TSharedPtr<FJsonValue> Container;
        FString Key;
    };

    // The text is not assumed to end in a zero, so P has to be compared with End before it is
    // read. These point into the caller's text, which must outlive the parser.
    const uint8* Begin;
    const uint8* P;
    const uint8* End;
    FJsonParseOutcome& Outcome;
    TArray<FFrame> Stack;

    // The null result lets a function that returns a shared pointer write `return Fail(...)`; the
    // bool ones write `Fail(...), false`. The offset comes from P as it stands, so where P is left
    // at the moment of failure decides the position reported.
    std::nullptr_t Fail(const char* Message)
    {
        Outcome.Error = Message;
        Outcome.Offset = static_cast<size_t>(P - Begin);
        return nullptr;
    }

    void SkipWhitespace()
    {
        while (P < End && (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r'))
            ++P;
    }

    // P moves only on a full match, so the caller can try one word after another from the same
    // byte. What follows the word is not looked at: a root of `truex` matches here and fails
    // later, in Parse, on the x.
    bool Literal(const char* Word, size_t Len)
    {
        if (static_cast<size_t>(End - P) < Len || std::memcmp(P, Word, Len) != 0)
            return false;
        P += Len;
        return true;
    }

    // Four hex digits after "\u"; P points at the first.
    bool ReadHex4(uint32& Out)
    {
        if (End - P < 4)
            return false;
        Out = 0;
        for (int I = 0; I < 4; ++I)
        {
            const int V = HexDigitValue(P[I]);
            if (V < 0)
                return false;
            // Each digit shifts the earlier ones up four bits: `00e9` gives 0, 0, 0xE, 0xE9. P has
            // not moved yet, so a bad digit leaves it on the first of the four.
            Out = (Out << 4) | static_cast<uint32>(V);
        }
        P += 4;
        return true;
    }

    // P at the opening quote.
    bool ParseString(FString& Out)
    {
        ++P;
        // A frame's Key is reused from member to member, so the previous name has to go first.
        Out.clear();
        for (;;)
        {
            const uint8* Run = P;
            while (P < End && PlainStringBytes[*P])
                ++P;
            Out.append(reinterpret_cast<const char*>(Run), static_cast<size_t>(P - Run));
            if (P == End)
                return Fail("Unterminated string"), false;
            const uint8 C = *P;
            if (C == '"')
            {
                ++P;
                return true;
            }
            if (C < 0x20)
                return Fail("Control character in string"), false;
            if (C >= 0x80)
            {
                // C is at least 0x80, so a length of 1 cannot come back. 0 covers a stray
                // continuation byte, a malformed sequence and one cut off by the end of the text;
                // P then still points at its first byte.
                const size_t Len = JsonUtf8::SequenceLength(P, End);
                if (Len == 0)
                    return Fail("Invalid UTF-8"), false;
                Out.append(reinterpret_cast<const char*>(P), Len);
                P += Len;
                continue;
            }
            // Backslash.
            ++P;
            if (P == End)
                return Fail("Unterminated string"), false;
            const uint8 E = *P++;
            switch (E)
            {
            case '"': Out.push_back('"'); break;
            case '\\': Out.push_back('\\'); break;
            case '/': Out.push_back('/'); break;
            case 'b': Out.push_back('\b'); break;
            case 'f': Out.push_back('\f'); break;
            case 'n': Out.push_back('\n'); break;
            case 'r': Out.push_back('\r'); break;
            case 't': Out.push_back('\t'); break;
            case 'u':
            {
                uint32 Unit = 0;
                if (!ReadHex4(Unit))
                    return Fail("Invalid unicode escape"), false;
                if (Unit >= 0xD800 && Unit <= 0xDBFF)
                {
                    // A high surrogate pairs only with an escaped low one right after it.
                    uint32 Low = 0;
                    const uint8* Save = P;
                    if (End - P >= 6 && P[0] == '\\' && P[1] == 'u')
                    {
                        P += 2;
                        if (ReadHex4(Low) && Low >= 0xDC00 && Low <= 0xDFFF)
                        {
                            AppendUtf8(Out, 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00));
                            break;
                        }
                    }
                    P = Save;
                    AppendUtf8(Out, 0xFFFD);
                }
                else if (Unit >= 0xDC00 && Unit <= 0xDFFF)
                    AppendUtf8(Out, 0xFFFD);
                else
                    AppendUtf8(Out, Unit);
                break;
            }
            default: return Fail("Invalid escape"), false;
            }
        }
    }

    TSharedPtr<FJsonValue> ParseNumber()
    {
        const uint8* Start = P;
        // Collects bytes that can occur in a number without checking their order;
        // JsonText::ParseNumber must then accept the whole run. `1-2` is therefore one bad number,
        // not a 1 followed by something else.
        while (P < End && ((*P >= '0' && *P <= '9') || *P == '-' || *P == '+' || *P == '.' || *P == 'e' || *P == 'E'))
            ++P;
        double Value = 0.0;
        int64 Integer = 0;
        bool bExact = false;
        const FStringView Text(reinterpret_cast<const char*>(Start), static_cast<size_t>(P - Start));
        if (!JsonText::ParseNumber(Text, Value, Integer, bExact))
        {
            // Makes the reported offset the start of the number. A well-formed number too large
            // for a double, such as 1e400, ends here as well.
            P = Start;
            return Fail("Invalid number");
        }
        // Digits without fraction or exponent that fit int64 keep their integer; `1.0` and `1e3`
        // are stored as doubles.
        if (bExact)
            return MakeShared<FJsonValueNumber>(Integer);
        return MakeShared<FJsonValueNumber>(Value);
    }

    // Adds a finished value to the innermost container, or makes it the root.
    void Attach(TSharedPtr<FJsonValue> Value, TSharedPtr<FJsonValue>& Root)
    {
        if (Stack.empty())
        {
            Root = std::move(Value);
            return;
        }
        FFrame& Top = Stack.back();
        if (Top.Container->Type == EJson::Array)
        {
            Top.Container->ArrayValue.push_back(std::move(Value));
            return;
        }
        FJsonMemberMap& Members = Top.Container->ObjectValue->Values;
        // A repeat shows in the count: if Add leaves it unchanged, the name was already there.
        // This sets a flag but does not fail the parse.
        const int32 Before = Members.Num();
        Members.Add(Top.Key, std::move(Value));
        if (Members.Num() == Before)
            Outcome.bRepeatedKey = true;
    }

    // Reads `"key" :` into the top frame.
    bool ParseKey()
    {
        SkipWhitespace();
        if (P == End || *P != '"')
            return Fail("Expected a member name"), false;
        if (!ParseString(Stack.back().Key))
            return false;
        SkipWhitespace();
        if (P == End || *P != ':')
            return Fail("Expected ':'"), false;
        ++P;
        return true;
    }

    // The outer loop reads a value or opens a container; the inner one attaches what is finished
    // and closes containers. In `[1,[2]]` the 1 is attached and the comma starts a new outer
    // round. The 2 goes into the inner array, whose bracket makes that array the next value to
    // attach, and the last bracket makes the outer array the root.
    bool ParseRoot(TSharedPtr<FJsonValue>& Root)
    {
        for (;;)
        {
            // A value is expected here.
            SkipWhitespace();
            if (P == End)
                return Fail("Unexpected end of text"), false;
            TSharedPtr<FJsonValue> Value;
            const uint8 C = *P;
            if (C == '{' || C == '[')
            {
                // Checked before the push, so at most MaxDepth containers are open at once. An
                // empty `[]` is held to the same limit.
                if (static_cast<int32>(Stack.size()) >= FJsonSerializer::MaxDepth)
                    return Fail("Nesting too deep"), false;
                ++P;
                const bool bObject = C == '{';
                TSharedPtr<FJsonValue> Container =
                    bObject ? TSharedPtr<FJsonValue>(MakeShared<FJsonValueObject>(MakeShared<FJsonObject>()))
                            : TSharedPtr<FJsonValue>(MakeShared<FJsonValueArray>(TArray<TSharedPtr<FJsonValue>>()));
                SkipWhitespace();
                // A closer may come without a value before it only here, right after the opener.
                // After a comma a key or value is required, so `[1,]` and `{"a":1,}` fail.
                if (P < End && *P == (bObject ? '}' : ']'))
                {
                    ++P;
                    Value = std::move(Container);
                }
                else
                {
                    // ParseKey writes into the top frame, so the push has to come first.
                    Stack.push_back(FFrame{std::move(Container), FString()});
                    if (bObject && !ParseKey())
                        return false;
                    continue;
                }
            }
            else if (C == '"')
            {
                FString S;
                if (!ParseString(S))
                    return false;
                Value = MakeShared<FJsonValueString>(std::move(S));
            }
            else if (C == '-' || (C >= '0' && C <= '9'))
            {
                Value = ParseNumber();
                if (!Value)
                    return false;
            }
            else if (Literal("true", 4))
                Value = MakeShared<FJsonValueBoolean>(true);
            else if (Literal("false", 5))
                Value = MakeShared<FJsonValueBoolean>(false);
            else if (Literal("null", 4))
                Value = MakeShared<FJsonValueNull>();
            else
                return Fail("Unexpected character"), false;

            // Close every container that ends here; stop at a comma or at the root.
            for (;;)
            {
                // Attaching comes before the test of the stack: if the stack is empty, the value
                // just became the root and reading is done.
                Attach(std::move(Value), Root);
                if (Stack.empty())
                    return true;
                SkipWhitespace();
                if (P == End)
                    return Fail("Unexpected end of text"), false;
                const bool bObject = Stack.back().Container->Type == EJson::Object;
                if (*P == ',')
                {
                    ++P;
                    if (bObject && !ParseKey())
                        return false;
                    break;
                }
                if (*P != (bObject ? '}' : ']'))
                    return Fail(bObject ? "Expected ',' or '}'" : "Expected ',' or ']'"), false;
                ++P;
                // The container is taken out before the pop destroys its frame. The next round
                // then attaches it to the container around it, or makes it the root.
                Value = std::move(Stack.back().Container);
                Stack.pop_back();
            }
        }
    }
};

bool FJsonSerializer::Deserialize(FStringView Text, TSharedPtr<FJsonValue>& OutValue, FJsonParseOutcome* OutOutcome)
{
    FJsonParseOutcome Local;
    FJsonParseOutcome& Outcome = OutOutcome ? *OutOutcome : Local;
    // Clears what an earlier call left in the caller's outcome, the repeated-key flag included.
    Outcome = FJsonParseOutcome();
    FJsonParser Parser(Text, Outcome);
    TSharedPtr<FJsonValue> Value = Parser.Parse();
    if (!Value)
        return false;
    OutValue = std::move(Value);
    return true;
}

bool FJsonSerializer::Deserialize(FStringView Text, TSharedPtr<FJsonObject>& OutObject, FJsonParseOutcome* OutOutcome)
{
    TSharedPtr<FJsonValue> Value;
    if (!Deserialize(Text, Value, OutOutcome))
        return false;
    const TSharedPtr<FJsonObject>* Object = nullptr;
    if (!Value->TryGetObject(Object))
    {
        if (OutOutcome)
            OutOutcome->Error = "The root value is not an object";
        return false;
    }
    // Object points into Value, which is released on return; copying the shared pointer keeps the
    // object alive.
    OutObject = *Object;
    return true;
}

namespace
{
class FJsonPrinter
{
public:
    FJsonPrinter(FString& InOut, bool bInPretty) : Out(InOut), bPretty(bInPretty) {}

    // Returns false for what JSON cannot carry, a string that is not UTF-8 or a number that is not
    // finite, and for nesting past the limit. Out may then hold half a text. Depth is the number
    // of containers around the value, 0 for the root.
    bool Value(const FJsonValue& V, int32 Depth)
    {
        switch (V.Type)
        {
        case EJson::None:
        case EJson::Null: Out += "null"; return true;
        case EJson::String: return JsonText::AppendString(Out, V.GetStringRef());
        case EJson::Boolean:
        {
            bool B = false;
            V.TryGetBool(B);
            Out += B ? "true" : "false";
            return true;
        }
        case EJson::Number:
            // Printing the integer keeps digits a double would lose: 9007199254740993 would come
            // out as 9007199254740992.
            if (V.HasExactInteger())
            {
                JsonText::AppendInt(Out, V.GetExactInteger());
                return true;
            }
            return JsonText::AppendDouble(Out, V.AsNumber());
        case EJson::Array:
        {
            const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
            V.TryGetArray(Items);
            // The limit also ends the recursion for an array that contains itself: it returns
            // false.
            if (Depth >= FJsonSerializer::MaxDepth)
                return false;
            Out.push_back('[');
            bool bFirst = true;
            for (const TSharedPtr<FJsonValue>& Item : *Items)
            {
                Separator(bFirst, Depth + 1);
                // A null item pointer is written as null; the comma expression appends it and
                // yields true.
                if (!(Item ? Value(*Item, Depth + 1) : (Out += "null", true)))
                    return false;
            }
            Close(']', bFirst, Depth);
            return true;
        }
        case EJson::Object:
        {
            const TSharedPtr<FJsonObject>* Object = nullptr;
            // A value of type Object that holds no object is also written as null.
            if (!V.TryGetObject(Object))
            {
                Out += "null";
                return true;
            }
            return ObjectValue(**Object, Depth);
        }
        }
        return false;
    }

    bool ObjectValue(const FJsonObject& Object, int32 Depth)
    {
        if (Depth >= FJsonSerializer::MaxDepth)
            return false;
        Out.push_back('{');
        bool bFirst = true;
        for (const auto& Pair : Object.Values)
        {
            Separator(bFirst, Depth + 1);
            if (!JsonText::AppendString(Out, Pair.Key))
                return false;
            Out += bPretty ? ": " : ":";
            if (!(Pair.Value ? Value(*Pair.Value, Depth + 1) : (Out += "null", true)))
                return false;
        }
        Close('}', bFirst, Depth);
        return true;
    }

private:
    FString& Out;
    bool bPretty;

    void Indent(int32 Depth)
    {
        Out += "\r\n";
        Out.append(static_cast<size_t>(Depth), '\t');
    }
    void Separator(bool& bFirst, int32 Depth)
    {
        if (!bFirst)
            Out.push_back(',');
        bFirst = false;
        if (bPretty)
            Indent(Depth);
    }
    // bFirst is still true after the loop when nothing was written, so an empty container stays
    // `{}` or `[]` even when pretty. Otherwise the closer gets its own line, one tab less than the
    // items.
    void Close(char Closer, bool bEmpty, int32 Depth)
    {
        if (bPretty && !bEmpty)
            Indent(Depth);
        Out.push_back(Closer);
    }
};
} // namespace

// A null root fails, whereas a null member inside the tree is written as null.
bool FJsonSerializer::Serialize(const TSharedPtr<FJsonObject>& Object, FString& Out, EJsonPrint Print)
{
    if (!Object)
        return false;
    FString Text;
    FJsonPrinter Printer(Text, Print == EJsonPrint::Pretty);
    if (!Printer.ObjectValue(*Object, 0))
        return false;
    Out = std::move(Text);
    return true;
}

bool FJsonSerializer::Serialize(const TSharedPtr<FJsonValue>& Value, FString& Out, EJsonPrint Print)
{
    if (!Value)
        return false;
    FString Text;
    FJsonPrinter Printer(Text, Print == EJsonPrint::Pretty);
    if (!Printer.Value(*Value, 0))
        return false;
    Out = std::move(Text);
    return true;
}
