#pragma once
// One log category, LogTemp. Lines go to standard output (one write per line) and, once the
// log file is opened, to <saved>/Logs/Emberhold.log with a UTC time and pid prefix.
#include "CoreString.h"

enum class ELogVerbosity : uint8
{
    Fatal,
    Error,
    Warning,
    Display,
    Log,
    Verbose,
};

struct FLog
{
    static void Write(const char* Category, ELogVerbosity Verbosity, const char* Format, ...) KRV_PRINTF_FORMAT(3, 4);
    static void WriteLine(const char* Category, ELogVerbosity Verbosity, const FString& Text);
    [[noreturn]] static void FatalLine(const FString& Text);
    // Opens the log file (-LogFile=<abs> or <saved>/Logs/Emberhold.log); an unwritable file costs one Warning.
    static void OpenLogFile();
    static void OpenLogFileAt(const FString& AbsolutePath);
    static void CloseLogFile();
    static FString FormatLine(const char* Category, ELogVerbosity Verbosity, const FString& Text);
    static void Flush();
    // The category's verbosity (Log by default): whether a line of Verbosity is written, and the
    // level tests may lower.
    static bool IsActive(ELogVerbosity Verbosity);
    static void SetVerbosity(ELogVerbosity Verbosity);
    // Test seam: every finished line is also handed to the hook, after the line is written and
    // outside the log lock; lines the hook itself logs are written but not handed to it again.
    using FHook = void (*)(const FString& Line, void* User);
    static void SetHook(FHook Hook, void* User);
};

#define UE_LOG(Category, Verbosity, Format, ...)                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if constexpr (::ELogVerbosity::Verbosity == ::ELogVerbosity::Fatal)                                            \
        {                                                                                                              \
            ::FLog::FatalLine(::Printf(Format, ##__VA_ARGS__));                                                        \
        }                                                                                                              \
        else                                                                                                           \
        {                                                                                                              \
            ::FLog::Write(#Category, ::ELogVerbosity::Verbosity, Format, ##__VA_ARGS__);                               \
        }                                                                                                              \
    } while (0)

namespace KRVAssert
{
[[noreturn]] void CheckFailed(const char* Expr, const char* File, int Line, const FString& Message);
bool EnsureFailed(const char* Expr, const char* File, int Line, const FString& Message);
} // namespace KRVAssert

#define check(expr)                                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr)) [[unlikely]]                                                                                      \
            ::KRVAssert::CheckFailed(#expr, __FILE__, __LINE__, FString());                                            \
    } while (0)
#define checkf(expr, Format, ...)                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr)) [[unlikely]]                                                                                      \
            ::KRVAssert::CheckFailed(#expr, __FILE__, __LINE__, ::Printf(Format, ##__VA_ARGS__));                      \
    } while (0)
#define checkNoEntry() ::KRVAssert::CheckFailed("Enclosing block should never be called", __FILE__, __LINE__, FString())
// ensure logs an Error and lets the caller go on with the result.
#define ensure(expr) ((expr) ? true : ::KRVAssert::EnsureFailed(#expr, __FILE__, __LINE__, FString()))
#define ensureMsgf(expr, Format, ...)                                                                                  \
    ((expr) ? true : ::KRVAssert::EnsureFailed(#expr, __FILE__, __LINE__, ::Printf(Format, ##__VA_ARGS__)))
