// The URL policy, the helper's switches, the framing of the browser's messages and the bridge decoder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIHelper/BridgeCall.h"
#include "UIHelper/CdpFraming.h"
#include "UIHelper/CommandLine.h"
#include "UIHelper/UrlPolicy.h"

TEST(UrlPolicy, ParsedNotMatchedAsText)
{
    // Each case gives the kind CheckUrl must report and the canonical form it must return, which
    // is empty for every refused URL.
    struct FCase
    {
        const char* Url;
        EUrlKind Kind;
        const char* Canonical;
    };
    const FCase Cases[] = {
        {"https://example.com/a?b#c", EUrlKind::Https, "https://example.com/a?b#c"},
        {"HTTPS://Example.COM/Path", EUrlKind::Https, "https://example.com/Path"},
        {"https://user@evil.example/", EUrlKind::Refused, ""},
        {"https:///nohost", EUrlKind::Refused, ""},
        {"http://localhost:8080/app", EUrlKind::LocalHttp, "http://localhost:8080/app"},
        {"http://127.0.0.1:12345/x", EUrlKind::LocalHttp, "http://127.0.0.1:12345/x"},
        {"http://LOCALHOST:100", EUrlKind::LocalHttp, "http://localhost:100"},
        {"http://localhost:65535/", EUrlKind::LocalHttp, "http://localhost:65535/"},
        // The old expression's unescaped dots let a LAN name like this one through.
        {"http://127a0b0c1:8080/", EUrlKind::Refused, ""},
        {"http://localhost:80/", EUrlKind::Refused, ""},
        {"http://localhost:99/", EUrlKind::Refused, ""},
        {"http://localhost:0080/", EUrlKind::Refused, ""},
        {"http://localhost:99999/", EUrlKind::Refused, ""},
        {"http://localhost:65536/", EUrlKind::Refused, ""},
        {"http://localhost:12345x", EUrlKind::Refused, ""},
        {"http://localhost:8080?q", EUrlKind::Refused, ""},
        {"http://localhost/", EUrlKind::Refused, ""},
        {"http://localhost.evil.com:8080/", EUrlKind::Refused, ""},
        {"http://user@localhost:8080/", EUrlKind::Refused, ""},
        {"http://example.com:8080/", EUrlKind::Refused, ""},
        {"file:///C:/app/index.html", EUrlKind::File, "file:///C:/app/index.html"},
        {"file:///home/u/page.html", EUrlKind::File, "file:///home/u/page.html"},
        // A host in a file URL is a network share: the credentials would go with it.
        {"file://server/share/page.html", EUrlKind::Refused, ""},
        {"file://localhost/etc/passwd", EUrlKind::Refused, ""},
        {"file:page.html", EUrlKind::Refused, ""},
        {"data:text/html,<b>x</b>", EUrlKind::Refused, ""},
        {"javascript:alert(1)", EUrlKind::Refused, ""},
        {"ftp://localhost:2121/", EUrlKind::Refused, ""},
        {"https://exa mple.com/", EUrlKind::Refused, ""},
        {"https://example.com/\n", EUrlKind::Refused, ""},
        {"https:\\\\example.com", EUrlKind::Refused, ""},
        {"", EUrlKind::Refused, ""},
    };
    for (const FCase& C : Cases)
    {
        const FUrlCheck Check = CheckUrl(C.Url);
        EXPECT_EQ(Check.Kind, C.Kind) << C.Url;
        EXPECT_EQ(Check.Canonical, C.Canonical) << C.Url;
        // IsUrlLoadable must agree with CheckUrl: a URL is loadable exactly when its kind is not
        // Refused.
        EXPECT_EQ(IsUrlLoadable(C.Url), C.Kind != EUrlKind::Refused) << C.Url;
    }
}

TEST(UrlPolicy, OriginsForTheBridge)
{
    // Origins lowercase the host and drop https's default port 443. A file URL reduces to the bare
    // scheme, and a data URL has no origin. Data and blob count as local schemes in any letter
    // case.
    EXPECT_EQ(UrlOrigin("http://LocalHost:8080/a/b?c"), "http://localhost:8080");
    EXPECT_EQ(UrlOrigin("https://example.com:443/x"), "https://example.com");
    EXPECT_EQ(UrlOrigin("file:///tmp/x.html"), "file://");
    EXPECT_EQ(UrlOrigin("data:text/html,x"), "");
    EXPECT_TRUE(IsLocalSchemeUrl("DATA:text/html,x"));
    EXPECT_TRUE(IsLocalSchemeUrl("blob:http://localhost:8080/123"));
    EXPECT_FALSE(IsLocalSchemeUrl("http://localhost:8080/"));
}

