#pragma once

// A browser for the window logic's tests: records what the window asks of it, lets the test answer
// window-state requests, and runs a scripted step on every pump while a fake clock advances.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "UIHelper/BrowserHost.h"
#include "UIHelper/UILog.h"

class FFakeBrowserHost : public IBrowserHost
{
public:
    struct FStateRequest
    {
        EWindowState State;
        std::function<void(bool)> Done;
    };

    bool Start(const FBrowserStartParams&, IBrowserEvents&) override { return true; }
    void Navigate(const std::string& Url) override { Navigations.push_back(Url); }
    void SetWindowState(EWindowState State, std::function<void(bool)> Done) override { States.push_back({State, std::move(Done)}); }
    void MoveWindow(int X, int Y) override { Moves.emplace_back(X, Y); }
    void Evaluate(int ContextId, const std::string& Script) override { Evaluations.emplace_back(ContextId, Script); }
    void RequestClose() override { ++CloseRequests; }
    void Shutdown() override { bShutdown = true; }
    bool Pump(unsigned TimeoutMs) override
    {
        Now += TimeoutMs;
        ++Pumps;
        if (OnPump)
            OnPump(Pumps);
        return false;
    }
    std::string ReplyFunction() const override { return "__reply"; }

    std::uint64_t Now = 1000;
    int Pumps = 0;
    std::function<void(int Pump)> OnPump;
    std::vector<std::string> Navigations;
    std::vector<FStateRequest> States;
    std::vector<std::pair<int, int>> Moves;
    std::vector<std::pair<int, std::string>> Evaluations;
    int CloseRequests = 0;
    bool bShutdown = false;
};

// Keeps the log lines of one test.
class FLogCapture
{
public:
    FLogCapture();
    ~FLogCapture();
    bool Has(ELogLevel Level, const std::wstring& Text) const;
    bool Contains(const std::wstring& Part) const;
    std::wstring All() const;
    std::vector<std::pair<ELogLevel, std::wstring>> Lines;
};
