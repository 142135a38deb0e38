#pragma once

// Messages on the browser's debugging pipe are JSON texts each ended by one NUL byte. The reader
// collects bytes as they arrive, in pieces of any size, and hands out whole messages. A message longer
// than the limit is never kept: its bytes are dropped up to the next NUL and it is counted as skipped,
// so a browser that sends too much costs bounded memory and the stream stays in step.

#include <cstddef>
#include <cstdint>
#include <string>

class FCdpFrameReader
{
public:
    static constexpr size_t DefaultMaxMessage = 16u * 1024u * 1024u;

    explicit FCdpFrameReader(size_t MaxMessage = DefaultMaxMessage) : MaxMessage(MaxMessage) {}

    void Append(const char* Data, size_t Size);
    // Takes the next whole message; false when none is complete yet.
    bool Next(std::string& Message);

    std::uint64_t SkippedCount() const { return Skipped; }
    size_t BufferedBytes() const { return Buffer.size() - Offset; }

private:
    size_t MaxMessage;
    std::string Buffer;
    size_t Offset = 0;     // start of the first message not yet handed out
    size_t Scanned = 0;    // bytes after Offset already known to hold no NUL
    size_t MessageStart = 0; // start of the message still in progress (after the last NUL held)
    bool bDiscarding = false;
    std::uint64_t Skipped = 0;
};
