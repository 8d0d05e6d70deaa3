# Dependencies: Debian packages on Linux, the cache made by scripts/deps.sh otherwise.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

function(velko_read_cache_path var file)
  if(NOT EXISTS "${VELKO_CACHE}/${file}")
    message(FATAL_ERROR "${VELKO_CACHE}/${file} is missing: run scripts/deps.sh first, with the same VELKO_CACHE")
  endif()
  file(READ "${VELKO_CACHE}/${file}" p)
  string(STRIP "${p}" p)
  set(${var} "${p}" PARENT_SCOPE)
endfunction()

velko_read_cache_path(VELKO_IMGUI_DIR imgui.path)
velko_read_cache_path(VELKO_NANOSVG_DIR nanosvg.path)

if(WIN32)
  # Header-only libraries from the host's Debian packages, exposed alone so that
  # the cross-compiler never sees the rest of /usr/include.
  set(hostinc ${CMAKE_BINARY_DIR}/hostinc)
  file(MAKE_DIRECTORY ${hostinc})
  foreach(d fmt nlohmann rapidjson stb gtest gmock)
    if(NOT EXISTS ${hostinc}/${d} AND EXISTS /usr/include/${d})
      file(CREATE_LINK /usr/include/${d} ${hostinc}/${d} SYMBOLIC)
    endif()
  endforeach()
  add_library(velko_fmt INTERFACE)
  target_include_directories(velko_fmt SYSTEM INTERFACE ${hostinc})
  target_compile_definitions(velko_fmt INTERFACE FMT_HEADER_ONLY=1)
  add_library(velko_json INTERFACE)
  target_include_directories(velko_json SYSTEM INTERFACE ${hostinc})
  add_library(velko_stb INTERFACE)
  target_include_directories(velko_stb SYSTEM INTERFACE ${hostinc})

  set(mingw ${VELKO_CACHE}/mingw)
  add_library(velko_sdl2 INTERFACE)
  target_include_directories(velko_sdl2 SYSTEM INTERFACE ${mingw}/include ${mingw}/include/SDL2)
  target_link_libraries(velko_sdl2 INTERFACE mingw32 ${mingw}/lib/libSDL2main.a ${mingw}/lib/libSDL2.a
    setupapi winmm imm32 version oleaut32 ole32 gdi32 user32 kernel32 shell32 uuid)
  add_library(velko_gl INTERFACE)
  target_link_libraries(velko_gl INTERFACE opengl32)
  # One self-contained executable: no runtime DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_package(fmt REQUIRED)
  add_library(velko_fmt INTERFACE)
  target_link_libraries(velko_fmt INTERFACE fmt::fmt)
  find_package(nlohmann_json REQUIRED)
  add_library(velko_json INTERFACE)
  target_link_libraries(velko_json INTERFACE nlohmann_json::nlohmann_json)
  find_path(VELKO_RAPIDJSON_DIR rapidjson/reader.h REQUIRED)
  target_include_directories(velko_json SYSTEM INTERFACE ${VELKO_RAPIDJSON_DIR})
  add_library(velko_stb INTERFACE)
  target_include_directories(velko_stb SYSTEM INTERFACE /usr/include/stb)
  find_package(SDL2 REQUIRED)
  add_library(velko_sdl2 INTERFACE)
  target_link_libraries(velko_sdl2 INTERFACE SDL2::SDL2)
  set(OpenGL_GL_PREFERENCE GLVND)
  find_package(OpenGL REQUIRED)
  add_library(velko_gl INTERFACE)
  target_link_libraries(velko_gl INTERFACE OpenGL::GL)
endif()

add_library(velko_imgui STATIC
  ${VELKO_IMGUI_DIR}/imgui.cpp ${VELKO_IMGUI_DIR}/imgui_draw.cpp
  ${VELKO_IMGUI_DIR}/imgui_tables.cpp ${VELKO_IMGUI_DIR}/imgui_widgets.cpp
  ${VELKO_IMGUI_DIR}/imgui_demo.cpp
  ${VELKO_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp ${VELKO_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(velko_imgui SYSTEM PUBLIC ${VELKO_IMGUI_DIR} ${VELKO_IMGUI_DIR}/backends)
target_compile_definitions(velko_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
target_link_libraries(velko_imgui PUBLIC velko_sdl2 velko_gl)

add_library(velko_nanosvg INTERFACE)
target_include_directories(velko_nanosvg SYSTEM INTERFACE ${VELKO_NANOSVG_DIR}/src)
