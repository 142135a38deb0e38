#pragma once
// Results and layered errors. Every fallible library operation returns a TRes that holds either its value
// or an FErr, and that must be inspected before it is destroyed: dropping an unchecked result ends the
// process. Misuse (an empty error, the error of a success, context on an empty error) is fatal too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VyraCommon/Check.h"
#include "VyraCommon/Fmt.h"

// One layer of an error: the error family ("win", "plat", "proc"), the code within it, a readable message
// and named values describing the failed call, already rendered as text.
struct FErrEntry
{
    std::string Domain;
    uint64_t Code = 0;
    std::string Message;
    std::vector<std::pair<std::string, std::string>> Context;

    bool operator==(const FErrEntry&) const = default;
};

// An ordered stack of entries: Entries[0] is the innermost cause, each further entry wraps the ones before.
// No entries means no error.
class FErr
{
public:
    std::vector<FErrEntry> Entries;

    FErr() = default;
    FErr(std::string_view Domain, uint64_t Code, std::string_view Message) { PushEntry(Domain, Code, Message); }

    // Appends a new outermost entry with no context.
    FErr& PushEntry(std::string_view Domain, uint64_t Code, std::string_view Message);

    // Appends (Key, Value formatted with "{}") to the newest entry. Fatal on an error without entries.
    template <class V> FErr& AddContext(std::string_view Key, const V& Value)
    {
        VYRA_CHECK(Entries.size() > 0);
        Entries.back().Context.emplace_back(std::string(Key), Format("{}", Value));
        return *this;
    }

    bool IsEmpty() const { return Entries.empty(); }

    // A header line of "DomainCode" items joined by ':' (outermost first), then one line per entry,
    // outermost first: two blanks, "DomainCode: Message:" and " key=value," per pair, without the final
    // ',' (or without the final ':' when the entry has no context). Empty text for an empty error.
    std::string ToString() const;
};

template <class T> class TRes;

// The result of an operation without a value: one machine word holding the owned error's address (null on
// success) with the checked flag in bit 0.
template <> class [[nodiscard]] TRes<void>
{
public:
    // Success, not yet checked.
    TRes() = default;
    TRes(FErr InErr)
    {
        VYRA_CHECK(!InErr.IsEmpty());
        Bits = reinterpret_cast<uintptr_t>(new FErr(std::move(InErr)));
    }
    TRes(std::unique_ptr<FErr> _Err)
    {
        VYRA_CHECK(_Err != nullptr);
        VYRA_CHECK(!_Err->IsEmpty());
        Bits = reinterpret_cast<uintptr_t>(_Err.release());
    }
    TRes(TRes&& Other) noexcept : Bits(Other.Bits) { Other.Bits = 1; }
    TRes(const TRes&) = delete;
    TRes& operator=(const TRes&) = delete;
    TRes& operator=(TRes&&) = delete;
    ~TRes()
    {
        VYRA_CHECK(Bits & 1, "This result was not checked. All functions returning TRes must have their results checked.");
        delete ErrPtr();
    }

    static TRes Ok() { return TRes(); }

    bool IsOk()
    {
        Bits |= 1;
        return ErrPtr() == nullptr;
    }
    bool HasError() { return !IsOk(); }
    // Marks the result checked without looking at it, for outcomes a caller chooses to ignore.
    void MarkChecked() { Bits |= 1; }

    FErr& GetErr()
    {
        Bits |= 1;
        FErr* Err = ErrPtr();
        VYRA_CHECK(Err != nullptr);
        return *Err;
    }
    // Hands the error over (null on success) and marks the result checked.
    std::unique_ptr<FErr> ReleaseErr()
    {
        FErr* Err = ErrPtr();
        Bits = 1;
        return std::unique_ptr<FErr>(Err);
    }

private:
    FErr* ErrPtr() const { return reinterpret_cast<FErr*>(Bits & ~static_cast<uintptr_t>(1)); }

    uintptr_t Bits = 0;
};

