# Project-wide warning set; ZT_WERROR turns them into errors (CI does).
add_library(zt_warnings INTERFACE)
target_compile_options(zt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-align
  $<$<BOOL:${ZT_WERROR}>:-Werror>)
# C++ only (old-style casts are fine in C sources, which have no others).
target_compile_options(zt_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)

# Exact floating point: every operation rounded by itself, no fused
# multiply-add, no wider intermediates, no fast-math shortcuts. x86-64 uses
# SSE2 for double arithmetic, so there is no x87 extended precision.
add_library(zt_exact_fp INTERFACE)
target_compile_options(zt_exact_fp INTERFACE
  -ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math)
# -fexcess-precision=standard only where the compiler takes it (GCC before 13
# rejects it for C++; with SSE2 there is no excess precision to remove).
include(CheckCXXCompilerFlag)
include(CheckCCompilerFlag)
check_cxx_compiler_flag(-fexcess-precision=standard ZT_CXX_HAS_EXCESS_PRECISION)
check_c_compiler_flag(-fexcess-precision=standard ZT_C_HAS_EXCESS_PRECISION)
if(ZT_CXX_HAS_EXCESS_PRECISION)
  target_compile_options(zt_exact_fp INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fexcess-precision=standard>)
endif()
if(ZT_C_HAS_EXCESS_PRECISION)
  target_compile_options(zt_exact_fp INTERFACE $<$<COMPILE_LANGUAGE:C>:-fexcess-precision=standard>)
endif()

# GCC 12 at -O3 reports -Wrestrict and -Wstringop-* inside libstdc++'s own
# string and vector code (known false positives, fixed in GCC 13); they say
# nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zt_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow>)
endif()
