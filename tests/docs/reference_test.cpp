// The class reference keeps up with the library: every method the built
// library registers has an entry in docs/classes.md whose heading is its
// signature as `zelk-shell --list` prints it, every entry names a method
// that exists with that signature, each entry sits in its class's section,
// and no method has two entries.
//
// A class section is a line "## ClassName"; an entry is a line
//   ### `ClassName.method(arg: type, ...) -> result`
// with "-> void" for a method without a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_command.hpp"

namespace {

namespace fs = std::filesystem;

// "Class.method" -> "Class.method(args) -> result".
using Signatures = std::map<std::string, std::string>;

// The registered methods, from `zelk-shell --list`: class lines
// "Name (extends Base)", method lines "  name(args)[ -> result][  static]".
Signatures registered() {
  const auto [out, status] = test_support::run(std::string("'") + ZELK_SHELL + "' --list 2>/dev/null");
  EXPECT_EQ(status, 0) << out;
  Signatures sigs;
  std::string cls;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.rfind("  ", 0) != 0) {
      cls = line.substr(0, line.find(' '));
      continue;
    }
    std::string sig = line.substr(2);
    if (const std::string stat = "  static"; sig.ends_with(stat)) sig.resize(sig.size() - stat.size());
    if (sig.find(") -> ") == std::string::npos) sig += " -> void";
    sigs[cls + "." + sig.substr(0, sig.find('('))] = cls + "." + sig;
  }
  return sigs;
}

struct Entry {
  std::string file;
  int line = 0;
  std::string section;    // the class of the "## " heading above it
  std::string signature;  // "Class.method(args) -> result"
  std::string where() const { return file + ":" + std::to_string(line); }
  std::string key() const { return signature.substr(0, signature.find('(')); }
  std::string cls() const { return signature.substr(0, signature.find('.')); }
};

struct Reference {
  std::vector<std::string> files;
  std::set<std::string> sections;  // every "## " heading
  std::vector<Entry> entries;
  std::vector<std::string> malformed;  // "### `" lines that are no entry
  std::set<std::string> anchors;       // the link targets of the "## " headings
  std::vector<std::string> links;      // "file:line: #anchor" of every in-page link
};

// The anchor a Markdown renderer gives a heading: lower case, letters,
// digits, '-' and '_' kept, spaces turned into '-', the rest dropped.
std::string anchor_of(std::string_view heading) {
  std::string out;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_')
      out += static_cast<char>(std::tolower(u));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// The reference page.
Reference read_reference() {
  Reference ref;
  const fs::path docs = fs::path(ZELK_SOURCE_DIR) / "docs";
  if (fs::is_regular_file(docs / "classes.md")) ref.files.push_back("classes.md");
  for (const std::string& name : ref.files) {
    std::ifstream in(docs / name);
    std::string section;
    int n = 0;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (line.starts_with("```")) fenced = !fenced;
      if (fenced) continue;
      for (auto at = line.find("](#"); at != std::string::npos; at = line.find("](#", at + 3)) {
        const auto close = line.find(')', at);
        if (close != std::string::npos)
          ref.links.push_back(name + ":" + std::to_string(n) + ": " + line.substr(at + 3, close - at - 3));
      }
      if (line.starts_with("## ")) {
        section = line.substr(3);
        ref.sections.insert(section);
        ref.anchors.insert(anchor_of(section));
      } else if (line.starts_with("### `")) {
        const std::string body = line.substr(5);
        const bool whole = body.size() > 1 && body.back() == '`' && body.find('`') == body.size() - 1;
        const std::string sig = whole ? body.substr(0, body.size() - 1) : "";
        const auto dot = sig.find('.'), open = sig.find('('), arrow = sig.find(") -> ");
        if (dot == std::string::npos || open == std::string::npos || dot > open || arrow == std::string::npos) {
          ref.malformed.push_back(name + ":" + std::to_string(n) + ": " + line);
          continue;
        }
        ref.entries.push_back(Entry{name, n, section, sig});
      }
    }
  }
  return ref;
}

std::string list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += "\n  " + s;
  return out;
}

class ClassReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sigs_ = new Signatures(registered());
    ref_ = new Reference(read_reference());
  }
  static void TearDownTestSuite() {
    delete sigs_;
    delete ref_;
  }
  static const Signatures& sigs() { return *sigs_; }
  static const Reference& ref() { return *ref_; }

 private:
  static inline Signatures* sigs_ = nullptr;
  static inline Reference* ref_ = nullptr;
};

TEST_F(ClassReference, ReadsTheLibraryAndThePage) {
  // Guards the other tests against passing on nothing.
  EXPECT_GT(sigs().size(), 100u) << "zelk-shell --list gave too little";
  EXPECT_FALSE(ref().files.empty()) << "no docs/classes.md";
  EXPECT_TRUE(ref().malformed.empty()) << "headings that look like entries but are not \"### `Class.method(...) -> "
                                          "result`\":"
                                       << list(ref().malformed);
}

TEST_F(ClassReference, EveryRegisteredMethodHasAnEntry) {
  std::set<std::string> documented;
  for (const Entry& e : ref().entries) documented.insert(e.key());
  std::vector<std::string> missing;
  for (const auto& [key, sig] : sigs())
    if (!documented.contains(key)) missing.push_back("### `" + sig + "`");
  EXPECT_TRUE(missing.empty()) << missing.size() << " registered methods have no entry:" << list(missing);
}

TEST_F(ClassReference, EveryEntryIsARegisteredMethodWithItsSignature) {
  std::vector<std::string> unknown, differ;
  for (const Entry& e : ref().entries) {
    const auto it = sigs().find(e.key());
    if (it == sigs().end())
      unknown.push_back(e.where() + ": " + e.signature);
    else if (it->second != e.signature)
      differ.push_back(e.where() + ": " + e.signature + "\n    registered: " + it->second);
  }
  EXPECT_TRUE(unknown.empty()) << "entries for methods the library does not register:" << list(unknown);
  EXPECT_TRUE(differ.empty()) << "entries whose signature is not the registered one:" << list(differ);
}

TEST_F(ClassReference, EachMethodHasOneEntryInItsClassSection) {
  std::map<std::string, std::vector<std::string>> places;
  std::vector<std::string> astray, twice, sectionless;
  for (const Entry& e : ref().entries) {
    places[e.key()].push_back(e.where());
    if (e.section != e.cls()) astray.push_back(e.where() + ": " + e.key() + " under \"## " + e.section + "\"");
  }
  for (const auto& [key, at] : places)
    if (at.size() > 1) twice.push_back(key + " at" + list(at));
  std::set<std::string> classes;
  for (const auto& [key, sig] : sigs()) classes.insert(key.substr(0, key.find('.')));
  for (const std::string& c : classes)
    if (!ref().sections.contains(c)) sectionless.push_back("## " + c);
  EXPECT_TRUE(astray.empty()) << "entries outside their class's section:" << list(astray);
  EXPECT_TRUE(twice.empty()) << "methods with more than one entry:" << list(twice);
  EXPECT_TRUE(sectionless.empty()) << "classes without a section:" << list(sectionless);
}

TEST_F(ClassReference, InPageLinksLeadToASection) {
  std::vector<std::string> broken;
  for (const std::string& link : ref().links)
    if (!ref().anchors.contains(link.substr(link.rfind(": ") + 2))) broken.push_back(link);
  EXPECT_TRUE(broken.empty()) << "links to no section of the page:" << list(broken);
}

}  // namespace
