#pragma once

// VYRAIPC_API marks what VyraIPC.dll exports. The library's own sources (and the in-tree tests that
// link its objects directly) define VYRAIPC_BUILD; everyone else imports from the DLL.
#if defined(VYRAIPC_BUILD)
#define VYRAIPC_API __declspec(dllexport)
#else
#define VYRAIPC_API __declspec(dllimport)
#endif
