// The engine services through their method binds, as the library calls them:
// the rendering server's multimeshes, Image.create_from_data and FileAccess.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/host/test_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace hosttest {
namespace {

using ServicesTest = HostTest;

const void* bind(const char* cls, const char* method, int64_t hash) {
  const Name c(cls), m(method);
  return api().classdb_get_method_bind(c.p(), m.p(), hash);
}

void* server() {
  const Name n("RenderingServer");
  return api().global_get_singleton(n.p());
}

void allocate(uint64_t rid, int64_t instances, int64_t format, bool colors, bool custom) {
  // The host reads boolean slots as uint8_t, so the flags are copied into variables of that type
  // whose addresses can be passed.
  const uint8_t c = colors, d = custom, indirect = 0;
  const void* args[] = {&rid, &instances, &format, &c, &d, &indirect};
  api().object_method_bind_ptrcall(bind("RenderingServer", "multimesh_allocate_data", 283685892),
                                   server(), args, nullptr);
}

void set_buffer(uint64_t rid, const std::vector<float>& floats) {
  Var p = make(kPackedFloat32);
  const Var n = integer(static_cast<int64_t>(floats.size()));
  call(p, "resize", {&n});
  // Index 0 is out of range in an empty array, and asking for it would print an error line that a
  // capture in the calling test would count.
  if (!floats.empty())
    std::memcpy(api().packed_index("float32")(internal(p), 0), floats.data(),
                floats.size() * sizeof(float));
  // The slot must point at the packed array inside the Variant, not at the Variant itself.
  const void* args[] = {&rid, internal(p)};
  api().object_method_bind_ptrcall(bind("RenderingServer", "multimesh_set_buffer", 2960552364),
                                   server(), args, nullptr);
}

void set_visible(uint64_t rid, int64_t visible) {
  const void* args[] = {&rid, &visible};
  api().object_method_bind_ptrcall(
      bind("RenderingServer", "multimesh_set_visible_instances", 3411492887), server(), args,
      nullptr);
}

TEST_F(ServicesTest, TheRenderingServerIsASingleton) {
  void* s = server();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, server());
  EXPECT_EQ(host::class_of(s), "RenderingServer");
  host::Capture capture;
  // A singleton name the host does not serve gives null and an error line. The refused destroy
  // below accounts for the second line.
  const Name other("PhysicsServer3D");
  EXPECT_EQ(api().global_get_singleton(other.p()), nullptr);
  api().object_destroy(s);
  EXPECT_TRUE(host::is_alive(s)) << "the engine's own object is not the library's to destroy";
  EXPECT_EQ(capture.count(host::LineKind::Error), 2u);
}

TEST_F(ServicesTest, MultimeshStrides) {
  // The cases follow from a base of 12 floats for format 1 or 8 for format 0, plus 4 for colors
  // and 4 for custom data.
  const struct {
    int64_t format;
    bool colors, custom;
    int64_t stride;
  } cases[] = {{1, false, false, 12},
               {1, true, false, 16},
               {1, true, true, 20},
               {0, false, false, 8},
               {0, false, true, 12}};
  for (const auto& c : cases) {
    const uint64_t rid = host::multimesh_create();
    allocate(rid, 3, c.format, c.colors, c.custom);
    const host::Multimesh* m = host::multimesh(rid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stride(), c.stride);
    EXPECT_EQ(m->buffer, std::vector<float>(static_cast<std::size_t>(3 * c.stride), 0.0f));
    EXPECT_EQ(m->visible, -1);
  }
}

TEST_F(ServicesTest, MultimeshCallsAreRecordedOrRefused) {
  const uint64_t rid = host::multimesh_create();
  // The list of calls belongs to the process and may hold entries from other tests, so it is
  // emptied before the calls are counted.
  host::clear_calls();
  allocate(rid, 2, 1, false, false);
  // Two 3-D instances without extras take 2 * 12 = 24 floats. Every element gets a different
  // value, so a shifted or partial copy would not compare equal.
  std::vector<float> floats(24);
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i);
  set_buffer(rid, floats);
  set_visible(rid, 1);
  EXPECT_EQ(host::multimesh(rid)->buffer, floats);
  EXPECT_EQ(host::multimesh(rid)->visible, 1);
  {
    host::Capture capture;
    set_buffer(rid, std::vector<float>(23));  // one float short
    set_visible(rid, 3);                      // more than allocated
    set_visible(rid, -2);
    allocate(rid, -1, 1, false, false);
    allocate(rid, 1, 2, false, false);  // no such transform format
    set_visible(rid + 1000, 0);         // no such multimesh
    EXPECT_EQ(capture.count(host::LineKind::Error), 6u) << capture.text();
  }
  EXPECT_EQ(host::multimesh(rid)->buffer, floats) << "refused calls change nothing";
  EXPECT_EQ(host::multimesh(rid)->instances, 2);
  const auto& calls = host::render_calls();
  // Three accepted calls and six refused ones leave three entries, so a refusal is not recorded
  // either.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, host::RenderCall::Kind::Allocate);
  // What value holds depends on the kind: the instance count for Allocate, the number of floats
  // for SetBuffer and the visible count for SetVisible.
  EXPECT_EQ(calls[0].value, 2);
  EXPECT_EQ(calls[1].kind, host::RenderCall::Kind::SetBuffer);
  EXPECT_EQ(calls[1].value, 24);
  EXPECT_EQ(calls[2].kind, host::RenderCall::Kind::SetVisible);
  EXPECT_EQ(calls[2].rid, rid);
  host::clear_calls();
  EXPECT_TRUE(host::render_calls().empty());
}

