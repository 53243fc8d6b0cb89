// The background image library through HTTP, on a temporary application folder.
#include "backend/api/backgrounds.h"
#include "backend/backgrounds.h"

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "base/paths.h"
#include "tests/support/immutable.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// The request header carries this value bare. In the body each delimiter line puts two dashes
// before it, and the closing one adds two more behind it.
const std::string BOUNDARY = "----tarnwick-boundary";

// One multipart part, written by hand so that every attribute is exactly as given.
std::string part(const std::string& disposition, const std::string& content_type,
                 const std::string& content) {
  std::string text =
      "--" + BOUNDARY + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
  // An empty type leaves the header out, as browsers do for a plain text field.
  if (!content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
  // The empty line ends the part's headers. The last CRLF belongs to the delimiter that follows,
  // not to the content, so stored files come back without it.
  return text + "\r\n" + content + "\r\n";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own application
// folder and its own running service. Tests prepare or inspect files directly through dir_ and
// talk to the service over HTTP, so both sides of an operation can be compared.
class Backgrounds : public ::testing::Test {
 protected:
  // The application folder is made before the service starts on it. dir_ is only a path at this
  // point: the image folder does not exist yet, and some tests depend on that.
  Backgrounds() {
    make_app_folder(app_.path());
    service_ = std::make_unique<LiveService>(app_.path());
    dir_ = app_ / "static/assets/images/background";
  }

  // Refused uploads also come with status 200 and a JSON failure, so they are returned for the
  // caller to compare. No answer, or another status, throws, which ends the test as failed instead
  // of handing back a made-up value.
  Json post_multipart(const std::string& parts) const {
    auto res =
        service_->client()->Post("/api/backgrounds/upload", parts + "--" + BOUNDARY + "--\r\n",
                                 "multipart/form-data; boundary=" + BOUNDARY);
    if (!res || res->status != 200) throw std::runtime_error("upload not answered with 200");
    return Json::parse(res->body);
  }
  // The name goes between the quotes unescaped, so backslashes and slashes reach the service as
  // written; a double quote in it would end the attribute early.
  Json upload(const std::string& filename, const std::string& content = "image") const {
    return post_multipart(
        part("name=\"file\"; filename=\"" + filename + "\"", "image/png", content));
  }
  Json remove(const Json& body) const { return service_->post("/api/backgrounds/delete", body); }
  // Encoding keeps a character such as "#" in the name; left bare it would start the fragment and
  // cut the address short.
  httplib::Result fetch(const std::string& name) const {
    return service_->get("/api/background/image/" + url_encode(name));
  }
  // Keeps the order of the answer, so comparing with a vector checks the sorting too.
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    const Json answer = service_->get_json("/api/backgrounds");
    for (const auto& entry : answer.at("data")) names.push_back(entry["filename"]);
    return names;
  }

  // Declared before the service, so it is destroyed after it: the folder outlives the service that
  // works in it.
  TempDir app_;
  std::unique_ptr<LiveService> service_;
  std::string dir_;
};

// Slashes, backslashes and a drive prefix all count as separators, whatever system the service
// runs on: "sub\dir/z.gif" gives "z.gif" and "D:w.png" gives "w.png". A name that ends in a
// separator becomes empty, while ".." contains none and comes back unchanged.
TEST(BackgroundNames, ReduceToTheLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "a.png"},
      {"C:\\Users\\me\\a b#c.png", "a b#c.png"},
      {"/etc/x/y.jpg", "y.jpg"},
      {"../../up.png", "up.png"},
      {"sub\\dir/z.gif", "z.gif"},
      {"D:w.png", "w.png"},
      {"C:", ""},
      {"dir/", ""},
      {"..", ".."},
      {"中文\\图.webp", "图.webp"},
  };
  for (const auto& [client, stored] : cases) EXPECT_EQ(stored_name(client), stored) << client;
}

// Leading dots are skipped before the last dot is looked for. "..png" leaves "png", which has no
// dot and so no extension; "...a.png" leaves "a.png" and gives ".png". Capitals are kept, so a
// comparison with known extensions has to ignore case itself.
TEST(BackgroundNames, ExtensionIgnoresLeadingDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", ".png"},    {"a.b.JPG", ".JPG"}, {".png", ""}, {"..png", ""},
      {"...a.png", ".png"}, {"noext", ""},       {"a.", "."},  {"", ""},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(extension_of(name), ext) << name;
}

