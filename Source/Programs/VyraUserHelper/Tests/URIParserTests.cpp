#include "Application/URIParser.h"
#include "URIParserRegexOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

namespace
{
    using FQueries = std::map<std::wstring, std::wstring>;

    std::string Narrow(const std::wstring& Text)
    {
        std::string Out;
        for (const wchar_t C : Text)
        {
            if (C >= 0x20 && C < 0x7F)
            {
                Out.push_back(static_cast<char>(C));
            }
            else
            {
                char Escape[12];
                std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned>(C));
                Out += Escape;
            }
        }
        return Out;
    }

    std::string Describe(const ParsedURI& R)
    {
        std::string Out = "Text=" + Narrow(R.Text) + " Scheme=" + Narrow(R.Scheme) + " Authority=" + Narrow(R.Authority) +
                          " Path=" + Narrow(R.Path) + " Query=" + Narrow(R.Query) + " Fragment=" + Narrow(R.Fragment) +
                          " UserInfo=" + Narrow(R.UserInfo) + " Host=" + Narrow(R.Host) + " Port=" + Narrow(R.Port) +
                          " Directory=" + Narrow(R.Directory) + " FileName=" + Narrow(R.FileName) +
                          " Extension=" + Narrow(R.Extension) + " Queries={";
        for (const auto& [Key, Value] : R.Queries)
        {
            Out += Narrow(Key) + ":" + Narrow(Value) + ",";
        }
        return Out + "}";
    }

    ParsedURI Parsed(const std::wstring& Text)
    {
        ParsedURI Result;
        EXPECT_TRUE(URIParser().Parse(Text, Result));
        return Result;
    }

    // Every field of a link of the platform's scheme; the fields not named are empty.
    struct FLinkCase
    {
        std::wstring Text;
        std::wstring Authority, Path, Query, Fragment, UserInfo, Host, Port, Directory, FileName, Extension;
        FQueries Queries;
    };

    ParsedURI Expected(const FLinkCase& Case)
    {
        ParsedURI R;
        R.Text = Case.Text;
        R.Scheme = L"com.tand.vyra";
        R.Authority = Case.Authority;
        R.Path = Case.Path;
        R.Query = Case.Query;
        R.Fragment = Case.Fragment;
        R.UserInfo = Case.UserInfo;
        R.Host = Case.Host;
        R.Port = Case.Port;
        R.Directory = Case.Directory;
        R.FileName = Case.FileName;
        R.Extension = Case.Extension;
        R.Queries = Case.Queries;
        return R;
    }

    //                                       Authority  Path  Query  Fragment  UserInfo  Host  Port  Directory  FileName  Extension  Queries
    const std::vector<FLinkCase> LinkCases = {
        {L"com.tand.vyra:Path", L"", L"Path", L"", L"", L"", L"", L"", L"", L"Path", L"", {}},
        {L"com.tand.vyra:Path/Dir/", L"", L"Path/Dir/", L"", L"", L"", L"", L"", L"Path/Dir/", L"", L"", {}},
        {L"com.tand.vyra:Path/Dir/File", L"", L"Path/Dir/File", L"", L"", L"", L"", L"", L"Path/Dir/", L"File", L"", {}},
        {L"com.tand.vyra:Path/Dir/Filename.txt", L"", L"Path/Dir/Filename.txt", L"", L"", L"", L"", L"", L"Path/Dir/",
         L"Filename.txt", L"txt", {}},
        {L"com.tand.vyra:Dir/File.tar.gz", L"", L"Dir/File.tar.gz", L"", L"", L"", L"", L"", L"Dir/", L"File.tar.gz", L"gz", {}},
        {L"com.tand.vyra:.txt", L"", L".txt", L"", L"", L"", L"", L"", L"", L".txt", L"", {}},
        {L"com.tand.vyra:Dir/File.", L"", L"Dir/File.", L"", L"", L"", L"", L"", L"Dir/", L"File.", L"", {}},
        {L"com.tand.vyra:/Path", L"", L"/Path", L"", L"", L"", L"", L"", L"/", L"Path", L"", {}},
        {L"com.tand.vyra://Auth/Path", L"Auth", L"/Path", L"", L"", L"", L"Auth", L"", L"/", L"Path", L"", {}},
        {L"com.tand.vyra://User.Name@Domain/Path", L"User.Name@Domain", L"/Path", L"", L"", L"User.Name", L"Domain", L"",
         L"/", L"Path", L"", {}},
        {L"com.tand.vyra://Domain:80/Path", L"Domain:80", L"/Path", L"", L"", L"", L"Domain", L"80", L"/", L"Path", L"", {}},
        {L"com.tand.vyra://UserName@Domain:80/Path", L"UserName@Domain:80", L"/Path", L"", L"", L"UserName", L"Domain",
         L"80", L"/", L"Path", L"", {}},
        {L"com.tand.vyra://Auth", L"Auth", L"", L"", L"", L"", L"Auth", L"", L"", L"", L"", {}},
        {L"com.tand.vyra://Auth/", L"Auth", L"/", L"", L"", L"", L"Auth", L"", L"/", L"", L"", {}},
        // "@" first: no user information, the "@" belongs to the host; the port is after the first ":".
        {L"com.tand.vyra://@Host:1:2/", L"@Host:1:2", L"/", L"", L"", L"", L"@Host", L"1:2", L"/", L"", L"", {}},
        {L"com.tand.vyra://Auth/Path?Query1=True", L"Auth", L"/Path", L"Query1=True", L"", L"", L"Auth", L"", L"/", L"Path",
         L"", {{L"Query1", L"True"}}},
        {L"com.tand.vyra:/Path?Query1=True&Query2=False", L"", L"/Path", L"Query1=True&Query2=False", L"", L"", L"", L"",
         L"/", L"Path", L"", {{L"Query1", L"True"}, {L"Query2", L"False"}}},
        {L"com.tand.vyra:/Path?Query1=True&Query2&Query3=False", L"", L"/Path", L"Query1=True&Query2&Query3=False", L"",
         L"", L"", L"", L"/", L"Path", L"", {{L"Query1", L"True"}, {L"Query2", L""}, {L"Query3", L"False"}}},
        {L"com.tand.vyra:/Path#Fragment", L"", L"/Path", L"", L"Fragment", L"", L"", L"", L"/", L"Path", L"", {}},
        {L"com.tand.vyra:/Path?Query1=True#Fragment", L"", L"/Path", L"Query1=True", L"Fragment", L"", L"", L"", L"/",
         L"Path", L"", {{L"Query1", L"True"}}},
        {L"com.tand.vyra://UserName@Domain:80/Path/Dir/File.txt?Query1=True&Query2=False#Fragment", L"UserName@Domain:80",
         L"/Path/Dir/File.txt", L"Query1=True&Query2=False", L"Fragment", L"UserName", L"Domain", L"80", L"/Path/Dir/",
         L"File.txt", L"txt", {{L"Query1", L"True"}, {L"Query2", L"False"}}},
        {L"com.tand.vyra:/Path%20StillGoing?Query1%3F=True#Fragment", L"", L"/Path%20StillGoing", L"Query1%3F=True",
         L"Fragment", L"", L"", L"", L"/", L"Path StillGoing", L"", {{L"Query1?", L"True"}}},
        {L"com.tand.vyra:/a%4", L"", L"/a%4", L"", L"", L"", L"", L"", L"/", L"a4", L"", {}},
        // A repeated key keeps its first value, also when only the decoded keys are equal; "=" and "?"
        // may stand inside a value, and stray separators start no key.
        {L"com.tand.vyra:?a=1&a=2&%61=3&&=x&b=c=d?e", L"", L"", L"a=1&a=2&%61=3&&=x&b=c=d?e", L"", L"", L"", L"", L"", L"",
         L"", {{L"a", L"1"}, {L"x", L""}, {L"b", L"c=d?e"}}},
        // Escapes in authority parts and in the extension are decoded; the raw fields stay encoded.
        {L"com.tand.vyra://J%C3%BCrgen@h%2Fst:8%30/d%2Fx/n.t%78t", L"J%C3%BCrgen@h%2Fst:8%30", L"/d%2Fx/n.t%78t", L"", L"",
         L"J\u00FCrgen", L"h/st", L"80", L"/d/x/", L"n.txt", L"txt", {}},
    };

    TEST(URIParserTest, LinksOfThePlatformSchemeGiveEveryField)
    {
        for (const FLinkCase& Case : LinkCases)
        {
            const ParsedURI Result = Parsed(Case.Text);
            EXPECT_EQ(Result, Expected(Case)) << Narrow(Case.Text) << "\n got  " << Describe(Result) << "\n want "
                                              << Describe(Expected(Case));
        }
    }

    // Parse assigns only what occurs in the link: a field of an earlier result survives when its part
    // is absent, which shows whether the part counted as present-but-empty or absent.
    ParsedURI Marked()
    {
        ParsedURI R;
        for (std::wstring* Field : {&R.Text, &R.Scheme, &R.Authority, &R.Path, &R.Query, &R.Fragment, &R.UserInfo, &R.Host,
                                    &R.Port, &R.Directory, &R.FileName, &R.Extension})
        {
            *Field = L"old";
        }
        R.Queries[L"old"] = L"old";
        return R;
    }

    // The one-pass splitter agrees with the four regular expressions run by this platform's own
    // std::regex (16-bit wchar_t), on the texts where the expressions' backtracking and ECMAScript's
    // line terminators make a difference. The fuzz target explores the rest natively.
    TEST(URIParserTest, AgreesWithTheRegularExpressionsOnCornerCases)
    {
        const std::wstring Texts[] = {
            L"", L":", L"a:", L"://", L"//", L"///", L"a:b:c", L"/a:b", L"?:", L"#", L"#\n", L"a#b\rc", L"x#\u2028",
            L"x#\u2029y", L"a\nb:c", L"s://u@h:\n/p", L"s://u@h:p\r", L"s://u\n@h:1", L"s://@", L"s://u@", L"s://u@:",
            L"s://:", L"s://h:", L"s://a@b@c:d@e", L"s:/a/b\n/c", L"s:a\u2028/b.c", L"s:/.", L"s:/..", L"s:/a.b.",
            L"s:/.a.b", L"s:/a/.b", L"s:p?", L"s:p?&", L"s:p?=", L"s:p?a=&b", L"s:p?a\n=b\r", L"s:p??a=b?c",
            L"s:p?%zz=%u00e9%uD800%E2%82%AC", L"s:p#a#b?c", L"%3A:x", L"a%:b", L"\u00E9:/\u00E9.\u00E9",
            std::wstring(L"s:/a\0b/c.d", 10),
        };
        for (const std::wstring& Text : Texts)
        {
            ParsedURI Split = Marked();
            ParsedURI Regex = Marked();
            URIParser().Parse(Text, Split);
            URIParserOracle::Parse(Text, Regex);
            EXPECT_EQ(Split, Regex) << Narrow(Text) << "\n splitter " << Describe(Split) << "\n regex    "
                                    << Describe(Regex);
        }
    }

    TEST(URIParserTest, LineTerminatorsLeaveTheirPartsFieldsUntouched)
    {
        // In the fragment the whole link fails to match; in the path only the path's fields stay.
        ParsedURI R = Marked();
        URIParser().Parse(L"s://h/p#frag\nment", R);
        EXPECT_EQ(R, Marked());

        R = Marked();
        URIParser().Parse(L"s://h:8\n0/a\nb.c", R);
        EXPECT_EQ(R.Path, L"/a\nb.c");
        EXPECT_EQ(R.Authority, L"h:8\n0");
        EXPECT_EQ(R.Host, L"old");
        EXPECT_EQ(R.Port, L"old");
        EXPECT_EQ(R.Directory, L"old");
        EXPECT_EQ(R.FileName, L"old");
    }

    // A link of a megabyte in each part: the expressions would recurse once per character and
    // overflow the stack; the splitter takes it in stride.
    TEST(URIParserTest, MegabyteLinkIsParsed)
    {
        const size_t Mega = 1 << 20;
        std::wstring Host(Mega, L'h');
        std::wstring Dir(Mega, L'd');
        std::wstring Name(Mega, L'n');
        std::wstring Query;
        for (size_t Key = 0; Query.size() < Mega; ++Key)
        {
            Query += L"k" + std::to_wstring(Key) + L"=%41&";
        }
        const std::wstring Fragment(Mega, L'f');
        const std::wstring Text = L"com.tand.vyra://" + Host + L":1/" + Dir + L"/" + Name + L".e?" + Query + L"#" + Fragment;

        const ParsedURI R = Parsed(Text);
        EXPECT_EQ(R.Text.size(), Text.size());
        EXPECT_EQ(R.Host, Host);
        EXPECT_EQ(R.Port, L"1");
        EXPECT_EQ(R.Directory, L"/" + Dir + L"/");
        EXPECT_EQ(R.FileName, Name + L".e");
        EXPECT_EQ(R.Extension, L"e");
        EXPECT_EQ(R.Query, Query);
        EXPECT_EQ(R.Fragment, Fragment);
        ASSERT_FALSE(R.Queries.empty());
        EXPECT_EQ(R.Queries.begin()->second, L"A");
        EXPECT_EQ(R.Queries.size(), static_cast<size_t>(std::count(Query.begin(), Query.end(), L'&')));
    }

    TEST(PercentDecodeTest, EscapesAndUtf8)
    {
        struct FCase
        {
            std::wstring Text;
            std::wstring Decoded;
        };
        const FCase Cases[] = {
            {L"", L""},
            {L"plain", L"plain"},
            {L"%41%62", L"Ab"},
            {L"%zz|%4g", std::wstring(L"\0|@", 3)},   // non-hex digits count as 0
            {L"%4", L"4"},                             // too short: the "%" goes
            {L"%", L""},
            {L"a%", L"a"},
            {L"%u00E9%u20ac", L"\u00E9\u20AC"},        // "%u" takes a code point of the basic plane
            {L"%u00e", L"u00e"},                       // too short for "%u": the "%" goes
            {L"%u", L"u"},
            {L"%uD83D%uDE00|%uFFFE%uFFFF", L"|"},      // surrogates and non-characters add nothing
            {L"%uzzzz", std::wstring(1, L'\0')},
            {L"%C3%A9", L"\u00E9"},
            {L"%F0%9F%98%80", L"\U0001F600"},          // four bytes: a surrogate pair
            {L"%E2%82", L"\uFFFD"},                         // truncated sequence
            {L"%E2%82x", L"\uFFFDx"},
            {L"%80%BF", L"\uFFFD\uFFFD"},                        // continuation bytes without a lead
            {L"%C0%80|%E0%80%80|%F0%80%80%80", L"\uFFFD|\uFFFD|\uFFFD"}, // overlong forms
            {L"%ED%A0%80%ED%B0%80", L"\uFFFD\uFFFD"},            // encoded surrogates
            {L"%F4%90%80%80|%F7%BF%BF%BF", L"\uFFFD|\uFFFD"},    // above U+10FFFF
            {L"%F8%88%80%80%80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},            // no UTF-8 lead: every byte alone
            {L"%C3%C3%A9", L"\uFFFD\u00E9"},                // a new lead ends the broken sequence
            {L"\u00E9", L"\uFFFD"},                         // raw characters keep their low 8 bits only
            {L"\u0141", L"A"},
        };
        for (const FCase& Case : Cases)
        {
            EXPECT_EQ(PercentDecode(Case.Text), Case.Decoded) << Narrow(Case.Text);
        }
    }
} // namespace