TEST(CommandLine, SwitchesAndValues)
{
    // One line covers a quoted program path, name=value, name then value, a single dash, mixed
    // case, a bare flag, an empty value and a value holding '='.
    const FUIHelperCommandLine Cmd(
        L"\"C:\\Program Files\\VyraUIHelper.exe\" --url=http://localhost:8080/ --title \"My App\" -WIDTH=abc "
        L"--Height 300 --fixed-size --window-titlebar=false 'single quoted' --empty= --x=a=b --last");
    ASSERT_GE(Cmd.GetTokens().size(), 1u);
    EXPECT_EQ(Cmd.GetTokens()[0], L"C:\\Program Files\\VyraUIHelper.exe");

    std::wstring S;
    // Names compare without regard to case or to the number of leading dashes, so TITLE finds
    // --title and width finds -WIDTH.
    EXPECT_TRUE(Cmd.GetStringSwitch(L"url", S));
    EXPECT_EQ(S, L"http://localhost:8080/");
    EXPECT_TRUE(Cmd.GetStringSwitch(L"TITLE", S));
    EXPECT_EQ(S, L"My App");
    // The value is split at the first '=' only, so x gets a=b.
    EXPECT_TRUE(Cmd.GetStringSwitch(L"x", S));
    EXPECT_EQ(S, L"a=b");
    EXPECT_TRUE(Cmd.GetStringSwitch(L"empty", S));
    EXPECT_EQ(S, L"");
    // A bare switch at the end is present but has no value, so no string is returned for it.
    EXPECT_FALSE(Cmd.GetStringSwitch(L"last", S));
    EXPECT_TRUE(Cmd.HasSwitch(L"last"));
    EXPECT_FALSE(Cmd.HasSwitch(L"missing"));

    std::int32_t N = 7;
    // A failed integer parse leaves the caller's variable untouched, so N stays 7.
    EXPECT_FALSE(Cmd.GetIntSwitch(L"width", N)) << "abc is no integer";
    EXPECT_EQ(N, 7);
    EXPECT_TRUE(Cmd.GetIntSwitch(L"height", N));
    EXPECT_EQ(N, 300);

    bool B = false;
    // A bool switch without a value reads as true, =false reads as false, and an absent switch
    // returns false.
    EXPECT_TRUE(Cmd.GetBoolSwitch(L"fixed-size", B));
    EXPECT_TRUE(B) << "present without a value is true";
    EXPECT_TRUE(Cmd.GetBoolSwitch(L"Window-TitleBar", B));
    EXPECT_FALSE(B);
    EXPECT_FALSE(Cmd.GetBoolSwitch(L"forceCrash", B));
    EXPECT_FALSE(B);

    // The same switch however it is written.
    for (const wchar_t* Text : {L"p --fixed-size", L"p --Fixed-Size", L"p -FIXED-SIZE", L"p ---fixedSize"})
        EXPECT_TRUE(FUIHelperCommandLine(Text).HasSwitch(L"fixed-size")) << Text;
}

TEST(CommandLine, Int32Values)
{
    struct FCase
    {
        const wchar_t* Text;
        bool bOk;
        std::int32_t Value;
    };
    // The text is accepted as an optional sign followed by digits within the signed 32-bit range.
    // Overflow, empty text, a lone sign, trailing units, a leading space and decimals are refused.
    // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // int.
    const FCase Cases[] = {
        {L"0", true, 0}, {L"800", true, 800}, {L"-5", true, -5}, {L"+7", true, 7},
        {L"2147483647", true, 2147483647}, {L"-2147483648", true, -2147483647 - 1},
        {L"2147483648", false, 0}, {L"99999999999999999999", false, 0}, {L"", false, 0},
        {L"-", false, 0}, {L"12px", false, 0}, {L" 12", false, 0}, {L"1.5", false, 0},
    };
    for (const FCase& C : Cases)
    {
        std::int32_t Out = 0;
        EXPECT_EQ(ParseInt32(C.Text, Out), C.bOk) << C.Text;
        if (C.bOk)
        {
            EXPECT_EQ(Out, C.Value) << C.Text;
        }
    }
}

namespace
{
    // Hands Stream to the reader in slices of Chunk bytes, with the last slice shorter. After each
    // slice it drains every finished message, so a message split across slices still comes out
    // once and whole.
    std::vector<std::string> Feed(FCdpFrameReader& Reader, const std::string& Stream, size_t Chunk)
    {
        std::vector<std::string> Out;
        for (size_t i = 0; i < Stream.size(); i += Chunk)
        {
            Reader.Append(Stream.data() + i, std::min(Chunk, Stream.size() - i));
            std::string M;
            while (Reader.Next(M))
                Out.push_back(M);
        }
        return Out;
    }
} // namespace

