/*
 * Turns one bridge JSON text into an FBridgeCall and says whether it may be acted on.
 * DecodeBridgeCall bounds the size, parses once, reads "m", and then picks the branch for that
 * name. Each branch checks its arguments with a helper: IsWholeInt32 for exit codes,
 * DragCoordinate for drag points and IsValidCallId for promise ids. SanitizeForLog stands apart
 * and makes the page-given name fit for a log line.
 */
#include "UIHelper/BridgeCall.h"

#include <cmath>

// RapidJSON 1.1.0 compares its empty parse stack by adding to a null pointer before it allocates
// (harmless in practice, but undefined); the sanitizer build of the fuzz target would stop there.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace
{
    // Accepts JSON integers that fit int32 as they are, and accepts doubles only when finite,
    // whole and within int32, so 7.0 and 7e0 give 7 while 7.5 is refused.
    bool IsWholeInt32(const rapidjson::Value& V, std::int32_t& Out)
    {
        if (V.IsInt())
        {
            Out = V.GetInt();
            return true;
        }
        if (V.IsDouble())
        {
            const double D = V.GetDouble();
            if (std::isfinite(D) && D == std::trunc(D) && D >= -2147483648.0 && D <= 2147483647.0)
            {
                Out = static_cast<std::int32_t>(D);
                return true;
            }
        }
        return false;
    }

    // Any finite number is brought into range rather than refused: it is clamped to ±32767 first
    // and then truncated toward zero, so 40000.9 gives 32767 and -12.7 gives -12. Clamping before
    // the cast keeps the conversion within int32.
    bool DragCoordinate(const rapidjson::Value& V, std::int32_t& Out)
    {
        if (!V.IsNumber())
            return false;
        const double D = V.GetDouble();
        if (!std::isfinite(D))
            return false;
        const double Clamped = D > 32767.0 ? 32767.0 : (D < -32767.0 ? -32767.0 : D);
        Out = static_cast<std::int32_t>(std::trunc(Clamped));
        return true;
    }
} // namespace

