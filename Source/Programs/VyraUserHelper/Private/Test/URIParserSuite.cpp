/*
 * Checks the URI parser against a table of links in the platform's scheme. Cases builds the table,
 * using SlashPath and Auth to fill the fields many rows share, and each row names only the fields
 * that differ from empty. Run parses every row's text into a fresh result and assembles the full
 * expected result from the row. It compares the two as wholes and adds the row's caption to the
 * messages on a mismatch.
 */
#include "Application/URIParser.h"
#include "Test/TestSuite.h"

namespace
{
    // Every component the parser yields, empty by default so a row names only what it expects to
    // be set; Queries holds the decoded name and value pairs.
    struct FExpected
    {
        const wchar_t* Authority = L"";
        const wchar_t* UserInfo = L"";
        const wchar_t* Host = L"";
        const wchar_t* Port = L"";
        const wchar_t* Path = L"";
        const wchar_t* Directory = L"";
        const wchar_t* FileName = L"";
        const wchar_t* Extension = L"";
        const wchar_t* Query = L"";
        std::map<std::wstring, std::wstring> Queries = {};
        const wchar_t* Fragment = L"";
    };

    struct FCase
    {
        const wchar_t* Caption;
        const wchar_t* Text;
        FExpected Expected;
    };

    // The path fields most cases share: "/Path".
    FExpected SlashPath(FExpected Fields)
    {
        // Takes the fields by value and returns them with "/Path" split the way the parser must
        // split it: directory "/" and file name "Path".
        Fields.Path = L"/Path";
        Fields.Directory = L"/";
        Fields.FileName = L"Path";
        return Fields;
    }

    // Sets the authority and its host and leaves user info and port empty; the user and port rows
    // set those afterwards.
    FExpected Auth(const wchar_t* Authority, const wchar_t* Host, FExpected Fields = {})
    {
        Fields.Authority = Authority;
        Fields.Host = Host;
        return Fields;
    }

