# SDL2 for whx3: the audio part of SDL only, built from Debian's own source of the SDL the
# system carries, as a static library. Debian's libSDL2 links X11, Wayland, libdecor, DRM,
# xkbcommon and PulseAudio (with all of PulseAudio's own libraries) straight in, and whx3 paid
# for loading every one of them on each sound while using none but the audio code. Here the
# sound servers' and ALSA's client libraries are opened only when SDL tries that driver, so a
# player on the disk driver loads nothing but libsndfile and the C library.
#
# Defines the imported target wardkeep_sdl2, used like SDL2::SDL2.

include(ExternalProject)

set(WARDKEEP_SDL_VERSION 2.26.5)
set(WARDKEEP_SDL_URL
    "http://deb.debian.org/debian/pool/main/libs/libsdl2/libsdl2_${WARDKEEP_SDL_VERSION}+dfsg.orig.tar.gz")
# From the archive's libsdl2_2.26.5+dfsg-1.dsc. Nothing in the download is built unless it
# matches; plain http is enough with the hash pinned here.
set(WARDKEEP_SDL_SHA256 b3f2c822151804125d08db94c65852f711c2e5df2145a59da120748dc32eb9c3)

set(_sdl_root ${CMAKE_BINARY_DIR}/_deps/sdl2)
set(_sdl_prefix ${_sdl_root}/install)
set(_sdl_library ${_sdl_prefix}/lib/libSDL2.a)
set(_sdl_include ${_sdl_prefix}/include/SDL2)

# The same audio drivers, in the same order of trial, as Debian's libSDL2: PulseAudio, ALSA,
# sndio, PipeWire, OSS, disk and dummy. The first four are opened with dlopen when tried, and
# libsamplerate when SDL_HINT_AUDIO_RESAMPLING_MODE asks for it. Events stay: initializing the
# audio subsystem initializes them, and device changes are posted there.
set(_sdl_options
    -DSDL_STATIC=ON
    -DSDL_SHARED=OFF
    -DSDL_TEST=OFF
    -DSDL2_DISABLE_SDL2MAIN=ON
    -DSDL2_DISABLE_UNINSTALL=ON
    -DSDL_CCACHE=OFF
    -DSDL_RPATH=OFF
    -DSDL_AUDIO=ON
    -DSDL_ATOMIC=ON
    -DSDL_EVENTS=ON
    -DSDL_THREADS=ON
    -DSDL_TIMERS=ON
    -DSDL_FILE=ON
    -DSDL_LOADSO=ON
    -DSDL_CPUINFO=ON
    -DSDL_VIDEO=OFF
    -DSDL_RENDER=OFF
    -DSDL_JOYSTICK=OFF
    -DSDL_HAPTIC=OFF
    -DSDL_HIDAPI=OFF
    -DSDL_POWER=OFF
    -DSDL_SENSOR=OFF
    -DSDL_LOCALE=OFF
    -DSDL_MISC=OFF
    -DSDL_FILESYSTEM=OFF
    -DSDL_DBUS=OFF
    -DSDL_IBUS=OFF
    -DSDL_LIBUDEV=OFF
    -DSDL_X11=OFF
    -DSDL_WAYLAND=OFF
    -DSDL_KMSDRM=OFF
    -DSDL_OPENGL=OFF
    -DSDL_OPENGLES=OFF
    -DSDL_VULKAN=OFF
    -DSDL_OFFSCREEN=OFF
    -DSDL_DUMMYVIDEO=OFF
    -DSDL_RPI=OFF
    -DSDL_VIVANTE=OFF
    -DSDL_DIRECTFB=OFF
    -DSDL_PULSEAUDIO=ON
    -DSDL_PULSEAUDIO_SHARED=ON
    -DSDL_ALSA=ON
    -DSDL_ALSA_SHARED=ON
    -DSDL_SNDIO=ON
    -DSDL_SNDIO_SHARED=ON
    -DSDL_PIPEWIRE=ON
    -DSDL_PIPEWIRE_SHARED=ON
    -DSDL_OSS=ON
    -DSDL_DISKAUDIO=ON
    -DSDL_DUMMYAUDIO=ON
    -DSDL_JACK=OFF
    -DSDL_ESD=OFF
    -DSDL_ARTS=OFF
    -DSDL_NAS=OFF
    -DSDL_FUSIONSOUND=OFF
    -DSDL_LIBSAMPLERATE=ON
    -DSDL_LIBSAMPLERATE_SHARED=ON
)

# SDL leaves out, without a word, any driver whose headers it does not find; a player that
# silently lost its PulseAudio driver would only show on a user's desktop.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WARDKEEP_SDL_BACKENDS REQUIRED alsa libpulse-simple libpipewire-0.3>=0.3.20 sndio samplerate)

ExternalProject_Add(wardkeep_sdl2_build
  URL ${WARDKEEP_SDL_URL}
  URL_HASH SHA256=${WARDKEEP_SDL_SHA256}
  # Kept in the build folder: a rebuild finds the checked archive and does not fetch it again.
  DOWNLOAD_DIR ${_sdl_root}/download
  DOWNLOAD_NO_PROGRESS ON
  PREFIX ${_sdl_root}
  INSTALL_DIR ${_sdl_prefix}
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    ${_sdl_options}
  BUILD_BYPRODUCTS ${_sdl_library}
  # Its own warnings are not ours to fail on; its build output only shows when it fails.
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON
)

# Since glibc 2.34 dlopen lives in the C library; naming libdl anyway would load one more
# library on every sound for nothing.
find_package(Threads REQUIRED)
include(CheckSymbolExists)
check_symbol_exists(dlopen dlfcn.h WARDKEEP_LIBC_HAS_DLOPEN)
set(_sdl_dl)
if(NOT WARDKEEP_LIBC_HAS_DLOPEN)
  set(_sdl_dl ${CMAKE_DL_LIBS})
endif()

# The imported target names the folder before the build has made it.
file(MAKE_DIRECTORY ${_sdl_include})
add_library(wardkeep_sdl2 STATIC IMPORTED GLOBAL)
set_target_properties(wardkeep_sdl2 PROPERTIES
  IMPORTED_LOCATION ${_sdl_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_sdl_include}
  INTERFACE_LINK_LIBRARIES "m;Threads::Threads;${_sdl_dl}"
)
add_dependencies(wardkeep_sdl2 wardkeep_sdl2_build)
