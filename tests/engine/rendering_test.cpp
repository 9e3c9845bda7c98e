// The recording rendering server and Image: what a multimesh holds after
// the calls the engine accepts, the calls it refuses, and pictures made
// from RGBA8 bytes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/errors.hpp"
#include "engine/image.hpp"
#include "engine/rendering_server.hpp"

namespace {

using engine::RenderingServer;
using Kind = RenderingServer::Call::Kind;

// Drives the shared recording server and Image creation, checking what accepted calls leave behind
// and what refusals leave alone. The server is one object reached through get(), so its call log
// outlives a test; each server test clears the log after its setup and then reads exact contents.
// Refusals are counted by an ErrorCapture, which has to exist before the refused calls are made,
// and the stored state is read afterwards to show it did not move.
TEST(RenderingServer, RecordsWhatAMultimeshHolds) {
  RenderingServer& rs = RenderingServer::get();
  const engine::RID a = rs.multimesh_create();
  const engine::RID b = rs.multimesh_create();
  EXPECT_NE(a, b);
  rs.clear_calls();
  rs.multimesh_allocate_data(a, 2, engine::MultimeshTransformFormat::Transform3D, false, true, false);
  const RenderingServer::Multimesh* m = rs.multimesh(a);
  ASSERT_TRUE(m);
  // A 3-D transform takes 12 floats and custom data 4, which makes 16 an instance; two instances
  // give the 32 zeroed floats below.
  EXPECT_EQ(m->stride(), 16);
  EXPECT_EQ(m->buffer, std::vector<float>(32, 0.0f));
  EXPECT_EQ(m->visible, -1);

  engine::PackedFloat32Array data;
  data.resize(32);
  // Index 17 lies in the second instance, whose floats run from 16 to 31.
  data.set(17, 5.0f);
  rs.multimesh_set_buffer(a, data);
  rs.multimesh_set_visible_instances(a, 1);
  EXPECT_EQ(m->buffer[17], 5.0f);
  EXPECT_EQ(m->visible, 1);
  data.set(17, 6.0f);  // the server keeps its own copy
  EXPECT_EQ(m->buffer[17], 5.0f);

  ASSERT_EQ(rs.calls().size(), 3u);
  EXPECT_EQ(rs.calls()[0].kind, Kind::Allocate);
  EXPECT_EQ(rs.calls()[0].value, 2);
  EXPECT_EQ(rs.calls()[1].kind, Kind::SetBuffer);
  EXPECT_EQ(rs.calls()[1].value, 32);
  EXPECT_EQ(rs.calls()[2].kind, Kind::SetVisible);
  EXPECT_EQ(rs.calls()[2].rid, a);

  // Colours and the 2-D layout change the stride.
  rs.multimesh_allocate_data(b, 1, engine::MultimeshTransformFormat::Transform2D, true, true, false);
  // 8 floats of 2-D transform plus 4 for colour and 4 for custom data; the 3-D case below has 12 +
  // 4 + 4 = 20.
  EXPECT_EQ(rs.multimesh(b)->stride(), 16);
  rs.multimesh_allocate_data(b, 1, engine::MultimeshTransformFormat::Transform3D, true, true, false);
  EXPECT_EQ(rs.multimesh(b)->stride(), 20);
  rs.free_rid(b);
  EXPECT_EQ(rs.multimesh(b), nullptr);
}

TEST(RenderingServer, RefusesWhatTheEngineRefuses) {
  RenderingServer& rs = RenderingServer::get();
  const engine::RID a = rs.multimesh_create();
  rs.multimesh_allocate_data(a, 2, engine::MultimeshTransformFormat::Transform3D, false, true, false);
  rs.clear_calls();
  engine::ErrorCapture errors;
  engine::PackedFloat32Array wrong;
  // One float short of 2 * 16.
  wrong.resize(31);
  rs.multimesh_set_buffer(a, wrong);
  // Two instances exist, so 3 is too many; -1 is what a fresh allocation holds, and -2 is the
  // first value below it.
  rs.multimesh_set_visible_instances(a, 3);
  rs.multimesh_set_visible_instances(a, -2);
  rs.multimesh_allocate_data(a, -1, engine::MultimeshTransformFormat::Transform3D);
  rs.multimesh_set_visible_instances(engine::RID{999'999}, 0);
  EXPECT_EQ(errors.lines().size(), 5u) << errors.text();
  EXPECT_TRUE(rs.calls().empty());
  EXPECT_EQ(rs.multimesh(a)->instances, 2);
  EXPECT_EQ(rs.multimesh(a)->visible, -1);
}

TEST(Image, CreatedFromRgba8Bytes) {
  engine::PackedByteArray px;
  px.resize(2 * 3 * 4);
  px.set(5, 200);
  const engine::Ref<engine::Image> img = engine::Image::create_from_data(2, 3, false, engine::Image::Format::RGBA8, px);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->get_width(), 2);
  EXPECT_EQ(img->get_height(), 3);
  EXPECT_EQ(img->get_format(), engine::Image::Format::RGBA8);
  EXPECT_EQ(img->get_data()[5], 200);
  EXPECT_EQ(img->get_class(), "Image");

  engine::ErrorCapture errors;
  engine::PackedByteArray short_px;
  // 2 x 3 pixels of 4 bytes need 24.
  short_px.resize(23);
  EXPECT_FALSE(engine::Image::create_from_data(2, 3, false, engine::Image::Format::RGBA8, short_px));
  EXPECT_FALSE(engine::Image::create_from_data(0, 3, false, engine::Image::Format::RGBA8, {}));
  EXPECT_FALSE(engine::Image::create_from_data(int64_t{1} << 40, 1, false, engine::Image::Format::RGBA8, {}));
  // The same 24 bytes passed above with false for the third argument.
  EXPECT_FALSE(engine::Image::create_from_data(2, 3, true, engine::Image::Format::RGBA8, px));
  EXPECT_EQ(errors.lines().size(), 4u);
}

}  // namespace
