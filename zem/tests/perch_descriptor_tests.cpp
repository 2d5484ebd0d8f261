/*
 * Checks how a session name is drawn from the JSON text of a perch descriptor. A table of texts
 * goes through descriptor_session_of, and both the kind of answer and the session are compared.
 * The rows cover where the member stands, what its value is, and text that is broken or very long.
 */
#include <string>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/perch_descriptor.hpp"

namespace {

using Kind = zem::DescriptorSession::Kind;

VOR_TEST("perch_descriptor::tests::the_first_top_level_session_id_decides") {
  // Comes to 54,024 bytes: 19 to open the list, 6000 entries of 9, and 5 to close it. A session
  // after that much must still be found; with the 70,000 spaces added before it, the answer is
  // TooLarge.
  std::string history = "\"project_history\":[";
  for (int i = 0; i < 6000; ++i) {
    history += "\"/a/b/c\",";
  }
  history += "\"/d\"]";
  const std::string huge_tail(70'000, ' ');
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string session;
  };
  // Damage counts only before the session: nonsense after it still gives Named, while a missing
  // comma ahead of it gives NotObject.
  const Case cases[] = {
      {"the suite's descriptor",
       "{\"zem_id\":\"p\",\"pid\":1,\"session_id\":\"s\",\"project_history\":[]}", Kind::Named,
       "s"},
      {"after a long history", "{" + history + ",\"session_id\":\"s\"}", Kind::Named, "s"},
      {"escaped", "{\"session_id\":\"\\u0073\\n\"}", Kind::Named, "s\n"},
      {"the first of two", "{\"session_id\":\"s\",\"session_id\":\"t\"}", Kind::Named, "s"},
      {"what follows it is not read", "{\"session_id\":\"s\"," + huge_tail + "nonsense",
       Kind::Named, "s"},
      {"only nested", "{\"a\":{\"session_id\":\"s\"},\"b\":[{\"session_id\":\"s\"}]}",
       Kind::NoSessionText, ""},
      {"not a text", "{\"session_id\":7,\"x\":\"s\"}", Kind::NoSessionText, ""},
      {"an object as its value", "{\"session_id\":{\"id\":\"s\"}}", Kind::NoSessionText, ""},
      {"none", "{}", Kind::NoSessionText, ""},
      {"cut before it", "{\"pid\":1,", Kind::NotObject, ""},
      {"broken before it", "{\"pid\":1 \"session_id\":\"s\"}", Kind::NotObject, ""},
      {"an array", "[{\"session_id\":\"s\"}]", Kind::NotObject, ""},
      {"a text", "\"s\"", Kind::NotObject, ""},
      {"empty", "", Kind::NotObject, ""},
      {"beyond the limit", "{" + history + "," + huge_tail + "\"session_id\":\"s\"}",
       Kind::TooLarge, ""},
  };
  for (const Case& c : cases) {
    const zem::DescriptorSession found = zem::descriptor_session_of(c.text);
    VOR_ASSERT_MSG(found.kind == c.kind, c.name);
    // Kinds other than Named must come with an empty session.
    VOR_ASSERT_EQ(found.session_id, c.session, c.name);
  }
}

}  // namespace
