/*
 * Routes every log line to one replaceable sink, kept in a function-local static, and converts
 * UTF-8 text and level numbers for those lines. With no sink set, UILog drops the lines.
 */
#include "UIHelper/UILog.h"

#include "VyraCommon/UTF.h"

namespace
{
    FLogSink& Sink()
    {
        static FLogSink Instance;
        return Instance;
    }
} // namespace

void SetLogSink(FLogSink NewSink)
{
    Sink() = std::move(NewSink);
}

void UILog(ELogLevel Level, const std::wstring& Message)
{
    if (Sink())
        Sink()(Level, Message);
}

std::wstring Widen(std::string_view Utf8)
{
    return Utf8ToUtf16(Utf8);
}

// Takes the number of an ELogLevel; any other value is named UnhandledValue.
const wchar_t* LogLevelName(int Level)
{
    switch (Level)
    {
    case 0: return L"Error";
    case 1: return L"Info";
    case 2: return L"Verbose";
    default: return L"UnhandledValue";
    }
}