TEST(CdpFraming, WholeMessagesFromAnySplit)
{
    // Three NUL-terminated messages, the middle one empty, are followed by four unterminated bytes
    // that the reader must keep buffered.
    const std::string Stream = std::string("{\"id\":1}") + '\0' + std::string("") + '\0' + "{\"method\":\"x\"}" + '\0' + "tail";
    // A chunk size of 1 splits the stream at every byte, including between a message and its NUL.
    for (size_t Chunk : {1u, 2u, 3u, 7u, 64u})
    {
        FCdpFrameReader Reader;
        const auto Got = Feed(Reader, Stream, Chunk);
        ASSERT_EQ(Got.size(), 3u) << Chunk;
        EXPECT_EQ(Got[0], "{\"id\":1}");
        EXPECT_EQ(Got[1], "");
        EXPECT_EQ(Got[2], "{\"method\":\"x\"}");
        EXPECT_EQ(Reader.BufferedBytes(), 4u) << "the unfinished tail is kept";
    }
}

TEST(CdpFraming, OversizedMessagesAreSkippedToTheNextNul)
{
    // Limit 16: a message of exactly 16 passes, 17 is skipped whether it comes whole or in pieces,
    // and the reader never holds more than the limit.
    const std::string Ok16(16, 'a');
    const std::string Big17(17, 'b');
    const std::string Huge(1000, 'c');
    const std::string Stream = Big17 + '\0' + Ok16 + '\0' + Huge + '\0' + "after" + '\0';
    // Chunk 17 delivers Big17 exactly with no NUL yet, and chunk 18 includes that NUL. Chunks 1
    // and 5 grow the message a few bytes at a time. Together they reach the over-limit case
    // before, at and after the terminator.
    for (size_t Chunk : {1u, 5u, 17u, 18u, 4096u})
    {
        FCdpFrameReader Reader(16);
        std::vector<std::string> Got;
        for (size_t i = 0; i < Stream.size(); i += Chunk)
        {
            Reader.Append(Stream.data() + i, std::min(Chunk, Stream.size() - i));
            std::string M;
            while (Reader.Next(M))
                Got.push_back(M);
            EXPECT_LE(Reader.BufferedBytes(), 16u) << "only the message in progress is held";
        }
        ASSERT_EQ(Got.size(), 2u) << Chunk;
        EXPECT_EQ(Got[0], Ok16);
        EXPECT_EQ(Got[1], "after");
        EXPECT_EQ(Reader.SkippedCount(), 2u) << Chunk;
    }
}

TEST(BridgeDecode, IdsAndLogText)
{
    // A call id is exactly 32 hex digits in either case, without braces. No group of eight may be
    // all zeros, and both the first and the last group are checked.
    EXPECT_TRUE(IsValidCallId("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsValidCallId("00000000ABCDEF0123456789ABCDEF01")) << "an all-zero group";
    EXPECT_FALSE(IsValidCallId("0123456789ABCDEF0123456700000000"));
    EXPECT_FALSE(IsValidCallId("0123456789ABCDEF0123456789ABCDE"));
    EXPECT_FALSE(IsValidCallId("{0123456789ABCDEF0123456789ABCDEF}"));
    EXPECT_FALSE(IsValidCallId("0123456789ABCDEF0123456789ABCDEG"));

    // Each control character, including CR, LF and DEL, becomes one '?'.
    EXPECT_EQ(SanitizeForLog("a\r\nb\x7F"), "a??b?");
    // With a limit, the cut falls between whole multi-byte characters, and three dots mark the
    // dropped rest.
    EXPECT_EQ(SanitizeForLog("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9...") << "cut between characters";

    FBridgeCall Call;
    // 5000 bytes exceeds the size bound, and TooLarge is reported instead of Malformed.
    EXPECT_EQ(DecodeBridgeCall(std::string(5000, ' '), Call), EBridgeDecode::TooLarge);
    // The payload must be a complete object whose m member is a string. An array, a numeric m or a
    // missing closing brace is Malformed.
    EXPECT_EQ(DecodeBridgeCall("[1,2]", Call), EBridgeDecode::Malformed);
    EXPECT_EQ(DecodeBridgeCall("{\"m\":3}", Call), EBridgeDecode::Malformed);
    EXPECT_EQ(DecodeBridgeCall("{\"m\":\"hideWindow\",\"a\":[]", Call), EBridgeDecode::Malformed);
    // Deep nesting within the size bound is parsed without recursion.
    std::string Deep = "{\"m\":\"hideWindow\",\"a\":[],\"x\":" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // The payload is 4030 bytes: 29 of prefix, 4000 brackets and one closing brace. That keeps it
    // under the bound that 5000 exceeds, and the extra member x does not stop decoding.
    EXPECT_EQ(DecodeBridgeCall(Deep, Call), EBridgeDecode::Ok);
}
