#pragma once
// The service-manager plumbing of the service role: dispatcher, control handler and status reports.

// Runs the service control dispatcher for "TandUpdater" until the service has stopped. Returns the
// process exit code: 0, or 5 (ServiceDispatchFailed) when the dispatcher could not start.
int RunServiceDispatcher();
