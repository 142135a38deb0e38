#pragma once
// glibc's iconv as the reference UTF-8 decoder of the fuzz targets that check a UTF-8 to UTF-16
// conversion (TString: any string of 16-bit or wider code units).

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-16 of valid UTF-8, or false when iconv refuses the bytes.
template <class TString> bool IconvUtf16(const std::string& Bytes, TString& Out)
{
    static iconv_t Converter = iconv_open("UTF-16LE", "UTF-8");
    iconv(Converter, nullptr, nullptr, nullptr, nullptr);
    std::string Buffer(Bytes.size() * 4 + 4, '\0');
    char* In = const_cast<char*>(Bytes.data());
    size_t InLeft = Bytes.size();
    char* OutPtr = Buffer.data();
    size_t OutLeft = Buffer.size();
    if (iconv(Converter, &In, &InLeft, &OutPtr, &OutLeft) == static_cast<size_t>(-1) || InLeft != 0)
    {
        return false;
    }
    const size_t Written = Buffer.size() - OutLeft;
    Out.clear();
    for (size_t At = 0; At + 1 < Written; At += 2)
    {
        Out.push_back(static_cast<typename TString::value_type>(static_cast<uint8_t>(Buffer[At]) |
                                                                static_cast<uint8_t>(Buffer[At + 1]) << 8));
    }
    return true;
}
