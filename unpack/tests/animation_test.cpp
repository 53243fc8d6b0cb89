// Animated textures become real GIFs: frame count, size, delays and pixels,
// including frames packed rotated in the atlas.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>
#include <sstream>

#include "src/extract.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;

namespace {

// Builds animated textures in memory, packs them into a package, runs the extractor over it and
// decodes the GIFs it writes with giflib. frame_picture serves both ends: animation copies its
// pictures into the atlas, and the tests call it again for the expected pixels, so a change there
// moves input and expectation together. decode_gif returns each frame as a full-canvas RGBA
// picture, which lets frames be compared pixel by pixel.
struct DecodedGif {
  int width = 0, height = 0;
  std::vector<int> delays;
  std::vector<Image> frames;  // RGBA, transparent pixels all zero
};

// Input callback for giflib. UserData carries the source string and the read position, which moves
// on with each call. Clamping to the bytes left keeps memcpy in range, and a short count tells
// giflib that the data has ended.
int read_mem(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<std::pair<const std::string*, size_t>*>(gif->UserData);
  int take = static_cast<int>(std::min<size_t>(n, src->first->size() - src->second));
  std::memcpy(buf, src->first->data() + src->second, take);
  src->second += take;
  return take;
}

DecodedGif decode_gif(const std::string& bytes) {
  // giflib keeps the address of src, so it has to stay alive until DGifCloseFile.
  std::pair<const std::string*, size_t> src{&bytes, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, read_mem, &err);
  EXPECT_NE(gif, nullptr);
  DecodedGif out;
  // EXPECT_NE records the failure but goes on, so a null handle must be turned away here.
  if (!gif) return out;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb{};
    // NO_TRANSPARENT_COLOR is -1, which no raster index equals, so a frame without a graphics
    // control block comes out fully opaque.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    out.delays.push_back(gcb.DelayTime);
    const SavedImage& si = gif->SavedImages[i];
    // A frame's own colour map takes precedence over the global one.
    const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
    // Each frame starts on an empty canvas instead of on top of the one before, so stale pixels of
    // an earlier frame cannot hide a missing one.
    Image img{out.width, out.height, 4,
              std::vector<uint8_t>(size_t(out.width) * out.height * 4, 0)};
    for (int y = 0; y < si.ImageDesc.Height; ++y) {
      for (int x = 0; x < si.ImageDesc.Width; ++x) {
        int idx = si.RasterBits[y * si.ImageDesc.Width + x];
        if (idx == gcb.TransparentColor) continue;
        // Left and Top shift the raster, as a GIF frame may cover only part of the canvas.
        uint8_t* p = &img.pixels[((y + si.ImageDesc.Top) * out.width + x + si.ImageDesc.Left) * 4];
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        p[3] = 255;
      }
    }
    out.frames.push_back(std::move(img));
  }
  DGifCloseFile(gif, &err);
  return out;
}

// A frame of 8x6 with a few flat colours and a transparent corner.
Image frame_picture(int k) {
  Image img{8, 6, 4, std::vector<uint8_t>(8 * 6 * 4)};
  const uint8_t colours[4][3] = {{250, 30, 30}, {30, 200, 60}, {20, 40, 230}, {240, 240, 20}};
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &img.pixels[(y * 8 + x) * 4];
      if (x < 2 && y < 2) continue;  // transparent
      // The colour moves on with k, so neighbouring frames differ at every opaque pixel. Pixel (4,
      // 3) has index (2 + 1 + 0) % 4 = 3 in frame 0 and 0 in frame 1.
      const uint8_t* c = colours[(x / 2 + y / 3 + k) % 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return img;
}

// Copies one RGBA pixel without a bounds check; callers keep x and y inside the atlas.
void put(Image& atlas, int x, int y, const uint8_t* px) {
  std::memcpy(&atlas.pixels[(y * atlas.width + x) * 4], px, 4);
}

// Frames 0 and 1 side by side; frame 2 packed rotated: its x axis runs down the atlas
// and its y axis to the left, so frame pixel (i, j) sits at atlas (21 - j, i).
TexRecipe animation(int frames_version, std::vector<float> times) {
  // Two frames of 8x6 fill columns 0 to 15. The rotated one is 6 wide and 8 high, takes columns 16
  // to 21 and sets the height of 8. times needs at least three values.
  Image atlas{24, 8, 4, std::vector<uint8_t>(24 * 8 * 4, 0)};
  for (int k = 0; k < 2; ++k) {
    Image f = frame_picture(k);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) put(atlas, k * 8 + x, y, &f.pixels[(y * 8 + x) * 4]);
  }
  Image f2 = frame_picture(2);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) put(atlas, 21 - j, i, &f2.pixels[(j * 8 + i) * 4]);
  TexRecipe t = still_texture(kRGBA8888, atlas, 0, 0, true);
  t.flags = kIsGif | kClampUVs;
  t.frames_version = frames_version;
  t.gif_width = 8;
  t.gif_height = 6;
  // The last four numbers are the frame's two edge vectors in the atlas: (8, 0) and (0, 6) when
  // upright, (0, 8) and (-6, 0) when rotated. The rotated frame starts at x = 22, the right edge
  // of column 21, because its second edge runs left.
  t.frames = {TexFrame{0, times[0], 0, 0, 8, 0, 0, 6}, TexFrame{0, times[1], 8, 0, 8, 0, 0, 6},
              TexFrame{0, times[2], 22, 0, 0, 8, -6, 0}};
  return t;
}

