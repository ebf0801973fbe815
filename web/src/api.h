// The C API of the browser build (web/src/api.cpp), as C declarations for
// callers outside JavaScript (the native side of its benchmark).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZtInstance ZtInstance;

ZtInstance* zt_create(int threads);
void zt_destroy(ZtInstance* instance);
int zt_threads(ZtInstance* instance);
const char* zt_params_json(ZtInstance* instance);
const char* zt_last_error(ZtInstance* instance);
int zt_set_number(ZtInstance* instance, const char* name, double value);
int zt_set_point(ZtInstance* instance, const char* name, double x, double y);
int zt_set_color(ZtInstance* instance, const char* name, int red, int green, int blue);
int zt_render(ZtInstance* instance, const void* a, const void* b, int width, int height, int fileBits,
              int workBits, int quality, int downsample, void* out);

#ifdef __cplusplus
}
#endif
