// Differential fuzz target: URIParser's one-pass splitter against the four regular expressions it
// replaces. Both fill a result pre-set with marker texts, so a field one assigns and the other leaves
// alone is caught too, not only differing values.
// fuzz-sources: ../Private/Application/URIParser.cpp ../Private/Application/StringHelperUtf.cpp
// fuzz-includes: ../Private .
// fuzz-args: -max_len=300

#include "URIParserRegexOracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
    // The regular-expression matcher recurses per character and backtracks; longer links are the
    // splitter's alone (its unit tests parse a 1 MB link).
    constexpr size_t MaxUnits = 256;

    // Bytes to UTF-16 units: most bytes are one unit (the link syntax is ASCII), 0xF0-0xFF take the
    // next two bytes as a full 16-bit unit (line terminators U+2028/9, surrogates, anything).
    std::wstring UnitsFromBytes(const uint8_t* Data, size_t Size)
    {
        std::wstring Text;
        for (size_t At = 0; At < Size && Text.size() < MaxUnits;)
        {
            const uint8_t B = Data[At++];
            if (B < 0xF0 || At + 2 > Size)
            {
                Text.push_back(static_cast<wchar_t>(B));
                continue;
            }
            Text.push_back(static_cast<wchar_t>(Data[At] << 8 | Data[At + 1]));
            At += 2;
        }
        return Text;
    }

    ParsedURI Marked()
    {
        ParsedURI R;
        std::wstring* Fields[] = {&R.Text, &R.Scheme, &R.Authority, &R.Path, &R.Query, &R.Fragment, &R.UserInfo,
                                  &R.Host, &R.Port, &R.Directory, &R.FileName, &R.Extension};
        wchar_t Mark = L'A';
        for (std::wstring* Field : Fields)
        {
            *Field = std::wstring(L"<unset ") + Mark++ + L">";
        }
        R.Queries[L"<unset>"] = L"<unset>";
        return R;
    }

    void Print(const char* Label, const ParsedURI& R)
    {
        std::fprintf(stderr, "%s: Text=[%ls] Scheme=[%ls] Authority=[%ls] Path=[%ls] Query=[%ls] Fragment=[%ls]\n"
                             "  UserInfo=[%ls] Host=[%ls] Port=[%ls] Directory=[%ls] FileName=[%ls] Extension=[%ls]\n",
                     Label, R.Text.c_str(), R.Scheme.c_str(), R.Authority.c_str(), R.Path.c_str(), R.Query.c_str(),
                     R.Fragment.c_str(), R.UserInfo.c_str(), R.Host.c_str(), R.Port.c_str(), R.Directory.c_str(),
                     R.FileName.c_str(), R.Extension.c_str());
        for (const auto& [Key, Value] : R.Queries)
        {
            std::fprintf(stderr, "  [%ls] = [%ls]\n", Key.c_str(), Value.c_str());
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::wstring Text = UnitsFromBytes(Data, Size);
    ParsedURI Split = Marked();
    ParsedURI Expected = Marked();
    URIParser().Parse(Text, Split);
    URIParserOracle::Parse(Text, Expected);
    if (!(Split == Expected))
    {
        Print("splitter", Split);
        Print("regex", Expected);
        std::abort();
    }
    return 0;
}
