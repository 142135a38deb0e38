// Fuzz target for reading relayed event JSON: any text read by FromJson (what the proxy does with
// every relayed message) must give an event that writes back to JSON and reads back equal, without
// the members the receiving publisher stamps itself.
// fuzz-sources: ../Private/Application/Analytics.cpp
// fuzz-includes: ../Private
// fuzz-args: -max_len=4096

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Application/Analytics.h"
#include "Application/Log.h"

// The helper's log is Win32; here lines go nowhere.
void LogLine(std::wstring_view) {}
std::wstring WidenUtf8(std::string_view Text) { return std::wstring(Text.begin(), Text.end()); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // The relay carries C strings: a text ends at its first NUL.
    std::string Text(reinterpret_cast<const char*>(Data), Size);
    Text.resize(Text.find('\0') == std::string::npos ? Text.size() : Text.find('\0'));

    const FAnalyticsEvent Event = FAnalyticsAttribute::FromJson(Text);
    for (const FAnalyticsAttribute& Attribute : Event)
    {
        if (Attribute.Name == "AppMode" || Attribute.Name == "DateOffset")
        {
            std::fprintf(stderr, "stamped member kept: %s\n", Attribute.Name.c_str());
            std::abort();
        }
    }
    const std::string Json = FAnalyticsAttribute::ToJson(Event, "");
    if (Event.empty() != Json.empty())
    {
        std::fprintf(stderr, "an event read from JSON could not be written: %zu attributes\n", Event.size());
        std::abort();
    }
    if (Json.find('\0') != std::string::npos) std::abort();
    if (!(FAnalyticsAttribute::FromJson(Json) == Event))
    {
        std::fprintf(stderr, "round trip changed the event: %s\n", Json.c_str());
        std::abort();
    }
    return 0;
}
