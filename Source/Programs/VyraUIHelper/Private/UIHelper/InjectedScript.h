#pragma once

// The script the helper runs in every JavaScript context before the page's own scripts. It takes the
// browser binding (BindingName) and deletes it from the global object, then installs window.kv.ui:
// isResizable and title (read-only values), setExitCode, startWindowDrag, stopWindowDrag,
// restoreWindow, maximizeWindow and hideWindow (read-only, not deletable). Each call becomes one JSON
// text {"m","id","a"} on the binding; restoreWindow and maximizeWindow return promises that the helper
// settles by calling ReplyName(id, values, isError) in the same context. In the top frame it calls
// window.kv.ui.onClosing when the page goes away (unless the helper said a navigation is under way with
// ReplyName("navigating"), taken back by ReplyName("staying")), or when the helper asks with
// ReplyName("closing"); then it sends "onClosingHandled". It also ends a drag on a trusted release,
// blocks the context menu and gives an untitled page the helper's title.

#include <string>

std::string BuildInjectedScript(const std::string& BindingName, const std::string& ReplyName,
                                const std::string& TitleUtf8, bool bResizable);

// A JavaScript string literal (JSON form) for Text.
std::string JsString(const std::string& Text);

// The reply expression that settles promise Id in the calling context.
std::string BuildReplyScript(const std::string& ReplyName, const std::string& Id, bool bValue, bool bError);
