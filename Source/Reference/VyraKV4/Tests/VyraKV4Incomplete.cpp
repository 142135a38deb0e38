// A library named like the core-services library but exporting only one of its functions: a binding
// must refuse it as a whole.
#define VYRAKV4_BUILD
#include "VyraKV4/VyraKV4.h"

void FKVCoreConfig::SetProjectName(const wchar_t*)
{
}
