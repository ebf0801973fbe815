/*
 * host_api.h - the host's records and services as an effect module sees them.
 *
 * This header is the whole contract between a compositing host and an effect
 * module. It is plain C (C99) so that a host written in C or C++ can include
 * it; the module includes it too. Every record is owned by the host; a module
 * reads what it is given and writes only the fields documented as written.
 *
 * Conventions
 *   - Error codes are signed 32-bit: 0 is success. HostErrOutOfMemory (4) and
 *     HostErrInternal (516) are the module's own failures; any other non-zero
 *     code comes from a host service and travels back to the host unchanged.
 *   - Fixed is a signed 16.16 fixed-point number (real value x 65536).
 *   - Pixels are straight (not premultiplied) colour, channel order alpha,
 *     red, green, blue. Pixel8 channels run 0..255; Pixel16 channels run
 *     0..32768, where 32768 is full intensity.
 *   - A module never computes pixel addresses: pixels are reached through the
 *     host's iteration and sampling services only. World.hostData is the
 *     host's own and must not be touched by a module.
 *
 * Threads
 *   - A host may call MainEntry from several threads at once when the module
 *     declares HostFlags2MultiThreadedRender in its second flag word; each call
 *     has its own records.
 *   - During one IteratePixels8/16 call the host may call the pixel function
 *     from several threads at once. The reference it passes is shared by all
 *     of them and must be treated as read-only by the pixel function; each call
 *     may write only its own destination pixel. The sampling services may be
 *     called from any of those threads.
 */
#ifndef ZT_HOST_API_H
#define ZT_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic values ------------------------------------------------------ */

typedef int32_t HostErr;  /* 0 = success; see HostErrOutOfMemory, HostErrInternal */
typedef int32_t Fixed;    /* signed 16.16 fixed point */

enum {
    HostErrNone = 0,
    HostErrOutOfMemory = 4,  /* an allocation inside the module failed */
    HostErrInternal = 516    /* missing suite or any other module failure */
};

/* Fraction with a signed numerator and an unsigned denominator. */
typedef struct Rational {
    int32_t num;  /* numerator */
    uint32_t den; /* denominator */
} Rational;

/* Pixel rectangle; right and bottom are exclusive. */
typedef struct Rect {
    int32_t left;   /* first column */
    int32_t top;    /* first row */
    int32_t right;  /* one past the last column */
    int32_t bottom; /* one past the last row */
} Rect;

/* 8-bit pixel, channels 0..255, straight colour. */
typedef struct Pixel8 {
    uint8_t alpha; /* coverage, 255 = opaque */
    uint8_t red;   /* red channel */
    uint8_t green; /* green channel */
    uint8_t blue;  /* blue channel */
} Pixel8;

/* 16-bit pixel, channels 0..32768 (32768 = full), straight colour. */
typedef struct Pixel16 {
    uint16_t alpha; /* coverage, 32768 = opaque */
    uint16_t red;   /* red channel */
    uint16_t green; /* green channel */
    uint16_t blue;  /* blue channel */
} Pixel16;

/* ---- Worlds (pixel buffers) --------------------------------------------- */

enum {
    WorldFlagDeep = 0x1 /* set: pixels are Pixel16; clear: Pixel8 */
};

/* A host pixel buffer. The module reads flags, width, height and extent. */
typedef struct World {
    uint32_t flags;   /* WorldFlagDeep or 0 */
    int32_t width;    /* columns, pixels */
    int32_t height;   /* rows, pixels */
    Rect extent;      /* the region the host wants computed (output worlds) */
    void *hostData;   /* host's own: buffer, stride; opaque to the module */
} World;

/* Sampling request. A module fills xRadius, yRadius, area and source and
 * leaves every other field 0. */
typedef struct SamplingParams {
    Fixed xRadius;          /* area sampling: half width of the box, 16.16 layer pixels */
    Fixed yRadius;          /* area sampling: half height of the box, 16.16 layer pixels */
    Fixed area;             /* area sampling: box area, 16.16 (informational) */
    const World *source;    /* the world to sample */
    int32_t reserved[4];    /* must be 0 */
} SamplingParams;

/* ---- Effect instance and parameters ------------------------------------- */

/* Host's opaque reference to one effect instance. */
typedef struct HostEffect *EffectRef;

/* Parameter type codes (ParamDef.type). Codes not listed are the host's. */
enum {
    ParamTypeLayer = 0,
    ParamTypeSlider = 2,
    ParamTypeAngle = 3,
    ParamTypeCheckbox = 4,
    ParamTypeColor = 5,
    ParamTypePoint = 6,
    ParamTypePopup = 7
};

