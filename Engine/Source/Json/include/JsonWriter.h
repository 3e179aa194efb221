#pragma once
// Text pieces shared by the DOM writer and writers that stream straight from data.
#include "CoreString.h"

namespace JsonText
{
// Appends a quoted string with standard escaping; false when the text is not valid UTF-8.
bool AppendString(FString& Out, FStringView Text);
// The same escaping without the quotes: texts cut between UTF-8 sequences escape piece by piece to
// the bytes of the whole. False (Out as it was) when the text is not valid UTF-8.
bool AppendEscaped(FString& Out, FStringView Text);
// Shortest text that reads back to the same double (whole values without a point); false
// when the value is not finite.
bool AppendDouble(FString& Out, double Value);
void AppendInt(FString& Out, int64 Value);
void AppendUInt(FString& Out, uint64 Value);
// Reads a whole text as one JSON number (RFC 8259 grammar); false when it is not one or overflows.
bool ParseNumber(FStringView Text, double& OutValue, int64& OutInteger, bool& bOutExactInteger);
} // namespace JsonText
