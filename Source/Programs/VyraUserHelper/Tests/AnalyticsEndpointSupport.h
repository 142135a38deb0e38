/*
 * FEndpoint finds the endpoint through three environment variables read at construction, and every
 * other member depends on them. Host and Control map a listener name to its port, Records rereads
 * the endpoint's line-per-request JSON file from the start, and WaitForRecords polls it.
 * EventNames pulls event names out of the recorded bodies. When any variable is missing nothing is
 * filled in and IsAvailable is false, so tests should check it before calling members that look up
 * ports.
 */
#pragma once
// The local analytics endpoint as the tests see it (started around the test program by
// Source/Reference/AnalyticsEndpoint/with-endpoint.sh): its ports, its record of requests, its
// control port, and the test CA put into the machine's Root store.

#include <windows.h>

#include <wincrypt.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "rapidjson/document.h"

namespace AnalyticsTest
{
    // One request as the endpoint wrote it; bAnswered is false and Status is 0 when the line's
    // status is not an integer.
    struct FRecord
    {
        std::string Cert;
        std::string Path;
        std::string Query;
        std::vector<std::pair<std::string, std::string>> Headers;
        std::string Body;
        bool bAnswered = false;
        int Status = 0;
    };

    class FEndpoint
    {
    public:
        FEndpoint()
        {
            const char* Ports = std::getenv("VYRA_TEST_ENDPOINT_PORTS");
            const char* Record = std::getenv("VYRA_TEST_ENDPOINT_RECORD");
            const char* Certs = std::getenv("VYRA_TEST_ENDPOINT_CERTS");
            // A missing variable leaves PortOf empty, so IsAvailable returns false instead of the
            // constructor failing.
            if (!Ports || !Record || !Certs) return;
            RecordPath = Record;
            CertDir = Certs;
            std::stringstream In(Ports);
            std::string Item;
            // The ports come as "name=port" items split on ";", e.g. "good=8443;control=9000" maps
            // good to 8443. Items without "=" are skipped, and a non-numeric port becomes 0
            // through atoi.
            while (std::getline(In, Item, ';'))
            {
                const std::size_t Eq = Item.find('=');
                if (Eq != std::string::npos) PortOf[Item.substr(0, Eq)] = std::atoi(Item.c_str() + Eq + 1);
            }
        }

        bool IsAvailable() const { return PortOf.count("good") && PortOf.count("control"); }
        // PortOf.at throws std::out_of_range for a name the endpoint did not report.
        std::string Host(const std::string& Cert) const { return "localhost:" + std::to_string(PortOf.at(Cert)); }

        // GET on the control port; returns the answer's body.
        std::string Control(const std::string& PathAndQuery) const
        {
            std::string Answer;
            CURL* Handle = curl_easy_init();
            const std::string Url = "http://127.0.0.1:" + std::to_string(PortOf.at("control")) + PathAndQuery;
            curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
            curl_easy_setopt(Handle, CURLOPT_TIMEOUT, 30L);
            curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Answer);
            // The unary plus turns the captureless lambda into a plain function pointer, the type
            // curl's variadic setopt needs. The lambda appends each chunk and claims all its bytes
            // so the transfer goes on.
            curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION,
                             +[](char* Data, std::size_t Size, std::size_t Count, void* Out) {
                                 static_cast<std::string*>(Out)->append(Data, Size * Count);
                                 return Size * Count;
                             });
            // The result code is not checked, so a request that does not complete returns whatever
            // body arrived, often nothing.
            curl_easy_perform(Handle);
            curl_easy_cleanup(Handle);
            return Answer;
        }

        // Every request recorded so far, in arrival order.
        std::vector<FRecord> Records() const
        {
            std::vector<FRecord> Out;
            // The whole file is read again on each call, so the result holds every record so far,
            // not only the new ones.
            std::ifstream In(RecordPath, std::ios::binary);
            std::string Line;
            while (std::getline(In, Line))
            {
                rapidjson::Document Doc;
                Doc.Parse(Line.c_str());
                if (!Doc.IsObject()) continue; // a line being written
                FRecord Record;
                Record.Cert = Doc["cert"].GetString();
                Record.Path = Doc["path"].GetString();
                Record.Query = Doc["query"].GetString();
                for (const auto& Header : Doc["headers"].GetArray())
                    Record.Headers.emplace_back(Header[0].GetString(), Header[1].GetString());
                // Passing the length keeps a body with embedded zero bytes whole.
                Record.Body = std::string(Doc["body"].GetString(), Doc["body"].GetStringLength());
                Record.bAnswered = Doc["status"].IsInt();
                Record.Status = Record.bAnswered ? Doc["status"].GetInt() : 0;
                Out.push_back(std::move(Record));
            }
            return Out;
        }

        // Waits (bounded) until at least Count requests are recorded.
        std::vector<FRecord> WaitForRecords(std::size_t Count, int Seconds = 60) const
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
            std::vector<FRecord> Got = Records();
            // Polls every 100 ms; at the deadline it returns what it has, which may be fewer than
            // Count, so callers must check the size.
            while (Got.size() < Count && std::chrono::steady_clock::now() < Deadline)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Got = Records();
            }
            return Got;
        }

        // The names ("EventName") of every event in every recorded body, in order.
        static std::vector<std::string> EventNames(const std::vector<FRecord>& Records)
        {
            std::vector<std::string> Names;
            for (const FRecord& Record : Records)
            {
                rapidjson::Document Body;
                Body.Parse(Record.Body.c_str());
                if (!Body.IsObject() || !Body.HasMember("Events")) continue;
                for (const auto& Event : Body["Events"].GetArray())
                    Names.push_back(Event.HasMember("EventName") && Event["EventName"].IsString()
                                        ? Event["EventName"].GetString()
                                        : "");
            }
            return Names;
        }

        // Puts the test CA into the machine's Root store, where libcurl's native CA option reads it.
        bool TrustTestCA() const
        {
            std::ifstream In(CertDir + "\\ca.der", std::ios::binary);
            const std::string Der((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
            // A missing or empty ca.der yields false without touching the store.
            if (Der.empty()) return false;
            return CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(Der.data()),
                                                          static_cast<DWORD>(Der.size())) != FALSE;
        }

        std::string RecordPath;
        std::string CertDir;
        std::map<std::string, int> PortOf;
    };
} // namespace AnalyticsTest