// Order matters here: delete and fetch run while the folder is missing and must leave it so, and
// only then does the list create it.
TEST_F(Backgrounds, MissingFolderIsCreatedOnlyByListAndUpload) {
  EXPECT_EQ(remove({{"filename", "a.png"}}), failure_of("backgrounds.file_missing", "文件不存在"));
  EXPECT_EQ(fetch("a.png")->status, 404);
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(service_->get_json("/api/backgrounds"), ok_data(Json::array()));
  EXPECT_TRUE(fs::is_directory(dir_));

  // Removed again, so that the upload has to create the folder itself and does not find the one
  // the list made.
  fs::remove_all(dir_);
  EXPECT_EQ(upload("a.png")["success"], true);
  EXPECT_EQ(read_file(dir_ + native("/a.png")), "image");
}

// Endings match in any case, but the name must really end in one: "png" has no dot and
// "c.jpeg.bak" ends in something else. ".png" is listed although an upload of that name is
// refused.
TEST_F(Backgrounds, ListHasTheImagesInCodePointOrder) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"b.png", "bb"},   {"B.jpg", "B"},      {"a.GIF", "aaa"}, {"1.webp", "1111"},
      {".png", "dot"},   {"中.bmp", "zh"},    {"Z.JPEG", "z"},  {"x.txt", "not listed"},
      {"png", "no dot"}, {"c.jpeg.bak", "no"}};
  for (const auto& [name, content] : files) write_file(dir_ + native("/") + name, content);
  // A folder with an image's ending must not be listed.
  make_dirs(dir_ + native("/folder.png"));

  Json expected = Json::array();
  // Sorted by code point, not by alphabet: "." comes before digits, digits before capitals,
  // capitals before small letters, and the Chinese name last. JSON arrays compare in order, so a
  // different sorting fails the test.
  for (const std::string name : {".png", "1.webp", "B.jpg", "Z.JPEG", "a.GIF", "b.png", "中.bmp"}) {
    // Each name above must also be in files, because the result is used without a check.
    auto it = std::find_if(files.begin(), files.end(), [&](auto& f) { return f.first == name; });
    expected.push_back({{"filename", name},
                        {"size", it->second.size()},
                        {"url", "/api/background/image/" + name}});
  }
  EXPECT_EQ(service_->get_json("/api/backgrounds"), ok_data(expected));
}

// The first upload gets the plain name and later ones the lowest free number. With pic.png and
// pic_1 to pic_3 present, deleting pic_1.png opens a gap: the next upload fills it, and the one
// after that goes on to pic_4.png.
TEST_F(Backgrounds, UploadsUnderOneNameAreNumbered) {
  for (const std::string expected : {"pic.png", "pic_1.png", "pic_2.png", "pic_3.png"}) {
    Json answer = upload("pic.png", "content of " + expected);
    EXPECT_EQ(answer, ok_data({{"filename", expected},
                               {"url", "/api/background/image/" + expected},
                               {"size", ("content of " + expected).size()}}));
    EXPECT_EQ(read_file(dir_ + native("/") + expected), "content of " + expected);
  }
  EXPECT_EQ(remove({{"filename", "pic_1.png"}}), ok());
  EXPECT_EQ(upload("pic.png")["data"]["filename"], "pic_1.png");
  EXPECT_EQ(upload("pic.png")["data"]["filename"], "pic_4.png");
}

