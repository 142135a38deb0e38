#pragma once

// The UI helper's own view of its command line: blank-separated tokens, "double" or 'single' quoted
// tokens may hold blanks, a switch token starts with "-" (any number of dashes), "name=value" splits at
// the first "=", otherwise the value is the token after the switch (unless that token is a switch
// itself). Names compare after normalisation: lower-cased, everything but letters and digits dropped,
// so --fixed-size, --Fixed-Size and -FIXED-SIZE name the same switch.

#include <cstdint>
#include <string>
#include <vector>

class FUIHelperCommandLine
{
public:
    FUIHelperCommandLine() = default;
    explicit FUIHelperCommandLine(std::wstring Text) { SetText(std::move(Text)); }

    const std::wstring& GetText() const { return Text; }
    void SetText(std::wstring NewText);
    const std::vector<std::wstring>& GetTokens() const { return Tokens; }

    bool HasSwitch(const std::wstring& Name) const;
    static bool IsSwitch(const std::wstring& Token) { return !Token.empty() && Token[0] == L'-'; }
    static std::wstring NormalizeName(const std::wstring& Name);

    // Integer switches take their value only when it parses completely as a base-10 int32.
    bool GetIntSwitch(const std::wstring& Name, std::int32_t& Out) const;
    // Present: true unless a value is given that reads as false ("false", "0", "no", "off").
    bool GetBoolSwitch(const std::wstring& Name, bool& Out) const;
    bool GetStringSwitch(const std::wstring& Name, std::wstring& Out) const;
    // The lookup behind the others: true when the switch is present and has a value.
    bool GetSwitchValue(const std::wstring& Name, std::wstring& Out) const;

private:
    // Index of the token naming the switch, or -1; Value filled from "=value" or the next token.
    int Find(const std::wstring& Name, std::wstring* Value, bool* bHasValue) const;

    std::wstring Text;
    std::vector<std::wstring> Tokens;
};

bool ParseInt32(const std::wstring& Text, std::int32_t& Out);
