/*
 * Checks Authenticode signatures of files. VerifyFile opens the file with shared reading only and
 * passes that handle to WinVerifyTrust. Given a signer list, it also reads the first signer's
 * display name from the file's PKCS #7 data and looks for it in the list. ReadSignerName opens the
 * file the same way only to report a missing file, then reads the name without verifying it. In
 * both functions the handle stays open until they return.
 */
#include "WinSignatures.h"

#include "WinHandles.h"

#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <memory>

namespace NativeShim
{
namespace
{
// The file, open for reading with every other writer and deleter (renames included) shut out.
FUniqueFile OpenForReading(const std::wstring& path)
{
    // With FILE_SHARE_READ alone, the open fails while another handle to the file has write
    // access.
    return FUniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The first signer's simple display name from the file's embedded PKCS #7 signature.
std::optional<std::wstring> SignerNameOf(const std::wstring& path)
{
    FUniqueCertStore store;
    FUniqueCryptMsg message;
    DWORD encoding = 0;
    DWORD contentType = 0;
    DWORD formatType = 0;
    // This yields both the signature's certificate store and its message handle; a file without an
    // embedded signature fails here.
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, store.Put(),
                          message.Put(), nullptr))
    {
        return std::nullopt;
    }
    DWORD size = 0;
    // Two calls: the first only measures the signer info, the second fills a buffer of that size.
    if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
    {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(size);
    if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size))
    {
        return std::nullopt;
    }
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    // The signer's certificate is found in the message's own store by issuer and serial number,
    // the pair CERT_FIND_SUBJECT_CERT matches on.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    const FUniqueCertContext certificate(CertFindCertificateInStore(
        store.Get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!certificate)
    {
        return std::nullopt;
    }
    // Lengths count the terminator, so 1 means an empty name; a name "Ab" reports 3, gets a
    // 3-character buffer, and is trimmed to 2.
    const DWORD length = CertGetNameStringW(certificate.Get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length <= 1)
    {
        return std::nullopt;
    }
    std::wstring name(length, L'\0');
    const DWORD written =
        CertGetNameStringW(certificate.Get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(written > 0 ? written - 1 : 0);
    if (name.empty())
    {
        return std::nullopt;
    }
    return name;
}

LONG CheckTrust(const std::wstring& path, HANDLE file)
{
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG | WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The second call, with WTD_STATEACTION_CLOSE, frees the state the first left in data; its own
    // result is ignored.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status;
}
} // namespace

FTrustResult VerifyFile(const std::wstring& path, const std::vector<std::wstring>& signers,
                        const FBetweenChecksHook& betweenChecks)
{
    FTrustResult result;
    const FUniqueFile file = OpenForReading(path);
    if (!file)
    {
        result.Reason = kReasonNotFound;
        return result;
    }
    const LONG status = CheckTrust(path, file.Get());
    // Only status 0 means trusted; any other status, often a negative HRESULT after the cast,
    // becomes the reason.
    result.bTrusted = status == 0;
    if (status != 0)
    {
        result.Reason = static_cast<int32_t>(status);
    }
    if (betweenChecks)
    {
        betweenChecks();
    }
    if (!signers.empty())
    {
        const std::optional<std::wstring> name = SignerNameOf(path);
        // A name that cannot be read counts as an unknown signer, and this replaces any earlier
        // reason, such as a WinVerifyTrust status.
        if (!name || std::find(signers.begin(), signers.end(), *name) == signers.end())
        {
            result.bTrusted = false;
            result.Reason = kReasonUnknownSigner;
        }
    }
    return result;
}

FSignerResult ReadSignerName(const std::wstring& path)
{
    FSignerResult result;
    const FUniqueFile file = OpenForReading(path);
    if (!file)
    {
        result.Reason = kReasonNotFound;
        return result;
    }
    result.CompanyName = SignerNameOf(path);
    return result;
}
} // namespace NativeShim