// An upload cut short (killed before its rename) leaves only a temporary file: never listed,
// never under the image's name, and removed by the next upload of that name.
TEST_F(Backgrounds, AnUploadCutShortIsNotListedAndTheNextUploadRemovesIt) {
  ASSERT_EQ(upload("first.png")["success"], true);
  const std::string left = dir_ + native("/.sky.png.tarnwick-new-12345");
  write_file(left, "2 of 60 MB");
  const std::string fresh =
      dir_ + native("/.sky.png.tarnwick-new-999");  // another upload's, under way
  write_file(fresh, "being written");
  // Back-dated by an hour, while the other temporary file of this name keeps its fresh time. Only
  // the old one may be removed; taking the fresh one away would break an upload still being
  // written.
  fs::last_write_time(fs_path(left), fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_file(dir_ + native("/.other.png.tarnwick-new-1"), "another name's");
  EXPECT_EQ(listed_names(), std::vector<std::string>{"first.png"});
  EXPECT_EQ(upload("sky.png", "whole")["data"]["filename"], "sky.png");
  EXPECT_EQ(read_file(dir_ + native("/sky.png")), "whole");
  EXPECT_FALSE(fs::exists(fs_path(left)));
  EXPECT_TRUE(fs::exists(fs_path(fresh)));
  EXPECT_TRUE(fs::exists(fs_path(dir_ + native("/.other.png.tarnwick-new-1"))));
}

TEST_F(Backgrounds, UploadKeepsOnlyTheLastComponentAndTheClientsCapitals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\me\\Pictures\\Sky.PNG", "Sky.PNG"},
      {"../../../escape.png", "escape.png"},
      {"/static/assets/images/abs.jpg", "abs.jpg"},
      {"sub\\dir/mixed.Jpeg", "mixed.Jpeg"},
      {"D:drive.webp", "drive.webp"},
      {"a b#c.png", "a b#c.png"},
  };
  // The client's name doubles as the content, so reading a stored file shows which upload it came
  // from.
  for (const auto& [client, stored] : cases) {
    Json answer = upload(client, client);
    EXPECT_EQ(answer["data"]["filename"], stored) << client;
    EXPECT_EQ(answer["data"]["url"], "/api/background/image/" + stored) << client;
    EXPECT_EQ(read_file(dir_ + native("/") + stored), client);
  }
  EXPECT_FALSE(fs::exists(app_ / "escape.png"));
  // The absolute name could be read in two ways, below the application folder or from the root of
  // the file system; neither place may receive a file.
  EXPECT_FALSE(fs::exists(app_ / "static/assets/images/abs.jpg"));
  EXPECT_FALSE(fs::exists("/static/assets/images/abs.jpg"));
  // Nothing but the six files, directly in the folder.
  size_t count = 0;
  // The bool adds 0 or 1, so folders do not count. The walk is recursive to reach files in
  // subfolders as well.
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) count += entry.is_regular_file();
  EXPECT_EQ(count, cases.size());

  // Listed, with blank and "#" left unencoded in the address, and served by the encoded name.
  Json listed = service_->get_json("/api/backgrounds")["data"];
  auto it = std::find_if(listed.begin(), listed.end(),
                         [](const Json& e) { return e["filename"] == "a b#c.png"; });
  // Must stop the test on failure, since the next line dereferences the iterator.
  ASSERT_NE(it, listed.end());
  EXPECT_EQ((*it)["url"], "/api/background/image/a b#c.png");
  auto res = fetch("a b#c.png");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "a b#c.png");
  res = fetch("Sky.PNG");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  // The number goes before the extension, and the capitals stay.
  EXPECT_EQ(upload("Sky.PNG")["data"]["filename"], "Sky_1.PNG");
}

// "No file" means no part called "file" that has a filename attribute; "unnamed" means the
// attribute is there but empty. "C:" and "pics/" also reduce to an empty name, yet answer
// "unsupported", so only the client's own text decides whether a file is unnamed. The declared
// image/png does not help "x.txt": the extension counts, and in "x.png.exe" only the last one.
TEST_F(Backgrounds, UploadRefusals) {
  const std::string png = "image/png";
  const Json no_file = failure_of("backgrounds.no_file", "未选择文件");
  const Json unnamed = failure_of("backgrounds.file_unnamed", "文件名为空");
  const Json unsupported = failure_of("backgrounds.unsupported", "不支持的图片格式");
  const std::vector<std::pair<std::string, Json>> cases = {
      {part("name=\"other\"; filename=\"a.png\"", png, "x"), no_file},
      {part("name=\"file\"", "", "a text field"), no_file},
      {part("name=\"file\"; filename=\"\"", "application/octet-stream", ""), unnamed},
      {part("name=\"file\"; filename=\".png\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"..png\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"dir/.png\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"x.txt\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"x.png.exe\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"noext\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"C:\"", png, "x"), unsupported},
      {part("name=\"file\"; filename=\"pics/\"", png, "x"), unsupported},
  };
  for (const auto& [parts, error] : cases) EXPECT_EQ(post_multipart(parts), error) << parts;
  // A request that is not multipart at all has no file either.
  EXPECT_EQ(service_->post("/api/backgrounds/upload", {{"file", "a.png"}}),
            failure_of("backgrounds.no_file", "未选择文件"));
  // Every refusal comes before the folder is needed.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(Backgrounds, UploadTakesTheFirstFilePart) {
  // The text part is passed over, and the second file is dropped without an error.
  Json answer = post_multipart(part("name=\"note\"", "", "text") +
                               part("name=\"file\"; filename=\"one.png\"", "image/png", "1") +
                               part("name=\"file\"; filename=\"two.png\"", "image/png", "2"));
  EXPECT_EQ(answer["data"]["filename"], "one.png");
  EXPECT_EQ(read_file(dir_ + native("/one.png")), "1");
  EXPECT_FALSE(fs::exists(dir_ + native("/two.png")));
}

