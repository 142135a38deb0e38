/*
 * Collects one test's log lines by installing a log sink when constructed and clearing it when
 * destroyed. Has needs an exact level and text, Contains any line holding the part, and All joins
 * the lines with a newline after each.
 */
#include "FakeBrowserHost.h"

FLogCapture::FLogCapture()
{
    SetLogSink([this](ELogLevel Level, const std::wstring& Line) { Lines.emplace_back(Level, Line); });
}

FLogCapture::~FLogCapture()
{
    SetLogSink(nullptr);
}

bool FLogCapture::Has(ELogLevel Level, const std::wstring& Text) const
{
    for (const auto& [L, T] : Lines)
    {
        if (L == Level && T == Text)
            return true;
    }
    return false;
}

bool FLogCapture::Contains(const std::wstring& Part) const
{
    for (const auto& Line : Lines)
    {
        if (Line.second.find(Part) != std::wstring::npos)
            return true;
    }
    return false;
}

std::wstring FLogCapture::All() const
{
    std::wstring Out;
    for (const auto& Line : Lines)
        Out += Line.second + L"\n";
    return Out;
}
