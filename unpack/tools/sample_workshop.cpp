// Writes a small workshop folder of generated projects (two scenes with packages, a
// video and a web project), laid out like Steam's workshop/content/431960.
#include <algorithm>
#include <iostream>

#include "src/gif_codec.h"
#include "src/png_codec.h"
#include "src/writer.h"

using namespace unpack;

namespace {

// project.json the way Wallpaper Engine writes it: tabs, sorted keys, " : ", no final newline.
std::string project_json(const std::string& file, const std::string& preview,
                         const std::string& title, const std::string& type,
                         const std::string& tag) {
  // The arguments are pasted in without JSON escaping, so they must not contain quotes,
  // backslashes or control characters. Other text, such as the Chinese title below, passes through
  // as UTF-8.
  return "{\n"
         "\t\"contentrating\" : \"Everyone\",\n"
         "\t\"description\" : \"Tarnwick sample project\",\n"
         "\t\"file\" : \"" +
         file +
         "\",\n"
         "\t\"general\" : \n\t{\n\t\t\"properties\" : \n\t\t{\n"
         "\t\t\t\"schemecolor\" : \n\t\t\t{\n"
         "\t\t\t\t\"order\" : 0,\n"
         "\t\t\t\t\"text\" : \"ui_browse_properties_scheme_color\",\n"
         "\t\t\t\t\"type\" : \"color\",\n"
         "\t\t\t\t\"value\" : \"0.5 0.6 1\"\n"
         "\t\t\t}\n\t\t}\n\t},\n"
         "\t\"preview\" : \"" +
         preview +
         "\",\n"
         "\t\"tags\" : [ \"" +
         tag +
         "\" ],\n"
         "\t\"title\" : \"" +
         title +
         "\",\n"
         "\t\"type\" : \"" +
         type +
         "\",\n"
         "\t\"visibility\" : \"public\"\n"
         "}";
}

// Four frames from consecutive seeds, so the pictures are drawn from different input: seed 3 uses
// 3, 4, 5 and 6.
std::string preview_gif(int seed) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < 4; ++i) frames.push_back({test_picture(96, 54, seed + i), 25});
  return encode_gif(96, 54, frames);
}

std::string preview_png(int seed) {
  Image img = test_picture(128, 72, seed);
  return encode_png(img);
}

// Builds the atlas picture and the frame table that cuts it up again. Frame k starts at x = k *
// frame_w in both, and the two loops must agree on that. Six frames of 64x64 make a 384x64 atlas.
TexRecipe animated(int frame_w, int frame_h, int count) {
  // A strip of frames side by side in one atlas page; the last frame is packed rotated.
  Image atlas{frame_w * count, frame_h, 4, {}};
  // The image is created without pixels, so the buffer must get its full size before the rows are
  // copied into it.
  atlas.pixels.assign(atlas.row_bytes() * atlas.height, 0);
  for (int k = 0; k < count; ++k) {
    Image f = test_picture(frame_w, frame_h, k);
    for (int y = 0; y < frame_h; ++y)
      std::copy_n(&f.pixels[y * f.row_bytes()], f.row_bytes(),
                  &atlas.pixels[y * atlas.row_bytes() + k * frame_w * 4]);
  }
  // The atlas is stored like any still picture; the fields set after this turn it into an
  // animation. The flags are assigned, not added, so they replace whatever the recipe held.
  TexRecipe t = still_texture(kRGBA8888, atlas, 0, 0, true);
  t.flags = kIsGif | kClampUVs | kNoInterpolation;
  t.frames_version = 3;
  // The size of one frame, not of the atlas.
  t.gif_width = frame_w;
  t.gif_height = frame_h;
  for (int k = 0; k < count; ++k)
    t.frames.push_back(
        TexFrame{0, 0.1f, float(k * frame_w), 0, float(frame_w), 0, 0, float(frame_h)});
  return t;
}

// Inserts the title unescaped, like project_json. The image path is fixed, so a scene that should
// show a picture needs a models/background.json in its package.
std::string scene_json(const std::string& title) {
  return "{\n\t\"camera\" : \n\t{\n\t\t\"center\" : \"0 0 -1\",\n\t\t\"eye\" : \"0 0 "
         "0\",\n\t\t\"up\" : \"0 1 0\"\n\t},\n"
         "\t\"general\" : \n\t{\n\t\t\"orthogonalprojection\" : \n\t\t{\n\t\t\t\"height\" : "
         "1080,\n\t\t\t\"width\" : 1920\n\t\t}\n\t},\n"
         "\t\"objects\" : [ { \"image\" : \"models/background.json\", \"name\" : \"" +
         title + "\" } ]\n}";
}

// Also creates root when it is missing, and accepts a folder that already exists, so the program
// can run again on the same output.
fs::path project_folder(const fs::path& root, const char* id) {
  fs::path d = root / id;
  fs::create_directories(d);
  return d;
}

