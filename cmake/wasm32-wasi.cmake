# Toolchain for WebAssembly: Debian's clang 14 with wasi-libc and its wasm32
# libc++; the program is a WASI command that the page's worker and the tests'
# Node start with a small WASI host of their own (web/wasi.js).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(WAVEBOX_WEB ON)
# The wasm32 libc++ is built without exceptions and threads; wavebox uses
# neither on the web.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
