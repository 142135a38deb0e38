#pragma once

// VYRAIPC_API marks what VyraIPC.dll exports. The library's own sources (and the in-tree tests that
// link its objects directly) define VYRAIPC_BUILD; everyone else imports from the DLL.
// Off Windows (the native fuzz build of the wire decoder) there is no DLL and nothing to mark.
#if !defined(_WIN32)
#define VYRAIPC_API
#elif defined(VYRAIPC_BUILD)
#define VYRAIPC_API __declspec(dllexport)
#else
#define VYRAIPC_API __declspec(dllimport)
#endif
