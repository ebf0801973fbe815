// The module's one export.
#pragma once

#include "host_api.h"

#if defined(_WIN32)
#define ZT_EXPORT __declspec(dllexport)
#else
#define ZT_EXPORT __attribute__((visibility("default")))
#endif

// C linkage keeps the exported name unmangled, so that a lookup by the plain name finds it.
extern "C" ZT_EXPORT HostErr MainEntry(uint32_t command, const InputRecord* input, OutputRecord* output,
                                       const ParamDef* const* params, void* extra);