// Three kinds of entry occupy the first three names: a folder, a symbolic link and a file. The
// upload must step over each of them and end on number 3.
TEST_F(Backgrounds, UploadNeverOverwritesAnEntryOfAnyKind) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  make_dirs(dir_ + native("/x.png"));
  // The link's target does not exist. A check that follows links would take the name for free, and
  // writing through it would create nowhere.png outside the image folder.
  fs::create_symlink(app_ / "nowhere.png", dir_ + native("/x_1.png"));
  write_file(dir_ + native("/x_2.png"), "old");
  EXPECT_EQ(upload("x.png", "new")["data"]["filename"], "x_3.png");
  EXPECT_TRUE(fs::is_directory(dir_ + native("/x.png")));
  EXPECT_FALSE(fs::exists(app_ / "nowhere.png"));
  EXPECT_EQ(read_file(dir_ + native("/x_2.png")), "old");
  EXPECT_EQ(read_file(dir_ + native("/x_3.png")), "new");
  // The folder and the dangling link take up names but are not listed as images.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"x_2.png", "x_3.png"}));
}

TEST_F(Backgrounds, DeleteAndFetchStayInsideTheFolder) {
  // The same name inside and outside the folder: only the inside one is ever touched.
  write_file(dir_ + native("/same.png"), "inside");
  write_file(app_ / "static/assets/images/same.png", "outside");
  write_file(app_ / "secret.txt", "secret");
  const std::string outside_abs = app_ / "secret.txt";

  // Most of these reduce to "secret.txt", which the image folder does not hold. ".." and "." stay
  // as they are and name folders, and "../" reduces to nothing; the answer is the same for all.
  const std::vector<std::string> names = {
      "../secret.txt", outside_abs, "..\\..\\..\\secret.txt", "C:secret.txt", "..", ".", "../"};
  for (const auto& name : names) {
    EXPECT_EQ(fetch(name)->status, 404) << name;
    EXPECT_EQ(fetch(name)->body, "") << name;
    EXPECT_EQ(remove({{"filename", name}}), failure_of("backgrounds.file_missing", "文件不存在"))
        << name;
  }
  EXPECT_EQ(read_file(outside_abs), "secret");

  // Reduced to "same.png", the name finds the file inside the folder instead of failing.
  auto res = fetch("../same.png");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "inside");
  // Unencoded, the address itself carries the folders.
  res = service_->get("/api/background/image/../same.png");
  ASSERT_TRUE(res);
  // Both outcomes are accepted, as the path may be resolved before it reaches the image route.
  // What must not come back is the outside file's content.
  if (res->status == 200)
    EXPECT_EQ(res->body, "inside");
  else
    EXPECT_EQ(res->status, 404);
  // Even the full path of the outside file deletes the inside one, because only its last component
  // is used.
  EXPECT_EQ(remove({{"filename", app_ / "static/assets/images/same.png"}}), ok());
  EXPECT_FALSE(fs::exists(dir_ + native("/same.png")));
  EXPECT_EQ(read_file(app_ / "static/assets/images/same.png"), "outside");
}

TEST_F(Backgrounds, DeleteNeedsAName) {
  // A missing field, a body that is no object, an empty name and a null name must all get the same
  // answer, not a parsing or type error.
  for (const std::string body : {"{}", "null", R"({"filename": ""})", R"({"filename": null})"}) {
    auto res = service_->post_json("/api/backgrounds/delete", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), failure_of("backgrounds.name_required", "文件名不能为空"))
        << body;
  }
}

// The list filters by extension, but fetch and delete only ask whether a regular file of that name
// exists. A folder is therefore missing to both, even when it is called "sub.png".
TEST_F(Backgrounds, FilesOutsideTheSixAreNotListedButCanBeFetchedAndDeleted) {
  write_file(dir_ + native("/notes.txt"), "text");
  make_dirs(dir_ + native("/sub.png"));
  EXPECT_TRUE(listed_names().empty());
  auto res = fetch("notes.txt");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "text");
  EXPECT_EQ(fetch("sub.png")->status, 404);
  EXPECT_EQ(remove({{"filename", "sub.png"}}),
            failure_of("backgrounds.file_missing", "文件不存在"));
  EXPECT_EQ(remove({{"filename", "notes.txt"}}), ok());
  EXPECT_FALSE(fs::exists(dir_ + native("/notes.txt")));
  EXPECT_TRUE(fs::is_directory(dir_ + native("/sub.png")));
}

