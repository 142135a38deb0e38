#pragma once
// Owning wrappers for every kind of Windows handle the add-on holds. Plain C++: no N-API here.
// One template, a small policy per kind: what the invalid value is and how it is closed. Closing
// preserves GetLastError, so a failure path can close what it opened and still report the call's code.

#include <windows.h>

#include <msi.h>
#include <wincrypt.h>

#include <utility>

namespace NativeShim
{
template <typename Policy>
class TUniqueAny
{
public:
    using Type = typename Policy::Type;

    TUniqueAny() noexcept = default;
    explicit TUniqueAny(Type value) noexcept : m_value(value) {}
    ~TUniqueAny() { Reset(); }

    TUniqueAny(const TUniqueAny&) = delete;
    TUniqueAny& operator=(const TUniqueAny&) = delete;
    TUniqueAny(TUniqueAny&& other) noexcept : m_value(other.Release()) {}
    TUniqueAny& operator=(TUniqueAny&& other) noexcept
    {
        if (this != &other)
        {
            Reset(other.Release());
        }
        return *this;
    }

    Type Get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Policy::Invalid(); }

    // Closes the held value (if any) and holds `value` instead.
    void Reset(Type value = Policy::Invalid()) noexcept
    {
        const Type previous = std::exchange(m_value, value);
        if (previous != Policy::Invalid())
        {
            const DWORD lastError = GetLastError();
            Policy::Close(previous);
            SetLastError(lastError);
        }
    }

    // Gives the value up without closing it; the caller owns it afterwards.
    [[nodiscard]] Type Release() noexcept { return std::exchange(m_value, Policy::Invalid()); }

    // For calls that return the value through an out-parameter: closes the held value first.
    Type* Put() noexcept
    {
        Reset();
        return &m_value;
    }

private:
    Type m_value = Policy::Invalid();
};

namespace HandlePolicies
{
// Kernel handles whose failure value is NULL: jobs, completion ports, events, processes, tokens.
struct Kernel
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type value) noexcept { CloseHandle(value); }
};
// File handles, whose failure value is INVALID_HANDLE_VALUE.
struct File
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type value) noexcept { CloseHandle(value); }
};
struct CertStore
{
    using Type = HCERTSTORE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type value) noexcept { CertCloseStore(value, 0); }
};
struct CryptMsg
{
    using Type = HCRYPTMSG;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type value) noexcept { CryptMsgClose(value); }
};
struct CertContext
{
    using Type = PCCERT_CONTEXT;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type value) noexcept { CertFreeCertificateContext(value); }
};
struct Msi
{
    using Type = MSIHANDLE;
    static Type Invalid() noexcept { return 0; }
    static void Close(Type value) noexcept { MsiCloseHandle(value); }
};
// Memory the system allocated for the caller to release with LocalFree.
template <typename T>
struct Local
{
    using Type = T;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type value) noexcept { LocalFree(reinterpret_cast<HLOCAL>(value)); }
};
} // namespace HandlePolicies

using FUniqueHandle = TUniqueAny<HandlePolicies::Kernel>;
using FUniqueFile = TUniqueAny<HandlePolicies::File>;
using FUniqueCertStore = TUniqueAny<HandlePolicies::CertStore>;
using FUniqueCryptMsg = TUniqueAny<HandlePolicies::CryptMsg>;
using FUniqueCertContext = TUniqueAny<HandlePolicies::CertContext>;
using FUniqueMsiHandle = TUniqueAny<HandlePolicies::Msi>;
template <typename T>
using TUniqueLocal = TUniqueAny<HandlePolicies::Local<T>>;
} // namespace NativeShim
