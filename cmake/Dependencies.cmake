# Finds (building on first use) the static x264 and FFmpeg of this target.
# QUANDRIL_DEPS_PREFIX may name a prefix built elsewhere. A prefix of our own
# cache is looked up again at every configure: when the dependencies' build
# changes (a new library, other configure flags), an existing build tree must
# move to the new prefix rather than keep linking the old one.
if(NOT QUANDRIL_DEPS_PREFIX OR QUANDRIL_DEPS_PREFIX MATCHES "/quandril-deps/${QUANDRIL_TARGET}-[0-9a-f]+$")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/deps/build-deps.sh ${QUANDRIL_TARGET}
    OUTPUT_VARIABLE prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building the x264 and FFmpeg dependencies failed")
  endif()
  set(QUANDRIL_DEPS_PREFIX ${prefix} CACHE PATH "Prefix of the static x264 and FFmpeg" FORCE)
endif()
# pkg-config's answers are cached by module list only: ask again for a new prefix.
if(NOT QUANDRIL_DEPS_PREFIX STREQUAL QUANDRIL_DEPS_CHECKED_PREFIX)
  unset(__pkg_config_checked_FFMPEG CACHE)
  set(QUANDRIL_DEPS_CHECKED_PREFIX ${QUANDRIL_DEPS_PREFIX} CACHE INTERNAL "")
endif()
message(STATUS "x264 and FFmpeg from ${QUANDRIL_DEPS_PREFIX}")

find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${QUANDRIL_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
pkg_check_modules(FFMPEG REQUIRED
  libavformat libavcodec libavfilter libswscale libswresample libavutil x264)

# One imported target with the static link line (pkg-config --static).
add_library(ffmpeg_static INTERFACE)
target_include_directories(ffmpeg_static SYSTEM INTERFACE ${FFMPEG_STATIC_INCLUDE_DIRS})
target_link_options(ffmpeg_static INTERFACE ${FFMPEG_STATIC_LDFLAGS})
target_link_libraries(ffmpeg_static INTERFACE ${FFMPEG_STATIC_LIBRARIES})
target_link_directories(ffmpeg_static INTERFACE ${FFMPEG_STATIC_LIBRARY_DIRS})
set(QUANDRIL_STOCK_FFMPEG ${QUANDRIL_DEPS_PREFIX}/bin/ffmpeg.exe)
