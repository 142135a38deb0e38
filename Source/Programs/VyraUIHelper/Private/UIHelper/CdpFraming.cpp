#include "UIHelper/CdpFraming.h"

#include <cstring>

void FCdpFrameReader::Append(const char* Data, size_t Size)
{
    while (Size > 0)
    {
        if (bDiscarding)
        {
            const void* Nul = std::memchr(Data, 0, Size);
            if (Nul == nullptr)
                return;
            const size_t Used = static_cast<size_t>(static_cast<const char*>(Nul) - Data) + 1;
            Data += Used;
            Size -= Used;
            bDiscarding = false;
            continue;
        }
        // Keep at most what can still complete a message within the limit (plus its NUL). Whole
        // messages not yet taken do not count: only the one in progress does.
        if (MessageStart < Offset)
            MessageStart = Offset;
        const size_t Pending = Buffer.size() - MessageStart;
        const void* Nul = std::memchr(Data, 0, Size);
        const size_t Take = Nul ? static_cast<size_t>(static_cast<const char*>(Nul) - Data) + 1 : Size;
        const size_t Room = MaxMessage + 1 > Pending ? MaxMessage + 1 - Pending : 0;
        if (Take > Room || (Nul == nullptr && Pending + Take > MaxMessage))
        {
            // The message in progress is too long: drop what is held of it and the rest up to its NUL.
            Buffer.resize(MessageStart);
            Scanned = 0;
            ++Skipped;
            if (Nul)
            {
                Data += Take;
                Size -= Take;
            }
            else
            {
                bDiscarding = true;
                return;
            }
            continue;
        }
        Buffer.append(Data, Take);
        if (Nul)
            MessageStart = Buffer.size();
        Data += Take;
        Size -= Take;
    }
}

bool FCdpFrameReader::Next(std::string& Message)
{
    const size_t Start = Offset + Scanned;
    const size_t Nul = Buffer.find('\0', Start);
    if (Nul == std::string::npos)
    {
        Scanned = Buffer.size() - Offset;
        if (Offset > 0 && Offset == Buffer.size())
        {
            Buffer.clear();
            Offset = 0;
            Scanned = 0;
            MessageStart = 0;
        }
        return false;
    }
    Message.assign(Buffer, Offset, Nul - Offset);
    Offset = Nul + 1;
    Scanned = 0;
    // Drop consumed bytes once they are the larger part of the buffer.
    if (Offset > 65536 && Offset * 2 > Buffer.size())
    {
        Buffer.erase(0, Offset);
        MessageStart -= Offset;
        Offset = 0;
    }
    return true;
}
