#pragma once
// Stands in for the Singleton's HTTP publisher until it is part of the build: every event recorded
// on it is written to the log by name.

#include "Application/Analytics.h"

class FLoggingAnalyticsPublisher final : public IAnalyticsPublisher
{
public:
    explicit FLoggingAnalyticsPublisher(std::wstring InAppMode) : AppMode(std::move(InAppMode)) {}
    bool RecordEvent(const FAnalyticsEvent& Event) override;

private:
    std::wstring AppMode;
};
