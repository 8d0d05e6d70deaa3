#!/usr/bin/env bash
# Installs and builds everything Velko needs, from Debian's packages only.
#   deps.sh linux    - what the native build and its run need
#   deps.sh all      - also the Windows cross-build and Wine
# Source packages are fetched with a private apt configuration into the cache
# (VELKO_CACHE, default ~/.cache/velko) and built there once; later runs reuse them.
set -euo pipefail

what=${1:-all}
CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
JOBS=${JOBS:-$(nproc)}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$CACHE"
log() { printf '[deps] %s\n' "$*" >&2; }

# --- bookworm binaries -------------------------------------------------------
pkgs_linux=(cmake ninja-build g++ pkg-config xz-utils dpkg-dev curl ca-certificates
  libsdl2-dev libgl-dev libgl1-mesa-dri nlohmann-json3-dev rapidjson-dev libstb-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libidn2-dev libgtest-dev googletest fonts-dejavu-core
  nasm libopenh264-dev libsvtav1enc-dev libaom-dev libdav1d-dev zlib1g-dev
  xvfb xauth x11-apps imagemagick xdotool python3 openssl zenity openbox)
pkgs_win=(g++-mingw-w64-x86-64-posix wine64 wine)
# A test that hangs prints every thread's stack with it.
pkgs_tests=(gdb)
pkgs=("${pkgs_linux[@]}")
[ "$what" = all ] && pkgs+=("${pkgs_win[@]}" "${pkgs_tests[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Debian source packages through a private apt configuration ---------------
APTDIR=$CACHE/apt
SRC=$CACHE/src
mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$SRC"
cat > "$APTDIR/sources.list" <<SL
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian forky main
SL
APTO=(-o "Dir::Etc::SourceList=$APTDIR/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$APTDIR/lists" -o "Dir::Cache=$APTDIR/cache")
# The private folders belong to root, which apt's sandbox user cannot write.
[ "$(id -u)" = 0 ] && APTO+=(-o APT::Sandbox::User=root)

# The source lists are fetched once, and only when something is still to be unpacked.
needed=(imgui-trixie nanosvg-trixie ffmpeg-forky)
[ "$what" = all ] && needed+=(libsdl2-trixie openh264-trixie)
for n in "${needed[@]}"; do
  if [ ! -f "$SRC/$n.dir" ] || [ ! -d "$(cat "$SRC/$n.dir")" ]; then
    log "updating private source lists"
    apt-get "${APTO[@]}" update -q >/dev/null
    break
  fi
done

# fetch_source PKG SUITE -> prints the unpacked folder
# Only the upstream tarball is needed. apt checks its hash against the signed
# Sources index while downloading; we check it again before unpacking.
fetch_source() {
  local pkg=$1 suite=$2 stamp=$SRC/$1-$2.dir
  if [ -f "$stamp" ] && [ -d "$(cat "$stamp")" ]; then cat "$stamp"; return; fi
  local orig sha
  read -r orig sha < <(apt-get "${APTO[@]}" source --print-uris -qq "$pkg/$suite" 2>/dev/null \
    | awk '$2 ~ /\.orig\.tar\.[a-z0-9]+$/ {sub(/^SHA256:/, "", $4); print $2, $4; exit}')
  [ -n "${orig:-}" ] || { log "no source package $pkg/$suite"; exit 1; }
  if ! echo "$sha  $SRC/$orig" | sha256sum -c --quiet - >/dev/null 2>&1; then
    (cd "$SRC" && apt-get "${APTO[@]}" source --download-only -qq "$pkg/$suite" >/dev/null 2>&1) || true
    echo "$sha  $SRC/$orig" | sha256sum -c --quiet - >&2 || { log "download or checksum of $orig failed"; rm -f "$SRC/$orig"; exit 1; }
  fi
  local dir=$SRC/$pkg-$suite
  rm -rf "$dir"; mkdir -p "$dir"
  tar -xf "$SRC/$orig" -C "$dir" --strip-components=1
  echo "$dir" > "$stamp"
  echo "$dir"
}

IMGUI=$(fetch_source imgui trixie)
NANOSVG=$(fetch_source nanosvg trixie)
echo "$IMGUI" > "$CACHE/imgui.path"
echo "$NANOSVG" > "$CACHE/nanosvg.path"

# --- FFmpeg ------------------------------------------------------------------
FFSRC=$(fetch_source ffmpeg forky)
ff_common=(--disable-everything --disable-autodetect --disable-doc --disable-debug
  --disable-ffplay --enable-ffmpeg --enable-ffprobe --enable-static --disable-shared
  --enable-protocol=file,pipe
  --enable-avdevice --enable-indev=lavfi
  --enable-demuxer=mov,matroska,concat,mpegts,avi,flv,mp3,aac,wav,ogg,h264,hevc,ivf,rawvideo,image2,image_png_pipe,image_jpeg_pipe,webm_dash_manifest
  --enable-muxer=mp4,mov,ipod,matroska,webm,segment,rawvideo,pcm_f32le,pcm_s16le,wav,null,mpegts,ivf,image2,framemd5,md5
  --enable-encoder=aac,pcm_s16le,pcm_f32le,rawvideo,wrapped_avframe,png,mjpeg,mpeg4,flac
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,aac_adtstoasc,extract_extradata,av1_frame_split,av1_frame_merge,vp9_superframe,null,setts,h264_metadata
  --enable-filter=scale,format,aformat,aresample,fps,setsar,setdar,pad,concat,anull,null,trim,atrim,setpts,asetpts,transpose,hflip,vflip,rotate,split,asplit,crop,testsrc,testsrc2,color,smptebars,sine,anullsrc,aevalsrc,drawbox,amix,apad,volume,pan,channelmap,copy,settb,asettb,showinfo,select,aselect,framerate)
ffmpeg_build() { # target prefix extra...
  local target=$1 prefix=$2; shift 2
  # The stamp names the source and the configuration, so a changed list rebuilds.
  local stamp; stamp="$FFSRC $(printf '%s\n' "${ff_common[@]}" "$@" | sha256sum | cut -c1-16)"
  [ -x "$prefix/bin/ffmpeg$([ "$target" = win ] && echo .exe)" ] && [ "$(cat "$prefix/.src" 2>/dev/null)" = "$stamp" ] && return 0
  log "building FFmpeg for $target (a few minutes once)"
  local b=$CACHE/build/ffmpeg-$target
  rm -rf "$b" "$prefix"; mkdir -p "$b"
  (cd "$b" && "$FFSRC/configure" --prefix="$prefix" "${ff_common[@]}" "$@" > configure.log 2>&1 \
     || { tail -30 configure.log >&2; tail -40 ffbuild/config.log >&2; exit 1; })
  (cd "$b" && make -j"$JOBS" > build.log 2>&1 && make install >> build.log 2>&1) || { tail -40 "$b/build.log" >&2; exit 1; }
  echo "$stamp" > "$prefix/.src"
}
# The Linux tools also serve the program when it runs here, so they read what users have.
ffmpeg_linux() {
  ffmpeg_build linux "$CACHE/ffmpeg-linux" --enable-pthreads --enable-zlib \
    --enable-libopenh264 --enable-libsvtav1 --enable-libaom --enable-libdav1d \
    --enable-encoder=libopenh264,libsvtav1,libaom_av1 \
    --enable-decoder=h264,hevc,mpeg4,mpeg2video,vp8,vp9,libdav1d,mjpeg,png,rawvideo,wrapped_avframe,aac,mp3,opus,vorbis,flac,ac3,eac3,pcm_s16le,pcm_s24le,pcm_f32le \
    --enable-parser=h264,hevc,aac,av1,vp8,vp9,mpegaudio,opus,vorbis,mjpeg,png,flac,ac3,mpeg4video
  echo "$CACHE/ffmpeg-linux/bin" > "$CACHE/ffmpeg-linux.path"
}
if [ "$what" != all ]; then
  ffmpeg_linux
  exit 0
fi
# FFmpeg's configure runs one check at a time for minutes: the Linux build goes
# on beside the Windows ones, so the other core has work meanwhile.
ffmpeg_linux &
linux_job=$!
trap 'rc=$?; kill $(jobs -p) 2>/dev/null || :; exit $rc' EXIT

# --- Windows: ffmpeg.exe and ffprobe.exe for the Windows tests -----------------
MINGW=$CACHE/mingw
TC=$HERE/../cmake/mingw-w64-x86_64.cmake
# These serve only the tests, whose files are H.264, MPEG-4, MJPEG, PNG and raw
# video with AAC, FLAC or PCM: the other decoders and the assembly (half the
# build time) are left out.
OHSRC=$(fetch_source openh264 trixie)
if [ ! -f "$MINGW/lib/libopenh264.a" ] || [ "$(cat "$MINGW/.openh264" 2>/dev/null)" != "$OHSRC" ]; then
  log "building OpenH264 for Windows"
  b=$CACHE/build/openh264-win; rm -rf "$b"; cp -r "$OHSRC" "$b"
  make -C "$b" -j"$JOBS" OS=mingw_nt ARCH=x86_64 CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
    AR=x86_64-w64-mingw32-ar PREFIX="$MINGW" install-static > "$CACHE/build/openh264-win.log" 2>&1 \
    || { tail -40 "$CACHE/build/openh264-win.log" >&2; exit 1; }
  echo "$OHSRC" > "$MINGW/.openh264"
fi
# Its configure, one check at a time too, runs beside SDL2 and GoogleTest.
(
  PKG_CONFIG_LIBDIR="$MINGW/lib/pkgconfig" ffmpeg_build win "$CACHE/ffmpeg-win" \
    --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=x86_64-w64-mingw32- \
    --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix --pkg-config=pkg-config \
    --disable-pthreads --enable-w32threads --extra-ldflags=-static \
    --enable-libopenh264 --enable-encoder=libopenh264 \
    --disable-x86asm \
    --enable-decoder=h264,mpeg4,mjpeg,png,rawvideo,wrapped_avframe,aac,flac,pcm_s16le,pcm_s24le,pcm_f32le \
    --enable-parser=h264,aac,mjpeg,png,flac,mpeg4video
) &
win_job=$!

# --- Windows: SDL2 and GoogleTest built with mingw-w64 ------------------------
SDLSRC=$(fetch_source libsdl2 trixie)
if [ ! -f "$MINGW/lib/libSDL2.a" ] || [ "$(cat "$MINGW/.sdl2" 2>/dev/null)" != "$SDLSRC" ]; then
  log "building SDL2 for Windows"
  b=$CACHE/build/sdl2-win; rm -rf "$b"
  cmake -S "$SDLSRC" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$MINGW" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_STATIC_PIC=OFF > "$CACHE/build/sdl2-win.log" 2>&1
  cmake --build "$b" -j"$JOBS" >> "$CACHE/build/sdl2-win.log" 2>&1 && cmake --install "$b" >> "$CACHE/build/sdl2-win.log" 2>&1 \
    || { tail -40 "$CACHE/build/sdl2-win.log" >&2; exit 1; }
  echo "$SDLSRC" > "$MINGW/.sdl2"
fi
if [ ! -f "$MINGW/lib/libgtest.a" ]; then
  log "building GoogleTest for Windows"
  b=$CACHE/build/gtest-win; rm -rf "$b"
  cmake -S /usr/src/googletest -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$MINGW" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON > "$CACHE/build/gtest-win.log" 2>&1
  cmake --build "$b" -j"$JOBS" >> "$CACHE/build/gtest-win.log" 2>&1 && cmake --install "$b" >> "$CACHE/build/gtest-win.log" 2>&1 \
    || { tail -40 "$CACHE/build/gtest-win.log" >&2; exit 1; }
fi

wait "$win_job" || { log "building FFmpeg for win failed"; exit 1; }
wait "$linux_job" || { log "building FFmpeg for linux failed"; exit 1; }