enum {
    ParamUiFlagDisabled = 0x20, /* ParamDef.uiFlags: control shown greyed out */
    ParamNameSize = 32,         /* bytes of ParamDef.name, terminator included */
    ParamAddAppend = -1         /* AddParam index: append after existing ones */
};

/* Value records, one per parameter type. */
typedef struct SliderValue {
    Fixed value;           /* current value */
    char valueText[32];    /* host-formatted value text; empty at registration */
    char unitText[32];     /* unit text; empty at registration */
    Fixed validMin;        /* smallest value the host accepts */
    Fixed validMax;        /* largest value the host accepts */
    Fixed sliderMin;       /* left end of the slider control */
    Fixed sliderMax;       /* right end of the slider control */
    Fixed dflt;            /* default value */
    int16_t precision;     /* decimals shown */
    uint16_t displayFlags; /* host display bits */
} SliderValue;

typedef struct AngleValue {
    Fixed value; /* degrees, 16.16 */
    Fixed dflt;  /* default, degrees, 16.16 */
} AngleValue;

typedef struct CheckboxValue {
    int32_t value;       /* 0 off, 1 on; modules read the lowest byte */
    uint8_t dflt;        /* default, 0 or 1 */
    uint8_t reserved[3]; /* 0 */
    const char *label;   /* label text shown beside the box; module constant */
} CheckboxValue;

typedef struct ColorValue {
    Pixel8 value; /* current colour */
    Pixel8 dflt;  /* default colour */
} ColorValue;

typedef struct PointValue {
    Fixed xValue;        /* x, 16.16 layer pixels (at render, downsampled layer) */
    Fixed yValue;        /* y, 16.16 layer pixels */
    uint8_t reserved[3]; /* 0 */
    uint8_t option;      /* host option byte; 0 */
    Fixed xDflt;         /* default x, percent of the layer width, 16.16 */
    Fixed yDflt;         /* default y, percent of the layer height, 16.16 */
} PointValue;

typedef struct PopupValue {
    int32_t value;       /* choice number, from 1 */
    int16_t numChoices;  /* number of choices */
    int16_t dflt;        /* default choice, from 1 */
    const char *choices; /* choice texts separated by '|'; module constant */
} PopupValue;

typedef union ParamValue {
    World layer;           /* ParamTypeLayer: the layer's pixels */
    SliderValue slider;    /* ParamTypeSlider */
    AngleValue angle;      /* ParamTypeAngle */
    CheckboxValue checkbox;/* ParamTypeCheckbox */
    ColorValue color;      /* ParamTypeColor */
    PointValue point;      /* ParamTypePoint */
    PopupValue popup;      /* ParamTypePopup */
} ParamValue;

/* One parameter, as registered and as handed to every command. */
typedef struct ParamDef {
    int32_t id;                /* parameter id, stable across versions */
    uint32_t uiFlags;          /* interface bits, ParamUiFlagDisabled */
    int32_t type;              /* ParamType* code */
    char name[ParamNameSize];  /* zero-terminated name shown to the user */
    uint32_t flags;            /* host option bits */
    ParamValue u;              /* value record selected by type */
} ParamDef;

/* ---- Records of a call -------------------------------------------------- */

struct InputRecord;

/* Pixel functions called by IteratePixels8/16, once per pixel of the area.
 * ref is the reference given to the iteration; x, y the pixel's column and
 * row; in the source pixel at (x, y); out the destination pixel at (x, y),
 * which may be the same pixel as in. Returns 0 or a host code. */
typedef HostErr (*PixelFunc8)(const void *ref, int32_t x, int32_t y,
                              const Pixel8 *in, Pixel8 *out);
typedef HostErr (*PixelFunc16)(const void *ref, int32_t x, int32_t y,
                               const Pixel16 *in, Pixel16 *out);

