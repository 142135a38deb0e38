#pragma once
// Seam exports of the test probe add-on.

#include <napi.h>

namespace NativeShimProbe
{
void AddSeamExports(Napi::Env env, Napi::Object exports);
}
