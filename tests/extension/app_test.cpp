// ZelkApp through the call harness: its registration, the Ed25519 checks
// (RFC 8032 vectors, hex rules, forgeries with small-order points and
// non-canonical scalars), the key-state seam and the fixed answers.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/sha.h>

#include "extension/app.hpp"
#include "extension/ed25519.hpp"
#include "library.hpp"

namespace {

using engine::Variant;
using harness::Path;

// Calls the static methods of ZelkApp by name and checks their signatures and answers, chiefly
// those of signature verification. Test data is hex text: unhex and tohex move it to bytes and
// back, and the fixture's verify sends key, message and signature through the harness. The forged
// cases compute their scalars with OpenSSL big numbers so that the curve equation holds and a
// refusal has to come from the point and scalar rules. The key-state test swaps a shared provider
// and then resets it.
std::vector<uint8_t> unhex(std::string_view h) {
  std::vector<uint8_t> out;
  // A last unpaired digit is dropped, and empty text gives no bytes.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string tohex(const uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Joins texts (avoids a false -Wrestrict warning of GCC 12 on operator+).
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

engine::PackedByteArray bytes(const std::vector<uint8_t>& v) {
  return engine::PackedByteArray(std::vector<uint8_t>(v));
}

// One signed example, each field in hex. The secret is the 32-byte seed, needed where a test
// computes its own S; the signature is R (the first 64 digits) followed by S.
struct Vector {
  const char* secret;
  const char* key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to 3.
const Vector kRfc[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The eight points of small order, canonically encoded.
const char* kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
};

class App : public ::testing::Test {
 protected:
  void SetUp() override { extension_test::load_library(); }
  // Gives the method's answer for one signature. A call that fails outright is reported here as a
  // test failure, so a false without such a report means that the signature was refused.
  static bool verify(const std::string& key, const std::vector<uint8_t>& msg,
                     const std::string& sig, Path path = Path::Variant) {
    auto r = harness::call_static("ZelkApp", "verify_ed25519",
                                          {Variant(key), Variant(bytes(msg)), Variant(sig)}, path);
    EXPECT_TRUE(r.ok());
    return r.value == Variant(true);
  }
};

TEST_F(App, RegistersSevenStaticMethods) {
  const auto info = harness::class_view("ZelkApp");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "RefCounted");
  using T = engine::VariantType;
  struct Want {
    const char* name;
    std::vector<std::pair<const char*, T>> args;
    T result;
  };
  const Want want[] = {
      {"verify_ed25519",
       {{"public_key_hex", T::String}, {"message", T::PackedByteArray}, {"signature_hex", T::String}},
       T::Bool},
      {"register_url_scheme",
       {{"scheme", T::String}, {"exe", T::String}, {"description", T::String}},
       T::String},
      {"url_scheme_command", {{"scheme", T::String}}, T::String},
      {"unregister_url_scheme", {{"scheme", T::String}}, T::String},
      {"mac_key_down", {{"vk", T::Int}}, T::Int},
      {"settlement_name", {{"seed", T::Int}, {"n", T::Int}}, T::String},
      {"process_running_exe", {{"pid", T::Int}, {"exe", T::String}}, T::Int},
  };
  // Stops here on a different count, because the loop indexes both lists with i; the methods must
  // also come in the order of want.
  ASSERT_EQ(info->methods.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& m = info->methods[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(m.name(), want[i].name);
    EXPECT_EQ(m.flags(), 33u);
    EXPECT_EQ(m.result().type, want[i].result);
    ASSERT_EQ(m.args().size(), want[i].args.size());
    for (std::size_t k = 0; k < m.args().size(); ++k) {
      EXPECT_EQ(m.args()[k].name, want[i].args[k].first);
      EXPECT_EQ(m.args()[k].type, want[i].args[k].second);
      if (want[i].args[k].second == T::Int) {
        EXPECT_EQ(m.args()[k].meta, engine::ArgMeta::IntIsInt64);
      }
    }
  }
}

TEST_F(App, RfcVectorsVerifyAndTamperingFails) {
  for (const auto& v : kRfc) {
    SCOPED_TRACE(v.key);
    auto msg = unhex(v.message);
    for (auto path : {Path::Variant, Path::Pointer}) EXPECT_TRUE(verify(v.key, msg, v.signature, path));
    auto changed = msg;
    // The first vector signs an empty message, which has no bit to flip, so it gets a zero byte
    // instead.
    if (changed.empty())
      changed.push_back(0);
    else
      changed[0] ^= 1;
    EXPECT_FALSE(verify(v.key, changed, v.signature));
    std::string sig = v.signature;
    // Swaps in a different valid digit, so the text still parses and the change reaches the
    // signature check. Digit 10 falls in byte 5, within R.
    sig[10] = sig[10] == '0' ? '1' : '0';
    EXPECT_FALSE(verify(v.key, msg, sig));
  }
  // Another key's signature does not verify.
  EXPECT_FALSE(verify(kRfc[1].key, unhex(kRfc[0].message), kRfc[0].signature));
}

TEST_F(App, HexRules) {
  // The first vector signs the empty message, so the cases below can pass {} and vary just the
  // texts.
  const std::string key = kRfc[0].key, sig = kRfc[0].signature;
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string key, sig;
    bool ok;
  };
  const Case cases[] = {
      {key, sig, true},
      {cat("  ", key, "\n"), cat("\t", sig, " "), true},
      {cat("\u3000", key, "\u00a0"), cat(sig, "\u2029"), true},  // Unicode white space
      {upper, sig, true},
      {key.substr(1), sig, false},                       // 63 digits
      {cat(key, "0"), sig, false},                           // 65 digits
      {key, sig.substr(0, 127), false},
      {key, cat(sig, "00"), false},
      {cat("-", key.substr(1)), sig, false},                 // minus sign pair
      {cat(key.substr(0, 62), "g0"), sig, false},
      {cat(key.substr(0, 60), "\u00e9", key.substr(62)), sig, false},  // non-ASCII bytes
      {cat(key.substr(0, 30), " ", key.substr(31)), sig, false},       // inner space
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.key, {}, c.sig), c.ok) << c.key << " / " << c.sig;

  // A plus sign with one digit reads as that digit.
  auto plus = extension::ed25519::parse_key_hex(cat("+f", key.substr(2)));
  // "+f" is accepted as 0x0f and so equals the pair "0F" below; a minus sign is refused, and so is
  // a sign with no digit after it.
  ASSERT_TRUE(plus);
  EXPECT_EQ((*plus)[0], 0x0f);
  auto same = extension::ed25519::parse_key_hex(cat("0F", key.substr(2)));
  EXPECT_EQ(plus, same);
  EXPECT_FALSE(extension::ed25519::parse_key_hex(cat("-1", key.substr(2))));
  EXPECT_FALSE(extension::ed25519::parse_key_hex(cat("++", key.substr(2))));
}

TEST_F(App, SmallOrderPointsAreRecognised) {
  for (const char* h : kSmallOrder) {
    auto p = unhex(h);
    std::span<const uint8_t, 32> s(p.data(), 32);
    EXPECT_TRUE(extension::ed25519::decodes(s)) << h;
    EXPECT_TRUE(extension::ed25519::small_order(s)) << h;
  }
  for (const auto& v : kRfc) {
    auto p = unhex(v.key);
    EXPECT_FALSE(extension::ed25519::small_order(std::span<const uint8_t, 32>(p.data(), 32)));
  }
  // y = p (non-canonical) and a y with no x on the curve do not decode.
  auto not_canonical = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // These bytes are p = 2^255 - 19, low byte first. Reduced, that is y = 0, which the list above
  // already holds in canonical form, so accepting it would give one point two encodings.
  EXPECT_FALSE(extension::ed25519::decodes(std::span<const uint8_t, 32>(not_canonical.data(), 32)));
  auto off_curve = unhex("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(extension::ed25519::decodes(std::span<const uint8_t, 32>(off_curve.data(), 32)));
  EXPECT_FALSE(verify(tohex(off_curve.data(), 32), {}, kRfc[0].signature));
}

// Little-endian 32-byte number <-> BIGNUM.
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// Reads n bytes, low byte first, into a number that the result owns and frees through BN_free.
Bn le_to_bn(const uint8_t* p, int n) { return Bn(BN_lebin2bn(p, n, nullptr), &BN_free); }
// Pads with zeros at the high end to 32 bytes. The number must fit in them; the largest passed
// here, S + L, is below 2^254.
std::vector<uint8_t> bn_to_le(const BIGNUM* b) {
  std::vector<uint8_t> out(32);
  BN_bn2lebinpad(b, out.data(), 32);
  return out;
}
// BN_hex2bn allocates the number because l starts null, and the returned Bn takes ownership. The
// text has its high digit first, unlike the byte arrays here.
Bn group_order() {
  BIGNUM* l = nullptr;
  BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return Bn(l, &BN_free);
}

TEST_F(App, ForgeriesWithSmallOrderPointsAreRefused) {
  // Key A = identity, R = identity, S = 0: S*B - k*A = identity = R, so the
  // equation holds for every message.
  const std::string identity = kSmallOrder[0];
  EXPECT_FALSE(verify(identity, unhex("68656c6c6f"), cat(identity, std::string(64, '0'))));
  // A key of order 8 is refused whatever the signature.
  EXPECT_FALSE(verify(kSmallOrder[4], {}, cat(identity, std::string(64, '0'))));

  // A real key with R = identity: S = k*a mod L makes S*B - k*A = identity.
  const auto& v = kRfc[0];
  auto seed = unhex(v.secret);
  uint8_t h[64];
  // The private scalar comes from the first half of SHA-512 of the seed; the second half serves to
  // derive a nonce, which this forgery does without.
  SHA512(seed.data(), seed.size(), h);
  // Clamping clears the low three bits to make a multiple of 8, clears bit 255 and sets bit 254.
  // Without it, a would not match the public key.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  Bn a = le_to_bn(h, 32);
  auto r = unhex(identity);
  auto key = unhex(v.key);
  // The challenge hashes R, then the key, then the message. Another order would give another k,
  // and the equation would no longer hold.
  std::vector<uint8_t> kin(r);
  kin.insert(kin.end(), key.begin(), key.end());  // empty message
  uint8_t kh[64];
  SHA512(kin.data(), kin.size(), kh);
  Bn k = le_to_bn(kh, 64);
  Bn l = group_order();
  Bn s(BN_new(), &BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  // With A = a*B, S = k*a makes S*B equal k*A, so the difference is the identity, the very R being
  // sent. The product is reduced mod L, so S is canonical too and the refusal rests on R's small
  // order.
  BN_mod_mul(s.get(), k.get(), a.get(), l.get(), ctx.get());
  auto s_le = bn_to_le(s.get());
  std::string forged = cat(identity, tohex(s_le.data(), 32));
  EXPECT_FALSE(verify(v.key, {}, forged));
}

TEST_F(App, NonCanonicalScalarIsRefused) {
  // S + L satisfies the same equation but is not below the group order.
  for (const auto& v : kRfc) {
    auto sig = unhex(v.signature);
    Bn s = le_to_bn(sig.data() + 32, 32);
    Bn l = group_order();
    // L*B is the identity, so S*B stays the same point. R is kept by reusing the first 64 digits.
    BN_add(s.get(), s.get(), l.get());
    auto s_le = bn_to_le(s.get());
    std::string bumped = cat(std::string(v.signature).substr(0, 64), tohex(s_le.data(), 32));
    EXPECT_FALSE(verify(v.key, unhex(v.message), bumped));
  }
  auto l = group_order();
  auto l_le = bn_to_le(l.get());
  std::array<uint8_t, 32> below{};
  std::copy(l_le.begin(), l_le.end(), below.begin());
  // The bound is strict: L is refused, while L - 1 passes below. The low byte is 0xed, so taking 1
  // off needs no borrow.
  EXPECT_FALSE(extension::ed25519::canonical_scalar(below));
  below[0] -= 1;
  EXPECT_TRUE(extension::ed25519::canonical_scalar(below));
}

// Reports code 12 as held and every other code as up, so its answer differs from the default for
// that code.
class FakeKeys : public extension::KeyState {
 public:
  bool key_down(uint16_t code) const override { return code == 12; }
};

TEST_F(App, KeyStateAndFixedAnswers) {
  auto call = [](std::string_view m, std::vector<Variant> args) {
    auto r = harness::call_static("ZelkApp", m, args);
    EXPECT_TRUE(r.ok()) << m;
    return r.value;
  };
  // Codes run from 0 to 127. The range has to be checked before narrowing to the provider's
  // uint16_t, where 1 << 40 would turn into 0, a valid code.
  for (int64_t vk : {int64_t{-1}, int64_t{128}, int64_t{1} << 40, INT64_MIN})
    EXPECT_TRUE(call("mac_key_down", {vk}) == Variant(-1)) << vk;
  EXPECT_TRUE(call("mac_key_down", {0}) == Variant(0));  // Linux: every key is up
  extension::set_key_state(std::make_shared<FakeKeys>());
  EXPECT_TRUE(call("mac_key_down", {12}) == Variant(1));
  EXPECT_TRUE(call("mac_key_down", {127}) == Variant(0));
  // The provider is shared, so it is reset here; after null, code 12 reads as up again.
  extension::set_key_state(nullptr);
  EXPECT_TRUE(call("mac_key_down", {12}) == Variant(0));

  EXPECT_TRUE(call("register_url_scheme", {"zelk", "/bin/x", "d"}) == Variant("not Windows"));
  EXPECT_TRUE(call("unregister_url_scheme", {"zelk"}) == Variant("not Windows"));
  EXPECT_TRUE(call("url_scheme_command", {"zelk"}) == Variant(""));
  EXPECT_TRUE(call("process_running_exe", {1, "init"}) == Variant(-1));
  EXPECT_TRUE(call("settlement_name", {0, 0}) == Variant("Hazelley"));
  // The seed changes the name: 1 gives another one than 0 for the same n.
  EXPECT_TRUE(call("settlement_name", {1, 0}) == Variant("Highfell"));
  // A float seed converts to int as the engine's call glue does.
  EXPECT_TRUE(call("settlement_name", {1.9, 0.0}) == Variant("Highfell"));
}

}  // namespace
