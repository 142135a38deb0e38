/*
 * Sends HTTP POST requests through libcurl. The factory owns a pool of easy handles that it shares
 * with each request it creates. A request takes a handle for one blocking transfer, streams its
 * body through a read callback, discards the response body and gives the handle back to the pool.
 * The outcome is either a response holding the status or a failure kind that tells whether any
 * body data was asked for. The factory's constructor triggers libcurl's global initialisation,
 * which runs once per process.
 */
#include "Application/HttpRequest.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "Application/Log.h"

// Easy handles kept between requests: a handle keeps its open connections (and with them the TLS
// session and the certificate store loaded for it), so a publisher's next post reuses them.
struct FCurlConnectionPool
{
    // Guards Free, since Take and Give are reached from separate request objects.
    std::mutex Mutex;
    std::vector<CURL*> Free;

    CURL* Take()
    {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            if (!Free.empty())
            {
                CURL* Handle = Free.back();
                Free.pop_back();
                // Reset clears the options of the previous request but keeps the handle's live
                // connections, which is what pooling relies on.
                curl_easy_reset(Handle);
                return Handle;
            }
        }
        // Made outside the lock; null when libcurl cannot create a handle, which ProcessRequest
        // logs and reports as false.
        return curl_easy_init();
    }

    void Give(CURL* Handle)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Free.push_back(Handle);
    }

    ~FCurlConnectionPool()
    {
        for (CURL* Handle : Free) curl_easy_cleanup(Handle);
    }
};

namespace
{
    std::size_t ReadCallback(char* Buffer, std::size_t Size, std::size_t Count, void* UserData)
    {
        // Size * Count is the room libcurl offers; returning 0 tells libcurl the body has ended.
        return static_cast<FCurlHttpRequest*>(UserData)->ReadBody(Buffer, Size * Count);
    }

    int ProgressCallback(void* UserData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A non-zero return makes libcurl abort the transfer, so curl_easy_perform fails.
        return static_cast<FCurlHttpRequest*>(UserData)->IsAborted() ? 1 : 0;
    }

    // The response body is not used; it must not reach standard output (a game's inherited handle).
    std::size_t DiscardCallback(char*, std::size_t Size, std::size_t Count, void*) { return Size * Count; }

    // libcurl's error detail, cut before anything that could be a query.
    std::string SafeDetail(const char* Detail)
    {
        std::string Text(Detail);
        // For example, "host/path?k=v" becomes "host/path", and trailing line breaks are trimmed
        // after that.
        const std::size_t Query = Text.find('?');
        if (Query != std::string::npos) Text.erase(Query);
        while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
        return Text;
    }
} // namespace

std::string UrlWithoutQuery(const std::string& Url)
{
    // With no '?', find returns npos and substr keeps the whole URL.
    return Url.substr(0, Url.find('?'));
}

std::size_t FHttpRequestContent::Read(void* Dest, std::size_t Max, std::size_t Offset) const
{
    // An offset at or past the end yields 0, which reaches libcurl as the end of the body.
    if (Offset >= Data.size()) return 0;
    const std::size_t Count = std::min(Max, Data.size() - Offset);
    std::memcpy(Dest, Data.data() + Offset, Count);
    return Count;
}

FCurlHttpRequest::FCurlHttpRequest(std::shared_ptr<FCurlConnectionPool> InPool, long InTimeoutSeconds)
    : Pool(std::move(InPool)), TimeoutSeconds(InTimeoutSeconds)
{
}

FCurlHttpRequest::~FCurlHttpRequest() = default;

void FCurlHttpRequest::SetContent(const std::string& InContent)
{
    Content = std::make_unique<FHttpRequestContent>(InContent);
}

std::size_t FCurlHttpRequest::ReadBody(char* Buffer, std::size_t Max)
{
    // Set on every call, even when there is no content or nothing is left, so a transfer that
    // asked for body data counts as AfterSend.
    bBodyStarted = true;
    if (!Content) return 0;
    const std::size_t Count = Content->Read(Buffer, Max, ReadOffset);
    ReadOffset += Count;
    return Count;
}

bool FCurlHttpRequest::SetOpt(void* Handle, int Option, long Value)
{
    // Two overloads give the variadic curl_easy_setopt either a long or a pointer, as each option
    // expects; a failed option is only logged, and the transfer still goes ahead.
    if (!Handle) return false;
    const CURLcode Result = curl_easy_setopt(static_cast<CURL*>(Handle), static_cast<CURLoption>(Option), Value);
    if (Result == CURLE_OK) return true;
    Log(L"FCurlHttpRequest::SetOpt: curl_easy_setopt failed! Option: ", Option, L"ErrCode: ", static_cast<int>(Result),
        L"ErrStr: ", curl_easy_strerror(Result));
    return false;
}

bool FCurlHttpRequest::SetOpt(void* Handle, int Option, const void* Value)
{
    if (!Handle) return false;
    const CURLcode Result = curl_easy_setopt(static_cast<CURL*>(Handle), static_cast<CURLoption>(Option), Value);
    if (Result == CURLE_OK) return true;
    Log(L"FCurlHttpRequest::SetOpt: curl_easy_setopt failed! Option: ", Option, L"ErrCode: ", static_cast<int>(Result),
        L"ErrStr: ", curl_easy_strerror(Result));
    return false;
}

