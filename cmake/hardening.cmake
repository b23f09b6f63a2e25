# The hardening Debian gives its packages, for every build of wavebox: stack
# protector, checked C library calls, read-only relocations bound at start,
# and stack-clash and control-flow protection where the compiler has them.
# A flag the user or packager passes for one of these protections
# (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS, either per configuration) takes
# the place of the build's own: the build's flags come after the user's on
# the command line and would win, and a second -D_FORTIFY_SOURCE would
# redefine it with a warning. Each flag is probed: a compiler or linker
# that lacks one builds without it.

# WebAssembly has no such stack, relocations or C library checks.
if(WAVEBOX_WEB)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(given_compile_flags "${CMAKE_CXX_FLAGS}")
set(given_link_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
set(configs ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES} Debug Release RelWithDebInfo MinSizeRel)
list(REMOVE_DUPLICATES configs)
foreach(config IN LISTS configs)
  string(TOUPPER "${config}" config)
  string(APPEND given_compile_flags " ${CMAKE_CXX_FLAGS_${config}}")
  string(APPEND given_link_flags " ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
endforeach()

# The flag compiles and links a program here, given to both steps (mingw-w64
# links its stack protector's library only when the link is given the flag).
function(wavebox_probe_flag flag variable)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
  check_cxx_compiler_flag(${flag} ${variable})
endfunction()

if(NOT given_compile_flags MATCHES "(^| )-f(no-)?stack-protector")
  wavebox_probe_flag(-fstack-protector-strong WAVEBOX_HAS_STACK_PROTECTOR)
  if(WAVEBOX_HAS_STACK_PROTECTOR)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-fstack-protector-strong)
  endif()
endif()

# Windows probes each page of a large frame already (___chkstk_ms); its
# control-flow protection is no matter of these flags.
if(NOT WIN32)
  if(NOT given_compile_flags MATCHES "(^| )-f(no-)?stack-clash-protection")
    wavebox_probe_flag(-fstack-clash-protection WAVEBOX_HAS_STACK_CLASH_PROTECTION)
    if(WAVEBOX_HAS_STACK_CLASH_PROTECTION)
      add_compile_options(-fstack-clash-protection)
    endif()
  endif()
  # x86 alone: elsewhere the probe fails.
  if(NOT given_compile_flags MATCHES "(^| )-f(no-)?cf-protection")
    wavebox_probe_flag(-fcf-protection WAVEBOX_HAS_CF_PROTECTION)
    if(WAVEBOX_HAS_CF_PROTECTION)
      add_compile_options(-fcf-protection)
    endif()
  endif()
  # ELF alone.
  if(NOT given_link_flags MATCHES "-z[, ]*(no)?relro")
    check_linker_flag(CXX LINKER:-z,relro WAVEBOX_LINKS_RELRO)
    if(WAVEBOX_LINKS_RELRO)
      add_link_options(LINKER:-z,relro)
    endif()
  endif()
  if(NOT given_link_flags MATCHES "-z[, ]*(now|lazy)")
    check_linker_flag(CXX LINKER:-z,now WAVEBOX_LINKS_NOW)
    if(WAVEBOX_LINKS_NOW)
      add_link_options(LINKER:-z,now)
    endif()
  endif()
endif()

# The C library's checked calls. Not in the sanitizer and fuzzer builds,
# whose own checks of every access would then see the checked variants in
# place of the calls they watch. A compiler that defines _FORTIFY_SOURCE
# itself keeps its own level. The C library heeds it only where the code is
# optimized, and says so in a warning elsewhere: the configurations whose
# flags hold no -O level beyond -O0 go without.
if(NOT WAVEBOX_SANITIZED AND NOT WAVEBOX_FUZZ
   AND NOT given_compile_flags MATCHES "_FORTIFY_SOURCE")
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles([[
#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE itself
#endif
int main() { return 0; }
]] WAVEBOX_COMPILER_LEAVES_FORTIFY_TO_US)
  unset(CMAKE_REQUIRED_FLAGS)
  # mingw-w64's checked calls live in GCC's libssp.
  set(fortified_call [[
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  char name[16] = {};
  std::strncpy(name, argv[0], static_cast<std::size_t>(argc));
  std::puts(name);
  return 0;
}
]])
  if(WAVEBOX_COMPILER_LEAVES_FORTIFY_TO_US)
    set(CMAKE_REQUIRED_FLAGS -O2)
    set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
    check_cxx_source_compiles("${fortified_call}" WAVEBOX_LINKS_CHECKED_CALLS)
    if(NOT WAVEBOX_LINKS_CHECKED_CALLS AND WIN32)
      set(CMAKE_REQUIRED_LIBRARIES ssp)
      check_cxx_source_compiles("${fortified_call}" WAVEBOX_LINKS_CHECKED_CALLS_WITH_SSP)
      if(WAVEBOX_LINKS_CHECKED_CALLS_WITH_SSP)
        string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lssp")
      endif()
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
  endif()
  if(WAVEBOX_LINKS_CHECKED_CALLS OR WAVEBOX_LINKS_CHECKED_CALLS_WITH_SSP)
    set(optimizing_configs)
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" upper)
      string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
      list(POP_BACK levels last_level)
      if(last_level AND NOT last_level MATCHES "-O0$")
        list(APPEND optimizing_configs ${config})
      endif()
    endforeach()
    if(optimizing_configs)
      list(JOIN optimizing_configs "," optimizing_configs)
      add_compile_definitions($<$<CONFIG:${optimizing_configs}>:_FORTIFY_SOURCE=2>)
    endif()
  endif()
endif()
