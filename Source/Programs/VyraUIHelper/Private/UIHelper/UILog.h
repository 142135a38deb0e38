#pragma once

// The UI helper's log: levels, and the one place lines go. The program installs a sink that writes
// "[time] [tag] [level] message" lines; tests install one that keeps them.

#include <functional>
#include <string>
#include <string_view>

enum class ELogLevel
{
    Error = 0,
    Info = 1,
    Verbose = 2,
};

using FLogSink = std::function<void(ELogLevel, const std::wstring&)>;

void SetLogSink(FLogSink Sink);
void UILog(ELogLevel Level, const std::wstring& Message);

// Widens UTF-8 for a log line.
std::wstring Widen(std::string_view Utf8);

const wchar_t* LogLevelName(int Level);