// A scene using every common texture kind.
void write_texture_scene(const fs::path& root) {
  // At 300x200 this is smaller than the 512x256 texture it is stored in below, so extraction has
  // padding to crop.
  Image pic = test_picture(300, 200, 1);
  fs::path s1 = project_folder(root, "3100000001");
  // The first entries form a chain: scene.json names the model, the model names the material, and
  // the material names the texture "background", stored as materials/background.tex. Renaming one
  // means changing the entry that points to it. Some names hold blanks or subfolders to exercise
  // path handling.
  std::vector<PkgItem> items1 = {
      {"scene.json", scene_json("Sample textures")},
      {"models/background.json", "{\n\t\"material\" : \"materials/background.json\"\n}"},
      {"materials/background.json",
       "{\n\t\"passes\" : [ { \"textures\" : [ \"background\" ] } ]\n}"},
      {"materials/background.tex", build_tex(still_texture(kRGBA8888, pic, 512, 256, true))},
      {"materials/clouds dxt5.tex", build_tex(still_texture(kDXT5, test_picture(256, 128, 2)))},
      {"materials/ground dxt1.tex",
       build_tex(still_texture(kDXT1, test_picture(128, 128, 3), 0, 0, true))},
      {"materials/masks/shake_mask.tex",
       build_tex(still_texture(kR8, test_picture(480, 270, 4), 512, 512, true))},
      {"materials/effects/refractnormal.tex",
       build_tex(still_texture(kRG88, test_picture(256, 256, 5)))},
      {"materials/logo.tex",
       build_tex(embedded_texture(13, encode_png(test_picture(64, 64, 6)), 64, 64))},
      {"materials/sprites/flame.tex", build_tex(animated(64, 64, 6))},
  };
  write_file(s1 / "scene.pkg", build_pkg(items1, "PKGV0018"));
  write_file(s1 / "preview.gif", preview_gif(1));
  write_file(s1 / "project.json", project_json("scene.json", "preview.gif",
                                               "Sample scene: textures", "scene", "Abstract"));
}

// A newer scene: TEXB0004 containers, a video texture, float and packed formats,
// and a BC7 texture.
void write_video_texture_scene(const fs::path& root) {
  fs::path s2 = project_folder(root, "3100000002");
  TexRecipe v4 = still_texture(kR8, test_picture(200, 100, 7), 0, 0, true);
  v4.container_version = 4;
  TexRecipe bc7 = still_texture(kRGBA8888, test_picture(16, 16, 8));
  bc7.format = kBC7;
  // A 16x16 texture has 4x4 blocks of 16 bytes, 256 in all. The lowest bit of 0x55 is set, which
  // selects BC7 mode 0 in every block. Format and bytes are replaced together, since the RGBA data
  // from still_texture would not fit the new format.
  bc7.images[0][0].bytes = std::string(16 * 16, '\x55');
  // The last name is not ASCII, so the sample also covers UTF-8 paths inside a package.
  std::vector<PkgItem> items2 = {
      {"scene.json", scene_json("Sample video texture")},
      {"materials/mask v4.tex", build_tex(v4)},
      {"materials/video.tex", build_tex(video_texture(minimal_mp4(), 640, 360, 4))},
      {"materials/hdr sky.tex", build_tex(still_texture(kRGBA16161616f, test_picture(64, 32, 9)))},
      {"materials/packed 565.tex", build_tex(still_texture(kRGB565, test_picture(64, 32, 10)))},
      {"materials/bc7 detail.tex", build_tex(bc7)},
      {"models/圈.json", "{\n\t\"material\" : \"materials/mask v4.json\"\n}"},
  };
  // A different package version string from the first scene, so the samples cover two of them.
  write_file(s2 / "scene.pkg", build_pkg(items2, "PKGV0021"));
  write_file(s2 / "preview.png", preview_png(2));
  write_file(s2 / "project.json",
             project_json("scene.json", "preview.png", "示例场景：视频纹理", "scene", "Anime"));
}

// A video project: copied, not unpacked.
void write_video_project(const fs::path& root) {
  // There is no scene.pkg here; the "file" entry of project.json names the video directly and must
  // match the name written next.
  fs::path v = project_folder(root, "3100000003");
  write_file(v / "sample video.mp4", minimal_mp4());
  write_file(v / "preview.gif", preview_gif(3));
  write_file(v / "project.json",
             project_json("sample video.mp4", "preview.gif", "Sample video", "video", "Nature"));
}

// A web project.
void write_web_project(const fs::path& root) {
  // Like the video project it has no package, and project.json points at index.html.
  fs::path w = project_folder(root, "3100000004");
  write_file(w / "index.html",
             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sample</title></head>"
             "<body style=\"background:#234\"><h1>Tarnwick sample</h1></body></html>\n");
  write_file(w / "preview.png", preview_png(4));
  write_file(w / "project.json",
             project_json("index.html", "preview.png", "Sample web page", "web", "Technology"));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for wrong usage, 1 when writing fails, 0 on success. A failure stops at that
  // project, and the folders written before it stay on disk.
  if (argc != 2) {
    std::cerr << "用法: tarnwick-sample-workshop OUTPUT_FOLDER\n";
    return 2;
  }
  fs::path root = u8path(argv[1]);
  try {
    write_texture_scene(root);
    write_video_texture_scene(root);
    write_video_project(root);
    write_web_project(root);
  } catch (const std::exception& e) {
    std::cerr << "错误: " << e.what() << '\n';
    return 1;
  }
  // Reached only after all four projects have been written.
  std::cout << "Writing sample workshop: " << u8string(root) << '\n';
  return 0;
}
