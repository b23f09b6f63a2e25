# What both Windows toolchains share; WAVEBOX_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
if(WAVEBOX_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

# The posix thread model gives the C++ library its threads.
set(CMAKE_C_COMPILER ${WAVEBOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WAVEBOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WAVEBOX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WAVEBOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC keeps 256- and 512-bit vectors on a stack that Windows aligns to 16
# bytes only, with aligned moves; the assembler makes those moves unaligned.
set(CMAKE_C_FLAGS_INIT "${WAVEBOX_MINGW_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "${WAVEBOX_MINGW_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")
# Static C and C++ run-times: wavebox.exe needs no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine, without wine's own messages on standard error;
# tools/wine starts them whether or not this machine runs 32-bit code.
find_program(WAVEBOX_WINE wine)
if(WAVEBOX_WINE)
  cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE toolchain_dir)
  cmake_path(GET toolchain_dir PARENT_PATH source_dir)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${source_dir}/tools/wine)
endif()
