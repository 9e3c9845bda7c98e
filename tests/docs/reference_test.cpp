// The class reference keeps up with the library: every method the built
// library registers has an entry in docs/classes.md whose heading is the
// class name, a dot and its line of `zelk-shell --list`; every entry names a
// method that exists with that heading, sits in its class's section and
// ends with the four labelled bullets the page's key promises; no method has
// two entries; and the page's links lead to its sections.
//
// A class section is a line "## ClassName"; an entry is a line
//   ### `ClassName.method(arg: type, ...)[ -> result][  static]`
// exactly as `zelk-shell --list` prints the method (no result for a method
// without one, two spaces and "static" for a static method).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

constexpr std::string_view kStatic = "  static";

struct Method {
  std::string heading;  // "Class.method(args)[ -> result][  static]"
  bool is_static = false;
};

// "Class.method" -> the registered method.
using Registered = std::map<std::string, Method>;

// The part of a heading before its argument list: "Class.method".
std::string key_of(const std::string& heading) { return heading.substr(0, heading.find('(')); }

// The registered methods, from `zelk-shell --list`: class lines
// "Name (extends Base)", method lines "  name(args)[ -> result][  static]".
Registered registered() {
  const auto [out, status] = test_support::run_program({ZELK_SHELL, "--list"}, {.errors_too = false});
  EXPECT_EQ(status, 0) << out;
  Registered methods;
  std::string cls;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (!line.starts_with("  ")) {
      cls = line.substr(0, line.find(' '));
      continue;
    }
    Method m{cls + "." + line.substr(2), line.ends_with(kStatic)};
    methods[key_of(m.heading)] = m;
  }
  return methods;
}

// The four bullets every entry ends with, in this order.
constexpr std::array<std::string_view, 4> kLabels = {"Arguments", "Returns", "Errors", "Frame"};

struct Entry {
  std::string file;
  int line = 0;
  std::string section;  // the class of the "## " heading above it
  std::string heading;  // "Class.method(args)[ -> result][  static]"
  // The entry's top-level bullets ("- " at the start of a line) and what
  // else it holds after the first of the four labelled ones.
  std::vector<std::string> bullets;
  std::vector<std::string> after_fields;  // "line: text" of lines that are neither bullet nor continuation
  std::string where() const { return file + ":" + std::to_string(line); }
  std::string key() const { return key_of(heading); }
  std::string cls() const { return heading.substr(0, heading.find('.')); }
};