    // Built anew on each call; the rows use C++20 designated initializers, which must follow
    // FExpected's member order.
    std::vector<FCase> Cases()
    {
        std::vector<FCase> Out;
        Out.push_back({L"URIParser Test - Path is supported", L"com.tand.vyra:Path",
                       {.Path = L"Path", .FileName = L"Path"}});
        // A path ending in "/" has an empty file name and the whole path as its directory.
        Out.push_back({L"URIParser Test - Multi Directory Path is supported", L"com.tand.vyra:Path/Dir/",
                       {.Path = L"Path/Dir/", .Directory = L"Path/Dir/"}});
        Out.push_back({L"URIParser Test - Path with filename is supported", L"com.tand.vyra:Path/Dir/File",
                       {.Path = L"Path/Dir/File", .Directory = L"Path/Dir/", .FileName = L"File"}});
        // The extension is the part of the file name after its dot: "Filename.txt" gives "txt".
        Out.push_back({L"URIParser Test - Path with filename with extension is supported",
                       L"com.tand.vyra:Path/Dir/Filename.txt",
                       {.Path = L"Path/Dir/Filename.txt", .Directory = L"Path/Dir/", .FileName = L"Filename.txt",
                        .Extension = L"txt"}});
        Out.push_back({L"URIParser Test - Path starting with / is supported", L"com.tand.vyra:/Path", SlashPath({})});
        Out.push_back({L"URIParser Test - Authentication is supported", L"com.tand.vyra://Auth/Path",
                       SlashPath(Auth(L"Auth", L"Auth"))});
        FExpected User = SlashPath(Auth(L"User.Name@Domain", L"Domain"));
        User.UserInfo = L"User.Name";
        Out.push_back({L"URIParser Test - Authentication with Username is supported",
                       L"com.tand.vyra://User.Name@Domain/Path", User});
        FExpected Port = SlashPath(Auth(L"Domain:80", L"Domain"));
        Port.Port = L"80";
        Out.push_back({L"URIParser Test - Authentication with Port is supported", L"com.tand.vyra://Domain:80/Path", Port});
        FExpected UserPort = SlashPath(Auth(L"UserName@Domain:80", L"Domain"));
        UserPort.UserInfo = L"UserName";
        UserPort.Port = L"80";
        Out.push_back({L"URIParser Test - Authentication with Username & Port is supported",
                       L"com.tand.vyra://UserName@Domain:80/Path", UserPort});
        // With no path after the authority, the path, directory and file name all stay empty.
        Out.push_back({L"URIParser Test - Authentication with no path is supported", L"com.tand.vyra://Auth",
                       Auth(L"Auth", L"Auth")});
        // A lone "/" after the authority is a path with "/" as its directory and no file name.
        FExpected EmptyPath = Auth(L"Auth", L"Auth");
        EmptyPath.Path = L"/";
        EmptyPath.Directory = L"/";
        Out.push_back({L"URIParser Test - Authentication with empty path is supported", L"com.tand.vyra://Auth/",
                       EmptyPath});
        FExpected Query = SlashPath(Auth(L"Auth", L"Auth"));
        Query.Query = L"Query1=True";
        Query.Queries = {{L"Query1", L"True"}};
        Out.push_back({L"URIParser Test - Query extraction is supported", L"com.tand.vyra://Auth/Path?Query1=True", Query});
        FExpected Queries = SlashPath({});
        Queries.Query = L"Query1=True&Query2=False";
        Queries.Queries = {{L"Query1", L"True"}, {L"Query2", L"False"}};
        Out.push_back({L"URIParser Test - Multiple queries are supported",
                       L"com.tand.vyra:/Path?Query1=True&Query2=False", Queries});
        // A query item without "=" still appears in Queries, with an empty value.
        FExpected Missing = SlashPath({});
        Missing.Query = L"Query1=True&Query2&Query3=False";
        Missing.Queries = {{L"Query1", L"True"}, {L"Query2", L""}, {L"Query3", L"False"}};
        Out.push_back({L"URIParser Test - Multiple queries with a missing value",
                       L"com.tand.vyra:/Path?Query1=True&Query2&Query3=False", Missing});
        FExpected Fragment = SlashPath({});
        Fragment.Fragment = L"Fragment";
        Out.push_back({L"URIParser Test - Fragments are supported", L"com.tand.vyra:/Path#Fragment", Fragment});
        FExpected Both = Fragment;
        Both.Query = L"Query1=True";
        Both.Queries = {{L"Query1", L"True"}};
        Out.push_back({L"URIParser Test - Queries and fragments are supported",
                       L"com.tand.vyra:/Path?Query1=True#Fragment", Both});
        FExpected Full = Auth(L"UserName@Domain:80", L"Domain");
        Full.UserInfo = L"UserName";
        Full.Port = L"80";
        Full.Path = L"/Path/Dir/File.txt";
        Full.Directory = L"/Path/Dir/";
        Full.FileName = L"File.txt";
        Full.Extension = L"txt";
        Full.Query = L"Query1=True&Query2=False";
        Full.Queries = {{L"Query1", L"True"}, {L"Query2", L"False"}};
        Full.Fragment = L"Fragment";
        Out.push_back({L"URIParser Test - Full URI",
                       L"com.tand.vyra://UserName@Domain:80/Path/Dir/File.txt?Query1=True&Query2=False#Fragment", Full});
        // Path and Query keep the percent escapes as written, while FileName and the Queries key
        // are decoded: "%20" becomes a space and "%3F" becomes "?".
        FExpected Encoded{.Path = L"/Path%20StillGoing", .Directory = L"/", .FileName = L"Path StillGoing",
                          .Query = L"Query1%3F=True", .Queries = {{L"Query1?", L"True"}}, .Fragment = L"Fragment"};
        Out.push_back({L"URIParser Test - Encoded Characters Test",
                       L"com.tand.vyra:/Path%20StillGoing?Query1%3F=True#Fragment", Encoded});
        return Out;
    }

    class FURIParserSuite final : public ITestSuite
    {
    public:
        explicit FURIParserSuite(const URIParser& InParser) : Parser(InParser) {}

        bool Run(std::vector<std::wstring>& Messages) override
        {
            bool bPassed = true;
            for (const FCase& Case : Cases())
            {
                ParsedURI Result;
                Parser.Parse(Case.Text, Result);
                const FExpected& E = Case.Expected;
                // The values are positional, so their order must follow ParsedURI's. The source
                // text and the scheme are the same for every row and are not stored in it.
                const ParsedURI Expected{Case.Text, L"com.tand.vyra", E.Authority, E.Path,      E.Query,
                                         E.Fragment, E.UserInfo,      E.Host,      E.Port,      E.Directory,
                                         E.FileName, E.Extension,     E.Queries};
                // One mismatched field fails the whole row; the message names the row, not the
                // field.
                if (!(Result == Expected))
                {
                    bPassed = false;
                    Messages.push_back(std::wstring(Case.Caption) + L": Failed");
                }
            }
            return bPassed;
        }

    private:
        // Only a reference is kept, so the parser must outlive the suite.
        const URIParser& Parser;
    };
} // namespace

std::unique_ptr<ITestSuite> CreateURIParserTestSuite(const URIParser& Parser)
{
    return std::make_unique<FURIParserSuite>(Parser);
}
