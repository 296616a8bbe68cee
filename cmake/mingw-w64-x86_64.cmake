# Cross build for 64-bit Windows with mingw-w64. The posix thread model is
# required: GCC 12's win32 model has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WEXLO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WEXLO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WEXLO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${WEXLO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WEXLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wide Win32 API everywhere.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# Fully static: the programs import nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the Windows programs through Wine, when it is there; building
# does not need it.
find_program(WEXLO_WINE NAMES wine wine64)
if(WEXLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WEXLO_WINE})
endif()

# Header-only nlohmann-json comes from the host (see CMakeLists.txt).
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "")