bool IsValidCallId(std::string_view Id)
{
    if (Id.size() != 32)
        return false;
    for (char c : Id)
    {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // The hex check passes both cases, so callers that need one case fold it afterwards. Each
    // 8-digit group is checked alone, so "00000000" at position 0, 8, 16 or 24 refuses the whole
    // id.
    for (size_t g = 0; g < 4; ++g)
    {
        if (Id.substr(g * 8, 8) == "00000000")
            return false;
    }
    return true;
}

std::string SanitizeForLog(std::string_view Text, size_t MaxChars)
{
    std::string Out;
    size_t Chars = 0;
    for (size_t i = 0; i < Text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        // Count characters, not bytes, so that a cut never splits a UTF-8 sequence.
        if ((c & 0xC0) != 0x80)
        {
            // A lead byte (anything but 10xxxxxx) starts a character. Once MaxChars characters are
            // out, the next lead byte adds "..." and stops, so the continuation bytes of the last
            // kept character are still copied. With MaxChars 2, "abc" gives "ab...".
            if (Chars == MaxChars)
            {
                Out += "...";
                break;
            }
            ++Chars;
        }
        Out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    return Out;
}

EBridgeDecode DecodeBridgeCall(std::string_view Text, FBridgeCall& Call)
{
    // Resetting first means every early return leaves defaults in the fields not yet filled, so
    // nothing from an earlier decode carries over.
    Call = FBridgeCall();
    if (Text.size() > MaxBridgeText)
        return EBridgeDecode::TooLarge;
    rapidjson::Document Doc;
    // Iterative: nesting depth cannot run the stack out.
    Doc.Parse<rapidjson::kParseIterativeFlag>(Text.data(), Text.size());
    if (Doc.HasParseError() || !Doc.IsObject())
        return EBridgeDecode::Malformed;
    const auto M = Doc.FindMember("m");
    if (M == Doc.MemberEnd() || !M->value.IsString())
        return EBridgeDecode::Malformed;
    Call.Name.assign(M->value.GetString(), M->value.GetStringLength());
    const std::string& Name = Call.Name;

    const auto A = Doc.FindMember("a");
    const rapidjson::Value* Args = (A != Doc.MemberEnd() && A->value.IsArray()) ? &A->value : nullptr;
    const rapidjson::SizeType Count = Args ? Args->Size() : 0;

    if (Name == "onClosingResult")
    {
        Call.Kind = EBridgeCallKind::OnClosingResult;
        const auto R = Doc.FindMember("r");
        if (R == Doc.MemberEnd() || !R->value.IsString())
            return EBridgeDecode::NotHandled;
        const std::string_view Result(R->value.GetString(), R->value.GetStringLength());
        if (Result == "called")
            Call.Closing = EClosingResult::Called;
        else if (Result == "threw")
            Call.Closing = EClosingResult::Threw;
        else if (Result == "missing")
            Call.Closing = EClosingResult::Missing;
        else
            return EBridgeDecode::NotHandled;
        const auto E = Doc.FindMember("e");
        if (E != Doc.MemberEnd() && E->value.IsString())
            Call.ClosingError.assign(E->value.GetString(), E->value.GetStringLength());
        return EBridgeDecode::Ok;
    }
    // Everything else must carry its arguments as an array.
    if (Args == nullptr)
        return EBridgeDecode::NotHandled;

    if (Name == "setExitCode")
    {
        Call.Kind = EBridgeCallKind::SetExitCode;
        std::int32_t Code = 0;
        // The exit code must be exactly one argument, and 0 or any positive int32 except
        // StillActiveCode passes. So [1.0] gives 1, while [-1], [259], [1.5] and two arguments are
        // refused.
        if (Count != 1 || !IsWholeInt32((*Args)[0], Code) || Code < 0 || Code == StillActiveCode)
            return EBridgeDecode::NotHandled;
        Call.Code = Code;
        return EBridgeDecode::Ok;
    }
    if (Name == "startWindowDrag")
    {
        Call.Kind = EBridgeCallKind::StartWindowDrag;
        // "p": the script saw a trusted primary-button press that is still held.
        const auto P = Doc.FindMember("p");
        const bool bPressed = P != Doc.MemberEnd() && P->value.IsBool() && P->value.GetBool();
        // A drag starts only with exactly two coordinates and "p" exactly true; a missing "p", a
        // non-bool one or false refuses the call.
        if (Count != 2 || !bPressed || !DragCoordinate((*Args)[0], Call.X) || !DragCoordinate((*Args)[1], Call.Y))
            return EBridgeDecode::NotHandled;
        return EBridgeDecode::Ok;
    }
    struct FPlain
    {
        const char* Name;
        EBridgeCallKind Kind;
        bool bPromise;
    };
    static const FPlain Plain[] = {
        {"stopWindowDrag", EBridgeCallKind::StopWindowDrag, false},
        {"hideWindow", EBridgeCallKind::HideWindow, false},
        {"maximizeWindow", EBridgeCallKind::MaximizeWindow, true},
        {"restoreWindow", EBridgeCallKind::RestoreWindow, true},
        {"onClosingHandled", EBridgeCallKind::OnClosingHandled, false},
    };
    for (const FPlain& P : Plain)
    {
        if (Name != P.Name)
            continue;
        Call.Kind = P.Kind;
        if (Count != 0)
            return EBridgeDecode::NotHandled;
        if (P.bPromise)
        {
            const auto Id = Doc.FindMember("id");
            if (Id == Doc.MemberEnd() || !Id->value.IsString())
                return EBridgeDecode::NotHandled;
            Call.Id.assign(Id->value.GetString(), Id->value.GetStringLength());
            if (!IsValidCallId(Call.Id))
                return EBridgeDecode::NotHandled;
            // Lower-case digits are folded so that Id holds only upper-case hex digits after a
            // successful decode.
            for (char& c : Call.Id)
                c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return EBridgeDecode::Ok;
    }
    return EBridgeDecode::NotHandled;
}
