// The engine services the library calls, through the engine's objects and
// method binds: the rendering server's multimeshes, images made from RGBA8
// bytes, "res://" files, and the outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/allocation.hpp"
#include "engine/errors.hpp"
#include "engine/image.hpp"
#include "engine/rendering_server.hpp"
#include "engine/res.hpp"
#include "probe.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

TEST(Services, MultimeshCallsReachTheRenderingServer) {
  probe::load();
  host::clear_calls();
  const engine::RID rid{host::multimesh_create()};
  auto& rs = engine::RenderingServer::get();
  rs.multimesh_allocate_data(rid, 3, engine::MultimeshTransformFormat::Transform3D, false, true, false);
  engine::PackedFloat32Array buffer;
  buffer.resize(3 * 16);
  buffer.set(0, 7.5f);
  rs.multimesh_set_buffer(rid, buffer);
  rs.multimesh_set_visible_instances(rid, 2);
  const host::Multimesh* m = host::multimesh(rid.id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instances, 3);
  EXPECT_TRUE(m->custom_data);
  EXPECT_FALSE(m->colors);
  EXPECT_EQ(m->visible, 2);
  ASSERT_EQ(m->buffer.size(), 48u);
  EXPECT_EQ(m->buffer[0], 7.5f);
  ASSERT_EQ(host::render_calls().size(), 3u);
  EXPECT_EQ(host::render_calls()[1].kind, host::RenderCall::Kind::SetBuffer);
  EXPECT_EQ(host::render_calls()[1].value, 48);
  // A buffer of the wrong size is the engine's to refuse.
  harness::ErrorCapture errors;
  rs.multimesh_set_buffer(rid, engine::PackedFloat32Array{1, 2});
  EXPECT_EQ(errors.lines().size(), 1u);
  EXPECT_EQ(host::render_calls().size(), 3u);
}

TEST(Services, ImagesAreTheEnginesOwn) {
  probe::load();
  const host::Counters start = host::counters();
  {
    const engine::PackedByteArray px{255, 0, 0, 255, 0, 255, 0, 255};
    const engine::ImageRef img = engine::image::create_from_data(2, 1, false, engine::image::Format::RGBA8, px);
    ASSERT_TRUE(img);
    EXPECT_EQ(host::class_of(img.get()), "Image");
    EXPECT_EQ(host::reference_count(img.get()), 1);
    const host::ImageData* data = host::image(img.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->width, 2);
    EXPECT_EQ(data->format, 5);
    EXPECT_EQ(data->bytes, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    // An Image the engine does not make (it says why) is no null to hand on.
    harness::ErrorCapture errors;
    try {
      (void)engine::image::create_from_data(3, 1, false, engine::image::Format::RGBA8, px);
      ADD_FAILURE() << "an Image made of too few bytes";
    } catch (const engine::AllocationFailure& e) {
      EXPECT_STREQ(e.what(), "the engine could not make an Image of 3 x 1 pixels");
    }
    EXPECT_EQ(errors.lines().size(), 1u);
  }
  EXPECT_EQ(host::counters().live_objects, start.live_objects);
}

TEST(Services, ResourceFilesAreReadThroughTheEngine) {
  probe::load();
  // A folder of this run's own: other builds' runs of this test may read
  // theirs at the same time.
  const test_support::TempDir temp("res");
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "models");
  {
    std::ofstream(dir / "models" / "a.json") << "{\"k\": \"\xC3\xA9\"}";
    std::ofstream(dir / "models" / "b.bin", std::ios::binary).write("\0\1\2", 3);
  }
  host::set_res_root(dir);
  EXPECT_EQ(engine::read_res_text("res://models/a.json"), "{\"k\": \"\xC3\xA9\"}");
  const engine::PackedByteArray bytes = engine::read_res_bytes("res://models/b.bin");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{0, 1, 2}));
  // Missing files and paths outside res:// read as empty.
  harness::ErrorCapture errors;
  EXPECT_EQ(engine::read_res_text("res://models/none.json"), "");
  EXPECT_TRUE(engine::read_res_bytes("/etc/passwd").is_empty());
  EXPECT_EQ(engine::read_res_text("models/a.json"), "");
  host::set_res_root(".");
}

TEST(Services, MessagesGoToTheEnginesOutputs) {
  probe::load();
  harness::ErrorCapture captured;
  engine::print_error("an error");
  engine::print_warning("a warning");
  engine::print_line("a line");
  EXPECT_EQ(captured.lines(), std::vector<std::string>{"an error"});
  EXPECT_EQ(captured.printed(), std::vector<std::string>{"a line"});
}

}  // namespace
