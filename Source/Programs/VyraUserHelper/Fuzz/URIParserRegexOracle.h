/*
 * Fills a ParsedURI by matching the link against four std::regex patterns. Main splits it into
 * scheme, authority, path, query and fragment, and the other three split those groups further,
 * percent-decoding the parts. A field is written only when its group matched, so any field left
 * alone keeps whatever Result held before. Query pairs are added with try_emplace, so when a key
 * repeats, the first value is kept.
 */
#pragma once
// The link grammar as four std::regex expressions, matched exactly as written: the reference that
// URIParser's one-pass splitter is compared with (by the differential fuzz target natively, and by the
// unit tests on Windows). libstdc++'s matcher recurses once per character and backtracks, so keep
// the inputs short.

#include "Application/URIParser.h"

#include <regex>

namespace URIParserOracle
{
    inline void Parse(const std::wstring& Text, ParsedURI& Result)
    {
        static const std::wregex Main(L"^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?");
        static const std::wregex Authority(L"^(([^@]+)@)?([^:]*)?(:(.*))?");
        // Example "a.b.c": the greedy (.+) backtracks to the last dot, so group 3 is "a.b." and
        // group 5 is "c". FileName becomes "a.b.c" and Extension becomes "c". A name with no dot
        // leaves group 5 unmatched, and Extension is then left as it was.
        static const std::wregex Path(L"^((.*)/)?((.+)\\.|.+)?(.+)?");
        static const std::wregex Query(L"([^?=&]+)(=([^&]*))?");

        std::wsmatch M;
        // In ECMAScript mode '.' excludes line terminators, so a fragment holding one fails this
        // match. Result is then left entirely untouched.
        if (!std::regex_match(Text, M, Main))
        {
            return;
        }
        auto Assign = [](const std::wssub_match& Group, std::wstring& Field) {
            if (Group.matched)
            {
                Field = Group.str();
            }
        };
        auto AssignDecoded = [](const std::wssub_match& Group, std::wstring& Field) {
            if (Group.matched)
            {
                Field = PercentDecode(Group.str());
            }
        };
        Assign(M[0], Result.Text);
        Assign(M[2], Result.Scheme);
        Assign(M[4], Result.Authority);
        Assign(M[5], Result.Path);
        Assign(M[7], Result.Query);
        Assign(M[9], Result.Fragment);

        if (M[4].matched)
        {
            const std::wstring Text4 = M[4].str();
            std::wsmatch A;
            if (std::regex_match(Text4, A, Authority))
            {
                AssignDecoded(A[2], Result.UserInfo);
                AssignDecoded(A[3], Result.Host);
                AssignDecoded(A[5], Result.Port);
            }
        }
        if (M[5].matched)
        {
            const std::wstring Text5 = M[5].str();
            std::wsmatch P;
            if (std::regex_match(Text5, P, Path))
            {
                AssignDecoded(P[1], Result.Directory);
                if (P[3].matched)
                {
                    Result.FileName = PercentDecode(P[3].str()) + (P[5].matched ? PercentDecode(P[5].str()) : L"");
                }
                AssignDecoded(P[5], Result.Extension);
            }
        }
        if (M[7].matched)
        {
            const std::wstring Text7 = M[7].str();
            for (std::wsregex_iterator It(Text7.begin(), Text7.end(), Query), End; It != End; ++It)
            {
                const std::wsmatch& Q = *It;
                Result.Queries.try_emplace(PercentDecode(Q[1].str()), Q[3].matched ? PercentDecode(Q[3].str()) : L"");
            }
        }
    }
} // namespace URIParserOracle