/* Services the host provides through InputRecord.utils. */
typedef struct UtilityServices {
    /* Calls fn for every pixel of area (clipped to dest), possibly on several
     * threads. progressBase..progressFinal is the range reported to the user.
     * Returns 0, or the code of the first failing pixel in row order. */
    HostErr (*IteratePixels8)(const struct InputRecord *input, int32_t progressBase,
                              int32_t progressFinal, const World *source,
                              const Rect *area, const void *ref, PixelFunc8 fn,
                              World *dest);
    HostErr (*IteratePixels16)(const struct InputRecord *input, int32_t progressBase,
                               int32_t progressFinal, const World *source,
                               const Rect *area, const void *ref, PixelFunc16 fn,
                               World *dest);
    /* Interpolated value of params->source at (x, y), 16.16 layer pixels. */
    HostErr (*SampleSubpixel8)(EffectRef effect, Fixed x, Fixed y,
                               const SamplingParams *params, Pixel8 *result);
    HostErr (*SampleSubpixel16)(EffectRef effect, Fixed x, Fixed y,
                                const SamplingParams *params, Pixel16 *result);
    /* Average of params->source over the box of params->xRadius/yRadius
     * around (x, y). */
    HostErr (*SampleArea8)(EffectRef effect, Fixed x, Fixed y,
                           const SamplingParams *params, Pixel8 *result);
    HostErr (*SampleArea16)(EffectRef effect, Fixed x, Fixed y,
                            const SamplingParams *params, Pixel16 *result);
    /* Copies source into dest; null rectangles mean the whole worlds. */
    HostErr (*CopyWorld)(EffectRef effect, const World *source, World *dest,
                         const Rect *sourceRect, const Rect *destRect);
    /* Fills rect of world (null: all) with color (null: all channels 0). */
    HostErr (*FillWorld)(EffectRef effect, const Pixel8 *color, const Rect *rect,
                         World *world);
    double (*HostCos)(double radians);
    double (*HostSin)(double radians);
    double (*HostSqrt)(double value);
    /* printf-style (%s, %d) into buffer of capacity bytes; always terminates
     * when capacity > 0. Returns the length the full text would have. */
    int32_t (*HostFormat)(char *buffer, size_t capacity, const char *format, ...);
    /* Copies source into dest of capacity bytes, cut and terminated. */
    char *(*HostCopyString)(char *dest, size_t capacity, const char *source);
} UtilityServices;

/* The basic suite: access to the host's named, versioned suites. */
typedef struct BasicSuite {
    /* On success stores the suite in *suite and returns 0. */
    HostErr (*AcquireSuite)(const char *name, int32_t version, const void **suite);
    /* Gives back one acquisition of name/version. */
    HostErr (*ReleaseSuite)(const char *name, int32_t version);
} BasicSuite;

#define PARAM_UTILS_SUITE_NAME "PF Param Utils Suite"
#define PARAM_UTILS_SUITE_VERSION 2

/* "PF Param Utils Suite", version 2. */
typedef struct ParamUtilsSuite2 {
    /* Sends a changed copy of parameter index's record (uiFlags, flags). */
    HostErr (*UpdateParamUI)(EffectRef effect, int32_t index, const ParamDef *changed);
} ParamUtilsSuite2;

/* What the host hands every command; read-only for the module. */
typedef struct InputRecord {
    EffectRef effectRef;              /* this effect instance */
    const UtilityServices *utils;     /* utility services */
    /* Registers one parameter at index (ParamAddAppend: after the last). */
    HostErr (*AddParam)(EffectRef effect, int32_t index, const ParamDef *def);
    const BasicSuite *basic;          /* suite access; may be null */
    int32_t quality;                  /* render quality, 1 = high, else draft */
    Rational downsampleX;             /* horizontal downsample factor, e.g. 1/2 */
    Rational downsampleY;             /* vertical downsample factor */
    Rational pixelAspect;             /* layer pixel aspect ratio (width/height) */
} InputRecord;

enum { OutputMessageSize = 256 };

/* What the module writes back to the host. */
typedef struct OutputRecord {
    uint32_t version;                 /* module version word (Global setup) */
    int32_t numParams;                /* parameters incl. the input layer (Parameter setup) */
    uint32_t flags;                   /* first capability flag word (Global setup) */
    uint32_t flags2;                  /* second capability flag word (Global setup) */
    char message[OutputMessageSize];  /* text for the user, terminated */
} OutputRecord;

/* ---- Commands and the entry point --------------------------------------- */

enum {
    CommandAbout = 0,
    CommandGlobalSetup = 1,
    CommandParamsSetup = 4,
    CommandRender = 11,
    CommandUserChangedParam = 13,
    CommandUpdateParamsUi = 14
};

/* Capability bits (OutputRecord.flags / flags2). */
enum {
    HostFlagsExtentOnly = 0x00000040,     /* computes only the output extent */
    HostFlagsDeepColor = 0x02000000,      /* renders Pixel16 worlds */
    HostFlagsSendUpdateUi = 0x04000000    /* wants CommandUpdateParamsUi */
};
enum {
    HostFlags2MultiThreadedRender = 0x08000000 /* may render on several threads */
};

/* The module's one export. params has one ParamDef pointer per parameter
 * index, index 0 the input layer. extra is the output World on
 * CommandRender and unused otherwise. */
typedef HostErr (*EntryFunc)(uint32_t command, const InputRecord *input,
                             OutputRecord *output, const ParamDef *const *params,
                             void *extra);

#define ENTRY_POINT_NAME "MainEntry"

#ifdef __cplusplus
}
#endif

#endif /* ZT_HOST_API_H */
