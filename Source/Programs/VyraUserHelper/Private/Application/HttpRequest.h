#pragma once
// The user helper's HTTP request abstraction: a single-use POST request made by a factory, which also
// URL-encodes query values and keeps connections alive between requests. FCurlHttpRequest is the one
// implementation, over libcurl (OpenSSL for TLS, certificates checked against the Windows root store).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class IHttpResponse
{
public:
    virtual ~IHttpResponse() = default;
    // The status code of the response's status line.
    virtual std::int32_t GetResponseCode() const = 0;
};

// How a request that got no usable response failed, so that a caller knows whether a retry could
// make the server see the same body twice.
enum class EHttpFailure
{
    None,       // a response arrived (any status)
    NotSent,    // refused before the server could have processed the body: URL, resolve, connect, TLS
    AfterSend,  // the body may have reached the server: time-out or connection lost while waiting
};

class IHttpRequest
{
public:
    virtual ~IHttpRequest() = default;
    virtual std::string GetVerb() const = 0;
    virtual void SetVerb(const std::string& Verb) = 0;
    // The full URL, already encoded.
    virtual void SetURL(const std::string& Url) = 0;
    // Copies the bytes into the request's body, replacing any earlier body.
    virtual void SetContent(const std::string& Content) = 0;
    // Inserts or replaces one header; headers are sent in byte-wise name order.
    virtual void SetHeader(const std::string& Name, const std::string& Value) = 0;
    // Performs the transfer synchronously. True when a response with a status line arrived; false
    // with one log line (without the URL's query) otherwise.
    virtual bool ProcessRequest() = 0;
    // The response (owned by the request), or null when none arrived.
    virtual IHttpResponse* GetResponse() = 0;
    virtual EHttpFailure GetFailure() const = 0;
    // A transfer in progress ends (as AfterSend, or NotSent before the body) soon after *Flag turns
    // true. The flag must outlive ProcessRequest.
    virtual void SetAbortFlag(const std::atomic<bool>* Flag) { (void)Flag; }
};

class IHttpRequestFactory
{
public:
    virtual ~IHttpRequestFactory() = default;
    virtual std::shared_ptr<IHttpRequest> CreateRequest() = 0;
    // Percent-encodes every byte but ASCII letters, digits and "-._~" (upper-case hex digits).
    virtual bool UrlEncode(const std::string& In, std::string& Out) = 0;
};

struct FCurlConnectionPool;

class FHttpRequestContent
{
public:
    explicit FHttpRequestContent(const std::string& Bytes) : Data(Bytes) {}
    std::size_t GetSize() const { return Data.size(); }
    // Copies min(Max, size - Offset) bytes from Offset into Dest and returns the count (0 past the end).
    std::size_t Read(void* Dest, std::size_t Max, std::size_t Offset) const;

private:
    std::string Data;
};

class FCurlHttpResponse final : public IHttpResponse
{
public:
    explicit FCurlHttpResponse(std::int32_t InCode) : ResponseCode(InCode) {}
    std::int32_t GetResponseCode() const override { return ResponseCode; }

private:
    std::int32_t ResponseCode;
};

class FCurlHttpRequest final : public IHttpRequest
{
public:
    // Pool: where the easy handle (and with it the open connections) comes from; shared with the factory.
    explicit FCurlHttpRequest(std::shared_ptr<FCurlConnectionPool> InPool, long InTimeoutSeconds);
    ~FCurlHttpRequest() override;

    std::string GetVerb() const override { return Verb; }
    void SetVerb(const std::string& InVerb) override { Verb = InVerb; }
    void SetURL(const std::string& InUrl) override { URL = InUrl; }
    void SetContent(const std::string& InContent) override;
    void SetHeader(const std::string& Name, const std::string& Value) override { Headers[Name] = Value; }
    bool ProcessRequest() override;
    IHttpResponse* GetResponse() override { return Response.get(); }
    EHttpFailure GetFailure() const override { return Failure; }
    void SetAbortFlag(const std::atomic<bool>* Flag) override { AbortFlag = Flag; }
    bool IsAborted() const { return AbortFlag && AbortFlag->load(); }

    // The read callback's work: copies the next body bytes.
    std::size_t ReadBody(char* Buffer, std::size_t Max);

private:
    bool SetOpt(void* Handle, int Option, long Value);
    bool SetOpt(void* Handle, int Option, const void* Value);

    std::shared_ptr<FCurlConnectionPool> Pool;
    long TimeoutSeconds;
    std::shared_ptr<FCurlHttpResponse> Response;
    std::string Verb;
    std::string URL;
    std::unique_ptr<FHttpRequestContent> Content;
    std::map<std::string, std::string> Headers;
    std::size_t ReadOffset = 0;
    bool bBodyStarted = false;
    const std::atomic<bool>* AbortFlag = nullptr;
    EHttpFailure Failure = EHttpFailure::None;
};

class FCurlHttpRequestFactory final : public IHttpRequestFactory
{
public:
    static constexpr long DefaultTimeoutSeconds = 30;

    // TimeoutSeconds bounds each whole transfer (connecting takes at most 3 s of it).
    explicit FCurlHttpRequestFactory(long InTimeoutSeconds = DefaultTimeoutSeconds);
    ~FCurlHttpRequestFactory() override;

    std::shared_ptr<IHttpRequest> CreateRequest() override;
    bool UrlEncode(const std::string& In, std::string& Out) override;

    // curl_global_init, once per process; call on the main thread before any thread uses libcurl.
    static bool GlobalInit();

private:
    std::shared_ptr<FCurlConnectionPool> Pool;
    long TimeoutSeconds;
};

// The URL without its query: what log lines may show of it.
std::string UrlWithoutQuery(const std::string& Url);
