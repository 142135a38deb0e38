// UTF-8 <-> UTF-16 conversion with the library's replacement rules; no Windows calls.
#include "VyraCommon/UTF.h"

#include "VyraCommon/Check.h"

#ifdef _WIN32
static_assert(sizeof(wchar_t) == 2, "Windows wide text is UTF-16");
#endif

std::wstring Utf8ToUtf16(const char* Source, size_t Length)
{
    VYRA_CHECK(Source != nullptr);
    // Every input byte yields at most one UTF-16 unit (a four-byte sequence yields two), so the output
    // never outgrows the input's length.
    std::wstring Out(Length, L'\0');
    wchar_t* Write = Out.data();
    const unsigned char* Iter = reinterpret_cast<const unsigned char*>(Source);
    const unsigned char* const End = Iter + Length;
    while (Iter < End)
    {
        const unsigned char Lead = *Iter;
        if (Lead < 0x80)
        {
            *Write++ = static_cast<wchar_t>(Lead);
            ++Iter;
            continue;
        }

        // Well-formed two- and three-byte sequences (most non-Latin text) decode directly; everything
        // else, malformed input included, takes the general path below.
        if (Lead >= 0xC2 && Lead <= 0xDF && End - Iter >= 2 && (Iter[1] & 0xC0) == 0x80)
        {
            *Write++ = static_cast<wchar_t>(((Lead & 0x1Fu) << 6) | (Iter[1] & 0x3Fu));
            Iter += 2;
            continue;
        }
        if (Lead >= 0xE0 && Lead <= 0xEF && End - Iter >= 3 && (Iter[1] & 0xC0) == 0x80 && (Iter[2] & 0xC0) == 0x80)
        {
            const uint32_t Unit = ((Lead & 0x0Fu) << 12) | ((Iter[1] & 0x3Fu) << 6) | (Iter[2] & 0x3Fu);
            if (Unit >= 0x800 && (Unit < 0xD800 || Unit > 0xDFFF))
            {
                *Write++ = static_cast<wchar_t>(Unit);
                Iter += 3;
                continue;
            }
        }

        size_t Need;
        uint32_t CodePoint;
        uint32_t Minimum;
        if (Lead >= 0xC0 && Lead <= 0xDF)
        {
            Need = 1;
            CodePoint = Lead & 0x1F;
            Minimum = 0x80;
        }
        else if (Lead >= 0xE0 && Lead <= 0xEF)
        {
            Need = 2;
            CodePoint = Lead & 0x0F;
            Minimum = 0x800;
        }
        else if (Lead >= 0xF0 && Lead <= 0xF7)
        {
            Need = 3;
            CodePoint = Lead & 0x07;
            Minimum = 0x10000; // four-byte overlong forms are rejected as well
        }
        else
        {
            // A continuation byte in lead position, or 0xF8-0xFF: one '?' for this byte alone.
            *Write++ = L'?';
            ++Iter;
            continue;
        }

        // Accept continuation bytes while they are present and well-formed.
        size_t Accepted = 0;
        while (Accepted < Need && Iter + 1 + Accepted < End && (Iter[1 + Accepted] & 0xC0) == 0x80)
        {
            CodePoint = (CodePoint << 6) | (Iter[1 + Accepted] & 0x3F);
            ++Accepted;
        }

        const bool bValid = Accepted == Need && CodePoint >= Minimum && CodePoint <= 0x10FFFF &&
                            !(CodePoint >= 0xD800 && CodePoint <= 0xDFFF);
        Iter += 1 + Accepted;
        if (!bValid)
        {
            *Write++ = L'?';
            continue;
        }
        if (CodePoint >= 0x10000)
        {
            CodePoint -= 0x10000;
            *Write++ = static_cast<wchar_t>(0xD800 + (CodePoint >> 10));
            *Write++ = static_cast<wchar_t>(0xDC00 + (CodePoint & 0x3FF));
        }
        else
        {
            *Write++ = static_cast<wchar_t>(CodePoint);
        }
    }
    Out.resize(static_cast<size_t>(Write - Out.data()));
    return Out;
}

std::string Utf16ToUtf8(const wchar_t* Source, size_t Length)
{
    VYRA_CHECK(Source != nullptr);
    // At most three bytes per unit (a surrogate pair, two units, yields four).
    std::string Out(Length * 3, '\0');
    char* Write = Out.data();
    uint32_t High = 0; // a held high surrogate, or 0
    for (size_t I = 0; I < Length; ++I)
    {
        const uint32_t Unit = static_cast<uint16_t>(Source[I]);
        uint32_t CodePoint;
        if (High != 0)
        {
            if (Unit >= 0xDC00 && Unit <= 0xDFFF)
            {
                CodePoint = 0x10000 + ((High - 0xD800) << 10) + (Unit - 0xDC00);
                High = 0;
            }
            else if (Unit >= 0xD800 && Unit <= 0xDBFF)
            {
                High = Unit; // the first high surrogate is dropped
                continue;
            }
            else
            {
                High = 0;
                *Write++ = '?'; // in place of the unit after the lone high surrogate
                continue;
            }
        }
        else if (Unit >= 0xD800 && Unit <= 0xDBFF)
        {
            High = Unit;
            continue;
        }
        else if (Unit >= 0xDC00 && Unit <= 0xDFFF)
        {
            continue; // a lone low surrogate
        }
        else
        {
            CodePoint = Unit;
        }

        if (CodePoint < 0x80)
        {
            *Write++ = static_cast<char>(CodePoint);
        }
        else if (CodePoint < 0x800)
        {
            *Write++ = static_cast<char>(0xC0 | (CodePoint >> 6));
            *Write++ = static_cast<char>(0x80 | (CodePoint & 0x3F));
        }
        else if (CodePoint < 0x10000)
        {
            *Write++ = static_cast<char>(0xE0 | (CodePoint >> 12));
            *Write++ = static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
            *Write++ = static_cast<char>(0x80 | (CodePoint & 0x3F));
        }
        else
        {
            *Write++ = static_cast<char>(0xF0 | (CodePoint >> 18));
            *Write++ = static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
            *Write++ = static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
            *Write++ = static_cast<char>(0x80 | (CodePoint & 0x3F));
        }
    }
    Out.resize(static_cast<size_t>(Write - Out.data()));
    return Out;
}

std::string Utf16ToUtf8(const wchar_t* Source)
{
    VYRA_CHECK(Source != nullptr);
    return Utf16ToUtf8(Source, std::char_traits<wchar_t>::length(Source));
}
