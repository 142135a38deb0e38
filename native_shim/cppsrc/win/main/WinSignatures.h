#pragma once
// Authenticode checks behind winCryptoHelper. Plain C++ over WinTrust and CryptoAPI: no N-API here.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace NativeShim
{
constexpr int32_t kReasonNotSigned = 1;   // WINFILENOTSIGNED: no signer name could be read
constexpr int32_t kReasonNotFound = 2;    // WINFILENOTFOUND: the file cannot be opened for reading
constexpr int32_t kReasonUnknownSigner = -1000;

struct FTrustResult
{
    bool bTrusted = false;
    // Set when not trusted: kReasonNotFound, the signed WinVerifyTrust status, or kReasonUnknownSigner.
    std::optional<int32_t> Reason;
};

// Called between the signature check and the reading of the signer's name; a seam for tests.
using FBetweenChecksHook = std::function<void()>;

// Verifies the file's embedded signature (no user interface, no revocation check). With a non-empty
// signer list the file also needs a signer whose simple display name equals an entry exactly. The
// file stays open with writing and deleting denied from before the check until the name is read, so
// the name always belongs to the file that was checked.
FTrustResult VerifyFile(const std::wstring& path, const std::vector<std::wstring>& signers,
                        const FBetweenChecksHook& betweenChecks = {});

struct FSignerResult
{
    std::optional<std::wstring> CompanyName;
    int32_t Reason = kReasonNotSigned; // when no name: kReasonNotFound or kReasonNotSigned
};

// The simple display name of the first signer of the file's embedded signature, unverified.
FSignerResult ReadSignerName(const std::wstring& path);
} // namespace NativeShim