bool FCurlHttpRequest::ProcessRequest()
{
    Response.reset();
    // Cleared first so that an early return never leaves the response or failure of an earlier
    // run.
    Failure = EHttpFailure::NotSent;
    if (URL.empty())
    {
        Log(L"FCurlHttpRequest::ProcessRequest: No Url Set");
        return false;
    }
    if (Verb != "POST")
    {
        Log(L"FCurlHttpRequest::ProcessRequest: Unsorported Verb ", Verb);
        return false;
    }
    CURL* Handle = Pool->Take();
    if (!Handle)
    {
        Log(L"FCurlHttpRequest::ProcessRequest: curl_easy_init failed!");
        return false;
    }

    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // Certificates are checked against the Windows root store; peer and host checks stay on.
    SetOpt(Handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    SetOpt(Handle, CURLOPT_URL, static_cast<const void*>(URL.c_str()));
    SetOpt(Handle, CURLOPT_ERRORBUFFER, static_cast<const void*>(ErrorBuffer));
    SetOpt(Handle, CURLOPT_NOSIGNAL, 1L);
    SetOpt(Handle, CURLOPT_POST, 1L);
    // A null POSTFIELDS makes libcurl pull the body through the read callback, with POSTFIELDSIZE
    // as its length.
    SetOpt(Handle, CURLOPT_POSTFIELDS, static_cast<const void*>(nullptr));
    SetOpt(Handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(Content ? Content->GetSize() : 0));
    ReadOffset = 0;
    bBodyStarted = false;
    SetOpt(Handle, CURLOPT_READDATA, static_cast<const void*>(this));
    SetOpt(Handle, CURLOPT_READFUNCTION, reinterpret_cast<const void*>(&ReadCallback));
    SetOpt(Handle, CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&DiscardCallback));
    // The progress callback is installed only when an abort flag is set, so without one a transfer
    // runs until it completes or times out.
    if (AbortFlag)
    {
        SetOpt(Handle, CURLOPT_NOPROGRESS, 0L);
        SetOpt(Handle, CURLOPT_XFERINFODATA, static_cast<const void*>(this));
        SetOpt(Handle, CURLOPT_XFERINFOFUNCTION, reinterpret_cast<const void*>(&ProgressCallback));
    }

    curl_slist* HeaderList = nullptr;
    for (const auto& [Name, Value] : Headers)
    {
        const std::string Line = Name + ": " + Value;
        // A header that fails to append is skipped, and the list built so far is kept.
        if (curl_slist* Next = curl_slist_append(HeaderList, Line.c_str())) HeaderList = Next;
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (curl_slist* Next = curl_slist_append(HeaderList, "Expect:")) HeaderList = Next;
    if (HeaderList) SetOpt(Handle, CURLOPT_HTTPHEADER, static_cast<const void*>(HeaderList));
    // Connecting may take at most 3 s; the whole transfer is limited by the factory's
    // TimeoutSeconds.
    SetOpt(Handle, CURLOPT_CONNECTTIMEOUT, 3L);
    SetOpt(Handle, CURLOPT_TIMEOUT, TimeoutSeconds);

    const CURLcode Result = curl_easy_perform(Handle);
    long Status = 0;
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Status);
    // The header list is freed and the stack error buffer goes out of scope, so the handle must
    // drop its pointers to both before it returns to the pool.
    curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_slist_free_all(HeaderList);
    Pool->Give(Handle);

    // Any status of 100 or more counts as a response, including 4xx and 5xx; judging the status is
    // left to the caller.
    if (Result == CURLE_OK && Status >= 100)
    {
        Response = std::make_shared<FCurlHttpResponse>(static_cast<std::int32_t>(Status));
        Failure = EHttpFailure::None;
        return true;
    }
    // Until the first body byte was handed over, the server cannot have processed this request.
    Failure = bBodyStarted ? EHttpFailure::AfterSend : EHttpFailure::NotSent;
    Log(L"FCurlHttpRequest::ProcessRequest: curl_easy_perform failed! Url: ", UrlWithoutQuery(URL),
        L" ErrCode: ", static_cast<int>(Result), L" ErrStr: ", curl_easy_strerror(Result),
        ErrorBuffer[0] ? L" (" : L"", SafeDetail(ErrorBuffer), ErrorBuffer[0] ? L")" : L"");
    return false;
}

FCurlHttpRequestFactory::FCurlHttpRequestFactory(long InTimeoutSeconds)
    : Pool(std::make_shared<FCurlConnectionPool>()), TimeoutSeconds(InTimeoutSeconds)
{
    GlobalInit();
}

FCurlHttpRequestFactory::~FCurlHttpRequestFactory() = default;

bool FCurlHttpRequestFactory::GlobalInit()
{
    // The function-local static runs curl_global_init once, however many factories are made; every
    // later call returns that first result.
    static const bool bInitialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return bInitialised;
}

std::shared_ptr<IHttpRequest> FCurlHttpRequestFactory::CreateRequest()
{
    return std::make_shared<FCurlHttpRequest>(Pool, TimeoutSeconds);
}

bool FCurlHttpRequestFactory::UrlEncode(const std::string& In, std::string& Out)
{
    // curl_easy_escape takes an int length, so longer input is refused.
    if (In.size() > static_cast<std::size_t>(INT_MAX)) return false;
    if (In.empty())
    {
        Out.clear();
        return true;
    }
    // A short-lived handle, not one taken from the pool, does the escaping.
    CURL* Handle = curl_easy_init();
    if (!Handle) return false;
    bool bOk = false;
    if (char* Escaped = curl_easy_escape(Handle, In.data(), static_cast<int>(In.size())))
    {
        Out = Escaped;
        curl_free(Escaped);
        bOk = true;
    }
    curl_easy_cleanup(Handle);
    return bOk;
}
