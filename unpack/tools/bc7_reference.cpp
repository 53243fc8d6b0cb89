// Writes unpack/tests/fixtures/bc7_reference.bin: BC7 blocks covering every mode, partition,
// rotation and index selection, each with the 16 pixels that Mesa's software renderer decodes
// it to. The BC7 test compares the unpacker's decoder with these pixels.
//
//   bash scripts/make_bc7_reference.sh
//
// File: "BC7R", block count (u32 LE), then per block its 16 bytes and 64 bytes of RGBA.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint8_t byte() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint8_t>(s >> 24);
  }
};

// Sets `n` bits at `pos`, lowest bit first, as BC7 stores them.
void put_bits(uint8_t* block, int pos, int n, unsigned v) {
  for (int i = 0; i < n; ++i, ++pos) {
    block[pos >> 3] = static_cast<uint8_t>((block[pos >> 3] & ~(1u << (pos & 7))) |
                                           (((v >> i) & 1u) << (pos & 7)));
  }
}

std::vector<uint8_t> make_blocks() {
  static const int partition_bits[8] = {4, 6, 6, 6, 0, 0, 0, 6};
  Rng rng;
  std::vector<uint8_t> out;
  auto add = [&](int mode, unsigned partition) {
    uint8_t b[16];
    for (auto& x : b) x = rng.byte();
    if (mode >= 0) {
      put_bits(b, 0, mode + 1, 1u << mode);
      put_bits(b, mode + 1, partition_bits[mode], partition);
    }
    out.insert(out.end(), b, b + 16);
  };
  for (int mode = 0; mode < 8; ++mode) {
    const unsigned partitions = 1u << partition_bits[mode];
    const int variants = partitions == 1 ? 48 : 2;
    for (unsigned p = 0; p < partitions; ++p)
      for (int v = 0; v < variants; ++v) add(mode, p);
  }
  for (int i = 0; i < 8; ++i) add(-1, 0);  // any bytes at all
  uint8_t reserved[16] = {};
  for (int i = 1; i < 16; ++i) reserved[i] = rng.byte();
  out.insert(out.end(), reserved, reserved + 16);  // the reserved mode
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay dpy = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (!eglInitialize(dpy, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return 3;
  // No surface at all: a context without a configuration (EGL_KHR_no_config_context).
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (!ctx || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return 5;
  std::fprintf(stderr, "renderer: %s\n", glGetString(GL_RENDERER));

  const std::vector<uint8_t> blocks = make_blocks();
  const int count = static_cast<int>(blocks.size() / 16);
  std::vector<uint8_t> pixels(static_cast<size_t>(count) * 64);
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // One block per 4x4 texture: nothing of one block reaches another's pixels.
  std::vector<uint8_t> px(64);
  for (int i = 0; i < count; ++i) {
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, 4, 4, 0, 16,
                           &blocks[16 * i]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    if (glGetError() != GL_NO_ERROR) return 6;
    std::memcpy(&pixels[64 * static_cast<size_t>(i)], px.data(), 64);
  }

  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 7;
  const uint8_t head[8] = {'B',
                           'C',
                           '7',
                           'R',
                           static_cast<uint8_t>(count),
                           static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16),
                           static_cast<uint8_t>(count >> 24)};
  std::fwrite(head, 1, 8, f);
  for (int i = 0; i < count; ++i) {
    std::fwrite(&blocks[16 * i], 1, 16, f);
    std::fwrite(&pixels[64 * static_cast<size_t>(i)], 1, 64, f);
  }
  std::fclose(f);
  std::fprintf(stderr, "%d blocks written to %s\n", count, argv[1]);
  return 0;
}
