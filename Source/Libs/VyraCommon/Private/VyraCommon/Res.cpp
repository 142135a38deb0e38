// Error values: entries, rendering and the platform error built around a Windows code.
#include "VyraCommon/Res.h"

FErr& FErr::PushEntry(std::string_view Domain, uint64_t Code, std::string_view Message)
{
    FErrEntry& Entry = Entries.emplace_back();
    Entry.Domain.assign(Domain);
    Entry.Code = Code;
    Entry.Message.assign(Message);
    return *this;
}

std::string FErr::ToString() const
{
    // Each pass drops its own final separator; an empty error has none to drop.
    if (Entries.empty())
        return std::string();

    std::string Out;
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
        FormatAppend(Out, "{}{}:", It->Domain, It->Code);
    Out.pop_back();

    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
    {
        FormatAppend(Out, "\n  {}{}: {}:", It->Domain, It->Code, It->Message);
        for (const auto& [Key, Value] : It->Context)
            FormatAppend(Out, " {}={},", Key, Value);
        Out.pop_back();
    }
    return Out;
}

FErr MakePlatformErrorBase(uint32_t WindowsCode, std::string_view FnName)
{
    FErr E;
    E.PushEntry("win", WindowsCode, GetSystemErrorText(WindowsCode));
    E.AddContext("fn", FnName);
    switch (WindowsCode)
    {
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        E.PushEntry("plat", 2, "Object not found");
        break;
    case 80:  // ERROR_FILE_EXISTS
    case 183: // ERROR_ALREADY_EXISTS
        E.PushEntry("plat", 7, "Object already exists");
        break;
    default:
        E.PushEntry("plat", 1, "Generic platform error, see underlying system error");
        break;
    }
    return E;
}