void create_image(int64_t w, int64_t h, bool mipmaps, int64_t format, std::size_t bytes,
                  void* slot) {
  Var data = make(kPackedByte);
  const Var n = integer(static_cast<int64_t>(bytes));
  call(data, "resize", {&n});
  // Each byte holds its own index modulo 256, so the test can tell by the last byte that the data
  // arrived in order and complete.
  for (std::size_t i = 0; i < bytes; ++i)
    *static_cast<uint8_t*>(api().packed_index("byte")(internal(data), static_cast<int64_t>(i))) =
        static_cast<uint8_t>(i);
  const uint8_t mip = mipmaps;
  const void* args[] = {&w, &h, &mip, &format, internal(data)};
  // create_from_data is called without an object, so null is passed for it. The new image comes
  // back through the Ref slot.
  api().object_method_bind_ptrcall(bind("Image", "create_from_data", 299398494), nullptr, args,
                                   slot);
}

TEST_F(ServicesTest, ImagesFromRawBytes) {
  alignas(8) void* slot = nullptr;
  // 2 * 3 pixels in format 5 take 24 bytes, four for each pixel.
  create_image(2, 3, false, 5, 24, &slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(host::class_of(slot), "Image");
  EXPECT_EQ(host::reference_count(slot), 1) << "the slot holds the only reference";
  const host::ImageData* img = host::image(slot);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->height, 3);
  EXPECT_EQ(img->format, 5);
  EXPECT_FALSE(img->mipmaps);
  ASSERT_EQ(img->bytes.size(), 24u);
  EXPECT_EQ(img->bytes[23], 23);

  // The rows try a zero width, a negative height, a width of 2^25, an area of 2^29 pixels,
  // mipmaps, another format and one byte too few. The two huge sizes pass no bytes, so the test
  // allocates nothing large.
  const struct {
    int64_t w, h;
    bool mipmaps;
    int64_t format;
    std::size_t bytes;
  } refused[] = {
      {0, 3, false, 5, 0},
      {2, -1, false, 5, 0},
      {int64_t{1} << 25, 1, false, 5, 0},
      {int64_t{1} << 15, int64_t{1} << 14, false, 5, 0},
      {2, 3, true, 5, 24},
      {2, 3, false, 4, 24},
      {2, 3, false, 5, 23},
  };
  // The slot is overwritten in the loop, so the old pointer is kept for the check at the end. It
  // is only looked up there, not read through.
  void* first = slot;
  for (const auto& r : refused) {
    host::Capture capture;
    // The first refusal puts null into the slot, which releases the image made above; the later
    // rows start from an empty slot.
    create_image(r.w, r.h, r.mipmaps, r.format, r.bytes, &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(capture.count(host::LineKind::Error), 1u) << capture.text();
  }
  EXPECT_FALSE(host::is_alive(first)) << "the slot gave up the image it held";
}

class FilesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::filesystem::create_directories(root_ / "data" / "sub");
    // Binary mode keeps the newline as one byte. With the two-byte é the file has 1 + 2 + 3 + 1 =
    // 7 bytes.
    std::ofstream(root_ / "data" / "a.txt", std::ios::binary) << "h\xC3\xA9llo\n";
    // This file lies beside the resource folder, not in it, so only a path that climbs out of
    // "data" could reach it.
    std::ofstream(root_ / "secret.txt") << "outside";
    host::set_res_root(root_ / "data");
  }
  void TearDown() override {
    // The root is a setting of the host that outlasts the fixture, so it is put back before
    // another test runs.
    host::set_res_root(".");
    HostTest::TearDown();
  }
  // Must stay declared before root_: members are initialised in this order, and root_ takes its
  // path from the folder.
  const test_support::TempFolder folder_{"host_files"};
  const std::filesystem::path root_ = folder_.path();
};

std::string read_string(const char* path) {
  Str p(path), out;
  const void* args[] = {p.p()};
  api().object_method_bind_ptrcall(bind("FileAccess", "get_file_as_string", 1703090593), nullptr,
                                   args, out.p());
  return out.utf8();
}

std::size_t read_bytes(const char* path) {
  Str p(path);
  // The call writes into an existing array, so the result slot is an empty one made beforehand.
  Var out = make(kPackedByte);
  const void* args[] = {p.p()};
  api().object_method_bind_ptrcall(bind("FileAccess", "get_file_as_bytes", 659035735), nullptr,
                                   args, internal(out));
  return static_cast<std::size_t>(as_int(call(out, "size")));
}

TEST_F(FilesTest, ResourcePathsInsideTheFolderOnly) {
  EXPECT_EQ(read_string("res://a.txt"), "h\xC3\xA9llo\n");
  EXPECT_EQ(read_bytes("res://a.txt"), 7u);
  // Besides paths that leave the folder, the list has a missing file, a directory, an empty path,
  // an absolute path and another scheme.
  const char* refused[] = {
      "res://sub/../a.txt",  // no ".." part, even one that stays inside
      "res://../secret.txt", "res:///etc/hostname", "res://missing.txt", "res://sub", "res://",
      "/etc/hostname",       "user://a.txt"};
  for (const char* path : refused) {
    host::Capture capture;
    EXPECT_EQ(read_string(path), "") << path;
    EXPECT_EQ(read_bytes(path), 0u) << path;
    // One line from each of the two reads. A refused read gives an empty result, so the error line
    // is what tells it from an empty file.
    EXPECT_EQ(capture.count(host::LineKind::Error), 2u) << path;
  }
}

}  // namespace
}  // namespace hosttest