struct Reference {
  std::vector<std::string> files;
  std::set<std::string> sections;  // every "## " heading
  std::vector<Entry> entries;
  std::vector<std::string> malformed;      // "### `" lines that are no entry
  std::set<std::string> anchors;           // the link targets of the "## " headings
  std::vector<std::string> links;          // "file:line: #anchor" of every in-page link
  std::vector<std::string> key_examples;   // example headings shown in the key's code block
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

// The label of a top-level bullet "- **Label**: ..." or "- **Label**, ...";
// empty for any other bullet.
std::string label_of(const std::string& bullet) {
  if (!bullet.starts_with("- **")) return {};
  const auto close = bullet.find("**", 4);
  if (close == std::string::npos) return {};
  const std::string label = bullet.substr(4, close - 4);
  const char next = close + 2 < bullet.size() ? bullet[close + 2] : '\0';
  return next == ':' || next == ',' ? label : std::string();
}

bool is_field(const std::string& label) {
  return std::find(kLabels.begin(), kLabels.end(), label) != kLabels.end();
}

// The reference page.
Reference read_reference() {
  Reference ref;
  const fs::path docs = fs::path(ZELK_SOURCE_DIR) / "docs";
  if (fs::is_regular_file(docs / "classes.md")) ref.files.push_back("classes.md");
  for (const std::string& name : ref.files) {
    std::ifstream in(docs / name);
    std::string section;
    Entry* entry = nullptr;
    bool in_fields = false;  // past the entry's first labelled bullet
    int n = 0;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
      ++n;
      const std::string at = std::to_string(n) + ": ";
      if (line.starts_with("```")) {
        fenced = !fenced;
        if (entry && in_fields) entry->after_fields.push_back(at + line);
        continue;
      }
      if (fenced) continue;
      for (auto pos = line.find("](#"); pos != std::string::npos; pos = line.find("](#", pos + 3)) {
        const auto close = line.find(')', pos);
        if (close != std::string::npos)
          ref.links.push_back(name + ":" + std::to_string(n) + ": " + line.substr(pos + 3, close - pos - 3));
      }
      if (line.starts_with("## ")) {
        section = line.substr(3);
        ref.sections.insert(section);
        ref.anchors.insert(anchor_of(section));
        entry = nullptr;
      } else if (line.starts_with("### `")) {
        entry = nullptr;
        const std::string body = line.substr(5);
        const bool whole = body.size() > 1 && body.back() == '`' && body.find('`') == body.size() - 1;
        const std::string heading = whole ? body.substr(0, body.size() - 1) : "";
        const auto dot = heading.find('.'), open = heading.find('('), close = heading.find(')');
        if (dot == std::string::npos || open == std::string::npos || dot > open || close == std::string::npos) {
          ref.malformed.push_back(name + ":" + std::to_string(n) + ": " + line);
          continue;
        }
        ref.entries.push_back(Entry{name, n, section, heading, {}, {}});
        entry = &ref.entries.back();
        in_fields = false;
      } else if (line.starts_with("#")) {
        entry = nullptr;
      } else if (section == "How to read this page" && line.starts_with("    ### `") && line.ends_with("`")) {
        ref.key_examples.push_back(line.substr(9, line.size() - 10));
      } else if (entry) {
        if (line.starts_with("- ")) {
          entry->bullets.push_back(line);
          if (is_field(label_of(line))) in_fields = true;
        } else if (in_fields && !line.empty() && !line.starts_with(" ")) {
          // After the labelled bullets only their own continuation lines
          // (indented) and blank lines may follow.
          entry->after_fields.push_back(at + line);
        }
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

// What is wrong with an entry's labelled bullets; empty when it ends with
// the four of them, in order, each once.
std::string fields_fault(const Entry& e) {
  std::vector<std::string> labels;
  for (const std::string& b : e.bullets) labels.push_back(label_of(b));
  std::vector<std::string> faults;
  for (const std::string_view want : kLabels) {
    const auto times = std::count(labels.begin(), labels.end(), std::string(want));
    if (times == 0) faults.push_back("no **" + std::string(want) + "**");
    if (times > 1) faults.push_back("**" + std::string(want) + "** " + std::to_string(times) + " times");
  }
  if (faults.empty()) {
    const bool last_four = labels.size() >= kLabels.size() &&
                           std::equal(kLabels.begin(), kLabels.end(), labels.end() - kLabels.size());
    if (!last_four) {
      std::string got;
      for (const std::string& l : labels) got += (got.empty() ? "" : ", ") + (l.empty() ? "(other)" : l);
      faults.push_back("the last bullets are not Arguments, Returns, Errors, Frame in order (bullets: " + got +
                       ")");
    }
  }
  if (!e.after_fields.empty())
    faults.push_back("text after the labelled bullets that belongs to none of them, from line " +
                     e.after_fields.front());
  std::string out;
  for (const std::string& f : faults) out += (out.empty() ? "" : "; ") + f;
  return out;
}

class ClassReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    methods_ = new Registered(registered());
    ref_ = new Reference(read_reference());
  }
  static void TearDownTestSuite() {
    delete methods_;
    delete ref_;
  }
  static const Registered& methods() { return *methods_; }
  static const Reference& ref() { return *ref_; }

 private:
  static inline Registered* methods_ = nullptr;
  static inline Reference* ref_ = nullptr;
};

TEST_F(ClassReference, ReadsTheLibraryAndThePage) {
  // Guards the other tests against passing on nothing.
  EXPECT_GT(methods().size(), 100u) << "zelk-shell --list gave too little";
  EXPECT_FALSE(ref().files.empty()) << "no docs/classes.md";
  EXPECT_TRUE(ref().malformed.empty()) << "headings that look like entries but are not \"### `Class.method(...)`\":"
                                       << list(ref().malformed);
}

TEST_F(ClassReference, EveryRegisteredMethodHasAnEntry) {
  std::set<std::string> documented;
  for (const Entry& e : ref().entries) documented.insert(e.key());
  std::vector<std::string> missing;
  for (const auto& [key, m] : methods())
    if (!documented.contains(key)) missing.push_back("### `" + m.heading + "`");
  EXPECT_TRUE(missing.empty()) << missing.size() << " registered methods have no entry:" << list(missing);
}

TEST_F(ClassReference, EveryEntryIsARegisteredMethodWithItsHeading) {
  std::vector<std::string> unknown, differ;
  for (const Entry& e : ref().entries) {
    const auto it = methods().find(e.key());
    if (it == methods().end())
      unknown.push_back(e.where() + ": " + e.heading);
    else if (it->second.heading != e.heading)
      differ.push_back(e.where() + ": " + e.heading + "\n    registered: " + it->second.heading);
  }
  EXPECT_TRUE(unknown.empty()) << "entries for methods the library does not register:" << list(unknown);
  EXPECT_TRUE(differ.empty()) << "entries whose heading is not the method's line of zelk-shell --list:"
                              << list(differ);
}

// Implied by the exact heading, told apart so that a missing or stray
// marker reads as what it is.
TEST_F(ClassReference, StaticMethodsAndOnlyTheyAreMarkedStatic) {
  std::vector<std::string> unmarked, stray;
  for (const Entry& e : ref().entries) {
    const auto it = methods().find(e.key());
    if (it == methods().end()) continue;
    const bool marked = e.heading.ends_with(kStatic);
    if (it->second.is_static && !marked) unmarked.push_back(e.where() + ": " + e.key());
    if (!it->second.is_static && marked) stray.push_back(e.where() + ": " + e.key());
  }
  EXPECT_TRUE(unmarked.empty()) << "static methods whose heading does not end in \"  static\":" << list(unmarked);
  EXPECT_TRUE(stray.empty()) << "headings marked \"  static\" for methods called on an object:" << list(stray);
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
  for (const auto& [key, m] : methods()) classes.insert(key.substr(0, key.find('.')));
  for (const std::string& c : classes)
    if (!ref().sections.contains(c)) sectionless.push_back("## " + c);
  EXPECT_TRUE(astray.empty()) << "entries outside their class's section:" << list(astray);
  EXPECT_TRUE(twice.empty()) << "methods with more than one entry:" << list(twice);
  EXPECT_TRUE(sectionless.empty()) << "classes without a section:" << list(sectionless);
}

TEST_F(ClassReference, EveryEntryEndsWithItsFourLabelledBullets) {
  std::vector<std::string> faulty;
  for (const Entry& e : ref().entries)
    if (const std::string fault = fields_fault(e); !fault.empty())
      faulty.push_back(e.where() + ": " + e.key() + ": " + fault);
  EXPECT_TRUE(faulty.empty()) << faulty.size()
                              << " entries do not end with - **Arguments**, - **Returns**, - **Errors**, "
                                 "- **Frame**, each once and in this order:"
                              << list(faulty);
}

TEST_F(ClassReference, TheKeysExampleHeadingsAreRealOnes) {
  EXPECT_FALSE(ref().key_examples.empty()) << "the key shows no example heading";
  std::vector<std::string> wrong;
  for (const std::string& h : ref().key_examples) {
    const auto it = methods().find(key_of(h));
    if (it == methods().end() || it->second.heading != h) wrong.push_back(h);
  }
  EXPECT_TRUE(wrong.empty()) << "example headings in \"How to read this page\" that no method has:" << list(wrong);
}

TEST_F(ClassReference, InPageLinksLeadToASection) {
  std::vector<std::string> broken;
  for (const std::string& link : ref().links)
    if (!ref().anchors.contains(link.substr(link.rfind(": ") + 2))) broken.push_back(link);
  EXPECT_TRUE(broken.empty()) << "links to no section of the page:" << list(broken);
}

}  // namespace
