// The program's one copy of stb_image: the picture decoder of the posix half and
// the window icon's PNG decoder on every system. Windows reads pictures with its
// own codecs, so there it needs only PNG.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#ifndef _WIN32
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
