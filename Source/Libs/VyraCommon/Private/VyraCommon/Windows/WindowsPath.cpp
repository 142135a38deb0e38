// Windows path text: joining with normalisation, parent and extension. Pure text work, no Windows calls.
#include "VyraCommon/Path.h"

#include <vector>

#include "VyraCommon/Check.h"

namespace
{
    // Both '\\' and '/' count as separators while parsing; the output only ever uses '\\'.
    bool IsSeparator(char C) { return C == '\\' || C == '/'; }
    bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
} // namespace

std::string JoinPaths(const std::string_view* Strs, size_t Len)
{
    VYRA_CHECK(Strs != nullptr);
    VYRA_CHECK(Len > 0);

    std::string Joined;
    for (size_t I = 0; I < Len; ++I)
    {
        if (I > 0)
            Joined.push_back('\\');
        Joined.append(Strs[I]);
    }

    std::string Out;
    Out.reserve(Joined.size() + 1);
    size_t Pos = 0;
    size_t RootLen = 0;  // the part ".." never removes: "X:\" or, drive-relative, "X:"
    bool bRooted = false;
    // A drive prefix is recognised only at the very start of the joined text: "c:/x" becomes
    // "C:\x", "c:" alone becomes "C:\", and "c:x" stays drive-relative as "C:x" with RootLen 2.
    if (Joined.size() >= 2 && Joined[1] == ':' && IsLetter(Joined[0]))
    {
        const char Drive = Joined[0] >= 'a' ? static_cast<char>(Joined[0] - 32) : Joined[0];
        Out.push_back(Drive);
        Out.push_back(':');
        Pos = 2;
        bRooted = true;
        if (Joined.size() == 2 || IsSeparator(Joined[2]))
        {
            Out.push_back('\\');
            Pos = Joined.size() == 2 ? 2 : 3;
        }
        RootLen = Out.size();
    }

    // Start offsets of the components written after the root; a ".." that was written is never removed.
    std::vector<size_t> Starts;
    std::vector<bool> bDotDot;
    while (Pos < Joined.size())
    {
        // Runs of separators collapse, so "a//b" gives "a\b".
        while (Pos < Joined.size() && IsSeparator(Joined[Pos]))
            ++Pos;
        const size_t Begin = Pos;
        while (Pos < Joined.size() && !IsSeparator(Joined[Pos]))
            ++Pos;
        const std::string_view Component(Joined.data() + Begin, Pos - Begin);
        if (Component.empty() || Component == ".")
            continue;
        if (Component == "..")
        {
            // Trace with root "C:\" (RootLen 3), Out "C:\a\b" and Starts {3,5}: ".." cuts back to
            // 4, giving "C:\a"; a second ".." cuts to 3, giving "C:\" with the root's separator
            // kept.
            if (!Starts.empty() && !bDotDot.back())
            {
                const size_t Start = Starts.back();
                Out.resize(Start > RootLen && Out[Start - 1] == '\\' && Start - 1 >= RootLen ? Start - 1 : Start);
                Starts.pop_back();
                bDotDot.pop_back();
                continue;
            }
            // With nothing left to remove, a rooted path drops "..", while a relative one keeps
            // it, so "a\..\.." becomes "..".
            if (bRooted)
                continue;
        }
        if (Out.size() > RootLen)
            Out.push_back('\\');
        Starts.push_back(Out.size());
        bDotDot.push_back(Component == "..");
        Out.append(Component);
    }
    return Out;
}

std::string ParentPath(std::string_view Path)
{
    size_t End = Path.size();
    // Drops the last component, then the separators before it: "C:\a\b" gives "C:\a", "C:\a" gives
    // "C:", and "a" gives empty.
    while (End > 0 && !IsSeparator(Path[End - 1]))
        --End;
    while (End > 0 && IsSeparator(Path[End - 1]))
        --End;
    return std::string(Path.substr(0, End));
}

std::string Extension(std::string_view Path)
{
    // Only '\\' bounds the last component here; the result keeps its dot, so "d\f.txt" gives
    // ".txt" and "d.x\f" gives empty.
    const size_t Slash = Path.rfind('\\');
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
        return std::string();
    return std::string(Path.substr(Dot));
}
