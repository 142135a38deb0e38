// Fuzz target for what the UI helper reads from the browser and the page: the NUL framing of the
// debugging pipe against a plain split, the bridge call decoder's guarantees, and the URL policy's
// canonical form (a second check of it gives the same answer).
// fuzz-sources: ../Private/UIHelper/CdpFraming.cpp ../Private/UIHelper/BridgeCall.cpp ../Private/UIHelper/UrlPolicy.cpp
// fuzz-includes: ../Private
// fuzz-args: -max_len=6000

#include "UIHelper/BridgeCall.h"
#include "UIHelper/CdpFraming.h"
#include "UIHelper/UrlPolicy.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    void Require(bool bCondition)
    {
        if (!bCondition)
            std::abort();
    }

    void CheckFraming(const uint8_t* Data, size_t Size)
    {
        constexpr size_t Limit = 64;
        // The plain split: every NUL ends a message; longer ones are skipped.
        std::vector<std::string> Expected;
        uint64_t ExpectedSkipped = 0;
        std::string Current;
        for (size_t i = 0; i < Size; ++i)
        {
            if (Data[i] == 0)
            {
                if (Current.size() > Limit)
                    ++ExpectedSkipped;
                else
                    Expected.push_back(Current);
                Current.clear();
            }
            else
                Current.push_back(static_cast<char>(Data[i]));
        }
        if (Current.size() > Limit)
            ++ExpectedSkipped;

        // The reader gets the bytes in pieces whose sizes come from the data itself.
        FCdpFrameReader Reader(Limit);
        std::vector<std::string> Got;
        size_t At = 0;
        size_t Step = 0;
        while (At < Size)
        {
            const size_t Piece = 1 + (Data[Step++ % Size] % 97);
            const size_t Take = Piece < Size - At ? Piece : Size - At;
            Reader.Append(reinterpret_cast<const char*>(Data) + At, Take);
            At += Take;
            std::string M;
            while (Reader.Next(M))
                Got.push_back(M);
            Require(Reader.BufferedBytes() <= Limit);
        }
        Require(Got == Expected);
        Require(Reader.SkippedCount() == ExpectedSkipped);
    }

    void CheckBridge(const std::string& Text)
    {
        FBridgeCall Call;
        const EBridgeDecode Result = DecodeBridgeCall(Text, Call);
        if (Text.size() > MaxBridgeText)
            Require(Result == EBridgeDecode::TooLarge);
        if (Result != EBridgeDecode::Ok)
            return;
        switch (Call.Kind)
        {
        case EBridgeCallKind::SetExitCode:
            Require(Call.Code >= 0 && Call.Code != StillActiveCode);
            break;
        case EBridgeCallKind::StartWindowDrag:
            Require(Call.X >= -32767 && Call.X <= 32767 && Call.Y >= -32767 && Call.Y <= 32767);
            break;
        case EBridgeCallKind::MaximizeWindow:
        case EBridgeCallKind::RestoreWindow:
            Require(IsValidCallId(Call.Id));
            for (char c : Call.Id)
                Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
            break;
        default:
            break;
        }
        const std::string Safe = SanitizeForLog(Call.Name, 64);
        for (char c : Safe)
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }

    void CheckUrlPolicy(const std::string& Url)
    {
        const FUrlCheck First = CheckUrl(Url);
        if (First.Kind == EUrlKind::Refused)
        {
            Require(First.Canonical.empty());
            return;
        }
        const FUrlCheck Again = CheckUrl(First.Canonical);
        Require(Again.Kind == First.Kind && Again.Canonical == First.Canonical);
        for (char c : First.Canonical)
            Require(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '\\');
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CheckFraming(Data, Size);
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    CheckBridge(Text);
    CheckUrlPolicy(Text);
    return 0;
}
