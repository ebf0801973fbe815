# Project-wide warning set; ZT_WERROR turns them into errors (CI does).
add_library(zt_warnings INTERFACE)
target_compile_options(zt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
  $<$<BOOL:${ZT_WERROR}>:-Werror>)
# Old-style casts are fine in C sources.
target_compile_options(zt_warnings INTERFACE $<$<COMPILE_LANGUAGE:C>:-Wno-old-style-cast>)

# Exact floating point: every operation rounded by itself, no fused
# multiply-add, no wider intermediates, no fast-math shortcuts. x86-64 uses
# SSE2 for double arithmetic, so there is no x87 extended precision.
add_library(zt_exact_fp INTERFACE)
target_compile_options(zt_exact_fp INTERFACE
  -ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math
  -fexcess-precision=standard)
