#pragma once
// The long-running modes. Each mode object is created by the application's Initialize, sets itself up
// (adding its ticker entries) and from then on runs inside ticks; it ends the run with RequestExit.
// A mode's behaviour lives in its own source file, which defines its factory below.

#include <memory>

class FApplication;

class FAppModeObject
{
public:
    virtual ~FAppModeObject() = default;
    // Sets the mode up; called once, right after construction.
    virtual void Initialize() = 0;
};

std::unique_ptr<FAppModeObject> CreateTransientMode(FApplication& App);
std::unique_ptr<FAppModeObject> CreateForwardMode(FApplication& App, int MaxPolls);
std::unique_ptr<FAppModeObject> CreateSingletonMode(FApplication& App, int LaunchRetries, float RetryIntervalSeconds);
std::unique_ptr<FAppModeObject> CreateAnalyticsProxyMode(FApplication& App);