class Animation : public ::testing::TestWithParam<int> {};

TEST_P(Animation, BecomesAGifWithItsFramesSizeAndDelays) {
  testutil::TempDir tmp;
  write_file(
      tmp / "scene.pkg",
      build_pkg({{"materials/sprite.tex", build_tex(animation(GetParam(), {0.1f, 0.25f, 0.5f}))},
                 {"materials/still.tex", build_tex(animation(GetParam(), {0.0f, 0.0f, 0.0f}))}}));
  std::ostringstream out, err;
  ExtractOptions opts;
  opts.convert_tex = true;
  ExtractSummary sum;
  ASSERT_EQ(run_extract(tmp / "scene.pkg", tmp / "out", opts, out, err, &sum), 0) << err.str();
  ASSERT_EQ(sum.textures_converted, 2u) << out.str();
  EXPECT_NE(out.str().find("* Writing: materials/sprite.gif"), std::string::npos);

  DecodedGif gif = decode_gif(testutil::read_file(tmp / "out/materials/sprite.gif"));
  EXPECT_EQ(gif.width, 8);
  EXPECT_EQ(gif.height, 6);
  ASSERT_EQ(gif.frames.size(), 3u);
  // GIF delays count hundredths of a second, so 0.25 s becomes 25.
  EXPECT_EQ(gif.delays, (std::vector<int>{10, 25, 50}));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    Image want = frame_picture(k);
    for (size_t i = 0; i < want.pixels.size(); i += 4) {
      // Alpha must match exactly, while colours may be off by 3 because they pass through a
      // palette.
      ASSERT_EQ(gif.frames[k].pixels[i + 3], want.pixels[i + 3]) << "pixel " << i / 4;
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(gif.frames[k].pixels[i + c], want.pixels[i + c], 3) << "pixel " << i / 4;
    }
  }
  // Frame times of 0 are shown for 0.1 s.
  DecodedGif still = decode_gif(testutil::read_file(tmp / "out/materials/still.gif"));
  EXPECT_EQ(still.delays, (std::vector<int>{10, 10, 10}));
}

// TEXS0001 stores integer coordinates, TEXS0002 has no size (taken from frame 0).
INSTANTIATE_TEST_SUITE_P(FrameVersions, Animation, ::testing::Values(1, 2, 3));

TEST(AnimationAtlas, FramesFromSeveralImagesUseTheirOwnPage) {
  testutil::TempDir tmp;
  TexRecipe t = still_texture(kRGBA8888, frame_picture(0));
  t.images.push_back(still_texture(kRGBA8888, frame_picture(1)).images[0]);
  t.flags = kIsGif;
  t.gif_width = 8;
  t.gif_height = 6;
  // The frames name page 1 first and page 0 second, so taking pages in list order or always using
  // page 0 fails.
  t.frames = {TexFrame{1, 0.2f, 0, 0, 8, 0, 0, 6}, TexFrame{0, 0.2f, 0, 0, 8, 0, 0, 6}};
  write_file(tmp / "a.pkg", build_pkg({{"a.tex", build_tex(t)}}));
  std::ostringstream out, err;
  ExtractOptions opts;
  opts.convert_tex = true;
  ASSERT_EQ(run_extract(tmp / "a.pkg", tmp / "out", opts, out, err), 0);
  DecodedGif gif = decode_gif(testutil::read_file(tmp / "out/a.gif"));
  ASSERT_EQ(gif.frames.size(), 2u);
  // Red at pixel (4, 3) is 250 in picture 1 and 240 in picture 0, further apart than the tolerance
  // of 3, so swapped pages are noticed.
  EXPECT_NEAR(gif.frames[0].pixels[(3 * 8 + 4) * 4], frame_picture(1).pixels[(3 * 8 + 4) * 4], 3);
  EXPECT_NEAR(gif.frames[1].pixels[(3 * 8 + 4) * 4], frame_picture(0).pixels[(3 * 8 + 4) * 4], 3);
}

}  // namespace
