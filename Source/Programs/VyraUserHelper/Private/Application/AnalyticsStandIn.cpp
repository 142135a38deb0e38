/*
 * Logs each recorded event by name and attribute count instead of sending it, and always reports
 * success.
 */
#include "Application/AnalyticsStandIn.h"

#include "Application/Log.h"

bool FLoggingAnalyticsPublisher::RecordEvent(const FAnalyticsEvent& Event)
{
    // The name is taken from a first attribute called EventName. An empty event, or one starting
    // with another attribute, logs as "(test event)".
    const std::string Name = !Event.empty() && Event.front().Name == "EventName" ? Event.front().StringValue : "(test event)";
    Log(L"Analytics (", AppMode, L"): ", Name, L", ", Event.size(), L" attribute(s)");
    return true;
}