// A sandbox policy without exceptions stops scripts and gives the page an origin of its own, so an
// HTML file opened from the service cannot reach the program's pages. SVG is treated like a
// document because it can carry scripts. With "nosniff" the browser keeps to the declared type,
// even though photo.JPG holds markup here.
TEST_F(Backgrounds, FilesPutThereByHandAreServedInASandboxUnlessPictures) {
  struct Case {
    const char* name;
    const char* policy;
  };
  for (const Case& c :
       {Case{"page.html", "sandbox"}, Case{"notes.txt", "sandbox"}, Case{"drawing.svg", "sandbox"},
        Case{"photo.JPG", ""}, Case{"photo.webp", ""}}) {
    write_file(dir_ + native("/") + c.name, "<script>parent.x = 1</script>");
    auto res = fetch(c.name);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    // An absent header reads as an empty string, so "" in the table means that no policy is sent.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), c.policy) << c.name;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
  }
  // An empty image is answered at once.
  write_file(dir_ + native("/empty.png"), "");
  auto empty = fetch("empty.png");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
}

TEST_F(Backgrounds, FailuresOfTheFileSystemAnswerTheirOwnText) {
  // Written before the folder is locked, since no entry can be added or removed afterwards.
  write_file(dir_ + native("/kept.png"), "kept");
  Immutable lock(dir_);
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a folder immutable";
  // Built from the same error code instead of spelled out, because the wording depends on the
  // system's library.
  const std::string text = std::error_code(EPERM, std::generic_category()).message();
  EXPECT_EQ(upload("new.png"), system_failure_of(text));
  EXPECT_EQ(remove({{"filename", "kept.png"}}), system_failure_of(text));
  EXPECT_EQ(read_file(dir_ + native("/kept.png")), "kept");
  EXPECT_FALSE(fs::exists(dir_ + native("/new.png")));
}

TEST_F(Backgrounds, ConcurrentUploadsUnderOneNameEndOnDifferentNames) {
  constexpr int UPLOADS = 16;
  // Each upload has its own letter, from "a" for 0 to "p" for 15, so a file that mixes two uploads
  // or holds the wrong one is noticed.
  const auto content = [](int i) { return std::string(1024, static_cast<char>('a' + i)); };
  // The clients connect one after the other (the listening queue is short), then all send
  // their upload at once over the open connections.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < UPLOADS; ++i) {
    clients.push_back(service_->client());
    clients.back()->set_keep_alive(true);
    // This request opens the connection that the upload reuses. A failure here leaves the test
    // before any thread has been started.
    ASSERT_TRUE(clients.back()->Get("/api/backgrounds"));
  }
  // Sized in advance: each thread writes only its own element, so no lock is needed.
  std::vector<std::string> stored(UPLOADS);
  std::latch ready(UPLOADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < UPLOADS; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and lives until the threads are joined.
    threads.emplace_back([&, i] {
      // Holds each thread until all 16 have arrived, so that the uploads really compete for the
      // name.
      ready.arrive_and_wait();
      const std::string body =
          part("name=\"file\"; filename=\"same.png\"", "image/png", content(i)) + "--" + BOUNDARY +
          "--\r\n";
      const std::string type = "multipart/form-data; boundary=" + BOUNDARY;
      auto res = clients[i]->Post("/api/backgrounds/upload", body, type);
      // A kept-alive connection that the system dropped meanwhile (seen under Wine when the
      // machine is loaded) never reached the service: that upload goes again, on a new one.
      if (!res && res.error() == httplib::Error::Write)
        res = service_->client()->Post("/api/backgrounds/upload", body, type);
      // A failed upload shows up in the comparison below with its reason.
      if (!res)
        stored[i] = "no answer: " + httplib::to_string(res.error());
      else if (res->status != 200 || Json::parse(res->body)["success"] != true)
        stored[i] = "failed: " + res->body;
      else
        stored[i] = Json::parse(res->body)["data"].value("filename", "");
    });
  }
  // The results may be read only after this, when the threads have finished writing them.
  for (auto& t : threads) t.join();

  // 16 uploads must yield same.png and same_1.png to same_15.png. Which thread gets which name is
  // open, hence sets: a name given twice would leave the set one short, and a failure text would
  // appear as a foreign entry.
  std::set<std::string> expected = {"same.png"};
  for (int n = 1; n < UPLOADS; ++n) expected.insert("same_" + std::to_string(n) + ".png");
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
  // Distinct names are not enough: each file must also hold the content of the upload that was
  // told its name.
  for (int i = 0; i < UPLOADS; ++i)
    EXPECT_EQ(read_file(dir_ + native("/") + stored[i]), content(i));
}

}  // namespace
}  // namespace tarnwick::testing