static_assert(sizeof(TRes<void>) == sizeof(void*), "a TRes<void> is one machine word");
static_assert(alignof(FErr) >= 2, "bit 0 of an error's address must be free for the checked flag");

// The result of an operation that yields a T.
template <class T> class [[nodiscard]] TRes
{
public:
    TRes(T InValue) : Val(std::move(InValue)) {}
    TRes(FErr InErr)
    {
        VYRA_CHECK(!InErr.IsEmpty());
        Err = new FErr(std::move(InErr));
    }
    TRes(std::unique_ptr<FErr> _Err)
    {
        VYRA_CHECK(_Err != nullptr);
        VYRA_CHECK(!_Err->IsEmpty());
        Err = _Err.release();
    }
    TRes(TRes&& Other) noexcept : Val(std::move(Other.Val)), Err(Other.Err), bChecked(Other.bChecked)
    {
        Other.Val.reset();
        Other.Err = nullptr;
        Other.bChecked = true;
    }
    TRes(const TRes&) = delete;
    TRes& operator=(const TRes&) = delete;
    TRes& operator=(TRes&&) = delete;
    ~TRes()
    {
        VYRA_CHECK(bChecked, "This result was not checked. All functions returning TRes must have their results checked.");
        delete Err;
    }

    bool IsOk()
    {
        bChecked = true;
        return Val.has_value();
    }
    bool HasError() { return !IsOk(); }

    // Moves the value into Out and returns a success, or returns a result owning a copy of the error
    // (Out untouched). Marks this result checked either way.
    TRes<void> Take(T& Out)
    {
        bChecked = true;
        if (Val.has_value())
        {
            Out = std::move(*Val);
            return TRes<void>::Ok();
        }
        // A moved-from result holds neither value nor error.
        VYRA_CHECK(Err != nullptr);
        return TRes<void>(FErr(*Err));
    }

    // The held value; fatal on a failed result.
    T& GetValue()
    {
        bChecked = true;
        VYRA_CHECK(Val.has_value());
        return *Val;
    }

    FErr& GetErr()
    {
        bChecked = true;
        VYRA_CHECK(Err != nullptr);
        return *Err;
    }

private:
    std::optional<T> Val;
    FErr* Err = nullptr;
    bool bChecked = false;
};

// The system's description of a Windows error code as UTF-8, without trailing blanks, line breaks and
// periods; empty text when the system has none.
std::string GetSystemErrorText(uint32_t WindowsCode);
// The calling thread's last Windows error code.
uint32_t GetLastSystemErrorCode();

// Steps shared by both MakePlatformError forms: the ("win", code, system text) entry with "fn", wrapped by
// the library's classification (2, 3 -> plat 2; 80, 183 -> plat 7; anything else -> plat 1).
FErr MakePlatformErrorBase(uint32_t WindowsCode, std::string_view FnName);

namespace VyraRes
{
    inline void AddPairs(FErr&) {}
    template <class V, class... P> void AddPairs(FErr& E, std::string_view Key, const V& Value, const P&... Rest)
    {
        E.AddContext(Key, Value);
        AddPairs(E, Rest...);
    }
} // namespace VyraRes

// The standard two-entry error for a failed Windows call: inner ("win", code, system text) with "fn"=FnName,
// outer library classification carrying the caller's (key, value) pairs in the order given.
template <class... P> FErr MakePlatformError(uint32_t WindowsCode, std::string_view FnName, const P&... Pairs)
{
    static_assert(sizeof...(P) % 2 == 0, "context is given as key, value pairs");
    FErr E = MakePlatformErrorBase(WindowsCode, FnName);
    VyraRes::AddPairs(E, Pairs...);
    return E;
}

// The same, with the code taken from the calling thread's last-error value (read before anything else).
template <class... P> FErr MakeLastPlatformError(std::string_view FnName, const P&... Pairs)
{
    const uint32_t Code = GetLastSystemErrorCode();
    return MakePlatformError(Code, FnName, Pairs...);
}
