#pragma once
// Version texts set by the build (see the program's build fragment).
#ifndef VYRA_USERHELPER_VERSION
#define VYRA_USERHELPER_VERSION L"1.4.10"
#endif
#ifndef VYRA_BUILD_VERSION
#define VYRA_BUILD_VERSION L"0.0.0-0+++local+Main-000000"
#endif
